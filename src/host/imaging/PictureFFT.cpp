/*
 * Measures the texture of an image window through its power spectrum. The transform size has to be
 * set first, then one window transformed; the const queries afterwards read the stored spectrum
 * and its total. Both are cleared before a new window is checked, so a refused window leaves an
 * empty analysis, not the previous one. The two energy queries divide by the summed energy, which
 * makes their results independent of the window's contrast.
 */
#include "host/imaging/PictureFFT.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tz {

namespace {

// Signed frequency of DFT index i of n, in units of the Nyquist frequency (-1 .. 1).
double nyquistFraction(int i, int n) { return 2.0 * double(i <= n / 2 ? i : i - n) / double(n); }

// f(fx, fy, power) for every entry of the power spectrum, frequencies as fractions of Nyquist.
template <class F>
void forEachFrequency(const cv::Mat& power, F&& f)
{
    for (int y = 0; y < power.rows; ++y) {
        const double fy = nyquistFraction(y, power.rows);
        const double* row = power.ptr<double>(y);
        for (int x = 0; x < power.cols; ++x)
            f(nyquistFraction(x, power.cols), fy, row[x]);
    }
}

} // namespace

void PictureFFT::init(int width, int height)
{
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    power_.release();
    total_ = 0.0;
}

bool PictureFFT::transformPicture(const cv::Mat& image, int x0, int y0, int x1, int y1)
{
    power_.release();
    total_ = 0.0;
    if (width_ < 1 || height_ < 1 || image.empty() || image.channels() != 1)
        return false;
    // The corners may come in either order, since cv::Rect sorts them; a window wholly outside the
    // image becomes an empty rectangle here.
    const cv::Rect window = cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & cv::Rect(0, 0, image.cols, image.rows);
    if (window.empty())
        return false;
    cv::Mat values;
    image(window).convertTo(values, CV_64F);
    // NaN or infinite pixels would poison the whole spectrum: they count as the mean.
    cv::Mat finite = values == values;
    // The comparison masks hold 255 or 0 per pixel, which is why ~finite selects the rejected
    // ones. With no finite pixel at all the mean is 0, and so is the whole spectrum.
    cv::bitwise_and(finite, cv::abs(values) < 1e300, finite);
    const double mean = cv::mean(values, finite)[0];
    values.setTo(mean, ~finite);
    values -= mean;
    cv::Mat padded = cv::Mat::zeros(height_, width_, CV_64F);
    const cv::Rect common(0, 0, std::min(width_, values.cols), std::min(height_, values.rows));
    values(common).copyTo(padded(common));
    cv::Mat spectrum;
    // The full complex output has an entry for every frequency; the packed real format would not
    // fit the index-to-frequency mapping used by the queries.
    cv::dft(padded, spectrum, cv::DFT_COMPLEX_OUTPUT);
    cv::Mat planes[2];
    cv::split(spectrum, planes);
    cv::magnitude(planes[0], planes[1], power_);
    power_ = power_.mul(power_);
    power_.at<double>(0, 0) = 0.0;  // what is left of the mean
    // Summed after the zero frequency is cleared: a cut window can still have a mean of its own,
    // which is not texture.
    total_ = cv::sum(power_)[0];
    return true;
}

double PictureFFT::calcQuality(int k) const
{
    if (power_.empty() || !(total_ > 0.0))
        return 0.0;
    k = std::max(k, 1);
    // For k = 1 the band is 0.5 to 1.5 and so includes the corners of the spectrum (radius 1.41).
    // A large k can miss every entry: an 8 x 8 transform has no radius between 0 and 0.25, so k =
    // 8 (0.0625 to 0.1875) gives 0.
    const double lo = 1.0 / (2.0 * k), hi = 3.0 / (2.0 * k);
    double band = 0.0;
    forEachFrequency(power_, [&](double fx, double fy, double p) {
        const double r = std::sqrt(fx * fx + fy * fy);
        if (r >= lo && r < hi)
            band += p;
    });
    return band / total_;
}

std::vector<double> PictureFFT::directionSpectrum() const
{
    std::vector<double> bins(DIRECTION_BINS, 0.0);
    if (power_.empty() || !(total_ > 0.0))
        return bins;
    double sum = 0.0;
    forEachFrequency(power_, [&](double fx, double fy, double p) {
        if (fx == 0.0 && fy == 0.0)
            return;
        // Opposite directions share a bin, so the angle is folded into [0, pi). For fx = -0.5, fy
        // = 0 atan2 gives pi, which the second step turns into 0, bin 0.
        double a = std::atan2(fy, fx);
        if (a < 0.0)
            a += std::numbers::pi;
        if (a >= std::numbers::pi)
            a -= std::numbers::pi;
        const int bin = std::clamp(int(a / std::numbers::pi * DIRECTION_BINS), 0, DIRECTION_BINS - 1);
        bins[std::size_t(bin)] += p;
        sum += p;
    });
    if (sum > 0.0)
        for (double& b : bins)
            b /= sum;
    return bins;
}

void PictureFFT::outputPicture(cv::Mat& image) const
{
    if (image.empty() || image.type() != CV_32FC1)
        return;
    if (power_.empty()) {
        image.setTo(0.0f);
        return;
    }
    cv::Mat logPower;
    // Adding 1 keeps the logarithm of a zero entry at 0 instead of minus infinity.
    cv::log(power_ + 1.0, logPower);
    // Centre the zero frequency.
    cv::Mat centred(logPower.size(), CV_64F);
    // For 8 columns index 0 moves to 4 and index 4 to 0; for 5 columns index 0 moves to 2 and
    // index 3 to 0.
    const int cx = logPower.cols / 2, cy = logPower.rows / 2;
    for (int y = 0; y < logPower.rows; ++y)
        for (int x = 0; x < logPower.cols; ++x)
            centred.at<double>((y + cy) % logPower.rows, (x + cx) % logPower.cols) = logPower.at<double>(y, x);
    double mn = 0.0, mx = 0.0;
    cv::minMaxLoc(centred, &mn, &mx);
    // An all-equal spectrum gets the factor 0 and so a black picture, without a division by zero.
    const double f = mx > mn ? 2047.0 / (mx - mn) : 0.0;
    cv::Mat scaled;
    centred.convertTo(scaled, CV_32F, f, -mn * f);
    cv::resize(scaled, image, image.size(), 0, 0, cv::INTER_NEAREST);
}

} // namespace Tz
