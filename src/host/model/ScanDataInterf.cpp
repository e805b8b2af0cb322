/*
 * Supplies the host class definitions of two interfaces whose methods are inline.
 */
#include "host/model/ScanDataInterf.h"

TZ_HOST_CLASS_DEFINE(Tz::ScanDataInterf, Kr_1_1::BaseNode, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanDataBlockInterf, Tz::ScanDataInterf, "ViDir")
