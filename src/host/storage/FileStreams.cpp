/*
 * Opens native files as standard streams, and renames or removes them, reporting a failed
 * operation by null or false. Each function first passes its path through nativeOf(), and all but
 * removeFile() then ask a fault point. A stream is handed out only after its buffer has opened.
 */
#include "host/storage/FileStreams.h"

#include "host/base/Faults.h"
#include "host/storage/StorageAccess.h"

#include <filesystem>
#include <system_error>

namespace Tz {

namespace {

// A usable native path: not empty, no NUL.
bool nativeOf(const Kr_1_1::String& path, std::filesystem::path& out)
{
    if (path.isEmpty())
        return false;
    const std::string utf8 = path.toUtf8();
    // System calls end a path at the first NUL, so "a\0b" would reach the file "a".
    if (utf8.find('\0') != std::string::npos)
        return false;
    out = std::filesystem::path(utf8);
    return true;
}

} // namespace

// The base is constructed before buf_, so it starts without a buffer. rdbuf() attaches buf_ and
// clears the badbit that the null buffer caused.
FileOutStream::FileOutStream() : std::ostream(nullptr) { rdbuf(&buf_); }

// The result of this close is lost; a caller that must know whether its data was written calls
// close() first.
FileOutStream::~FileOutStream() { buf_.close(); }

bool FileOutStream::close()
{
    flush();
    // The buffer is closed first, so an earlier write failure cannot skip the close.
    const bool ok = buf_.close() && !fail();
    if (!ok)
        setstate(std::ios_base::badbit);
    return ok;
}

FileInStream::FileInStream() : std::istream(nullptr) { rdbuf(&buf_); }

FileInStream::~FileInStream() { buf_.close(); }

std::unique_ptr<FileInStream> openFileForReading(const Kr_1_1::String& path)
{
    std::filesystem::path native;
    if (!nativeOf(path, native) || host::faults().hit("storage.open.read"))
        return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec))
        return nullptr;
    auto s = std::unique_ptr<FileInStream>(new FileInStream());
    if (!s->buf_.openRead(native))
        return nullptr;
    return s;
}

std::unique_ptr<FileOutStream> openFileForWriting(const Kr_1_1::String& path)
{
    std::filesystem::path native;
    if (!nativeOf(path, native) || host::faults().hit("storage.open.write"))
        return nullptr;
    std::error_code ec;
    if (std::filesystem::is_directory(native, ec))
        return nullptr;
    auto s = std::unique_ptr<FileOutStream>(new FileOutStream());
    if (!s->buf_.openWrite(native, storage::writeBudget()))
        return nullptr;
    return s;
}

bool replaceFile(const Kr_1_1::String& from, const Kr_1_1::String& to)
{
    std::filesystem::path a, b;
    if (!nativeOf(from, a) || !nativeOf(to, b) || host::faults().hit("storage.rename"))
        return false;
    std::error_code ec;
    std::filesystem::rename(a, b, ec);
    return !ec;
}

bool removeFile(const Kr_1_1::String& path)
{
    std::filesystem::path native;
    if (!nativeOf(path, native))
        return false;
    std::error_code ec;
    // A missing file gives false without setting ec.
    return std::filesystem::remove(native, ec) && !ec;
}

} // namespace Tz
