/*
 * Writes a scanner record and its modules as text files below the storage folder. setStoragePath
 * starts a PathChecker, and tryBackupParameter does nothing until that check has succeeded. It
 * then writes the scanner files first and one set per module after them, each set through
 * writeWithCopies: one file is serialised and the other two are copied from it. The checker is the
 * only state held between calls.
 */
#include "core/ParameterBackuper.h"

#include "host/base/Time.h"
#include "host/model/AttrContainer.h"
#include "host/platform/Files.h"
#include "host/platform/Handles.h"
#include "host/platform/Paths.h"
#include "host/platform/System.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelFormat.h"

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tz {

namespace {

namespace fs = std::filesystem;

// Empty, or one component that cannot leave its folder.
bool isSafeName(const Kr_1_1::String& name) { return name.isEmpty() || platform::isSafeComponent(name.c_str()); }

// An empty component adds nothing: the files then sit in the folder itself.
fs::path join(const fs::path& folder, const Kr_1_1::String& name)
{
    return name.isEmpty() ? folder : folder / platform::osPath(name.c_str());
}

fs::path join(const fs::path& folder, const std::wstring& name) { return folder / platform::osPath(name); }

std::wstring wide(const fs::path& p) { return platform::fromOsPath(p); }

// The folder is there and writable, or is made now.
bool ensureFolder(const fs::path& folder)
{
    // Makes one level only, so the parent must exist. When the access test fails on a folder that
    // is there, _wmkdir fails as well and the answer is false.
    const std::wstring w = wide(folder);
    return _waccess(w.c_str(), 2) == 0 || _wmkdir(w.c_str()) == 0;
}

bool ensureFolders(std::initializer_list<fs::path> folders)
{
    // Goes in list order and stops at the first failure, so callers list parents before their
    // children.
    for (const fs::path& f : folders)
        if (!ensureFolder(f))
            return false;
    return true;
}

Kr_1_1::String userName()
{
    DWORD size = 0;
    // The call without a buffer fails but sets size to the characters needed, terminator included.
    // For "anna" that is 5, and the size - 1 below gives a string of length 4.
    GetUserNameW(nullptr, &size);
    if (size == 0)
        return {};
    std::vector<wchar_t> buffer(size);
    if (!GetUserNameW(buffer.data(), &size) || size == 0)
        return {};
    return Kr_1_1::String(buffer.data(), size - 1);
}

// The container's text form into the file (created or truncated); false when any byte is
// not written.
bool writeRecord(const AttrContainer& container, WriteContextBase& ctx, const fs::path& file)
{
    // Serialised in memory first, so a record that fails to serialise leaves the previous file
    // untouched; CREATE_ALWAYS below would already have emptied it.
    std::ostringstream text;
    container.writeTo(text, ctx);
    const std::string bytes = text.str();
    // WriteFile takes a DWORD length, so a longer text is refused rather than cut by the cast.
    if (!text || bytes.size() > std::numeric_limits<DWORD>::max())
        return false;
    const std::wstring w = wide(file);
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    // CloseHandle stands first so that it runs even when the write failed; its own failure also
    // counts.
    return CloseHandle(h) && ok;
}

bool copyTo(const fs::path& from, const fs::path& to)
{
    // FALSE lets the copy replace an existing file, which the per-user file needs from the second
    // backup on.
    return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != FALSE;
}

// The file and its two copies; the copies only of a file that was written.
bool writeWithCopies(const AttrContainer& container, WriteContextBase& ctx, const fs::path& last,
                     const fs::path& perUser, const fs::path& history)
{
    if (!writeRecord(container, ctx, last))
        return false;
    // Both copies are tried before the results are combined, so a failed per-user copy does not
    // cost the history entry.
    const bool user = copyTo(last, perUser);
    const bool hist = copyTo(last, history);
    return user && hist;
}

} // namespace

ParameterBackuper::ParameterBackuper(const Kr_1_1::String& storagePath) { setStoragePath(storagePath); }

ParameterBackuper::ParameterBackuper(ParameterBackuper&& other) noexcept : checker_(std::move(other.checker_)) {}

ParameterBackuper& ParameterBackuper::operator=(ParameterBackuper&& other) noexcept
{
    checker_ = std::move(other.checker_);
    return *this;
}

ParameterBackuper::~ParameterBackuper() { checker_ = nullptr; }

void ParameterBackuper::setStoragePath(const Kr_1_1::String& storagePath)
{
    if (storagePath.isEmpty()) {
        checker_ = nullptr;
        return;
    }
    // A new checker for each path: a check still running for the old folder sets the flag of the
    // old object and cannot vouch for the new one.
    checker_ = Kr_1_1::SmartPtr<PathChecker>(new PathChecker(storagePath));
    checker_->searchPath();
}

const Kr_1_1::String& ParameterBackuper::getStoragePath() const
{
    // Static because a reference is returned. The other branch refers into the checker, so that
    // reference must not be kept across setStoragePath or a move.
    static const Kr_1_1::String empty(L"");
    return checker_ ? checker_->getPath() : empty;
}

bool ParameterBackuper::tryBackupParameter(const Kr_1_1::SmartPtr<const ScannerParam>& record) const
{
    if (!record || !checker_ || !checker_->isPathExisting())
        return false;
    // The module loop needs non-const containers, which this duplicate supplies; the caller's
    // record is const.
    const Kr_1_1::SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(record->duplicate(Kr_1_1::CREATE_DEFAULT)));
    const Kr_1_1::String serial = ConstScannerHW(Kr_1_1::SmartPtr<const ScannerParam>(copy.get())).getSerNo();
    const Kr_1_1::String user = userName();
    if (!isSafeName(serial) || !isSafeName(user))
        return false;
    // Read once, so the history files of the scanner and of all modules in one backup carry the
    // same stamp.
    const Kr_1_1::String time = Time::calcCurrentTimeStatic().getTimeStr6();
    const std::wstring u(user.c_str(), user.length()), t(time.c_str(), time.length());

    const fs::path storage = platform::osPath(checker_->getPath().c_str());
    const fs::path scanner = join(storage / "Scanner", serial);
    // With an empty serial number scanner is the "Scanner" folder itself; listing it twice does no
    // harm, as the second test finds it present.
    if (!ensureFolders({storage / "Scanner", scanner, scanner / "History"}))
        return false;
    WriteContextBase scannerCtx(0);
    bool ok = writeWithCopies(*copy, scannerCtx, scanner / "LastScannerParameter.txt",
                              join(scanner, L"ScannerParameter_" + u + L".txt"),
                              join(scanner / "History", L"ScannerParameter_" + u + L"_" + t + L".txt"));

    const fs::path modules = storage / "Modules";
    // The scanner files are already written at this point and stay, although the backup reports
    // false.
    if (!ensureFolder(modules))
        return false;
    WriteContextBase moduleCtx(0);
    for (const uint32_t index : copy->getFieldIndices()) {
        // Fields for which getContainer gives null are passed over and do not affect the result.
        AttrContainer* module = copy->getContainer(index);
        if (!module)
            continue;
        // A field built without a name of its own goes by its class name.
        Kr_1_1::String name = module->getName();
        if (name.isEmpty() && module->getClassType())
            name = module->getClassType()->getName();
        // Emptiness is tested apart from isSafeName's rule: join would drop an empty name and put
        // the files straight into "Modules".
        if (name.isEmpty() || !platform::isSafeComponent(name.c_str()))
            continue;
        const std::wstring m(name.c_str(), name.length());
        const fs::path folder = join(join(modules, name), serial);
        if (!ensureFolders({join(modules, name), folder, folder / "History"}))
            continue;
        // The module is written as a field of a fresh container that bears the record's name, not
        // as a bare record.
        const Kr_1_1::SmartPtr<AttrContainer> holder(new AttrContainer(Kr_1_1::CREATE_DEFAULT, nullptr));
        holder->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        holder->setName(copy->getName());
        // Unlike a module skipped for its name or folders, this one makes the backup false; the
        // remaining modules are still written.
        if (!holder->addField(module, copy->getName(), 16)) {
            ok = false;
            continue;
        }
        // The call comes before "&& ok" so that an earlier failure cannot short-circuit it and
        // leave this module unwritten.
        ok = writeWithCopies(*holder, moduleCtx, join(folder, L"Last" + m + L"Parameter.txt"),
                             join(folder, m + L"Parameter_" + u + L".txt"),
                             join(folder / "History", m + L"Parameter_" + u + L"_" + t + L".txt")) &&
             ok;
    }
    return ok;
}

} // namespace Tz
