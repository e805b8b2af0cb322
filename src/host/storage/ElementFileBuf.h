#pragma once
// Byte-exact stream buffer over one element file (POSIX descriptor): no newline or
// code-page translation, so the file holds exactly the bytes written.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <streambuf>

namespace Tz {

class ElementFileBuf : public std::streambuf {
public:
    static constexpr uint64_t NO_LIMIT = std::numeric_limits<uint64_t>::max();

    ElementFileBuf() = default;
    ElementFileBuf(const ElementFileBuf&) = delete;
    ElementFileBuf& operator=(const ElementFileBuf&) = delete;
    ~ElementFileBuf() override;

    // An existing regular file.
    bool openRead(const std::filesystem::path& file);
    // Creates or truncates. After `budget` bytes every further write fails (fault injection).
    bool openWrite(const std::filesystem::path& file, uint64_t budget = NO_LIMIT);
    // Flushes and closes; false when any write failed.
    bool close();

    bool isOpen() const noexcept { return fd_ >= 0; }
    bool isWriting() const noexcept { return writing_; }
    // Reading: the file size. Writing: the bytes written so far (buffered ones included).
    uint64_t size() const noexcept;

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    std::streamsize showmanyc() override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    bool flushOut();
    bool writeRaw(const char* data, size_t n);
    // Sets the put area to the free buffer, no larger than the remaining budget.
    void resetPutArea();
    long readRaw(char* data, size_t n);

    int fd_ = -1;
    bool writing_ = false;
    bool failed_ = false;
    // Left uninitialised: it is only read where it was filled.
    std::unique_ptr<char[]> buf_;
    size_t bufSize_ = 0;
    void allocateBuffer(size_t size);
    uint64_t filePos_ = 0;   // offset of the descriptor
    uint64_t fileSize_ = 0;  // reading: size at open; writing: largest end reached on disk
    uint64_t budget_ = NO_LIMIT;
    uint64_t flushed_ = 0;   // bytes handed to the file (budget accounting)
};

} // namespace Tz
