/*
 * Turns a stretch of one hardware scan line into a section of raw points with vertical encoder
 * positions and horizontal angle samples, and reads, merges and thins those points. fillFrom comes
 * first, since it sets the points, scan half and encoder geometry that later calls rely on. Points
 * stay stored in raw units: the reads calibrate on the way out, and the writes convert calibrated
 * values back through toRaw. Noise compression averages several sections into this one in place,
 * and subsampling drops points; both rewrite the encoder geometry so that getEncV still gives the
 * position of each remaining point.
 */
#include "bus/reader/ScanLineDistSection.h"

#include "bus/AngleMath.h"
#include "bus/ScanPtCopyAndFilter.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/base/CyclicValue.h"
#include "host/model/AttrValues.h"
#include "host/model/Models.h"
#include "host/model/PointSet.h"
#include "host/scanner/AppSettings.h"

#include <algorithm>
#include <array>
#include <numbers>

namespace Tz {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// The constructor calls this once per section, so a later change of the setting leaves
// keepErrorPoints of an existing section as it was.
bool keepErrorPointsSetting()
{
    return attrBoolValue(fieldAt(Models::getApplicationSettings().get(), AppInterface::KEEP_ERROR_POINTS));
}

// A horizontal encoder count folded into [0, m); m = 0 keeps it.
int64_t reduceCount(int64_t c, uint64_t m) noexcept
{
    if (m == 0)
        return c;
    const auto p = static_cast<int64_t>(m);
    if (c >= p)
        return c % p;
    // The remainder is taken on the negated count because % on a negative number gives a negative
    // result. With m = 1000, -1 becomes 999; -1000 gives r = 1000, which must fold to 0 to stay
    // inside [0, m).
    if (c < 0) {
        const int64_t r = p - (-c) % p;
        return r == p ? 0 : r;
    }
    return c;
}

// The detector output signal of a whole-number reflectance, remembered per thread for the
// calibration and factors it was computed with: merging points asks for the same few thousand
// values over and over. Other values are computed each time.
class SignalOfReflectance {
public:
    // Claims the thread's one memo for this calibration. An object for another calibration on the
    // same thread takes the memo over, so use one at a time. The factors are compared as well as
    // the pointer, because the same address may carry changed factors; without three factors the
    // memo is cleared on every construction.
    explicit SignalOfReflectance(const Scan2DataDistCalib* calib) : calib_(calib), memo_(&memo())
    {
        if (!calib_)
            return;
        const std::vector<double>& f = calib_->getSignal2ReflFactors();
        Memo& m = *memo_;
        if (m.calib != calib_ || f.size() != 3 || m.factors[0] != f[0] || m.factors[1] != f[1] ||
            m.factors[2] != f[2]) {
            m.calib = calib_;
            for (size_t k = 0; k < 3; ++k)
                m.factors[k] = k < f.size() ? f[k] : 0.0;
            m.known.fill(false);
        }
    }
    double operator()(int reflectance) const
    {
        // Without a calibration the reflectance itself serves as the signal, and the caller must
        // then skip the conversion back too, as compressScanPoints does.
        if (!calib_)
            return reflectance;
        Memo& m = *memo_;
        // The memo covers 0 to 4095; a value outside it would index past the arrays, so it is
        // computed directly.
        if (reflectance < 0 || reflectance >= static_cast<int>(Memo::SIZE))
            return calib_->refl2PMOutputSignal(reflectance);
        const auto k = static_cast<size_t>(reflectance);
        if (!m.known[k]) {
            m.signal[k] = calib_->refl2PMOutputSignal(reflectance);
            m.known[k] = true;
        }
        return m.signal[k];
    }

private:
    struct Memo {
        static constexpr size_t SIZE = 4096;
        const Scan2DataDistCalib* calib = nullptr;
        double factors[3] = {0.0, 0.0, 0.0};
        std::array<double, SIZE> signal{};
        std::array<bool, SIZE> known{};
    };
    static Memo& memo()
    {
        thread_local Memo m;
        return m;
    }

    const Scan2DataDistCalib* calib_;
    Memo* memo_;
};

const ScanPtCopyAndFilter& copyEvaluator()
{
    // Built on first use and shared by all threads, which its being const allows.
    static const ScanPtCopyAndFilter evaluator;
    return evaluator;
}

} // namespace

