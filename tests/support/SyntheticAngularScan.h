#pragma once
// The synthetic raw scan of the angular calibration lives in src/synthetic/ (the APD scene of
// the command-line host is built over it).
#include "synthetic/SyntheticAngularScan.h"
