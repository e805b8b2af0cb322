#pragma once
// The scanner records with an angular calibration live in src/synthetic/.
#include "synthetic/AngularRecords.h"
