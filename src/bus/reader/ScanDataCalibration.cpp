/*
 * Turns raw distances and encoder values into real distances, angles and Cartesian points. init
 * settles once which of two ways is taken: an angular calibration of a version above 4 is kept and
 * evaluated per point, otherwise a table of theta and phi correction is computed per half encoder
 * pulse and looked up afterwards. The point methods branch on whether the angular calibration is
 * set, so init has to come first. A point that calibDistance rejects carries distance 0 and ends
 * up at the origin in the Cartesian step.
 */
#include "bus/reader/ScanDataCalibration.h"

#include "bus/AngleMath.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "calib/distance/CompensationStateChanger.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/base/Exceptions.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace Tz {

namespace {

constexpr const char* SOURCE_FILE = "ScanDataCalibration";

// Halves away from zero, limited to [lo, hi] before the conversion so that no value is out of
// range for it (NaN gives lo).
int64_t roundedIndex(double v, int64_t lo, int64_t hi) noexcept
{
    const double r = std::round(v);
    // The test is negated because a comparison with NaN is false: this form catches NaN here,
    // before it can reach the integer conversion.
    if (!(r >= static_cast<double>(lo)))
        return lo;
    if (r >= static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(r);
}

// Works on the fifth decimal: 0.000004 becomes 0.4 and counts as zero, 0.000006 becomes 0.6,
// rounds to 1 and does not. The sign plays no part.
inline bool roundsToZero(double d) noexcept { return std::round(d * 100000.0) == 0.0; }

} // namespace

// --- AngleCompensationCache ----------------------------------------------------------------------

void AngleCompensationCache::resize(uint64_t n)
{
    // The storage never shrinks, and entries kept from an earlier use are not reset, so the caller
    // has to fill all n of them.
    if (entries_.size() < n)
        entries_.resize(n);
    size_ = n;
}

uint64_t AngleCompensationCache::indexOf(double encV) const noexcept
{
    if (size_ == 0)
        return 0;
    // With 2 steps per index, 10.3 gives 20.6 and so entry 21, which stands for position 10.5. A
    // value past the end takes the last entry and does not wrap to entry 0. The empty case has to
    // be out of the way first, since size_ - 1 would wrap around.
    return static_cast<uint64_t>(roundedIndex(encV * stepsPerIndex_, 0, static_cast<int64_t>(size_ - 1)));
}

void AngleCompensationCache::lookup(double encV, ScanHalf half, double& theta, double& phiCorr) const noexcept
{
    if (size_ == 0) {
        theta = phiCorr = 0.0;
        return;
    }
    const Entry& e = entries_[indexOf(encV)];
    const int h = half != FIRST_SCAN_HALF ? 1 : 0;
    theta = e.theta[h];
    phiCorr = e.phiCorr[h];
}

// --- ScanDataCalibration -------------------------------------------------------------------------

ScanDataCalibration::ScanDataCalibration() = default;
ScanDataCalibration::ScanDataCalibration(const ScanDataCalibration&) = default;
ScanDataCalibration& ScanDataCalibration::operator=(const ScanDataCalibration&) = default;
ScanDataCalibration::~ScanDataCalibration() = default;

void ScanDataCalibration::init(Kr_1_1::SmartPtr<const Scan2DataCalib> calib,
                               Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib_,
                               Kr_1_1::SmartPtr<const HorizontalAngleConverter> horConverter,
                               Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta_, double maxDistance_,
                               int maxReflectance_, double calibrationParameter_)
{
    if (!rowToTheta_ || !rowToTheta_->getEncoderAngleMapper())
        throw InternalErrorException(Kr_1_1::String("No row-to-theta converter given."), "Tz::ScanDataCalibration::init", SOURCE_FILE,
                                     __LINE__);
    // Read before rowToTheta_ is moved into its member further down, after which the parameter can
    // no longer be used.
    const uint32_t pulses = rowToTheta_->getEncoderAngleMapper()->getEncoderPulsesPerRevolution();
    maxDistance = maxDistance_;
    maxReflectance = maxReflectance_;
    calibrationParameter = calibrationParameter_;
    distCalib = std::move(distCalib_);
    rowToTheta = std::move(rowToTheta_);
    horAngleConverter = std::move(horConverter);
    mirrorPulses = pulses;
    // Radians per encoder pulse; with 4 pulses the step is pi / 2 and mirrorTheta(1) is 0. Zero
    // pulses give a step of 0 in place of a division by zero, and mirrorTheta then stays at -pi /
    // 2.
    mirrorAngleStep = pulses != 0 ? 2.0 * std::numbers::pi / pulses : 0.0;

    // A null calibration takes the table way too, just like one of version 4 or below. On the
    // early return no table is built, and the methods below go by angularCalib before they look at
    // the table.
    if (calib && calib->getCalibVersion() > 4) {
        angularCalib = std::move(calib);
        return;
    }
    // The table holds two entries per pulse: a pulse count from a corrupt record must not decide
    // how much is allocated.
    if (pulses > MAX_MIRROR_PULSES)
        throw InternalErrorException(Kr_1_1::String::format("Mirror encoder pulses per revolution out of range: %u.",
                                                            static_cast<unsigned>(pulses)),
                                     "Tz::ScanDataCalibration::init", SOURCE_FILE, __LINE__);
    buildCompensationTable(calib.get());
}

void ScanDataCalibration::buildCompensationTable(const Scan2DataCalib* calib)
{
    // The compensation is given the address of this object's own compensationPolar, so that member
    // has to stay in place while the compensation uses it.
    axisCompensation = Kr_1_1::SmartPtr<TzAxisMisalignmentCompensation>(
        new TzAxisMisalignmentCompensation(&compensationPolar, Kr_1_1::CREATE_DEFAULT, nullptr));
    axisCompensation->setValues(calib);

    // The table is filled through a local pointer and reaches the member only when complete; if
    // the allocation throws, angleCompensationCache keeps its former value.
    Kr_1_1::SmartPtr<AngleCompensationCache> cache(new AngleCompensationCache());
    const uint64_t n = 2 * uint64_t{mirrorPulses};
    cache->resize(n);
    // Every entry on its own (compensate keeps its working point local): in parallel, on the
    // threads of the caller's arena. Each block ends through the mutex, so that its entries are
    // visibly ordered before the readers, also to ThreadSanitizer, which cannot see TBB's join.
    AngleCompensationCache& table = *cache;
    std::mutex handOver;
    // The halves run one after the other and write different slots of the same entries; within a
    // half the blocks cover separate index ranges, so no two tasks write the same value.
    for (int h = 0; h < 2; ++h) {
        const ScanHalf half = h == 0 ? FIRST_SCAN_HALF : SECOND_SCAN_HALF;
        tbb::parallel_for(tbb::blocked_range<uint64_t>(0, n, 4096), [&](const tbb::blocked_range<uint64_t>& r) {
            for (uint64_t j = r.begin(); j < r.end(); ++j) {
                // The inverse of indexOf: entry 5 stands for position 2.5, and looking up 2.5
                // leads back to entry 5.
                const double theta = thetaAtEncoderPosition(static_cast<double>(j) / table.getStepsPerIndex(), half);
                const double alpha = rowToTheta->alphaFromTheta(theta, half);
                const double e = rowToTheta->getNormTriggerEncoderAngle(alpha);
                // The horizontal part of the input is 0, so the x that comes back is purely a
                // correction, which evaluateCartesian adds to the horizontal angle. The y is the
                // compensated theta itself and replaces the angle.
                const Kr_1_1::SVec2d<double> c = axisCompensation->compensate(Kr_1_1::SVec2d<double>(0.0, e));
                AngleCompensationCache::Entry& entry = table.entry(j);
                entry.theta[h] = c.y;
                entry.phiCorr[h] = c.x;
            }
            const std::lock_guard done(handOver);
        });
    }
    { const std::lock_guard done(handOver); }
    cache->setValid(true);
    angleCompensationCache = std::move(cache);
}

double ScanDataCalibration::thetaAtEncoderPosition(double x, ScanHalf half) const
{
    const EncoderAngleMapperInterface& mapper = *rowToTheta->getEncoderAngleMapper();
    double whole = 0.0;
    // Splits 2.5 into index 2 and fraction 0.5. The position must not be negative, because the
    // whole part is converted to an unsigned index.
    const double f = std::modf(x, &whole);
    const auto w = static_cast<uint32_t>(whole);
    double alpha;
    if (f == 0.0) {
        alpha = mapper.alphaFromEncoderIndex(w);
    } else {
        // The step between the neighbours is taken on the circle: from 350 to 10 degrees it is 20,
        // so the middle is 0 and not the plain mean of 180. For the last table entry w + 1 equals
        // the pulse count: with 4 pulses, position 3.5 asks the mapper for indices 3 and 4.
        const double a0 = encoder::normAngle(mapper.alphaFromEncoderIndex(w));
        const double a1 = encoder::normAngle(mapper.alphaFromEncoderIndex(w + 1));
        alpha = encoder::normAngle(a0 + f * encoder::circularDiff(a1, a0));
    }
    return rowToTheta->thetaFromAlpha(alpha, half);
}

void ScanDataCalibration::calibDistance(const ScanPtHwBasic& point, int column, double& distance, int& reflectance,
                                        double theta) const
{
    const int raw = point.getReflection();
    // A reflectance equal to the limit is still converted. Without a distance calibration no point
    // gets a distance.
    if (raw > maxReflectance || !distCalib) {
        distance = 0.0;
        reflectance = raw;
        return;
    }
    std::pair<double, int> p(static_cast<double>(point.getDistance()), raw);
    distCalib->convertRaw2Real(p, -1, column, theta);
    // The limit applies to the converted distance, so it can be tested only now. The converted
    // reflectance is dropped as well, and rejected points carry the raw one on both paths.
    if (p.first >= maxDistance) {
        distance = 0.0;
        reflectance = raw;
        return;
    }
    distance = p.first;
    reflectance = p.second;
}

void ScanDataCalibration::inverseCalibDistanceAndRefl(double& distance, int& reflectance, int column) const
{
    // Without a distance calibration both values stay as they are, unlike calibDistance, which
    // then sets the distance to 0. The limits are not applied in this direction, and the
    // conversion runs with a theta of 0.
    if (!distCalib)
        return;
    std::pair<double, int> p(distance, reflectance);
    distCalib->convertReal2Raw(p, -1, column, 0.0);
    distance = p.first;
    reflectance = p.second;
}

bool ScanDataCalibration::getThetaAndPhiCorrFromVertEnc(double encV, ScanHalf half, double& theta,
                                                        double& phiCorr) const
{
    if (angularCalib) {
        // A missing distance calibration counts as an unset flag. The caller has to give phiCorr a
        // value beforehand if it reads it after this branch.
        theta = distCalib && distCalib->isDataChanged() ? angularCalib->calcApproximateLocalTheta(mirrorTheta(encV))
                                                        : 0.0;
        return true;
    }
    if (angleCompensationCache)
        angleCompensationCache->lookup(encV, half, theta, phiCorr);
    else
        theta = phiCorr = 0.0;
    return true;
}

void ScanDataCalibration::evaluateCartesian(const double& distance, int reflectance, const double& hAngle,
                                            const double& encV, ScanHalf half, ScanPoint& point) const
{
    if (angularCalib) {
        Kr_1_1::Vec3d<float> position(0.0f, 0.0f, 0.0f);
        // A distance that rounds to zero skips the conversion, so the point lies exactly at the
        // origin; its reflectance is still set.
        if (!roundsToZero(distance))
            angularCalib->getCartPointFromEncoderAnglesAndRawDistance<float>(hAngle, mirrorTheta(encV), distance,
                                                                             position);
        point.setPosition(position);
        setScanPtReflection(point, reflectance);
        return;
    }
    double theta = 0.0, phiCorr = 0.0;
    if (angleCompensationCache)
        angleCompensationCache->lookup(encV, half, theta, phiCorr);
    // Without a table both values are still 0, and the point is computed from the uncorrected
    // horizontal angle at theta 0.
    evaluateCartesianFromPolar(distance, reflectance, hAngle + phiCorr, theta, half, point);
}

bool ScanDataCalibration::getBeamRow(double encV, Scan2DataAnglesTrafo::BeamRow& row) const
{
    if (!angularCalib)
        return false;
    // The row depends on the encoder value alone, so one row serves any number of horizontal
    // angles at that mirror position.
    row = angularCalib->getScan2DataAngles().getBeamRow(mirrorTheta(encV), false);
    return true;
}

void ScanDataCalibration::evaluateCartesian(const double& distance, int reflectance, const double& hAngle,
                                            const Scan2DataAnglesTrafo::BeamRow& row, ScanPoint& point) const
{
    Kr_1_1::Vec3d<float> position(0.0f, 0.0f, 0.0f);
    // angularCalib is used without a check: call this only with a row for which getBeamRow
    // returned true. The zero test has to stay the same as in the overload above, or the two would
    // differ for tiny distances.
    if (!roundsToZero(distance))
        angularCalib->getCartPointFromBeamRowAndRawDistance(row, hAngle, distance, position);
    point.setPosition(position);
    setScanPtReflection(point, reflectance);
}

void ScanDataCalibration::evaluateCartesianFromPolar(const double& distance, int reflectance, double phi,
                                                     double theta, ScanHalf, ScanPoint& point) const
{
    // Theta is the elevation, and y runs against phi: distance 2 at theta 0 and phi 90 degrees
    // gives (0, -2, 0). The products are formed in double and narrowed to float last. Distance 0
    // needs no test here, as each product becomes zero.
    const double c = distance * std::cos(theta);
    point.setPosition(Kr_1_1::Vec3d<float>(static_cast<float>(c * std::cos(phi)), static_cast<float>(-c * std::sin(phi)),
                                           static_cast<float>(distance * std::sin(theta))));
    setScanPtReflection(point, reflectance);
}

bool ScanDataCalibration::getPhiFromRowCol(int row, int column, ScanHalf half, double& phi) const
{
    if (!angularCalib)
        return false;
    // The address is that of the by-value parameter, so nothing done through it reaches the
    // caller's half.
    phi = angularCalib->getPhiNonAxisCompensated(row, column, true, &half);
    return true;
}

uint32_t ScanDataCalibration::getScanLineIndexFromVEncoder(uint32_t encoderIndex) const
{
    // The 0 given without a converter is also an ordinary index, so a caller cannot tell the two
    // apart.
    return rowToTheta ? rowToTheta->scanLineIndexFromEncoderIndex(encoderIndex) : 0;
}

double ScanDataCalibration::getEncoderAngleAlphaFromHEncoder(uint32_t encoderIndex) const
{
    // init accepts a null horizontal converter, so this fallback can apply after init as well.
    return horAngleConverter ? horAngleConverter->angleFromEncoderIndex(encoderIndex) : 0.0;
}

} // namespace Tz
