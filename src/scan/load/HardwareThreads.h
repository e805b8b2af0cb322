#pragma once
// The number of hardware threads the load's parallel steps use: at least 1, or what a test
// set.
namespace Tz {

int hardwareThreadCount();
// n > 0 overrides the count; 0 restores the machine's.
void setHardwareThreadCountForTest(int n);

} // namespace Tz
