#pragma once
// Whether a folder can be written to, found out once per searchPath() on a detached thread by
// creating a test file there and deleting it at once. Held through SmartPtr: the thread keeps
// its own reference, so the checker may be dropped while its check runs.
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/platform/WinTypes.h"

#include <atomic>

namespace Tz {

class PathChecker : public Kr_1_1::BaseNode {
public:
    // The folder's absolute form without trailing separators (a lone root keeps its one);
    // empty for an empty text. No check starts here.
    explicit PathChecker(const Kr_1_1::String& folder);
    // The path is shared, the flag copied.
    PathChecker(const PathChecker& other);
    PathChecker& operator=(const PathChecker& other);
    ~PathChecker() override = default;

    // Starts the check on a new detached thread; without a thread no check runs.
    void searchPath();
    // True once a check has found the folder writable.
    bool isPathExisting() const noexcept { return exists_.load(); }
    const Kr_1_1::String& getPath() const noexcept { return path_; }

    // The thread's entry: argument is a checker with a reference for the thread, which is
    // dropped after the check.
    static unsigned __stdcall staticThreadProc(void* argument);

protected:
    // The check itself; always 0. The test file has a name of this process and check
    // ("VarnelAccessTestFile-<pid>-<n>.tst") and is created only when new, so no file of the
    // folder is ever truncated or removed.
    unsigned threadProc();

private:
    Kr_1_1::String path_;
    std::atomic<bool> exists_{false};
};

} // namespace Tz
