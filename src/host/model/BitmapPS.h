#pragma once
// A picture's bitmap as the host's pictures hand it out: width x height packed pixels
// red | green << 8 | blue << 16, rows top to bottom. It sits beside the picture (which keeps
// its current bitmap); host/imaging/BitmapPS.h is the same header.
#include "host/base/BaseNode.h"
#include "host/base/Vec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tz {

class BitmapPS : public Kr_1_1::BaseNode {
public:
    BitmapPS() = default;
    // Black. A negative size throws Tz::InvalidParamsException.
    BitmapPS(int width, int height);

    // A new bitmap, or null: for a negative size, when the memory is not there, and when the
    // fault point "bitmap.create" fails.
    static Kr_1_1::SmartPtr<BitmapPS> create(int width, int height);
    // The one shared bitmap of size 0 x 0 (callers must not draw into it).
    static const Kr_1_1::SmartPtr<BitmapPS>& empty();

    static constexpr uint32_t pack(unsigned red, unsigned green, unsigned blue) noexcept
    {
        return (red & 0xFFu) | (green & 0xFFu) << 8 | (blue & 0xFFu) << 16;
    }

    int getWidth() const noexcept { return width_; }
    int getHeight() const noexcept { return height_; }
    Kr_1_1::SVec2d<int> getSize() const noexcept { return {width_, height_}; }
    bool isEmpty() const noexcept { return width_ == 0 || height_ == 0; }

    // Outside the bitmap: 0, and nothing written.
    uint32_t getPixel(int x, int y) const noexcept;
    void setPixel(int x, int y, uint32_t color) noexcept;
    // Bilinear between the four nearest pixels (pixel centres at integer coordinates,
    // coordinates clamped to the bitmap), rounded per channel; 0 for an empty bitmap.
    uint32_t getColorAt(double x, double y) const noexcept;

    const uint32_t* data() const noexcept { return pixels_.data(); }
    uint32_t* data() noexcept { return pixels_.data(); }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
};

} // namespace Tz
