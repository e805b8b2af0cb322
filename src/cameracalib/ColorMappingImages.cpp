// The grey images of the colour mapping: picture loading, the small image operations of the
// window comparison, and painting scan cells into an image.
#include "cameracalib/ColorMapping.h"

#include "host/imaging/OpenCVHelpers.h"
#include "host/model/AllocMain.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/Selections.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tz {

namespace {

// The middle of the 0..2047 scale, rounded down. It stands in for unusable values and is the fixed
// point of contrast.
constexpr float NEUTRAL_GREY = 1023.0f;

// The imageSize square clipped to both images.
cv::Rect square(int n, const cv::Mat& a, const cv::Mat& b)
{
    // An empty image gives an empty rectangle, so the loops over it do nothing.
    return cv::Rect(0, 0, std::max(0, std::min({n, a.cols, b.cols})), std::max(0, std::min({n, a.rows, b.rows})));
}

bool usableGrey(float v)
{
    return std::isfinite(v) && v >= 0.0f && v <= float(ColorMapping::MAX_GREY);
}

} // namespace

float ColorMapping::scanPointGrey(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& p)
{
    float grey;
    if (p.color.hasColor()) {
        // With 8-bit channels the result stays in range: 200, 100, 50 gives (50 + 200) * 8 / 2 =
        // 1000, and pure white gives 2040.
        const int mn = std::min({p.color.r, p.color.g, p.color.b});
        const int mx = std::max({p.color.r, p.color.g, p.color.b});
        grey = float((mn + mx) * 8) * 0.5f;
    } else {
        grey = float(p.color.rawReflectance());
    }
    return usableGrey(grey) ? grey : NEUTRAL_GREY;
}

int ColorMapping::loadPict(Kr_1_1::SmartPtr<Picture> pict)
{
    AllocMain hold;
    outputDebug(Kr_1_1::String(L"--- ColorMapping::loadPict() called ---"), 2);
    if (!pict)
        return 27;
    // Set before loading, so the node refers to this picture even when 1 is returned.
    picture = pict;
    {
        // The hold is given up only while the data loads; the scope ends before the loaded state
        // is asked for.
        ReleaseAllocMain released(hold);
        picture->loadData();
    }
    return picture->isDataLoaded() ? 0 : 1;
}

void ColorMapping::contrast(const cv::Mat& src, cv::Mat& dst, float factor) const
{
    const cv::Rect r = square(imageSize, src, dst);
    for (int y = 0; y < r.height; ++y) {
        const float* s = src.ptr<float>(y);
        float* d = dst.ptr<float>(y);
        for (int x = 0; x < r.width; ++x) {
            // With factor 2, grey 1200 becomes 1377, while 1600 would become 2177 and is limited
            // to 2047. NaN fails both comparisons and passes through.
            const float v = (s[x] - NEUTRAL_GREY) * factor + NEUTRAL_GREY;
            d[x] = v <= 0.0f ? 0.0f : (v >= float(MAX_GREY) ? float(MAX_GREY) : v);
        }
    }
}

void ColorMapping::cut(const cv::Mat& src, cv::Mat& dst) const
{
    const cv::Rect r = square(imageSize, src, dst);
    std::vector<float> values;
    values.reserve(std::size_t(r.area()));
    for (int y = 0; y < r.height; ++y) {
        const float* s = src.ptr<float>(y);
        // Unusable values count as neutral grey for the percentiles only. NaN must not reach
        // std::sort, whose ordering it would break.
        for (int x = 0; x < r.width; ++x)
            values.push_back(usableGrey(s[x]) ? s[x] : NEUTRAL_GREY);
    }
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // A full square of 200 has n = 40000 and k = 2000, so the limits are values[2000] and
    // values[38000]. Below 20 values k is 0, where values[n - k] would lie past the end; the upper
    // limit is then MAX_GREY.
    const std::size_t k = n * std::size_t(CUT_HIST_PERC) / 100;
    const float lo = values[k];
    const float hi = k > 0 ? values[n - k] : float(MAX_GREY);
    for (int y = 0; y < r.height; ++y) {
        const float* s = src.ptr<float>(y);
        float* d = dst.ptr<float>(y);
        for (int x = 0; x < r.width; ++x) {
            float v = s[x];
            if (v <= lo)
                v = lo;
            if (v >= hi)
                v = hi;
            d[x] = v;
        }
    }
}

