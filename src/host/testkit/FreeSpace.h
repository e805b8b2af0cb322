#pragma once
// Free disk space as a test wants it: every existing path reports `bytes` free until the
// injection ends (GetDiskFreeSpaceExW, so also the raw scan writer's space check).
#include <cstdint>
#include <optional>

namespace host::testkit {

// nullopt ends the injection.
void setFreeSpace(std::optional<uint64_t> bytes);

// Sets the free space for its lifetime and ends the injection afterwards.
class FreeSpaceScope {
public:
    explicit FreeSpaceScope(uint64_t bytes) { setFreeSpace(bytes); }
    ~FreeSpaceScope() { setFreeSpace(std::nullopt); }
    FreeSpaceScope(const FreeSpaceScope&) = delete;
    FreeSpaceScope& operator=(const FreeSpaceScope&) = delete;
};

} // namespace host::testkit