ScanLineDistSection::ScanLineDistSection() : keepErrorPoints(keepErrorPointsSetting()) {}

// --- Filling -------------------------------------------------------------------------------------

bool ScanLineDistSection::fillFrom(const ScanLineHw<ScanPtHwStage0>& line, uint64_t (&range)[2], ScanHalf half,
                                   uint64_t vertPulsesPerRev, uint64_t horPulsesPerRev,
                                   const ScanPtPhaseToDistanceEvaluationInterf* evaluator)
{
    const uint64_t n = line.points.size();
    // Nothing to clamp the range to.
    if (n == 0)
        return false;
    // The range is the caller's own array, so the order and clamping done here are visible to it
    // afterwards. With 4000 points, {5000, 100} becomes {100, 3999}. An empty line returns earlier
    // and leaves both the range and the section untouched.
    if (range[1] < range[0])
        std::swap(range[0], range[1]);
    range[0] = std::min(range[0], n - 1);
    range[1] = std::min(range[1], n - 1);

    scanHalf = half;
    automationTimeFrom = line.automationTimeFrom;
    automationTimeTo = line.automationTimeTo;
    dualColorReferenceData = line.dualColorReferenceData;
    referenceData = line.referenceData;

    firstHwIndex = static_cast<int32_t>(range[0]);
    hwIndexStep = 1;
    // The points of the whole line, not of the range, are spread evenly over one vertical
    // revolution. With 10000 pulses and 4000 points the step is 2.5, so a range starting at 100
    // begins at pulse 250.
    encVStep = static_cast<double>(vertPulsesPerRev) / static_cast<double>(n);
    encVStart = static_cast<double>(range[0]) * encVStep;

    const HorizontalAngleConverter* converter = calibration ? calibration->getHorAngleConverter().get() : nullptr;
    // Without a converter every count maps to the same angle, so the horizontal angle is constant
    // along the line.
    const auto angleOf = [&](int64_t count) {
        const double a = converter ? converter->angleFromEncoderIndex(static_cast<double>(count)) : 0.0;
        return CyclicValue<double>(encoder::normAngle(a), TWO_PI);
    };
    // The angle function is keyed by vertical encoder position: the line's start count at 0, the
    // measures taken on the way, then the end count at a full revolution. Samples go in along the
    // line, since cyclic unwrapping depends on the sample before.
    horAngleFunction.clear();
    horAngleFunction.addCyclicSample(0.0, angleOf(reduceCount(line.horEncoderFrom, horPulsesPerRev)));
    encoderMeasures.clear();
    for (const auto& [h, p] : line.encoderMeasures) {
        const int64_t reduced = reduceCount(h, horPulsesPerRev);
        horAngleFunction.addCyclicSample(static_cast<double>(p), angleOf(reduced));
        encoderMeasures.emplace_back(static_cast<uint32_t>(reduced), p);
    }
    horAngleFunction.addCyclicSample(static_cast<double>(vertPulsesPerRev),
                                     angleOf(reduceCount(line.horEncoderTo, horPulsesPerRev)));

    const uint64_t count = range[1] - range[0] + 1;
    points.assign(count, ScanPtHwStage1());
    if (!evaluator)
        evaluator = &copyEvaluator();
    // The first half is stored back to front and the other half in hardware order. Points, error
    // flags and encoder geometry must all follow the same direction, or indices would stop
    // matching.
    const bool forward = half != FIRST_SCAN_HALF;
    const ScanPtHwStage0* source = line.points.data() + range[0];
    if (forward) {
        for (uint64_t j = 0; j < count; ++j)
            evaluator->evaluate(source[j], points[j]);
    } else {
        for (uint64_t j = 0; j < count; ++j)
            evaluator->evaluate(source[j], points[count - 1 - j]);
    }
    errorFlags.clear();
    // Keys are hardware indices and become section indices. For the range 100 to 199, a flag at
    // 110 lands at 10 when forward and at 99 - 10 = 89 when reversed. Starting at lower_bound also
    // keeps negative keys out of the unsigned comparison.
    for (auto it = line.errorFlags.lower_bound(static_cast<int32_t>(range[0]));
         it != line.errorFlags.end() && static_cast<uint64_t>(it->first) <= range[1]; ++it) {
        const uint64_t j = static_cast<uint64_t>(it->first) - range[0];
        errorFlags[static_cast<int32_t>(forward ? j : count - 1 - j)] = it->second;
    }
    // The starts are moved to the last point before the steps change sign, because both are
    // computed with the old steps. With start 250, step 2.5 and 100 points, the section then
    // starts at 497.5 with step -2.5, and its hardware index runs down from 199.
    if (!forward) {
        encVStart = getEncV(count - 1);
        encVStep = -encVStep;
        firstHwIndex += static_cast<int32_t>(count - 1) * hwIndexStep;
        hwIndexStep = -hwIndexStep;
    }
    return true;
}

