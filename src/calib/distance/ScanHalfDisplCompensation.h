#pragma once
// Kind 64: the systematic difference between the two scan halves.
//
// Every direction is measured once in each half. For each half a part corrects the distance
// over (vertical angle, distance), and optionally a pair of parts scales the detector signal
// of the brighter half down to the other; each part interpolates linearly inside the
// triangles of a mesh over its grid. One byte per column says whether the column belongs to
// the first half; it selects the part. In the differential mode only one half is corrected,
// by the difference of the two halves' corrections. No block in the compensation data file.
#include "bus/ScanHalf.h"
#include "calib/distance/CompensationBase.h"
#include "calib/distance/DistBasedDistCompensation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tz {

class Scan2DataCalib;

// A mesh triangle in the plane (vertical angle, distance) with a value at each corner;
// points are (angle, distance, value).
class CompTriangle : public Kr_1_1::BaseNode {
public:
    using Point = std::array<double, 3>;
    // Throws InternalErrorException "Bad triangle points." when the corners are (nearly)
    // collinear.
    CompTriangle(const Point& a, const Point& b, const Point& c);

    // Sets p's value when (p[0], p[1]) lies inside or on the edges A-B and A-C; false on the
    // edge B-C and outside.
    bool interpolate(Point& p) const
    {
        const double w0 = p[0] - a_[0], w1 = p[1] - a_[1];
        const double f = u_[0] * w0 + u_[1] * w1;
        const double g = v_[0] * w0 + v_[1] * w1;
        const double bu = (vv_ * f - g * uv_) * inverseDet_;
        if (!(bu >= 0.0))
            return false;
        const double bv = (uu_ * g - f * uv_) * inverseDet_;
        if (!(bv >= 0.0) || bu + bv >= 1.0)
            return false;
        p[2] = a_[2] + bu * u_[2] + bv * v_[2];
        return true;
    }

    const Point& cornerA() const noexcept { return a_; }
    const Point& cornerB() const noexcept { return b_; }
    const Point& cornerC() const noexcept { return c_; }

private:
    Point a_, c_, b_;
    Point u_, v_;  // B - A, C - A
    double det_;
    // Taken once: the dot products and 1 / det.
    double uu_, vv_, uv_, inverseDet_;
};

// A grid node with the triangles that reach to the next larger (above) and smaller (below)
// grid angle.
class MeshPoint : public Kr_1_1::BaseNode {
public:
    MeshPoint(double verticalAngle, double distanceKey) : verticalAngle_(verticalAngle), distanceKey_(distanceKey) {}

    std::vector<Kr_1_1::SmartPtr<CompTriangle>> trianglesAbove;
    std::vector<Kr_1_1::SmartPtr<CompTriangle>> trianglesBelow;
    double getVerticalAngle() const noexcept { return verticalAngle_; }
    double getDistanceKey() const noexcept { return distanceKey_; }

private:
    double verticalAngle_;
    double distanceKey_;
};

using Mesh = std::vector<std::vector<Kr_1_1::SmartPtr<MeshPoint>>>;

// The common base of the parts: a grid of T vertical angles by D distances with T x D values
// (row-major by angle) and the ranges the corrections accept.
class ScanHalfDisplCompensationChild : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ScanHalfDisplCompensationChild);

    ScanHalfDisplCompensationChild(const std::vector<double>& distances, const std::vector<double>& verticalAngles,
                                   const std::vector<double>& values);
    ScanHalfDisplCompensationChild(const ScanHalfDisplCompensationChild& other);

    void apply(double& distance, double& signal, int row, int column, const double& verticalAngle) const override;
    void revert(double& distance, double& signal, int row, int column, const double& verticalAngle) const override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    bool testData() const override;

    // Builds the mesh(es); false when they cannot be built.
    virtual bool compensationsToTriangles() { return false; }
    virtual void applyCorrection(double&, double&, double) const {}
    virtual void revertCorrection(double&, double&, double) const {}
    // The entries of row angleIndex's table around distance.
    virtual bool distToIndex(bool, size_t, double, size_t&, size_t&) const { return false; }
    virtual const MeshPoint* getMeshPoint(bool, size_t, size_t) const { return nullptr; }

    // Equal at five decimals.
    static bool compareDouble(const double& a, const double& b) { return equalAtFiveDecimals(a, b); }

    const std::vector<double>& getDistances() const noexcept { return distances_; }
    const std::vector<double>& getVerticalAngles() const noexcept { return angles_; }
    const std::vector<double>& getValues() const noexcept { return values_; }

