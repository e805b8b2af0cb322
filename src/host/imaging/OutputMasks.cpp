/*
 * Composes a diagnostic picture: a grid of square tiles above a strip of lamps and printed values.
 * The tile setters paint straight into a lasting image, so the latest call for a tile wins, while
 * lamps and values are only remembered by slot and drawn onto a copy when the picture is
 * requested. Writing to disk goes through that same copy. The spectrum plot is independent and
 * draws into a float image of the caller, using the level that mask tiles show as white.
 */
#include "host/imaging/OutputMasks.h"

#include "host/base/Faults.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace Tz {

namespace {

const cv::Vec3b kBackground(40, 40, 40);

// Colours are in blue, green, red order: NaN is magenta, negatives are blue, and 0 to 2047 maps to
// grey, so 1000 gives 125. Larger values are clamped to white. NaN is tested first because it
// would slip past the comparison and has no usable rounding.
cv::Vec3b maskColour(float v)
{
    if (std::isnan(v))
        return {255, 0, 255};
    if (v < 0.0f)
        return {255, 0, 0};
    const int g = int(std::lround(std::min(v, 2047.0f) * 255.0f / 2047.0f));
    return {uchar(g), uchar(g), uchar(g)};
}

// The image as floats scaled to side x side (nearest neighbour); empty for anything but one
// channel.
cv::Mat toTile(const cv::Mat& image, int side)
{
    if (image.empty() || image.channels() != 1)
        return {};
    cv::Mat f, scaled;
    image.convertTo(f, CV_32F);
    // Interpolation would blend NaN and negative marker values into neighbouring pixels; nearest
    // neighbour keeps them distinct.
    cv::resize(f, scaled, cv::Size(side, side), 0, 0, cv::INTER_NEAREST);
    return scaled;
}

// In blue, green, red order: 0 is red, 1 yellow, 2 green and any other state grey.
cv::Scalar lightColour(int state)
{
    switch (state) {
    case 0: return {0, 0, 220};
    case 1: return {0, 220, 220};
    case 2: return {0, 200, 0};
    default: return {128, 128, 128};
    }
}

} // namespace

// Members initialise in declaration order, so mask_ must be declared ahead of tile_, which is
// computed from it. Sizes and counts below 1 are raised to 1.
OutputMasks::OutputMasks(int maskSize, int columns, int rows, const Kr_1_1::String& path)
    : mask_(std::max(maskSize, 1)),
      columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      tile_(std::max(mask_, MIN_TILE)),
      path_(path)
{
    // A gap lies on both sides of every tile, so three columns need four gaps.
    const int width = columns_ * tile_ + (columns_ + 1) * GAP;
    const int height = rows_ * tile_ + (rows_ + 1) * GAP + STRIP;
    image_ = cv::Mat(height, width, CV_8UC3, cv::Scalar(kBackground[0], kBackground[1], kBackground[2]));
}

Kr_1_1::String OutputMasks::getName() const
{
    return Kr_1_1::String(std::filesystem::path(path_.toUtf8()).filename().string());
}

// Does no range check; the setters test tileExists() before asking for the rectangle.
cv::Rect OutputMasks::tileRect(int column, int row) const
{
    return {GAP + column * (tile_ + GAP), GAP + row * (tile_ + GAP), tile_, tile_};
}

void OutputMasks::setMask(int column, int row, const cv::Mat& image)
{
    if (!tileExists(column, row))
        return;
    const cv::Mat t = toTile(image, tile_);
    if (t.empty())
        return;
    // This is a view sharing pixels with image_, so writing to it paints the picture.
    cv::Mat dst = image_(tileRect(column, row));
    for (int y = 0; y < tile_; ++y)
        for (int x = 0; x < tile_; ++x)
            dst.at<cv::Vec3b>(y, x) = maskColour(t.at<float>(y, x));
}

void OutputMasks::setHistogram(int column, int row, const cv::Mat& image)
{
    if (!tileExists(column, row) || image.empty() || image.channels() != 1)
        return;
    constexpr int bins = 64;
    std::vector<double> counts(bins, 0.0);
    cv::Mat f;
    image.convertTo(f, CV_32F);
    for (int y = 0; y < f.rows; ++y)
        for (int x = 0; x < f.cols; ++x) {
            const float v = f.at<float>(y, x);
            // Bins are 32 wide: 100 falls in bin 3 and 2047 in bin 63. NaN fails both comparisons
            // and, like values outside the range, is not counted.
            if (v >= 0.0f && v <= 2047.0f)
                counts[std::size_t(std::min(int(v / 32.0f), bins - 1))] += 1.0;
        }
    cv::Mat dst = image_(tileRect(column, row));
    dst.setTo(cv::Scalar(0, 0, 0));
    const double most = *std::max_element(counts.begin(), counts.end());
    if (!(most > 0.0))
        return;
    for (int b = 0; b < bins; ++b) {
        // Integer division spreads the bins over the tile without holes. In a tile narrower than
        // 64 pixels several bins share a column, and x0 + 1 keeps each bar at least one pixel
        // wide; the tallest one shows.
        const int x0 = b * tile_ / bins, x1 = std::max((b + 1) * tile_ / bins, x0 + 1);
        const int height = int(std::lround(counts[std::size_t(b)] / most * tile_));
        if (height > 0)
            cv::rectangle(dst, cv::Rect(x0, tile_ - height, x1 - x0, height), cv::Scalar(255, 255, 255), cv::FILLED);
    }
}