// --- Reads ---------------------------------------------------------------------------------------

double ScanLineDistSection::getEncHAngle(uint64_t i) const
{
    // From calibration version 5 on, the angular calibration supplies the angle from point and
    // column; otherwise it is interpolated from the encoder samples at the point's vertical
    // position. If that evaluation fails, the result is 0.
    if (calibration) {
        const Scan2DataDistCalib* dist = calibration->getDistCalib().get();
        const Scan2DataCalib* angular = calibration->getAngularCalib().get();
        if (dist && angular && dist->getCalibVersion() >= 5) {
            const ScanHalf half = scanHalf;
            return angular->getPhiNonAxisCompensated(static_cast<int>(i), static_cast<int>(proposedColumn), true, &half);
        }
    }
    double angle = 0.0;
    // The samples are unwrapped along the line, so the plain interpolation takes the shorter arc.
    if (!horAngleFunction.LinearInterpolatedFunctionT<double>::evaluateAt(getEncV(i), angle))
        return 0.0;
    return angle;
}

// The outputs are set even when the result is false: the distance is then 0, which callers can
// take as no measurement.
bool ScanLineDistSection::getCalibratedDistanceAndRefl(uint64_t i, double& distance, int& reflectance,
                                                       int& rawReflectance, double theta) const
{
    if (i >= points.size()) {
        distance = 0.0;
        reflectance = rawReflectance = 0;
        return false;
    }
    const ScanPtHwStage1& p = points[i];
    rawReflectance = p.reflectance;
    // A point with an error status passes here if error points are kept, but a saturated one does
    // not. Rejected points report their raw reflectance uncalibrated.
    if ((!keepErrorPoints && p.status != 0) || p.reflectance == SATURATED_REFLECTANCE || !calibration) {
        distance = 0.0;
        reflectance = rawReflectance;
        return false;
    }
    calibration->calibDistance(p, static_cast<int>(proposedColumn), distance, reflectance, theta);
    // Tested after the calibration so that the point still gets its calibrated reflectance
    // although it has no distance.
    if (p.distance == 0) {
        distance = 0.0;
        return false;
    }
    return true;
}

// Shared path of both getScanPt overloads, which differ in how place computes the coordinates. The
// returned reference points to a per-thread record that the next call overwrites, even one on
// another section, so copy what must last.
template <class Place>
const ScanLineDistSection::ScanPoint& ScanLineDistSection::calibratedScanPt(uint64_t i, double& distance,
                                                                             int& reflectance, int& rawReflectance,
                                                                             const Place& place) const
{
    // One record per thread, shared by all sections; its colour starts cleared.
    thread_local ScanPoint record;
    if (i >= points.size() || !calibration) {
        getCalibratedDistanceAndRefl(i, distance, reflectance, rawReflectance, 0.0);
        record = ScanPoint();
        return record;
    }
    const double v = getEncV(i);
    double theta = 0.0, phiCorr = 0.0;
    // Theta is needed first because the distance calibration takes it as input. The place step
    // runs even if the distance turns out invalid, and then receives 0.
    calibration->getThetaAndPhiCorrFromVertEnc(v, scanHalf, theta, phiCorr);
    getCalibratedDistanceAndRefl(i, distance, reflectance, rawReflectance, theta);
    place(distance, reflectance, getEncHAngle(i), v, record);
    return record;
}