protected:
    // The nearer grid row and the other one around angle.
    bool thetaToComp(double angle, size_t& nearest, size_t& other) const;
    // Nodes and triangles of one mesh from its rows of (key, value) tables; throws
    // InternalErrorException.
    void buildMesh(Mesh& mesh, const std::vector<const Table*>& rows) const;
    // buildMesh for each (mesh, rows) pair, its internal errors logged; false on one.
    bool buildMeshes(const std::vector<std::pair<Mesh*, std::vector<const Table*>>>& meshes) const;

    struct Range {
        double min = 0.0, max = 0.0;
        bool inside(double v) const noexcept { return min < v && v < max; }
    };

    std::vector<double> angles_;
    std::vector<double> distances_;
    std::vector<double> values_;
    Range revertRange_;
    Range applyRange_;
    Range angleRange_;

private:
    template <bool Forwards>
    void correct(double& distance, double& signal, double angle) const;
};

class ScanHalfDisplCompensationDistance : public ScanHalfDisplCompensationChild {
public:
    KELVO_COMPENSATION_CLASS(ScanHalfDisplCompensationDistance);

    ScanHalfDisplCompensationDistance(const std::vector<double>& distances, const std::vector<double>& verticalAngles,
                                      const std::vector<double>& values);
    ScanHalfDisplCompensationDistance(const ScanHalfDisplCompensationDistance& other);

    void initData(bool& changed) override;
    bool compensationsToTriangles() override;
    // distance += value (the forward tables hold -delta, the stored ones +delta).
    void applyCorrection(double& distance, double& signal, double value) const override;
    void revertCorrection(double& distance, double& signal, double value) const override;
    bool distToIndex(bool forwards, size_t angleIndex, double distance, size_t& lower,
                     size_t& upper) const override;
    const MeshPoint* getMeshPoint(bool forwards, size_t angleIndex, size_t index) const override;

private:
    std::vector<Kr_1_1::SmartPtr<DistBasedDistCompensation>> perAngle_;
    Mesh forwardMesh_;
    Mesh backwardMesh_;
};

class ScanHalfDisplCompensationIntensity : public ScanHalfDisplCompensationChild {
public:
    KELVO_COMPENSATION_CLASS(ScanHalfDisplCompensationIntensity);

    ScanHalfDisplCompensationIntensity(const std::vector<double>& distances,
                                       const std::vector<double>& verticalAngles, const std::vector<double>& factors,
                                       bool firstHalf);
    ScanHalfDisplCompensationIntensity(const ScanHalfDisplCompensationIntensity& other);

    void initData(bool& changed) override;
    bool testData() const override;
    bool compensationsToTriangles() override;
    // A factor above 1 divides a first-half signal, one below 1 multiplies a second-half
    // signal; revert the opposite.
    void applyCorrection(double& distance, double& signal, double factor) const override;
    void revertCorrection(double& distance, double& signal, double factor) const override;
    bool distToIndex(bool forwards, size_t angleIndex, double distance, size_t& lower,
                     size_t& upper) const override;
    const MeshPoint* getMeshPoint(bool forwards, size_t angleIndex, size_t index) const override;

    bool isFirstHalf() const noexcept { return firstHalf_; }

    static bool compareDistToTableEntry(const Kr_1_1::SVec2d<double>& entry, const double& distance)
    {
        return entry.x <= distance;
    }

private:
    static bool getLowerAndUpperCorrectionIndex(const Table& table, const double& distance, size_t& lower,
                                                size_t& upper);

    std::vector<Table> tables_;
    Mesh mesh_;
    bool firstHalf_;
};

