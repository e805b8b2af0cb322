/*
 * Checks image creation, the Fourier measures of PictureFFT and the shift search of PictureFitter
 * against results worked out independently here: a count over the frequency grid, an exhaustive
 * search and OpenCV's phase correlation. The inputs are stripes, noise and smoothed noise, the
 * random ones from fixed seeds, so a failure repeats. PictureFFT needs init first; after that
 * transformPicture supplies what calcQuality, directionSpectrum and outputPicture read.
 */
#include "host/imaging/OpenCVHelpers.h"
#include "host/imaging/PictureFFT.h"
#include "host/imaging/PictureFitter.h"
#include "host/testkit/FaultScope.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace Tz;

namespace {

cv::Mat noise(int w, int h, uint64_t seed)
{
    cv::Mat m(h, w, CV_32F);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 2047.0);
    return m;
}

// Blob-like texture: noise smoothed at a few pixels' scale, stretched to 0..2047.
cv::Mat texture(int w, int h, uint64_t seed, double sigma = 2.5)
{
    cv::Mat m = noise(w, h, seed), s;
    cv::GaussianBlur(m, s, cv::Size(0, 0), sigma);
    // Blurring averages much of the contrast away, so the range is stretched again afterwards.
    cv::normalize(s, s, 0.0, 2047.0, cv::NORM_MINMAX);
    return s;
}

// The values stay between 23 and 2023, so no wave is clipped at 0 or 2047. With alongX the value
// changes with x and the stripes stand upright.
cv::Mat stripes(int n, double periodPx, bool alongX)
{
    cv::Mat m(n, n, CV_32F);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            m.at<float>(y, x) = float(1023.0 + 1000.0 * std::sin(2.0 * std::numbers::pi * (alongX ? x : y) / periodPx));
    return m;
}

// The exhaustive search the fitter must equal (same tie rule).
Kr_1_1::SVec2d<int> exhaustiveShift(const cv::Mat& c, const cv::Mat& d)
{
    // Each axis reaches one short of half the window: 32 pixels allow -15 to 15, 24 allow -11 to
    // 11 and 2 allow only 0.
    const int w = c.cols, h = c.rows, rx = w / 2 - 1, ry = h / 2 - 1;
    double best = std::numeric_limits<double>::infinity();
    Kr_1_1::SVec2d<int> s(0, 0);
    for (int sy = -ry; sy <= ry; ++sy)
        for (int sx = -rx; sx <= rx; ++sx) {
            double sum = 0.0;
            int count = 0;
            // Only the overlap is visited, so y + sy and x + sx stay inside c. With w = 32 and sx
            // = -5, x runs from 5 to 31 and reads columns 0 to 26 of c.
            for (int y = std::max(0, -sy); y < std::min(h, h - sy); ++y)
                for (int x = std::max(0, -sx); x < std::min(w, w - sx); ++x) {
                    const double diff = double(c.at<float>(y + sy, x + sx)) - double(d.at<float>(y, x));
                    sum += diff * diff;
                    ++count;
                }
            // The mean is needed because the overlap shrinks as the shift grows; plain sums would
            // favour large shifts. The overlap is never empty, since a shift stays below half the
            // window.
            const double v = sum / count;
            // Strictly less: on a tie the first shift in loop order stays, with the lowest sy and
            // then the lowest sx.
            if (v < best) {
                best = v;
                s = Kr_1_1::SVec2d<int>(sx, sy);
            }
        }
    return s;
}

} // namespace

