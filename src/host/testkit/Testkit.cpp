// Anchor of the test support library.
#include "host/testkit/FaultScope.h"