const ScanLineDistSection::ScanPoint& ScanLineDistSection::getScanPt(uint64_t i, double& distance, int& reflectance,
                                                                      int& rawReflectance) const
{
    return calibratedScanPt(i, distance, reflectance, rawReflectance,
                            [this](double d, int r, double h, double v, ScanPoint& out) {
                                calibration->evaluateCartesian(d, r, h, v, scanHalf, out);
                            });
}

// The beam row replaces the trigonometry from the vertical position, which the lambda ignores, so
// the caller must pass the row that belongs to point i.
const ScanLineDistSection::ScanPoint& ScanLineDistSection::getScanPt(uint64_t i, const Scan2DataAnglesTrafo::BeamRow& row,
                                                                      double& distance, int& reflectance,
                                                                      int& rawReflectance) const
{
    return calibratedScanPt(i, distance, reflectance, rawReflectance,
                            [this, &row](double d, int r, double h, double, ScanPoint& out) {
                                calibration->evaluateCartesian(d, r, h, row, out);
                            });
}

// Null means no flag for that point. The pointer leads into the section's own map, so it must not
// be used after the section is filled again.
const VBL_INF_MessageProcessor::INFFlags* ScanLineDistSection::getErrorFlag(int i) const
{
    const auto it = errorFlags.find(i);
    return it != errorFlags.end() ? &it->second : nullptr;
}

// --- Writes --------------------------------------------------------------------------------------

void ScanLineDistSection::toRaw(double& distance, int& reflectance) const
{
    if (calibration)
        calibration->inverseCalibDistanceAndRefl(distance, reflectance, static_cast<int>(proposedColumn));
}

// Inverse of the calibrated read: values go back to raw units, with negative distances stored as
// 0. An override other than -1 is stored as given, without conversion. The point's status is left
// alone.
void ScanLineDistSection::setCalibratedDistanceAndRefl(uint64_t i, double distance, int reflectance,
                                                       int reflectanceOverride)
{
    if (i >= points.size())
        return;
    toRaw(distance, reflectance);
    ScanPtHwStage1& p = points[i];
    p.distance = encoder::toInt32(std::max(0.0, distance));
    p.reflectance = static_cast<uint16_t>(reflectanceOverride != -1 ? reflectanceOverride : reflectance);
}

// --- Noise compression and subsampling -----------------------------------------------------------

bool ScanLineDistSection::compressScanPoints(const SectionList& sections, uint32_t first, uint32_t last,
                                             int& reflectance, double& distance) const
{
    // Averages points first to last over all given sections. Reflectances are averaged as detector
    // signals and the mean is converted back at the end. The result is false if no good point was
    // found.
    const Scan2DataDistCalib* own = calibration ? calibration->getDistCalib().get() : nullptr;
    const SignalOfReflectance signalOf(own);
    double goodDistance = 0.0, goodSignal = 0.0, badSignal = 0.0;
    uint64_t good = 0, bad = 0;
    for (const Kr_1_1::SmartPtr<ScanLineDistSection>& s : sections) {
        if (!s)
            continue;
        const std::vector<ScanPtHwStage1>& pts = s->points;
        // Each section is converted with its own calibration and column, so that real distances
        // are averaged rather than raw values from different columns.
        const ScanDataCalibration* c = s->calibration ? s->calibration.get() : calibration.get();
        const Scan2DataDistCalib* dist = c ? c->getDistCalib().get() : nullptr;
        // A shorter section has no points beyond its end.
        const uint64_t end = std::min<uint64_t>(uint64_t{last} + 1, pts.size());
        for (uint64_t k = first; k < end; ++k) {
            const ScanPtHwStage1& p = pts[k];
            // Bad points are summed apart and count only if there is no good one; they then supply
            // a reflectance but no distance.
            if (p.status != 0 || p.reflectance == SATURATED_REFLECTANCE || p.distance == 0) {
                badSignal += signalOf(p.reflectance);
                ++bad;
                continue;
            }
            double realDistance = 0.0;
            int realReflectance = p.reflectance;
            if (dist && p.reflectance <= c->getMaxReflectance()) {
                std::pair<double, int> q(static_cast<double>(p.distance), p.reflectance);
                dist->convertRaw2Real(q, -1, static_cast<int>(s->proposedColumn), 0.0);
                if (q.first < c->getMaxDistance()) {
                    realDistance = q.first;
                    realReflectance = q.second;
                }
            }
            goodDistance += realDistance;
            goodSignal += signalOf(realReflectance);
            ++good;
        }
    }
    const double signal = good > 0 ? goodSignal / static_cast<double>(good)
                                   : (bad > 0 ? badSignal / static_cast<double>(bad) : 0.0);
    reflectance = static_cast<int>(own ? own->pmOutputSignal2refl(signal) : signal);
    distance = good > 0 ? goodDistance / static_cast<double>(good) : 0.0;
    return good > 0;
}

