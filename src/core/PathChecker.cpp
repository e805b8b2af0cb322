/*
 * Tests a folder by really creating a file in it, on a thread of its own. The constructor only
 * resolves the path; searchPath starts the thread, and threadProc reports through the atomic
 * exists_. Until then, and after a failed check, the flag reads false.
 */
#include "core/PathChecker.h"

#include "host/platform/Files.h"
#include "host/platform/Handles.h"
#include "host/platform/Paths.h"
#include "host/platform/System.h"
#include "host/platform/Threads.h"

#include <string>
#include <vector>

namespace Tz {

namespace {

std::atomic<uint64_t> checkCounter{0};

Kr_1_1::String absoluteFolder(const Kr_1_1::String& folder)
{
    if (folder.isEmpty())
        return {};
    // This call returns the size with the terminator, the second one the length without it, so
    // length >= needed means the path no longer fitted.
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetFullPathNameW(folder.c_str(), needed, buffer.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    return Kr_1_1::String(platform::stripTrailingSeparators(std::wstring_view(buffer.data(), length)));
}

} // namespace

PathChecker::PathChecker(const Kr_1_1::String& folder) : path_(absoluteFolder(folder)) {}

PathChecker::PathChecker(const PathChecker& other) : Kr_1_1::BaseNode(other), path_(other.path_), exists_(other.exists_.load())
{
}

PathChecker& PathChecker::operator=(const PathChecker& other)
{
    path_ = other.path_;
    exists_.store(other.exists_.load());
    return *this;
}

void PathChecker::searchPath()
{
    // Taken before the thread starts, so the checker cannot be destroyed before the thread first
    // uses it.
    Kr_1_1::SmartPtr<PathChecker> forThread(this);
    const uintptr_t thread = _beginthreadex(nullptr, 0, &PathChecker::staticThreadProc, forThread.get(), 0, nullptr);
    if (thread == 0)
        return;  // forThread drops the reference again
    forThread.detach();  // now the thread's
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    Sleep(0);
}

unsigned __stdcall PathChecker::staticThreadProc(void* argument)
{
    auto* checker = static_cast<PathChecker*>(argument);
    const unsigned result = checker->threadProc();
    // May destroy the checker, so nothing of it is touched afterwards.
    checker->release();  // the reference searchPath handed over
    return result;
}

unsigned PathChecker::threadProc()
{
    // Cleared first, so a repeated check does not keep an earlier success.
    exists_.store(false);
    if (path_.isEmpty() || _waccess(path_.c_str(), 2) != 0)
        return 0;
    // The counter keeps apart checks that run at the same time in one process; the process id does
    // so between processes.
    std::wstring name = std::wstring(path_.c_str(), path_.length()) + L"\\VarnelAccessTestFile-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++checkCounter) + L".tst";
    const HANDLE file = CreateFileW(name.c_str(), FILE_WRITE_DATA, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        exists_.store(true);
        // Closing the handle also deletes the file, through FILE_FLAG_DELETE_ON_CLOSE.
        CloseHandle(file);
    }
    return 0;
}

} // namespace Tz
