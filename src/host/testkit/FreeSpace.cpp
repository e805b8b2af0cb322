/*
 * Passes the byte count, or nullopt, on to the platform layer's injected value.
 */
#include "host/testkit/FreeSpace.h"

#include "host/platform/System.h"

namespace host::testkit {

void setFreeSpace(std::optional<uint64_t> bytes) { host::setInjectedFreeSpace(bytes); }

} // namespace host::testkit
