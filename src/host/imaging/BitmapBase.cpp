/*
 * Holds the pixels in one contiguous block and hands out row pointers and an OpenCV view into it.
 * Both row accessors share one private lookup, so range checks and the simulated failure apply
 * equally to them.
 */
#include "host/imaging/BitmapBase.h"

#include "host/base/Exceptions.h"
#include "host/base/Faults.h"

#include <string>

namespace Tz {

namespace {
const std::string kRowPointerFault = "bitmap.rowPointer";
}

BitmapBase::BitmapBase(int width, int height)
{
    // Must precede the size computation, where a negative value would turn into a huge unsigned
    // one.
    if (width < 0 || height < 0)
        throw InvalidParamsException(Kr_1_1::String("BitmapBase: negative size " + std::to_string(width) + " x " +
                                                     std::to_string(height)),
                                     __func__, __FILE__, __LINE__);
    // getStride() reads width_, so it has to be set before the allocation below.
    width_ = width;
    height_ = height;
    pixels_.assign(getStride() * static_cast<std::size_t>(height), 0);
}

const unsigned char* BitmapBase::row(int y) const
{
    if (host::faults().hit(kRowPointerFault))
        return nullptr;
    if (y < 0 || y >= height_ || pixels_.empty())
        return nullptr;
    return pixels_.data() + getStride() * static_cast<std::size_t>(y);
}

unsigned char* BitmapBase::rowPointer(int y)
{
    return const_cast<unsigned char*>(row(y));
}

const unsigned char* BitmapBase::rowPointer(int y) const
{
    return row(y);
}

cv::Mat BitmapBase::asMat()
{
    // Without pixels there is no data to wrap; the result still carries the width and height.
    if (pixels_.empty())
        return cv::Mat(height_, width_, CV_8UC3);
    return cv::Mat(height_, width_, CV_8UC3, pixels_.data(), getStride());
}

} // namespace Tz
