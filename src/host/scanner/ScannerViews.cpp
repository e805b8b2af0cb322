#include "host/scanner/ScannerViews.h"

// The accessors are generated from the getter table (ScannerParamTable.cpp).
TZ_HOST_CLASS_DEFINE(Tz::ScannerParamView, Kr_1_1::BaseNode, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ConstScannerHW, Tz::ScannerParamView, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScannerHW, Tz::ConstScannerHW, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ConstScanViewDef, Tz::ScannerParamView, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScanViewDef, Tz::ConstScanViewDef, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScannerStatus, Tz::ScannerParamView, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScanOperator, Tz::ScannerParamView, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScanOperation, Tz::ScannerParamView, "KelvoDataStructures")