void ColorMapping::difference(const cv::Mat& a, const cv::Mat& b, cv::Mat& dst) const
{
    // Both squares start at the origin, so their intersection fits all three images.
    const cv::Rect r = square(imageSize, a, b) & square(imageSize, a, dst);
    for (int y = 0; y < r.height; ++y) {
        const float* pa = a.ptr<float>(y);
        const float* pb = b.ptr<float>(y);
        float* d = dst.ptr<float>(y);
        for (int x = 0; x < r.width; ++x)
            d[x] = float(MAX_GREY) - std::fabs(pa[x] - pb[x]);
    }
}

void ColorMapping::normalize(const cv::Mat& src, cv::Mat& dst) const
{
    cv::Mat temp = OpenCVHelpers::createImage(src.cols, src.rows, CV_32FC1);
    if (temp.empty())
        return;
    const cv::Rect r = square(imageSize, src, dst);
    double s = 0.0;
    for (int y = 0; y < r.height; ++y) {
        const float* p = src.ptr<float>(y);
        for (int x = 0; x < r.width; ++x)
            s += double(p[x]) * double(p[x]);
    }
    // An all-black square would otherwise divide by zero; with 1 it simply stays black.
    if (s == 0.0)
        s = 1.0;
    // Over a full square this brings the root mean square to 1023. For imageSize 200 and a root
    // mean square of 500, the root of s is 100000 and the scale 2.046.
    const float scale = float(imageSize) * 1023.0f / std::sqrt(float(s));
    src.convertTo(temp, CV_32F, double(scale));
    float mn = float(MAX_GREY);
    float mx = 0.0f;
    for (int y = 0; y < r.height; ++y) {
        const float* p = temp.ptr<float>(y);
        for (int x = 0; x < r.width; ++x) {
            mn = std::min(mn, p[x]);
            mx = std::max(mx, p[x]);
        }
    }
    // A range of 400 to 1400 gives f = 2.047, mapping 400 to 0 and 1400 to 2047. A nearly flat
    // image keeps factor 1, so that rounding noise is not stretched to full contrast and a zero
    // range is not divided by.
    const float f = mx - mn <= 1.0f ? 1.0f : float(MAX_GREY) / (mx - mn);
    cv::Mat out;
    temp(r).convertTo(out, CV_32F, double(f), -double(mn) * double(f));
    // Copies into the square of a float dst in place, so pixels outside it keep their values.
    out.copyTo(dst(r));
}

void ColorMapping::paintCellImage(cv::Mat& image, Kr_1_1::SVec2d<int> offset)
{
    // The rows are written through float pointers below, so no other pixel type may pass.
    if (image.empty() || image.type() != CV_32FC1)
        return;
    // Filled first: each early return and each skipped cell below then leaves neutral grey behind.
    image.setTo(NEUTRAL_GREY);
    PointSet* ps = scanSelection ? scanSelection->getPointSet() : nullptr;
    if (!ps)
        return;
    // The selection's rectangle clipped to the point set, and the point set's size, once for
    // the image: a whole scan is painted tile by tile.
    const PointSet::SVec2i size = ps->sizeColRows();
    const CRect& rect = scanSelection->getRect();
    const int left = std::max(0, int(rect.left)), top = std::max(0, int(rect.top));
    const int right = std::min(size.x, int(rect.right)), bottom = std::min(size.y, int(rect.bottom));
    const double minDist2 = MIN_PT_DISTANCE * MIN_PT_DISTANCE;
    // Rows in parallel: each writes only its own row, the points are only read.
    tbb::parallel_for(tbb::blocked_range<int>(0, image.rows, 8), [&](const tbb::blocked_range<int>& range) {
        for (int y = range.begin(); y < range.end(); ++y) {
            // The offset may reach beyond the scan or the selection; pixels there are skipped.
            // With offset.y 100, image row 5 shows scan row 105.
            const int row = offset.y + y;
            if (row < top || row >= bottom)
                continue;
            float* out = image.ptr<float>(y);
            for (int x = 0; x < image.cols; ++x) {
                const int col = offset.x + x;
                if (col < left || col >= right)
                    continue;
                const SelectItem item = ps->hitTestInRun(row, col, size);
                if (item.index == -1)
                    continue;
                const auto p = ps->getScanPt(item);
                // Compared as squares to spare a root per point. A NaN coordinate makes the
                // comparison false, so that point stays neutral.
                const double d2 = double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z;
                if (!p.isNullPosition() && d2 >= minDist2)
                    out[x] = scanPointGrey(p);
            }
        }
    });
}

} // namespace Tz