TEST(ImageFactory, MakesZeroedImagesAndFailsAtItsFaultPoint)
{
    const cv::Mat m = OpenCVHelpers::createImage(10, 5);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.type(), CV_32FC1);
    EXPECT_EQ(m.cols, 10);
    EXPECT_EQ(m.rows, 5);
    EXPECT_EQ(cv::countNonZero(m), 0);
    EXPECT_EQ(OpenCVHelpers::createImage(3, 2, CV_8UC3).type(), CV_8UC3);
    EXPECT_TRUE(OpenCVHelpers::createImage(0, 5).empty());
    EXPECT_TRUE(OpenCVHelpers::createImage(5, -1).empty());

    host::testkit::FaultScope fault("image.create", {2, 1});
    // The counter may already hold hits from the calls above, so only the difference is compared.
    const uint64_t before = host::faults().hits("image.create");
    EXPECT_FALSE(OpenCVHelpers::createImage(4, 4).empty());
    EXPECT_FALSE(OpenCVHelpers::createImage(4, 4).empty());
    EXPECT_TRUE(OpenCVHelpers::createImage(4, 4).empty());  // the third fails
    EXPECT_FALSE(OpenCVHelpers::createImage(4, 4).empty());
    EXPECT_EQ(host::faults().hits("image.create") - before, 4u);
}

TEST(PictureFFT, QualityIsTheEnergyShareOfTheMiddleBand)
{
    constexpr int n = 100;
    PictureFFT fft;
    fft.init(n / 2, n / 2);
    struct Case {
        const char* what;
        cv::Mat image;
        double lo, hi;
    };
    // Stripes of period 8 px lie at 1/4 of Nyquist, inside 1/8..3/8; period 2.5 px at 0.8.
    const Case cases[] = {
        {"flat", cv::Mat(n, n, CV_32F, cv::Scalar(700.0f)), 0.0, 0.0},
        {"period 8", stripes(n, 8.0, true), 0.9, 1.0},
        {"period 8 across", stripes(n, 8.0, false), 0.9, 1.0},
        {"period 2.5", stripes(n, 2.5, true), 0.0, 0.02},
        {"period 40", stripes(n, 40.0, true), 0.0, 0.05},
    };
    for (const Case& c : cases) {
        // The window runs from 25 to 75, exactly the 50 x 50 that init was given.
        ASSERT_TRUE(fft.transformPicture(c.image, n / 4, n / 4, 3 * n / 4, 3 * n / 4)) << c.what;
        const double q = fft.calcQuality(4);
        // The flat image has no energy besides its mean; it must give 0 and not the result of 0 /
        // 0.
        EXPECT_GE(q, c.lo) << c.what;
        EXPECT_LE(q, c.hi) << c.what;
    }
    // White noise spreads evenly: the share is the band's part of the frequency grid
    // (about pi/8 of the 2 x 2 square, 0.098).
    double expected = 0.0;
    int cells = 0;
    for (int y = 0; y < n / 2; ++y)
        for (int x = 0; x < n / 2; ++x) {
            // Indices above n / 4 are the negative frequencies of the 50 point transform, scaled
            // so that Nyquist is 1: x = 30 becomes -20 and fx = -0.8.
            const double fx = 2.0 * (x <= n / 4 ? x : x - n / 2) / (n / 2);
            const double fy = 2.0 * (y <= n / 4 ? y : y - n / 2) / (n / 2);
            const double r = std::hypot(fx, fy);
            // Index (0, 0) is the picture's mean and counts neither in the band nor in the total.
            if (x || y) {
                ++cells;
                expected += (r >= 0.125 && r < 0.375) ? 1.0 : 0.0;
            }
        }
    expected /= cells;
    double mean = 0.0;
    for (int seed = 1; seed <= 20; ++seed) {
        fft.transformPicture(noise(n, n, uint64_t(seed)), n / 4, n / 4, 3 * n / 4, 3 * n / 4);
        mean += fft.calcQuality(4) / 20.0;
    }
    EXPECT_NEAR(mean, expected, 0.01);
    EXPECT_NEAR(expected, std::numbers::pi / 32.0, 0.01);
    // k selects the band 1/(2k)..3/(2k): period 8 px (1/4 of Nyquist) is outside k = 1's band.
    fft.transformPicture(stripes(n, 8.0, true), n / 4, n / 4, 3 * n / 4, 3 * n / 4);
    EXPECT_LT(fft.calcQuality(1), 0.02);
}

