#pragma once
// The calibration bundle of one raw data load, shared by every scan line section: the scan's
// distance calibration, its angular calibration (versions 5 and above) or, for older versions,
// an axis misalignment compensation tabulated over the mirror revolution in half-pulse steps,
// the horizontal angle and row-to-theta converters, and the limits that make a point invalid.
//
// Filled once by init, then only read, by several line workers at once.
#include "bus/HorizontalAngleConverter.h"
#include "bus/ScanDataRowToThetaConverter.h"
#include "bus/ScanHalf.h"
#include "bus/ScanPolar3dXYZ.h"
#include "bus/ScanPtHw.h"
#include "calib/angles/Scan2DataCalib.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"

#include <cstdint>
#include <vector>

namespace Tz {

// Compensated angles per half-pulse of the mirror encoder.
class AngleCompensationCache : public Kr_1_1::BaseNode {
public:
    struct Entry {
        double theta[2] = {0.0, 0.0};    // by scan half
        double phiCorr[2] = {0.0, 0.0};  // by scan half
    };
    static constexpr double STEPS_PER_INDEX = 2.0;

    AngleCompensationCache() = default;

    // Grows the storage to n entries when it holds fewer (std::bad_alloc passes) and uses n.
    void resize(uint64_t n);
    uint64_t size() const noexcept { return size_; }
    uint64_t capacity() const noexcept { return entries_.size(); }
    Entry& entry(uint64_t i) { return entries_[i]; }
    const Entry& entry(uint64_t i) const { return entries_[i]; }

    // round(encV * stepsPerIndex), halves away from zero, limited to the entries.
    uint64_t indexOf(double encV) const noexcept;
    // Both outputs 0 without entries.
    void lookup(double encV, ScanHalf half, double& theta, double& phiCorr) const noexcept;

    double getStepsPerIndex() const noexcept { return stepsPerIndex_; }
    bool isValid() const noexcept { return valid_; }
    void setValid(bool valid) noexcept { valid_ = valid; }

private:
    std::vector<Entry> entries_;
    uint64_t size_ = 0;
    double stepsPerIndex_ = STEPS_PER_INDEX;
    bool valid_ = false;
};

class ScanDataCalibration : public Kr_1_1::BaseNode {
public:
    using ScanPoint = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

    // More mirror pulses than this are refused by init: the table would hold 2 x pulses entries.
    static constexpr uint32_t MAX_MIRROR_PULSES = 1u << 22;

    ScanDataCalibration();
    ScanDataCalibration(const ScanDataCalibration&);
    ScanDataCalibration& operator=(const ScanDataCalibration&);
    ~ScanDataCalibration() override;

    // Keeps the angular calibration when its version is above 4; otherwise builds the axis
    // compensation from it and the table. Throws InternalErrorException without a row-to-theta
    // converter or for more than MAX_MIRROR_PULSES mirror pulses; std::bad_alloc when the table
    // cannot be allocated.
    void init(Kr_1_1::SmartPtr<const Scan2DataCalib> calib, Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib,
              Kr_1_1::SmartPtr<const HorizontalAngleConverter> horConverter,
              Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta, double maxDistance, int maxReflectance,
              double calibrationParameter);

    // Real distance and reflectance of a raw point: distance 0 and the raw reflectance for a
    // reflectance above maxReflectance or a real distance at or beyond maxDistance.
    void calibDistance(const ScanPtHwBasic& point, int column, double& distance, int& reflectance,
                       double theta) const;
    void inverseCalibDistanceAndRefl(double& distance, int& reflectance, int column) const;
    // With the angular calibration theta is its approximate local theta while the distance
    // calibration's data-changed flag is set, else 0, and phiCorr is not written; otherwise both
    // come from the table. Always true.
    bool getThetaAndPhiCorrFromVertEnc(double encV, ScanHalf half, double& theta, double& phiCorr) const;
    void evaluateCartesian(const double& distance, int reflectance, const double& hAngle, const double& encV,
                           ScanHalf half, ScanPoint& point) const;
    // With the angular calibration: the beam row of encoder value encV, for the evaluateCartesian
    // below; false (row untouched) without one.
    bool getBeamRow(double encV, Scan2DataAnglesTrafo::BeamRow& row) const;
    // evaluateCartesian of encV with row = getBeamRow(encV), bit for bit (angular calibration
    // only).
    void evaluateCartesian(const double& distance, int reflectance, const double& hAngle,
                           const Scan2DataAnglesTrafo::BeamRow& row, ScanPoint& point) const;
    void evaluateCartesianFromPolar(const double& distance, int reflectance, double phi, double theta, ScanHalf half,
                                    ScanPoint& point) const;
    bool getPhiFromRowCol(int row, int column, ScanHalf half, double& phi) const;
    uint32_t getScanLineIndexFromVEncoder(uint32_t encoderIndex) const;
    double getEncoderAngleAlphaFromHEncoder(uint32_t encoderIndex) const;

    // Theta of the mirror at a fractional encoder position of a half, interpolated on the
    // circle between the two neighbouring encoder indices.
    double thetaAtEncoderPosition(double x, ScanHalf half) const;

    const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& getDistCalib() const noexcept { return distCalib; }
    const Kr_1_1::SmartPtr<const Scan2DataCalib>& getAngularCalib() const noexcept { return angularCalib; }
    const Kr_1_1::SmartPtr<TzAxisMisalignmentCompensation>& getAxisCompensation() const noexcept
    {
        return axisCompensation;
    }
    const Kr_1_1::SmartPtr<AngleCompensationCache>& getAngleCompensationCache() const noexcept
    {
        return angleCompensationCache;
    }
    const Kr_1_1::SmartPtr<const HorizontalAngleConverter>& getHorAngleConverter() const noexcept
    {
        return horAngleConverter;
    }
    const Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter>& getRowToTheta() const noexcept { return rowToTheta; }
    const ScanDataXYZ::ScanPolar3d<double>& getCompensationPolar() const noexcept { return compensationPolar; }
    double getMaxDistance() const noexcept { return maxDistance; }
    int32_t getMaxReflectance() const noexcept { return maxReflectance; }
    double getCalibrationParameter() const noexcept { return calibrationParameter; }
    // The mirror's encoder pulses per revolution (0 before init).
    uint32_t getMirrorPulses() const noexcept { return mirrorPulses; }

private:
    void buildCompensationTable(const Scan2DataCalib* calib);
    // encV / P x 2 pi - pi / 2.
    double mirrorTheta(double encV) const noexcept { return encV * mirrorAngleStep - HALF_PI; }

    static constexpr double HALF_PI = 1.5707963267948966;

    Kr_1_1::SmartPtr<TzAxisMisalignmentCompensation> axisCompensation;
    Kr_1_1::SmartPtr<const Scan2DataCalib> angularCalib;
    Kr_1_1::SmartPtr<const Scan2DataDistCalib> distCalib;
    Kr_1_1::SmartPtr<const HorizontalAngleConverter> horAngleConverter;
    Kr_1_1::SmartPtr<const ScanDataRowToThetaConverter> rowToTheta;
    ScanDataXYZ::ScanPolar3d<double> compensationPolar;
    Kr_1_1::SmartPtr<AngleCompensationCache> angleCompensationCache;
    double maxDistance = 0.0;
    int32_t maxReflectance = 0;
    double calibrationParameter = 0.0;
    uint32_t mirrorPulses = 0;
    double mirrorAngleStep = 0.0;  // 2 pi / P
};

} // namespace Tz
