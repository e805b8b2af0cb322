/*
 * Reads or writes one regular file through a single buffer that serves as get area or put area,
 * depending on how the file was opened. The descriptor offset filePos_ matches the end of the get
 * area when reading and the start of the put area when writing; seeking and size calculations rely
 * on this. Writes collect in the put area and reach the file through flushOut and writeRaw, which
 * also account for the byte budget. A write failure is remembered in failed_ until the next
 * successful open, and close reports it.
 */
#include "host/storage/ElementFileBuf.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tz {

namespace {
constexpr size_t BUFFER_SIZE = 64 * 1024;
}

ElementFileBuf::~ElementFileBuf()
{
    // The result is dropped here, so an owner that needs to know whether the data reached the file
    // must call close itself.
    close();
}

bool ElementFileBuf::openRead(const std::filesystem::path& file)
{
    close();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The check uses the open descriptor rather than the path, so it describes the very file that
    // will be read. Directories and devices are refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    writing_ = false;
    failed_ = false;
    filePos_ = 0;
    fileSize_ = static_cast<uint64_t>(st.st_size);
    // A small element needs no more than its size (it may grow while open: then the buffer
    // is refilled more often).
    allocateBuffer(static_cast<size_t>(std::clamp<uint64_t>(fileSize_, 1, BUFFER_SIZE)));
    // An empty get area makes the first read go to underflow, or straight to the file for a large
    // request.
    setg(buf_.get(), buf_.get(), buf_.get());
    setp(nullptr, nullptr);
    return true;
}

void ElementFileBuf::allocateBuffer(size_t size)
{
    // Contents are not carried over when the size changes, so callers must set the get and put
    // areas again afterwards.
    if (bufSize_ != size) {
        buf_.reset(new char[size]);
        bufSize_ = size;
    }
}

bool ElementFileBuf::openWrite(const std::filesystem::path& file, uint64_t budget)
{
    close();
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    writing_ = true;
    failed_ = false;
    filePos_ = 0;
    fileSize_ = 0;
    // Both budget fields must be set before resetPutArea, which sizes the put area from their
    // difference.
    budget_ = budget;
    flushed_ = 0;
    allocateBuffer(BUFFER_SIZE);
    setg(nullptr, nullptr, nullptr);
    resetPutArea();
    return true;
}

bool ElementFileBuf::close()
{
    // A second close returns the outcome of the first, because failed_ survives closing.
    if (fd_ < 0)
        return !failed_;
    // The flush result can be ignored because writeRaw records a failure in failed_. An error from
    // the system close counts only for writing, where it can mean lost data.
    if (writing_)
        flushOut();
    if (::close(fd_) != 0 && writing_)
        failed_ = true;
    fd_ = -1;
    setg(nullptr, nullptr, nullptr);
    setp(nullptr, nullptr);
    return !failed_;
}

uint64_t ElementFileBuf::size() const noexcept
{
    if (!writing_)
        return fileSize_;
    // After a backward seek the buffered end may lie before the furthest byte written. With 100
    // bytes on disk, a seek to 10 and 5 bytes buffered, the result is max(100, 15) = 100.
    return std::max(fileSize_, filePos_ + static_cast<uint64_t>(pptr() - pbase()));
}

// Returns 0 at end of file and -1 on an error; a read interrupted by a signal is repeated. The
// count may be smaller than n, so callers needing more must loop.
long ElementFileBuf::readRaw(char* data, size_t n)
{
    for (;;) {
        ssize_t r = ::read(fd_, data, n);
        if (r >= 0) {
            filePos_ += static_cast<uint64_t>(r);
            return static_cast<long>(r);
        }
        if (errno != EINTR)
            return -1;
    }
}

