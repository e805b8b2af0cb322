#include "host/model/BitmapPS.h"

#include "host/base/Exceptions.h"
#include "host/platform/Faults.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

namespace Tz {

BitmapPS::BitmapPS(int width, int height)
{
    if (width < 0 || height < 0)
        throw InvalidParamsException(Kr_1_1::String("BitmapPS: negative size " + std::to_string(width) + " x " +
                                                     std::to_string(height)),
                                     __func__, __FILE__, __LINE__);
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    width_ = width;
    height_ = height;
}

Kr_1_1::SmartPtr<BitmapPS> BitmapPS::create(int width, int height)
{
    if (host::faults().hit("bitmap.create") || width < 0 || height < 0)
        return {};
    try {
        return Kr_1_1::SmartPtr<BitmapPS>(new BitmapPS(width, height));
    } catch (const std::bad_alloc&) {
        return {};
    } catch (const std::length_error&) {
        return {};
    }
}

const Kr_1_1::SmartPtr<BitmapPS>& BitmapPS::empty()
{
    static const Kr_1_1::SmartPtr<BitmapPS> none(new BitmapPS());
    return none;
}

uint32_t BitmapPS::getPixel(int x, int y) const noexcept
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    return pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)];
}

void BitmapPS::setPixel(int x, int y, uint32_t color) noexcept
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    pixels_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = color;
}

uint32_t BitmapPS::getColorAt(double x, double y) const noexcept
{
    if (isEmpty())
        return 0;
    // A NaN coordinate counts as the first pixel.
    x = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, static_cast<double>(width_ - 1));
    y = std::isnan(y) ? 0.0 : std::clamp(y, 0.0, static_cast<double>(height_ - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, width_ - 1), y1 = std::min(y0 + 1, height_ - 1);
    const double fx = x - x0, fy = y - y0;
    const uint32_t c00 = getPixel(x0, y0), c10 = getPixel(x1, y0), c01 = getPixel(x0, y1), c11 = getPixel(x1, y1);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto ch = [shift](uint32_t c) { return static_cast<double>((c >> shift) & 0xFFu); };
        const double top = ch(c00) + (ch(c10) - ch(c00)) * fx;
        const double bottom = ch(c01) + (ch(c11) - ch(c01)) * fx;
        const double v = std::clamp(std::round(top + (bottom - top) * fy), 0.0, 255.0);
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

} // namespace Tz
