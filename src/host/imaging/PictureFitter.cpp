#include "host/imaging/PictureFitter.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace Tz {

namespace {

cv::Mat finiteDouble(const cv::Mat& m)
{
    cv::Mat d;
    m.convertTo(d, CV_64F);
    // NaN compares unequal to itself; infinities lie beyond the largest double.
    cv::Mat bad = (d != d) | (cv::abs(d) > std::numeric_limits<double>::max());
    d.setTo(0.0, bad);
    return d;
}

// Sum of the rectangle [x0, x1) x [y0, y1) from an integral image.
double rectSum(const cv::Mat& integral, int x0, int y0, int x1, int y1)
{
    return integral.at<double>(y1, x1) - integral.at<double>(y0, x1) - integral.at<double>(y1, x0) +
           integral.at<double>(y0, x0);
}

} // namespace

PictureFitter::PictureFitter(const cv::Mat& c, const cv::Mat& d) : c_(c), d_(d) {}

int PictureFitter::minimize(Kr_1_1::SVec2d<int>* shift, int /*iterations*/)
{
    msd_ = 0.0;
    if (!shift)
        return 1;
    *shift = Kr_1_1::SVec2d<int>(0, 0);
    if (c_.empty() || d_.empty() || c_.channels() != 1 || d_.channels() != 1 || c_.size() != d_.size())
        return 1;
    const int w = c_.cols, h = c_.rows;
    const int rx = std::max(w / 2 - 1, 0), ry = std::max(h / 2 - 1, 0);
    const cv::Mat c = finiteDouble(c_), d = finiteDouble(d_);

    // corr(s) = sum_x C(x + s) D(x): a circular correlation of the zero-padded windows, padded
    // far enough that no shift within the range wraps.
    const int pw = cv::getOptimalDFTSize(w + rx), ph = cv::getOptimalDFTSize(h + ry);
    cv::Mat cp = cv::Mat::zeros(ph, pw, CV_64F), dp = cv::Mat::zeros(ph, pw, CV_64F);
    c.copyTo(cp(cv::Rect(0, 0, w, h)));
    d.copyTo(dp(cv::Rect(0, 0, w, h)));
    cv::Mat fc, fd, prod, corr;
    cv::dft(cp, fc, 0, h);
    cv::dft(dp, fd, 0, h);
    cv::mulSpectrums(fc, fd, prod, 0, true);
    cv::idft(prod, corr, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);

    cv::Mat ic, id;
    cv::integral(c.mul(c), ic, CV_64F);
    cv::integral(d.mul(d), id, CV_64F);
    const double scale = (ic.at<double>(h, w) + id.at<double>(h, w)) / double(w) / double(h);
    const double tolerance = 1e-9 * scale + std::numeric_limits<double>::min();

    // Two passes: the least difference, then the shortest shift within the tolerance of it.
    cv::Mat msd(2 * ry + 1, 2 * rx + 1, CV_64F);
    double best = std::numeric_limits<double>::infinity();
    for (int sy = -ry; sy <= ry; ++sy)
        for (int sx = -rx; sx <= rx; ++sx) {
            // Overlap in D's coordinates: x in [max(0, -s), min(w, w - s)); C's is that + s.
            const int x0 = std::max(0, -sx), x1 = std::min(w, w - sx);
            const int y0 = std::max(0, -sy), y1 = std::min(h, h - sy);
            const double count = double(x1 - x0) * double(y1 - y0);
            const double sumC = rectSum(ic, x0 + sx, y0 + sy, x1 + sx, y1 + sy);
            const double sumD = rectSum(id, x0, y0, x1, y1);
            const double cross = corr.at<double>((sy + ph) % ph, (sx + pw) % pw);
            const double v = std::max(sumC + sumD - 2.0 * cross, 0.0) / count;
            msd.at<double>(sy + ry, sx + rx) = v;
            best = std::min(best, v);
        }
    long bestLength = std::numeric_limits<long>::max();
    for (int sy = -ry; sy <= ry; ++sy)
        for (int sx = -rx; sx <= rx; ++sx) {
            const double v = msd.at<double>(sy + ry, sx + rx);
            const long length = long(sx) * sx + long(sy) * sy;
            if (v <= best + tolerance && length < bestLength) {
                bestLength = length;
                *shift = Kr_1_1::SVec2d<int>(sx, sy);
                msd_ = v;
            }
        }
    return 0;
}

} // namespace Tz