void OutputMasks::setInterlacedMask(int column, int row, const cv::Mat& a, const cv::Mat& b)
{
    if (!tileExists(column, row))
        return;
    const cv::Mat ta = toTile(a, tile_), tb = toTile(b, tile_);
    if (ta.empty() || tb.empty())
        return;
    cv::Mat dst = image_(tileRect(column, row));
    for (int y = 0; y < tile_; ++y) {
        // Even rows come from a and odd rows from b, so a displacement between the two shows as
        // comb-like edges.
        const cv::Mat& src = (y % 2 == 0) ? ta : tb;
        for (int x = 0; x < tile_; ++x)
            dst.at<cv::Vec3b>(y, x) = maskColour(src.at<float>(y, x));
    }
}

void OutputMasks::setMergeMask(int column, int row, const cv::Mat& a, const cv::Mat& b,
                               const Kr_1_1::SVec2d<int>& shift)
{
    if (!tileExists(column, row) || a.empty() || b.empty() || a.channels() != 1 || b.channels() != 1)
        return;
    cv::Mat fa, fb;
    a.convertTo(fa, CV_32F);
    b.convertTo(fb, CV_32F);
    // Takes the size of a; cells that the shifted b does not reach keep -1, which is drawn as 0.
    // With a shift of (2, 0), column 0 of b lands in column 2, and whatever leaves the area is
    // dropped.
    cv::Mat moved(fa.size(), CV_32F, cv::Scalar(-1.0f));
    for (int y = 0; y < fb.rows; ++y)
        for (int x = 0; x < fb.cols; ++x) {
            const int tx = x + shift.x, ty = y + shift.y;
            if (tx >= 0 && ty >= 0 && tx < moved.cols && ty < moved.rows)
                moved.at<float>(ty, tx) = fb.at<float>(y, x);
        }
    const cv::Mat ta = toTile(fa, tile_), tb = toTile(moved, tile_);
    cv::Mat dst = image_(tileRect(column, row));
    // Unlike maskColour(), this turns NaN, infinities and negatives into 0, since each channel
    // carries only a brightness.
    auto level = [](float v) {
        return std::isfinite(v) && v > 0.0f ? uchar(std::lround(std::min(v, 2047.0f) * 255.0f / 2047.0f)) : uchar(0);
    };
    for (int y = 0; y < tile_; ++y)
        for (int x = 0; x < tile_; ++x)
            dst.at<cv::Vec3b>(y, x) = cv::Vec3b(0, level(tb.at<float>(y, x)), level(ta.at<float>(y, x)));
}

void OutputMasks::setTileLight(int column, int row, int state)
{
    if (!tileExists(column, row))
        return;
    cv::Mat dst = image_(tileRect(column, row));
    dst.setTo(cv::Scalar(0, 0, 0));
    cv::circle(dst, cv::Point(tile_ / 2, tile_ / 2), tile_ / 3, lightColour(state), cv::FILLED);
}

void OutputMasks::setLight(int index, int state)
{
    // Only remembered here; a later state for the same slot replaces the earlier one, and an index
    // out of range is ignored.
    if (index >= 0 && index < MAX_SLOTS)
        lights_[index] = state;
}

void OutputMasks::setValue(int index, double value)
{
    if (index >= 0 && index < MAX_SLOTS)
        values_[index] = value;
}

cv::Mat OutputMasks::getImage() const
{
    // Drawing on a copy leaves image_ with tiles only, so old lamps and text never build up
    // between calls.
    cv::Mat out = image_.clone();
    const int top = out.rows - STRIP;
    out(cv::Rect(0, top, out.cols, STRIP)).setTo(cv::Scalar(0, 0, 0));
    for (const auto& [index, state] : lights_)
        cv::circle(out, cv::Point(GAP + 8 + index * 20, top + 10), 7, lightColour(state), cv::FILLED);
    int x = GAP;
    for (const auto& [index, value] : values_) {
        char text[48];
        std::snprintf(text, sizeof text, "v%d=%.4g", index, value);
        cv::putText(out, text, cv::Point(x, top + STRIP - 6), cv::FONT_HERSHEY_PLAIN, 0.8, cv::Scalar(255, 255, 255));
        // The advance is an estimate of 8 pixels per character plus a space of 6: "v0=0.5" moves x
        // by 54.
        x += 8 * int(std::char_traits<char>::length(text)) + 6;
    }
    return out;
}

bool OutputMasks::writeOut() const
{
    if (host::faults().hit("image.write"))
        return false;
    try {
        // The extension in path_ selects the file format. An OpenCV exception, such as for an
        // unknown extension, becomes false like any other failed write.
        return cv::imwrite(path_.toUtf8(), getImage());
    } catch (const cv::Exception&) {
        return false;
    }
}

void plotSpectrum(cv::Mat& image, const std::vector<double>& spectrum)
{
    if (image.empty() || image.type() != CV_32FC1)
        return;
    // Cleared before the checks below, so a spectrum without a positive finite value leaves a
    // blank plot, not an old one.
    image.setTo(0.0f);
    double most = 0.0;
    for (double v : spectrum)
        if (std::isfinite(v))
            most = std::max(most, v);
    if (spectrum.empty() || !(most > 0.0))
        return;
    const int n = int(spectrum.size());
    for (int b = 0; b < n; ++b) {
        const double v = spectrum[std::size_t(b)];
        if (!std::isfinite(v) || v <= 0.0)
            continue;
        // The 64-bit product avoids overflow for long spectra. With 50 values over 200 columns,
        // value 3 covers columns 12 to 15; with more values than columns, several share one and
        // the tallest shows.
        const int x0 = int(std::int64_t(b) * image.cols / n);
        const int x1 = std::max(int(std::int64_t(b + 1) * image.cols / n), x0 + 1);
        const int height = std::min(int(std::lround(v / most * image.rows)), image.rows);
        if (height > 0)
            image(cv::Rect(x0, image.rows - height, std::min(x1, image.cols) - x0, height)).setTo(2047.0f);
    }
}

} // namespace Tz
