#pragma once
// The host's 24-bit bitmap.
#include "host/base/BaseNode.h"
#include "host/base/Vec.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace Tz {

// Width x height pixels of three bytes in the order blue, green, red; rows
// are top to bottom and packed (stride = 3 x width). A new bitmap is black.
class BitmapBase : public Kr_1_1::BaseNode {
public:
    static constexpr int BytesPerPixel = 3;

    BitmapBase() = default;
    // A negative size throws Tz::InvalidParamsException.
    BitmapBase(int width, int height);

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    Kr_1_1::SVec2d<int> getSize() const { return {width_, height_}; }
    std::size_t getStride() const { return static_cast<std::size_t>(width_) * BytesPerPixel; }
    bool isEmpty() const { return width_ == 0 || height_ == 0; }

    // The bytes of row y, or null: for a row outside [0, height), for an empty
    // bitmap, and when the fault point "bitmap.rowPointer" fails. Callers stop
    // drawing on null.
    virtual unsigned char* rowPointer(int y);
    virtual const unsigned char* rowPointer(int y) const;

    // An 8UC3 header over the pixels (no copy); valid while the bitmap lives
    // and is not resized.
    cv::Mat asMat();

private:
    const unsigned char* row(int y) const;

    int width_ = 0;
    int height_ = 0;
    std::vector<unsigned char> pixels_;
};

} // namespace Tz