TEST(PictureFFT, RefusesWhatItCannotTransformAndIgnoresNonFinitePixels)
{
    PictureFFT fft;
    const cv::Mat image = stripes(40, 8.0, true);
    EXPECT_FALSE(fft.transformPicture(image, 0, 0, 20, 20));  // no init
    fft.init(20, 20);
    EXPECT_FALSE(fft.transformPicture(image, 50, 50, 70, 70));  // outside
    EXPECT_FALSE(fft.transformPicture(cv::Mat(40, 40, CV_8UC3), 0, 0, 20, 20));
    EXPECT_EQ(fft.calcQuality(4), 0.0);
    cv::Mat holes = image.clone();
    holes.at<float>(15, 15) = std::numeric_limits<float>::quiet_NaN();
    holes.at<float>(16, 15) = std::numeric_limits<float>::infinity();
    // Both holes lie inside this window. A single NaN fed to a Fourier transform would spread to
    // all its outputs.
    EXPECT_TRUE(fft.transformPicture(holes, 10, 10, 30, 30));
    const double q = fft.calcQuality(4);
    EXPECT_TRUE(std::isfinite(q));
    EXPECT_GT(q, 0.5);
}

TEST(PictureFFT, DirectionSpectrumAndPicture)
{
    PictureFFT fft;
    fft.init(64, 64);
    // Variation along x: horizontal frequencies, bin 0. Along y: the bin at 90 degrees.
    for (const bool alongX : {true, false}) {
        // 64 pixels hold exactly 8 periods, so the wave does not leak into other frequencies.
        fft.transformPicture(stripes(64, 8.0, alongX), 0, 0, 64, 64);
        const std::vector<double> s = fft.directionSpectrum();
        ASSERT_EQ(s.size(), std::size_t(PictureFFT::DIRECTION_BINS));
        double sum = 0.0;
        for (double v : s)
            sum += v;
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_GT(s[alongX ? 0 : PictureFFT::DIRECTION_BINS / 2], 0.95);
    }
    // The -5 fill exposes any pixel that outputPicture leaves unwritten, and the 100 x 100 target
    // differs in size from the 64 x 64 transform.
    cv::Mat out(100, 100, CV_32F, cv::Scalar(-5.0f));
    fft.outputPicture(out);
    double mn, mx;
    cv::minMaxLoc(out, &mn, &mx);
    EXPECT_EQ(mn, 0.0);
    EXPECT_FLOAT_EQ(float(mx), 2047.0f);
    fft.transformPicture(cv::Mat(64, 64, CV_32F, cv::Scalar(3.0f)), 0, 0, 64, 64);
    for (double v : fft.directionSpectrum())
        EXPECT_EQ(v, 0.0);
}

TEST(PictureFitter, EqualsTheExhaustiveSearchOnRandomWindows)
{
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        // Independent windows, and windows cut from one image at a random shift.
        const cv::Mat a = noise(32, 32, seed), b = noise(32, 32, seed + 100);
        // 99 lies outside the search range, so a result that was not written shows up.
        Kr_1_1::SVec2d<int> s(99, 99);
        PictureFitter f(a, b);
        ASSERT_EQ(f.minimize(&s, 10), 0);
        const Kr_1_1::SVec2d<int> e = exhaustiveShift(a, b);
        EXPECT_EQ(s.x, e.x) << seed;
        EXPECT_EQ(s.y, e.y) << seed;

        const cv::Mat big = texture(96, 96, seed);
        std::mt19937 rng{static_cast<unsigned>(seed)};
        std::uniform_int_distribution<int> u(-15, 15);
        const int sx = u(rng), sy = u(rng);
        const cv::Mat c = big(cv::Rect(32, 32, 32, 32)).clone();
        // Pixel p of c sits at p - s in d, so the fitter must return the offset itself. Offsets up
        // to 15 keep the window between 17 and 79 of the 96 pixels.
        const cv::Mat d = big(cv::Rect(32 + sx, 32 + sy, 32, 32)).clone();
        PictureFitter g(c, d);
        ASSERT_EQ(g.minimize(&s, 10), 0);
        const Kr_1_1::SVec2d<int> e2 = exhaustiveShift(c, d);
        EXPECT_EQ(s.x, e2.x) << seed;
        EXPECT_EQ(s.y, e2.y) << seed;
        EXPECT_EQ(s.x, sx) << seed;
        EXPECT_EQ(s.y, sy) << seed;
        EXPECT_LT(g.getMeanSquaredDifference(), 1e-6);

        // Windows that are not square: each axis has its own range.
        const cv::Mat wa = noise(40, 24, seed + 200), wb = noise(40, 24, seed + 300);
        PictureFitter r(wa, wb);
        ASSERT_EQ(r.minimize(&s, 10), 0);
        const Kr_1_1::SVec2d<int> e3 = exhaustiveShift(wa, wb);
        EXPECT_EQ(s.x, e3.x) << seed;
        EXPECT_EQ(s.y, e3.y) << seed;
        EXPECT_LE(std::abs(s.y), 11);
    }
}

