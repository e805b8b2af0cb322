/*
 * Loads a whole file into memory, decodes its words into points and cuts the points into lines,
 * with each layer pulling from the one below on demand. A line ends only when the sync point of
 * the next one has been decoded, so that point stays current in the source and opens the following
 * line. Nothing else may therefore advance the source between two line reads.
 */
#include "bus/ScanPtHwInterfUSB.h"

#include "host/base/Memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Tz {

FileBufferOfflineReader::FileBufferOfflineReader(const Kr_1_1::String& path)
{
    const int fd = ::open(path.toUtf8().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < MAX_FILE_SIZE) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        buffer_ = static_cast<unsigned char*>(host::mem::malloc(size));
        if (buffer_) {
            uint64_t done = 0;
            while (done < size) {
                const ssize_t r = ::read(fd, buffer_ + done, size - done);
                if (r < 0 && errno == EINTR)
                    continue;
                // A read of 0 means the file ended before its reported size. The partial content
                // is then dropped as a whole: pos_ equals end_ and size_ is 0.
                if (r <= 0)
                    break;
                done += static_cast<uint64_t>(r);
            }
            pos_ = buffer_;
            end_ = done == size ? buffer_ + size : buffer_;
            size_ = done == size ? size : 0;
        }
    }
    ::close(fd);
}

FileBufferOfflineReader::~FileBufferOfflineReader() { host::mem::free(buffer_); }

bool FileBufferOfflineReader::next(uint32_t& word)
{
    if (!pos_ || end_ - pos_ < 4)
        return false;
    // Assembling the word from single bytes makes it independent of host byte order and alignment:
    // 01 02 00 80 gives 0x80000201.
    word = uint32_t(pos_[0]) | uint32_t(pos_[1]) << 8 | uint32_t(pos_[2]) << 16 | uint32_t(pos_[3]) << 24;
    pos_ += 4;
    return true;
}

// ---------------------------------------------------------------------------------------------

const ScanPtHwStage0* ScanPtHwInterfUSB::next()
{
    if (!reader_)
        return nullptr;
    while (reader_->next(word_)) {
        decoder_.decodeWord(word_);
        if (decoder_.state != ScanPtHwWordDecoder::POINT_COMPLETE)
            continue;
        ++measurementCounter_;
        if (decoder_.pointA.isSync()) {
            lastMeasurementCount_ = measurementCounter_;
            measurementCounter_ = 0;
        }
        // This points into the decoder, so later words overwrite it; callers copy what they keep.
        return &decoder_.pointA;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

bool ScanLineInterfUSB::readNextScanLine()
{
    if (!source_ || line_.empty())
        return false;
    if (!synchronised_) {
        fillCount_ = 0;
        uint64_t skipped = 0;
        for (;;) {
            const ScanPtHwStage0* p = source_->next();
            if (!p)
                return false;
            if (p->isSync())
                break;
            // With a capacity of 4, the fifth point without sync ends the search; the next call
            // resumes behind it.
            if (++skipped > line_.size())
                return false;
        }
        synchronised_ = true;
    }
    fillCount_ = 0;
    const ScanPtHwStage0* first = source_->get();
    if (!first)
        return false;
    line_[0] = *first;
    fillCount_ = 1;
    for (;;) {
        const ScanPtHwStage0* p = source_->next();
        if (!p) {
            synchronised_ = false;
            return false;
        }
        // For points S a b S the length is 3. Length and encoder counts change only here, when a
        // line is complete.
        if (p->isSync()) {
            prevHorEncCount_ = lastHorEncCount_;
            lastHorEncCount_ = source_->getLastHorEncCount();
            lineLength_ = fillCount_;
            fillCount_ = 0;
            return true;
        }
        if (fillCount_ >= line_.size()) {
            synchronised_ = false;
            return false;
        }
        line_[fillCount_++] = *p;
    }
}

} // namespace Tz
