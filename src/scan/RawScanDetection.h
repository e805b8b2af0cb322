#pragma once
// Which raw scan layout a storage holds (the raw scan folder code answers).
#include "rawscan/RawScanFolder.h"