bool ElementFileBuf::writeRaw(const char* data, size_t n)
{
    size_t allowed = n;
    if (budget_ != NO_LIMIT)
        allowed = static_cast<size_t>(std::min<uint64_t>(n, budget_ - flushed_));
    size_t done = 0;
    while (done < allowed) {
        ssize_t w = ::write(fd_, data + done, allowed - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // Bytes written before an error still count, which keeps filePos_ equal to the descriptor's
    // real offset.
    flushed_ += done;
    filePos_ += done;
    fileSize_ = std::max(fileSize_, filePos_);
    if (done < n) {
        failed_ = true;
        return false;
    }
    return true;
}

void ElementFileBuf::resetPutArea()
{
    size_t cap = bufSize_;
    if (budget_ != NO_LIMIT)
        cap = static_cast<size_t>(std::min<uint64_t>(cap, budget_ - flushed_));
    // Once the budget is spent the area has zero length; overflow and xsputn recognise exhaustion
    // by pptr() == epptr() right after a flush.
    setp(buf_.get(), buf_.get() + cap);
}

bool ElementFileBuf::flushOut()
{
    if (fd_ < 0 || !writing_)
        return false;
    const size_t n = static_cast<size_t>(pptr() - pbase());
    bool ok = !failed_;
    if (n > 0 && ok)
        ok = writeRaw(pbase(), n);
    // The put area is emptied even after a failure, so unwritten bytes are discarded and not tried
    // again.
    resetPutArea();
    return ok;
}

ElementFileBuf::int_type ElementFileBuf::underflow()
{
    if (fd_ < 0 || writing_)
        return traits_type::eof();
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    long n = readRaw(buf_.get(), bufSize_);
    // End of file and a read error look the same to the caller: both leave an empty get area and
    // return eof.
    if (n <= 0) {
        setg(buf_.get(), buf_.get(), buf_.get());
        return traits_type::eof();
    }
    setg(buf_.get(), buf_.get(), buf_.get() + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ElementFileBuf::xsgetn(char* s, std::streamsize n)
{
    if (fd_ < 0 || writing_ || n <= 0)
        return 0;
    std::streamsize done = 0;
    while (done < n) {
        std::streamsize avail = egptr() - gptr();
        if (avail > 0) {
            std::streamsize k = std::min(avail, n - done);
            std::memcpy(s + done, gptr(), static_cast<size_t>(k));
            // The cast to int cannot overflow, since k is bounded by the buffer size of at most 64
            // KiB.
            gbump(static_cast<int>(k));
            done += k;
            continue;
        }
        const std::streamsize left = n - done;
        if (static_cast<size_t>(left) >= bufSize_) {
            // Large reads bypass the buffer, which then holds nothing.
            setg(buf_.get(), buf_.get(), buf_.get());
            long r = readRaw(s + done, static_cast<size_t>(left));
            if (r <= 0)
                break;
            done += r;
            continue;
        }
        // A remainder smaller than the buffer refills it, and the next pass copies from there. For
        // a file of 10 bytes the buffer is also 10, so a request for 4 takes this path while one
        // for 10 reads directly.
        if (traits_type::eq_int_type(underflow(), traits_type::eof()))
            break;
    }
    return done;
}

std::streamsize ElementFileBuf::showmanyc()
{
    if (fd_ < 0 || writing_)
        return -1;
    if (egptr() > gptr())
        return egptr() - gptr();
    // The estimate uses the size recorded at open; -1 tells the stream that no more characters are
    // expected.
    return fileSize_ > filePos_ ? static_cast<std::streamsize>(fileSize_ - filePos_) : -1;
}

ElementFileBuf::int_type ElementFileBuf::overflow(int_type c)
{
    if (fd_ < 0 || !writing_ || failed_)
        return traits_type::eof();
    if (!flushOut())
        return traits_type::eof();
    // An eof argument asks only for a flush, so success is reported with a value other than eof.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (pptr() == epptr()) {
        // The budget is used up.
        failed_ = true;
        return traits_type::eof();
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize ElementFileBuf::xsputn(const char* s, std::streamsize n)
{
    if (fd_ < 0 || !writing_ || failed_ || n <= 0)
        return 0;
    std::streamsize done = 0;
    while (done < n) {
        const std::streamsize left = n - done;
        const std::streamsize avail = epptr() - pptr();
        if (avail >= left) {
            std::memcpy(pptr(), s + done, static_cast<size_t>(left));
            pbump(static_cast<int>(left));
            return n;
        }
        // Only unlimited writes skip the buffer; limited ones pass through the put area, whose
        // length enforces the budget. The flush comes first so that earlier bytes keep their place
        // ahead of these.
        if (budget_ == NO_LIMIT && static_cast<size_t>(left) >= bufSize_) {
            if (!flushOut())
                return done;
            if (!writeRaw(s + done, static_cast<size_t>(left)))
                return done;
            return n;
        }
        std::memcpy(pptr(), s + done, static_cast<size_t>(avail));
        pbump(static_cast<int>(avail));
        done += avail;
        if (!flushOut())
            return done;
        // With a budget of 10 and 15 bytes to write, 10 are copied and flushed, the new put area
        // is empty, and 10 is returned with failed_ set.
        if (pptr() == epptr()) {
            failed_ = true;
            return done;
        }
    }
    return done;
}

int ElementFileBuf::sync()
{
    if (fd_ < 0)
        return -1;
    if (writing_)
        return flushOut() ? 0 : -1;
    return 0;
}

ElementFileBuf::pos_type ElementFileBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode)
{
    const pos_type bad = pos_type(off_type(-1));
    if (fd_ < 0)
        return bad;
    uint64_t current = writing_ ? filePos_ + static_cast<uint64_t>(pptr() - pbase())
                                : filePos_ - static_cast<uint64_t>(egptr() - gptr());
    // A plain position query is answered from the counters, without flushing or losing the buffer.
    if (off == 0 && dir == std::ios_base::cur)
        return pos_type(off_type(current));
    int64_t target;
    if (dir == std::ios_base::beg)
        target = off;
    else if (dir == std::ios_base::cur)
        target = static_cast<int64_t>(current) + off;
    else
        target = static_cast<int64_t>(size()) + off;
    if (target < 0)
        return bad;
    if (writing_) {
        // Buffered bytes belong at the old offset, so they must reach the file before the
        // descriptor moves.
        if (!flushOut())
            return bad;
    } else {
        // Inside the buffered window only the read pointer moves.
        const uint64_t windowStart = filePos_ - static_cast<uint64_t>(egptr() - eback());
        const uint64_t t = static_cast<uint64_t>(target);
        // With filePos_ at 100 and 40 bytes buffered the window starts at 60, so target 75 puts
        // the read pointer at index 15. Target 100 is also accepted and leaves nothing to read
        // until the next refill.
        if (t >= windowStart && t <= filePos_) {
            setg(eback(), eback() + (t - windowStart), egptr());
            return pos_type(off_type(target));
        }
    }
    if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0)
        return bad;
    filePos_ = static_cast<uint64_t>(target);
    // The areas are emptied after the move so that they agree with the new filePos_; stale read
    // bytes would otherwise be returned for the wrong offset.
    if (writing_)
        resetPutArea();
    else
        setg(buf_.get(), buf_.get(), buf_.get());
    return pos_type(off_type(target));
}

ElementFileBuf::pos_type ElementFileBuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    // An invalid position of -1 becomes a negative target, which seekoff rejects.
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

} // namespace Tz