// Content at p in C shows at p - s in D; shifts up to +-40 on 100 x 100 windows, and the
// same as OpenCV's phase correlation rounded.
TEST(PictureFitter, FindsLargeShiftsAndAgreesWithPhaseCorrelation)
{
    const cv::Mat big = texture(400, 400, 7, 1.0);
    const int shifts[][2] = {{40, -40}, {-40, 40}, {0, 0}, {17, -3}, {-25, 31}, {40, 40}, {-12, 19}, {5, 8}};
    for (const auto& sh : shifts) {
        const cv::Mat c = big(cv::Rect(150, 150, 100, 100)).clone();
        const cv::Mat d = big(cv::Rect(150 + sh[0], 150 + sh[1], 100, 100)).clone();
        Kr_1_1::SVec2d<int> s;
        PictureFitter f(c, d);
        ASSERT_EQ(f.minimize(&s, 10), 0);
        EXPECT_EQ(s.x, sh[0]);
        EXPECT_EQ(s.y, sh[1]);
        // Phase correlation needs a window against the borders, which leaves too little of
        // the overlap beyond about a fifth of the size.
        if (std::abs(sh[0]) > 20 || std::abs(sh[1]) > 20)
            continue;
        cv::Mat c64, d64, window;
        c.convertTo(c64, CV_64F);
        d.convertTo(d64, CV_64F);
        cv::createHanningWindow(window, c.size(), CV_64F);
        // The result is the move from the first argument to the second. Content moves by +s from d
        // to c, so swapping them would flip the sign.
        const cv::Point2d pc = cv::phaseCorrelate(d64, c64, window);
        EXPECT_EQ(int(std::lround(pc.x)), sh[0]);
        EXPECT_EQ(int(std::lround(pc.y)), sh[1]);
    }
}

TEST(PictureFitter, FlatWindowsAndRefusals)
{
    const cv::Mat flat(20, 20, CV_32F, cv::Scalar(1000.0f));
    Kr_1_1::SVec2d<int> s(5, 5);
    PictureFitter f(flat, flat);
    // Every shift gives a difference of 0 here; the tie must end at no shift.
    EXPECT_EQ(f.minimize(&s), 0);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(f.minimize(nullptr), 1);
    const cv::Mat other(21, 20, CV_32F, cv::Scalar(0.0f));
    PictureFitter g(flat, other);
    s = Kr_1_1::SVec2d<int>(5, 5);
    // A refusal also resets the result to 0, so the old 5 does not survive.
    EXPECT_EQ(g.minimize(&s), 1);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    // Braces are needed: with parentheses this line would declare a function.
    PictureFitter h{cv::Mat(), cv::Mat()};
    EXPECT_EQ(h.minimize(&s), 1);
    // A 2 x 2 window has no shift to search.
    const cv::Mat tiny = noise(2, 2, 1);
    PictureFitter t(tiny, noise(2, 2, 2));
    // The range 2 / 2 - 1 is 0, which leaves the zero shift alone, and that counts as success.
    EXPECT_EQ(t.minimize(&s), 0);
    EXPECT_EQ(s.x, 0);
}
