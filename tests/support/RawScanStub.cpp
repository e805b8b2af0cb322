/*
 * Answers detection from a process-wide map of storage paths to format numbers. A RawScanScript
 * enters its path when constructed and erases it when destroyed; detectRawScanPaths finds only the
 * exact same string. One mutex guards the map, while the atomic counter counts hits and misses
 * alike.
 */
#include "support/RawScanStub.h"

#include "scan/RawScanDetection.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Tz {

namespace {
std::mutex scriptMutex;
std::map<std::wstring, unsigned> scripts;
std::atomic<unsigned long> detectionCount{0};
} // namespace

std::unique_ptr<RawScanPaths> detectRawScanPaths(const std::wstring& storagePath)
{
    detectionCount.fetch_add(1);
    std::lock_guard lock(scriptMutex);
    const auto it = scripts.find(storagePath);
    if (it == scripts.end())
        return nullptr;
    std::optional<RawScanPaths> paths = RawScanPaths::fromFormatNumber(it->second);
    return paths ? std::make_unique<RawScanPaths>(*paths) : nullptr;
}

namespace testsupport {

RawScanScript::RawScanScript(std::wstring path, unsigned formatNumber) : path_(std::move(path))
{
    std::lock_guard lock(scriptMutex);
    // Assignment replaces an earlier number for the path. Scripts for one path share this entry,
    // and the first one destroyed removes it.
    scripts[path_] = formatNumber;
}

RawScanScript::~RawScanScript()
{
    std::lock_guard lock(scriptMutex);
    scripts.erase(path_);
}

unsigned long RawScanScript::detections() { return detectionCount.load(); }

} // namespace testsupport
} // namespace Tz
