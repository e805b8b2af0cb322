/*
 * Counts the cells of a rectangle and decodes numbers of varying byte length from a stream through
 * a sliding buffer. prepare() refills the buffer and has to run before take(), which decodes at
 * pos_ and moves it on.
 */
#include "scan/streams/CellWalk.h"

#include "host/model/ProgressBar.h"
#include "scan/streams/RowCode.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Tz::streamdetail {

CRect normalizedRect(const RECT& r) noexcept
{
    if (r.right < r.left || r.bottom < r.top)
        return CRect(0, 0, 0, 0);
    return CRect(r);
}

int64_t cellCount(const RECT& r) noexcept
{
    if (r.right <= r.left || r.bottom <= r.top)
        return 0;
    // Widened before subtracting, since the difference of two 32-bit edges may not fit 32 bits.
    const uint64_t w = static_cast<uint64_t>(static_cast<int64_t>(r.right) - r.left);
    const uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(r.bottom) - r.top);
    const uint64_t n = w * h;  // both below 2^32: no wrap
    return n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                            : static_cast<int64_t>(n);
}

int64_t ByteWindow::readSome(std::istream& is, unsigned char* to, int64_t n)
{
    if (n <= 0 || !is.good())
        return 0;
    is.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n));
    return static_cast<int64_t>(is.gcount());
}

int ByteWindow::prepare(std::istream& is, int64_t cellsLeft)
{
    if (pos_ >= WINDOW) {
        const int64_t t = fill_ - pos_;
        if (t > 0)
            std::memmove(buf_, buf_ + pos_, static_cast<size_t>(t));
        fill_ = std::max<int64_t>(t, 0);
        pos_ = 0;
        // Each number takes at least one byte, so with 1000 cells left and 3 bytes kept, 997 more
        // must exist; getting fewer is therefore an error.
        const int64_t n = std::min(WINDOW - fill_, cellsLeft - fill_);
        if (n > 0) {
            const int64_t got = readSome(is, buf_ + fill_, n);
            fill_ += got;
            if (got < n)
                return 18;
        }
        if (ProgressBar::isOperationSkipped())
            return 24;
    }
    // Tops up so that a number of the greatest length can be decoded whole, even across the WINDOW
    // mark.
    if (pos_ + RowCode::MAX_BYTES > fill_) {
        // The stream may end here (the payload's last numbers): a short read is no failure.
        const int64_t n = std::min(CAPACITY - fill_, cellsLeft + RowCode::MAX_BYTES - 1);
        fill_ += readSome(is, buf_ + fill_, n);
    }
    return 0;
}

bool ByteWindow::take(int64_t& value) noexcept
{
    const int used = RowCode::decode(buf_ + pos_, static_cast<size_t>(fill_ - pos_), value);
    // Nothing was decoded, so pos_ stays where it is.
    if (used == 0)
        return false;
    pos_ += used;
    return true;
}

} // namespace Tz::streamdetail
