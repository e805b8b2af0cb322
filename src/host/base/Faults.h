#pragma once
// host::faults() lives in the leftmost library so that the platform shim can use it too.
#include "host/platform/Faults.h"