// Merges this section with the factor - 1 others into blocks of factor points per section. With
// factor 4 and 4001 points, 1000 remain and the last one is dropped. Any other count of sections,
// or a factor outside 2 to 4, leaves everything unchanged. On return the list also holds this
// section.
void ScanLineDistSection::makeNoiseCompression(SectionList& others, uint32_t factor)
{
    if (factor < 2 || factor > 4 || others.size() != factor - 1)
        return;
    const uint64_t n = points.size() / factor;
    others.push_back(Kr_1_1::SmartPtr<ScanLineDistSection>(this));
    // Point j is written after the block that starts at j x factor >= j was read.
    for (uint64_t j = 0; j < n; ++j) {
        int reflectance = 0;
        double distance = 0.0;
        const auto first = static_cast<uint32_t>(j * factor);
        ScanPtHwStage1& p = points[j];
        if (compressScanPoints(others, first, first + factor - 1, reflectance, distance)) {
            // The mean is a calibrated value, while points hold raw ones; without this step later
            // reads would calibrate it twice.
            toRaw(distance, reflectance);
            p.distance = encoder::toInt32(std::max(0.0, distance));
            p.reflectance = static_cast<uint16_t>(reflectance);
            p.status = 0;
        } else {
            // A block without a good point keeps its mean reflectance but is marked as an error,
            // so later reads and merges treat it as bad.
            p.reflectance = static_cast<uint16_t>(reflectance);
            p.distance = 0;
            p.status = 1;
        }
    }
    points.resize(n);
    // Moves the start to the middle of the first block. Factor 3 gives start + 1 step; factor 4
    // gives half = 1 plus half a step, so 1.5 steps, the centre of points 0 to 3.
    const uint32_t half = (factor - 1) / 2;
    const double base = encVLinear || half >= encVTable.size() ? encVStart + half * encVStep : encVTable[half];
    encVStart = base + ((factor - 1) % 2 != 0 ? 0.5 * encVStep : 0.0);
    encVStep *= factor;
}

void ScanLineDistSection::makeSubsampling(const Kr_1_1::SVec2d<int>& subsampling)
{
    if (subsampling.x == 1 && subsampling.y == 0)
        return;
    const uint64_t n = points.size();
    // Kept points need not be evenly spaced, so each position goes into a table. It is sized
    // before the loop because positions are written while the old ones are still being read.
    encVTable.resize(n);
    int64_t last = -1;
    // A kept point moves to a row at or below its own index, so reading ahead stays intact.
    for (uint64_t i = 0; i < n; ++i) {
        // Column 0 is passed for every point, so this decides about rows alone; a negative row
        // means the point is dropped.
        const Kr_1_1::SVec2d<int> out =
            PointSet::evaluateColRow(Kr_1_1::SVec2d<int>(0, static_cast<int>(i)), subsampling);
        if (out.y < 0)
            continue;
        const auto row = static_cast<uint64_t>(out.y);
        // Read before the table entry is written, since the row may equal i.
        const double position = getEncV(i);
        points[row] = points[i];
        encVTable[row] = position;
        last = out.y;
    }
    // The last row kept sets the new length, which relies on rows rising with i. If no point was
    // kept, last is still -1 and the section ends up empty.
    points.resize(static_cast<size_t>(last + 1));
    encVTable.resize(static_cast<size_t>(last + 1));
    // Switched after the loop, so that getEncV works from the old geometry while the table is
    // being filled.
    encVLinear = false;
}

} // namespace Tz
