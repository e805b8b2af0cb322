// Colour compensation between neighbouring pictures and the reference-picture correction.
#include "color/KelvoPicture.h"

#include "host/model/Models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace Tz {

namespace {

// Changes pixel colours in two independent ways. The first scales bytes by a reference value
// between two tone conversions: ToneCurve fills the static ReferenceTables once,
// cacheReferenceIndex splits the table position into a column and a row part, and
// applyColorCorrectionToRow uses both for a run of pixels. The second keeps four gain vectors in
// cached_: setGain writes them, smoothCompensationVector replaces them by fitted lines, and
// getCompensatedColor scales a colour by gain times distance from the picture's middle. Both read
// sizes, scales and entry counts that must already stand in cached_.
constexpr const char* SOURCE = "KelvoPictureColor.cpp";

// The tone curve of the camera: 8-bit value -> linear value. Exactly i / 2.4 up to 23, then a
// monotone piecewise-cubic Hermite curve (Fritsch-Carlson) through the measured rows of both
// directions: (byte, linear) rows and (linear, byte) rows read backwards.
class ToneCurve {
public:
    // Builds the knots x_, y_ and the slope d_ at each knot. Both columns must rise strictly from
    // knot to knot: two equal x would divide by zero in the secants, two equal y would do so in
    // the limiting loop. Any row added to the tables has to keep that order after the merge.
    ToneCurve()
    {
        static constexpr double correction[][2] = {
            {32, 13.3333},  {48, 19.9942},  {64, 26.5305},  {80, 32.6436},  {96, 38.6287},  {112, 46.0822},
            {128, 58.3762}, {144, 75.7047}, {160, 95.3559}, {176, 116.9160}, {192, 140.4984}, {208, 166.2403},
            {224, 194.2346}, {240, 224.5171}, {255, 255.0}};
        static constexpr double tone[][2] = {
            {16, 38.4005},  {32, 78.2605},  {48, 115.1479}, {64, 133.5376}, {80, 147.6340}, {96, 160.4997},
            {112, 172.4769}, {128, 183.6975}, {144, 194.2596}, {160, 204.2456}, {176, 213.7276}, {192, 222.7691},
            {208, 231.4240}, {224, 239.7366}, {240, 247.7437}};
        // The joint (23, 9.5833) is the first knot, so the cubic part starts exactly where the
        // straight part ends.
        x_.push_back(LINEAR_END);
        y_.push_back(LINEAR_END / 2.4);
        std::vector<std::pair<double, double>> rows;
        for (const auto& r : correction)
            rows.emplace_back(r[0], r[1]);
        // These rows are swapped on entry: {16, 38.4005} becomes x = 38.4005, y = 16, which lands
        // between the knots at 32 and 48 once sorted.
        for (const auto& r : tone)
            rows.emplace_back(r[1], r[0]);
        std::sort(rows.begin(), rows.end());
        for (const auto& [x, y] : rows) {
            x_.push_back(x);
            y_.push_back(y);
        }
        const size_t n = x_.size();
        std::vector<double> secant(n - 1);
        for (size_t i = 0; i + 1 < n; ++i)
            secant[i] = (y_[i + 1] - y_[i]) / (x_[i + 1] - x_[i]);
        d_.assign(n, 0.0);
        // The linear part's slope at the joint, so that the curve is smooth there.
        d_[0] = 1.0 / 2.4;
        for (size_t i = 1; i + 1 < n; ++i) {
            const double a = secant[i - 1], b = secant[i];
            // The harmonic mean below needs two secants of the same sign; at a turning point or a
            // flat step a zero slope prevents overshoot.
            if (a * b <= 0.0) {
                d_[i] = 0.0;
            } else {
                // Fritsch-Butland weighted harmonic mean (monotone).
                const double h0 = x_[i] - x_[i - 1], h1 = x_[i + 1] - x_[i];
                const double w1 = 2 * h1 + h0, w2 = h1 + 2 * h0;
                d_[i] = (w1 + w2) / (w1 / a + w2 / b);
            }
        }
        d_[n - 1] = secant[n - 2];
        // Fritsch-Carlson limit on every interval.
        for (size_t i = 0; i + 1 < n; ++i) {
            const double s = secant[i];
            const double a = d_[i] / s, b = d_[i + 1] / s;
            const double r = a * a + b * b;
            // Slopes relative to the secant must stay within a circle of radius 3 for the cubic to
            // be monotone. For a = 4, b = 3, r is 25 and t is 0.6, which gives 2.4 and 1.8.
            // inverse() relies on the curve being monotone.
            if (r > 9.0) {
                const double t = 3.0 / std::sqrt(r);
                d_[i] = t * a * s;
                d_[i + 1] = t * b * s;
            }
        }
    }

