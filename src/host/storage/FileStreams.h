#pragma once
// Files of the operating system as byte streams, opened as the host opens the files a user
// picks (calibration files, parameter records): shared with other processes for reading and
// writing, byte-exact (no newline translation). The storage fault points apply to them too:
// "storage.open.read" and "storage.open.write" refuse the open, "storage.write" limits the
// bytes a stream may write, "storage.rename" refuses the rename.
#include "host/base/String.h"
#include "host/storage/ElementFileBuf.h"

#include <istream>
#include <memory>
#include <ostream>

namespace Tz {

class FileOutStream : public std::ostream {
public:
    FileOutStream();
    ~FileOutStream() override;
    FileOutStream(const FileOutStream&) = delete;
    FileOutStream& operator=(const FileOutStream&) = delete;

    // Flushes and closes; false when any write failed (badbit is set then).
    bool close();

private:
    friend std::unique_ptr<FileOutStream> openFileForWriting(const Kr_1_1::String& path);
    ElementFileBuf buf_;
};

class FileInStream : public std::istream {
public:
    FileInStream();
    ~FileInStream() override;
    FileInStream(const FileInStream&) = delete;
    FileInStream& operator=(const FileInStream&) = delete;

private:
    friend std::unique_ptr<FileInStream> openFileForReading(const Kr_1_1::String& path);
    ElementFileBuf buf_;
};

// An existing regular file; null when it cannot be opened.
std::unique_ptr<FileInStream> openFileForReading(const Kr_1_1::String& path);
// Created or truncated; null when it cannot be opened (a missing folder is not made).
std::unique_ptr<FileOutStream> openFileForWriting(const Kr_1_1::String& path);
// Moves `from` over `to` in one step (the old `to` stays until then); false when it failed.
bool replaceFile(const Kr_1_1::String& from, const Kr_1_1::String& to);
// Removes the file; false when there was none or it stayed.
bool removeFile(const Kr_1_1::String& path);

} // namespace Tz
