#pragma once
// Shared parts of the stored-stream cell readers: the rectangle and its cell count, the walk
// through the cells (column by column, each column from top to bottom) and the window buffer of
// the byte-coded streams.
#include "host/platform/Rect.h"

#include <cstdint>
#include <istream>

namespace Tz::streamdetail {

// A rectangle as the readers use it: right < left or bottom < top makes it empty (all zero).
CRect normalizedRect(const RECT& r) noexcept;

// (right - left) x (bottom - top) in 64-bit arithmetic, saturated; 0 for an empty rectangle.
int64_t cellCount(const RECT& r) noexcept;

// The window buffer of the byte-coded streams (Compr2 distances, format 1 colours): windows of
// 2048 bytes in a 2560-byte buffer, so that one number never straddles a refill.
class ByteWindow {
public:
    static constexpr int64_t WINDOW = 2048;
    static constexpr int64_t CAPACITY = 2560;

    // Before a number: refills the window when it is used up and tops it up when fewer than
    // five bytes are left. cellsLeft counts the cells not yet returned (every cell takes at
    // least one byte). 0, 18 when the stream gave fewer bytes than the cells left need, 24
    // when the user skipped the operation at a refill.
    int prepare(std::istream& is, int64_t cellsLeft);
    // Decodes the next number; false when its bytes are not all there.
    bool take(int64_t& value) noexcept;

private:
    static int64_t readSome(std::istream& is, unsigned char* to, int64_t n);

    unsigned char buf_[CAPACITY] = {};
    int64_t pos_ = WINDOW;
    int64_t fill_ = WINDOW;
};

} // namespace Tz::streamdetail