    double operator()(double x) const
    {
        if (x <= LINEAR_END)
            return x / 2.4;
        if (x >= x_.back())
            return y_.back();
        // Finds the interval with x_[i] <= x < x_[i + 1]. The two early returns above guarantee
        // that i + 1 is still a knot.
        const size_t i = static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin()) - 1;
        const double h = x_[i + 1] - x_[i], t = (x - x_[i]) / h;
        const double t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * y_[i] + (t3 - 2 * t2 + t) * h * d_[i] + (-2 * t3 + 3 * t2) * y_[i + 1] +
               (t3 - t2) * h * d_[i + 1];
    }

    // The x in [0, 255] with f(x) = y, by bisection.
    double inverse(double y) const
    {
        double lo = 0.0, hi = 255.0;
        if (y <= 0.0)
            return 0.0;
        if (y >= 255.0)
            return 255.0;
        // Each step halves the interval, and 80 halvings of 255 go below the resolution of a
        // double. This works only because the curve rises throughout.
        for (int k = 0; k < 80; ++k) {
            const double mid = 0.5 * (lo + hi);
            ((*this)(mid) < y ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    }

private:
    static constexpr double LINEAR_END = 23.0;
    std::vector<double> x_, y_, d_;
};

} // namespace

// Converts the byte to linear, multiplies by 1 + r / 256 and converts back by interpolating in
// tone. Byte 12 with r = 32: linear 5 becomes 5.625, between tone[5] = 12 and tone[6] = 14.4, so v
// is 13.5 and the result 13, as the fraction is cut off.
uint32_t KelvoPicture::ReferenceTables::correct(unsigned byte, int r) const noexcept
{
    const double l = correction[byte & 0xFF];
    const double lp = l * r * 0.00390625 + l;
    const int i = static_cast<int>(lp);
    // Linear results below 1 become 0, even for r = 0, so bytes 0 to 2 end up black. Together with
    // the next test this keeps k in 1 to 254, so that tone[k + 1] exists.
    if (i <= 0)
        return 0;
    if (i > 254)
        return 255;
    const size_t k = static_cast<size_t>(i);
    const double v = tone[k] + (tone[k + 1] - tone[k]) * (lp - i);
    return static_cast<uint32_t>(static_cast<int>(v)) & 0xFF;
}

bool KelvoPicture::verboseColorizationSetting()
{
    const Kr_1_1::SmartPtr<AttrContainer> app = Models::getApplicationSettings();
    if (!app)
        return false;
    // The attribute may be stored as a bool or as an integer, so the type is tested before it is
    // read.
    if (app->getAttr<bool>(46))
        return app->getAttrValue<bool>(46);
    return app->getAttrValue<int32_t>(46) != 0;
}

namespace {

void debugLine(const std::string& text)
{
    Models::appendLogMsgExt(Kr_1_1::String(text), host::log::State, SOURCE, __LINE__);
}

template <class... A>
std::string format(const char* f, A... a)
{
    // Text beyond 255 characters is cut off. The arguments go straight to snprintf, so their types
    // must match the format.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, f, a...);
    return buffer;
}

} // namespace

KelvoPicture::ReferenceTables::ReferenceTables()
{
    const ToneCurve f;
    // correction and tone have to be complete before the second loop, because correct() reads
    // both.
    for (int i = 0; i < 256; ++i) {
        correction[static_cast<size_t>(i)] = f(i);
        // 9 is the last whole number below the joint at 9.5833, so up to there the inverse is
        // exactly 2.4 * i; from 10 on it is searched on the curve.
        tone[static_cast<size_t>(i)] = i <= 9 ? 2.4 * i : f.inverse(i);
    }
    for (unsigned row = 0; row < VALUES; ++row)
        for (unsigned byte = 0; byte < 256; ++byte)
            corrected[row * 256 + byte] = static_cast<uint8_t>(correct(byte, static_cast<int>(row) + FIRST_VALUE));
}

// (referenceTables_ is built with the other statics when the library loads.)

void KelvoPicture::cacheReferenceIndex()
{
    // Splits referenceIndex into one number per column and one per row, so that a pixel costs one
    // addition. It has to run again whenever the picture size, the reference scales or the
    // reference height change.
    CachedV6Values& c = cached_;
    c.referenceColumnIndex.resize(static_cast<size_t>(std::max(c.width, 0)));
    c.referenceRowIndex.resize(static_cast<size_t>(std::max(c.height, 0)));
    for (size_t j = 0; j < c.referenceColumnIndex.size(); ++j)
        c.referenceColumnIndex[j] = referenceIndex(c, static_cast<int>(j), 0);
    // The index at (0, 0) is already contained in the column part; taking it off here keeps it
    // from being counted twice in the sum.
    for (size_t i = 0; i < c.referenceRowIndex.size(); ++i)
        c.referenceRowIndex[i] = referenceIndex(c, 0, static_cast<int>(i)) - referenceIndex(c, 0, 0);
    // Remember what the indices were built from; applyColorCorrectionToRow compares these values
    // before it uses them.
    c.referenceIndexScaleX = c.referenceScaleX;
    c.referenceIndexScaleY = c.referenceScaleY;
    c.referenceIndexHeight = c.referenceHeight;
}

void KelvoPicture::applyColorCorrectionToRow(int row, int column0, const uint32_t* in, uint32_t* out, int count,
                                             const std::vector<short>& reference) const noexcept
{
    const CachedV6Values& c = cached_;
    // The cached indices count only if scales and height are unchanged and the whole run lies
    // inside them. Otherwise each pixel takes the slower single-pixel path, and with a null in or
    // out nothing is written.
    const bool cached = c.referenceIndexScaleX == c.referenceScaleX && c.referenceIndexScaleY == c.referenceScaleY &&
                        c.referenceIndexHeight == c.referenceHeight && column0 >= 0 && count >= 0 && row >= 0 &&
                        static_cast<size_t>(column0) + static_cast<size_t>(count) <= c.referenceColumnIndex.size() &&
                        static_cast<size_t>(row) < c.referenceRowIndex.size();
    if (!cached || !in || !out) {
        for (int j = 0; j < count && in && out; ++j)
            applyColorCorrectionUsingReferencePicture(column0 + j, row, in[j], out + j, reference);
        return;
    }
    const int64_t rowPart = c.referenceRowIndex[static_cast<size_t>(row)];
    const int64_t* columns = c.referenceColumnIndex.data() + column0;
    const short* table = reference.data();
    const uint64_t last = reference.size();
    const ReferenceTables& t = referenceTables_;
    const auto channel = [&](unsigned byte, short value) -> uint32_t {
        // A value below FIRST_VALUE wraps to a huge unsigned number, so one comparison catches
        // both ends of the table. Values outside it are computed directly by correct().
        const unsigned r = static_cast<unsigned>(value - ReferenceTables::FIRST_VALUE);
        return r < ReferenceTables::VALUES ? t.corrected[r * 256u + byte] : t.correct(byte, value);
    };
    for (int j = 0; j < count; ++j) {
        const int64_t index = columns[j] + rowPart;
        const uint32_t v = in[j];
        // Three neighbouring entries are read, one per channel, so index + 2 must still be inside.
        // A pixel without reference values is copied unchanged.
        if (index < 0 || static_cast<uint64_t>(index) + 2 >= last) {
            out[j] = v;
            continue;
        }
        const short* r = table + index;
        out[j] = channel(v & 0xFF, r[0]) | channel(v >> 8 & 0xFF, r[1]) << 8 | channel(v >> 16 & 0xFF, r[2]) << 16;
    }
}

// ---- compensation vectors ----------------------------------------------------------------------

namespace {

// Any type other than 0, 1 or 2 selects rowGainsHigh, so a wrong type is not reported.
std::vector<Kr_1_1::Vec3d<double>>& vectorOf(KelvoPicture::CachedV6Values& c, int type)
{
    switch (type) {
    case 0: return c.columnGainsHigh;
    case 1: return c.columnGainsLow;
    case 2: return c.rowGainsLow;
    default: return c.rowGainsHigh;
    }
}

// The two entries of a ramp of n entries at offset o and their weights.
struct Ramp {
    size_t first, second;
    double w0, w1;
};

// Offset 3.25 gives entries 3 and 4 with weights 0.75 and 0.25; from n - 1 upwards the last entry
// counts alone. n must be at least 2, or n - 2 would wrap around.
Ramp rampAt(double o, size_t n)
{
    const int t = static_cast<int>(o);
    const double f = std::abs(t - o);
    if (t < 0)
        return {0, 1, 1.0, 0.0};
    if (static_cast<size_t>(t) + 1 > n - 1)
        return {n - 2, n - 1, 0.0, 1.0};
    return {static_cast<size_t>(t), static_cast<size_t>(t) + 1, 1.0 - f, f};
}

// A gain is a relative change per grid step of distance: gain 0.001 at distance 20 turns 100 into
// 102. The weights add up to 1, so zero gains leave the colour as it is.
void applyRamp(const std::vector<Kr_1_1::Vec3d<double>>& v, const Ramp& r, double distance, Kr_1_1::Vec3d<double>& colour)
{
    for (int ch = 0; ch < 3; ++ch) {
        const double x = colour[static_cast<size_t>(ch)];
        colour[static_cast<size_t>(ch)] = (1.0 + distance * v[r.first][static_cast<size_t>(ch)]) * x * r.w0 +
                                          (1.0 + distance * v[r.second][static_cast<size_t>(ch)]) * x * r.w1;
    }
}

} // namespace

// An index or channel outside the vector is ignored silently; the vector is not extended.
void KelvoPicture::setGain(int type, int index, int channel, double value)
{
    std::vector<Kr_1_1::Vec3d<double>>& v = vectorOf(cached_, type);
    if (index < 0 || static_cast<size_t>(index) >= v.size() || channel < 0 || channel > 2)
        return;
    v[static_cast<size_t>(index)][static_cast<size_t>(channel)] = value;
}

void KelvoPicture::getCompensatedColor(const ScanDataInterf* scan, const Kr_1_1::SVec2d<int>& colRow,
                                       Kr_1_1::Vec3d<double>& colour) const
{
    const CachedV6Values& c = cached_;
    int dcol = -1, drow = -1;
    // The turn the picture was placed with; asked of the scan only for a picture not placed.
    const int turn = !scan ? 0 : c.placedColumnsPerTurn > 0 ? c.placedColumnsPerTurn : columnsPerTurn(scan);
    if (scan) {
        // The picture's middle is moved to the copy nearest to the pixel, so that the distances do
        // not run the long way round the scan.
        Kr_1_1::SVec2d<int> q = c.pictureMidPtInScan;
        handleWrapAround(turn, &q, &colRow);
        dcol = colRow.x - q.x;
        drow = colRow.y - q.y;
    }
    const size_t n = static_cast<size_t>(std::max(c.compensationEntryCount, 2));
    // The topmost picture has one long rowGainsHigh vector, sized by initTopmostPicture, and its
    // column is not wrapped because the ramp covers the whole given span.
    const size_t m = c.topmostPicture ? c.rowGainsHigh.size() : n;
    Kr_1_1::SVec2d<int> p = colRow;
    if (!c.topmostPicture && scan)
        handleWrapAround(turn, &p, &c.pictureMidPtInScan);
    const bool upper = c.pictureMidPtInScan.y - p.y >= 0;
    if (c.topmostPicture && upper)
        return;

    const auto offset = [](int position, int start, int end, size_t count) {
        // An empty span counts as 1 to avoid dividing by zero, and the product is formed in 64
        // bits. With start 100, end 300 and 10 entries, position 150 gives 500 / 200 + 0.5 = 3.0.
        const int span = end - start != 0 ? end - start : 1;
        return static_cast<double>(static_cast<int64_t>(position - start) * static_cast<int64_t>(count)) / span + 0.5;
    };
    // The side of the middle picks the vector, but the pixel's row picks the entry, since these
    // gains vary along the vertical seam. For the row gains below it is the other way round.
    const std::vector<Kr_1_1::Vec3d<double>>& columns =
        c.pictureMidPtInScan.x < p.x ? c.columnGainsHigh : c.columnGainsLow;
    if (columns.size() >= n && n >= 2)
        applyRamp(columns, rampAt(offset(p.y, c.horizontalStart, c.horizontalEnd, n), n), dcol, colour);
    const std::vector<Kr_1_1::Vec3d<double>>& rows = upper ? c.rowGainsLow : c.rowGainsHigh;
    if (rows.size() >= m && m >= 2)
        applyRamp(rows, rampAt(offset(p.x, c.verticalStart, c.verticalEnd, m), m), drow, colour);
    for (int ch = 0; ch < 3; ++ch)
        colour[static_cast<size_t>(ch)] = std::clamp(colour[static_cast<size_t>(ch)], 0.0, 255.0);
}

// Least squares of the gain against its index, leaving out NaN entries. Values 1, 3, 5 give sums
// 13, 9, 3 and 5, hence slope (13 - 9) / 2 = 2 and intercept 1.
void KelvoPicture::calculateBestFitLine(const std::vector<Kr_1_1::Vec3d<double>>& values, const int& channel,
                                        double& slope, double& intercept, int& count)
{
    double n = 0.0, svj = 0.0, sv = 0.0, sj = 0.0, sjj = 0.0;
    const size_t ch = static_cast<size_t>(std::clamp(channel, 0, 2));
    for (size_t j = 0; j < values.size(); ++j) {
        const double v = values[j][ch];
        if (std::isnan(v))
            continue;
        const double x = static_cast<double>(j);
        n += 1.0;
        svj += v * x;
        sv += v;
        sj += x;
        sjj += x * x;
    }
    count = static_cast<int>(n);
    // With half of the entries or fewer, slope and intercept keep what the caller passed in; only
    // count is set.
    if (count > static_cast<int>(values.size() / 2)) {
        const double meanJ = sj / n;
        const double s = sjj - n * meanJ * meanJ;
        if (s != 0.0)
            slope = (svj - n * meanJ * (sv / n)) / s;
        intercept = sv / n - slope * meanJ;
    }
}

// Fits a line per channel, drops the worst outliers, fits again and writes the line back over the
// vector. The vector is overwritten on failure too, and channels not reached become 0, so the
// caller has to act on the result.
bool KelvoPicture::smoothCompensationVector(int type)
{
    CachedV6Values& c = cached_;
    std::vector<Kr_1_1::Vec3d<double>>& v = vectorOf(c, type);
    const std::vector<Kr_1_1::Vec3d<double>> before = v;
    const size_t count = v.size();
    const bool debug = verboseColorizationSetting();
    double slope[3] = {0, 0, 0}, intercept[3] = {0, 0, 0};
    bool ok = true;
    for (int ch = 0; ch < 3 && ok; ++ch) {
        const size_t k = static_cast<size_t>(ch);
        int n = 0;
        calculateBestFitLine(v, ch, slope[k], intercept[k], n);
        // With 10 entries and a fraction of 0.6, 6 valid entries are just enough.
        const double required = static_cast<double>(count) * c.minValidFraction;
        if (n < required) {
            if (debug)
                debugLine(format("\nSmooth compensation: Not enough entries to calculate best-fit line (required: %i, "
                                 "available: %i)",
                                 static_cast<int>(required), n));
            ok = false;
            break;
        }
        if (c.outliersToRemove > 0 && c.outliersToRemove < n && n > 2) {
            // Missing entries keep residual 0, so they are not picked ahead of an entry that is
            // off the line.
            std::vector<double> residual(count, 0.0);
            for (size_t j = 0; j < count; ++j)
                if (!std::isnan(v[j][k]))
                    residual[j] = std::abs(v[j][k] - (static_cast<double>(j) * slope[k] + intercept[k]));
            for (int r = 0; r < c.outliersToRemove; ++r) {
                const size_t worst =
                    static_cast<size_t>(std::max_element(residual.begin(), residual.end()) - residual.begin());
                // NaN makes the second fit skip the entry; zeroing its residual lets the next
                // round find the next worst one.
                v[worst][k] = std::numeric_limits<double>::quiet_NaN();
                residual[worst] = 0.0;
            }
            calculateBestFitLine(v, ch, slope[k], intercept[k], n);
            if (n < 2) {
                if (debug)
                    debugLine(format("Smooth compensation: Not enough entries to calculate best-fit line (%i)", n));
                ok = false;
                break;
            }
        }
        if (std::abs(slope[k]) > c.maxSlope) {
            if (debug)
                debugLine(format("Smooth compensation: Refusing compensation (channel %i)! Slope is too big: %f "
                                 "(threshold: %f)",
                                 ch, slope[k], c.maxSlope));
            ok = false;
            break;
        }
    }
    const std::vector<Kr_1_1::Vec3d<double>> filtered = v;
    for (size_t j = 0; j < count; ++j)
        for (size_t k = 0; k < 3; ++k)
            v[j][k] = static_cast<double>(j) * slope[k] + intercept[k];
    if (debug) {
        debugLine("\nBefore\tAfter Filtering\tAfter Smoothing");
        for (int ch = 0; ch < 3; ++ch) {
            debugLine(format("--------- Channel %i ---------", ch));
            const size_t k = static_cast<size_t>(ch);
            for (size_t j = 0; j < count; ++j)
                debugLine(format("%f\t%f\t%f", before[j][k], filtered[j][k], v[j][k]));
        }
    }
    return ok;
}

} // namespace Tz
