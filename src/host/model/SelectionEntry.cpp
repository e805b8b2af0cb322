#include "host/model/SelectionEntry.h"

TZ_HOST_CLASS_DEFINE(Tz::SelectionEntry, Kr_1_1::BaseNode, "ViDir")

int Tz::SelectionEntry::visit(ScanPtVisitor&, bool) { return 27; }