class ScanHalfDisplCompensation : public CompensationBase {
public:
    KELVO_COMPENSATION_CLASS(ScanHalfDisplCompensation);

    // Attributes 279-285 (lists) and 276-278 (enabled, differential, correct second half) of
    // the field; absent ones empty or false.
    ScanHalfDisplCompensation(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                              const Scan2DataDistCalib* calib);
    ScanHalfDisplCompensation(const std::vector<double>& distances1, const std::vector<double>& distances2,
                              const std::vector<double>& verticalAngles1, const std::vector<double>& verticalAngles2,
                              const std::vector<double>& distanceCorrections1,
                              const std::vector<double>& distanceCorrections2,
                              const std::vector<double>& intensityFactors, bool enabled, bool differentialMode,
                              bool correctSecondHalf, const Scan2DataDistCalib* calib, int sensorType);
    ScanHalfDisplCompensation();
    // Shares the parts with other.
    ScanHalfDisplCompensation(const ScanHalfDisplCompensation& other);

    void apply(double& distance, double& signal, int row, int column, const double& verticalAngle) const override;
    void revert(double& distance, double& signal, int row, int column, const double& verticalAngle) const override;
    void initData(bool& changed) override;
    bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const override;
    void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const override;
    using CompensationBase::createDuplicate;
    Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field,
                                                       const Scan2DataDistCalib* calib) const override;
    void updateCachedValues(const Scan2DataDistCalib* calib) override;
    bool testData() const override;

    // Half 0 marks the column as first half, any other as second; columns at or beyond the
    // count are ignored. Calls for different columns may run at the same time.
    void setScanHalfInfo(size_t column, ScanHalf half)
    {
        if (column < firstHalf_.size())
            firstHalf_[column] = half == 0 ? 1 : 0;
    }

    size_t getNumColumnBits() const noexcept { return firstHalf_.size(); }
    bool isFirstHalfColumn(size_t column) const noexcept { return column < firstHalf_.size() && firstHalf_[column]; }
    bool isEnabled() const noexcept { return enabled_; }
    bool isDifferential() const noexcept { return differential_; }
    bool isCorrectSecondHalf() const noexcept { return correctSecondHalf_; }
    bool hasIntensityParts() const noexcept { return intensityParts_; }
    const Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance>& getDistancePart(bool firstHalf) const noexcept
    {
        return firstHalf ? firstDistance_ : secondDistance_;
    }
    const Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity>& getIntensityPart(bool firstHalf) const noexcept
    {
        return firstHalf ? firstIntensity_ : secondIntensity_;
    }

private:
    // Steps after the lists and flags are filled: the column bits, the parts, the setting.
    void construct(const Scan2DataDistCalib* calib);
    void getScanHalfsFromCalib(const Scan2DataCalib* angular);
    bool acts(int column) const noexcept
    {
        return enabled_ && prepared_ && column >= 0 && static_cast<size_t>(column) < firstHalf_.size();
    }
    void applyDistances(double& distance, double& signal, int row, int column, const double& angle) const;
    void applyIntensities(double& distance, double& signal, int row, int column, const double& angle) const;
    void revertDistances(double& distance, double& signal, int row, int column, const double& angle) const;
    void revertIntensities(double& distance, double& signal, int row, int column, const double& angle) const;

    // One byte per column (not packed bits): the line workers set different columns at once.
    std::vector<uint8_t> firstHalf_;
    Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance> firstDistance_;
    Kr_1_1::SmartPtr<ScanHalfDisplCompensationDistance> secondDistance_;
    Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity> firstIntensity_;
    Kr_1_1::SmartPtr<ScanHalfDisplCompensationIntensity> secondIntensity_;
    std::vector<double> angles1_, distances1_, corrections1_;
    std::vector<double> angles2_, distances2_, corrections2_;
    std::vector<double> intensityFactors_;
    bool enabled_ = false;
    bool differential_ = false;
    bool correctSecondHalf_ = true;
    bool intensityParts_ = false;
};

} // namespace Tz
