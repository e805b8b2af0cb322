#pragma once
// Neighbourhoods: the local surface around one centre point of a scan. From the points along
// a few fixed grid directions a neighbourhood derives one 3-D direction per grid direction,
// from pairs of directions plane normals through the centre, and it answers whether another
// point lies close to one of those planes. The stray filter with directions asks it about
// the points that its distance bands leave undecided.
//
//   NeighbourBase                            scan, centre position and centre point
//   NeighbourDirections                      directions along the grid, reused between centres
//   NeighbourDirectionsWithDistThreshold     a distance threshold that follows the centre's range
//   NeighbourhoodWithNormals                 plane normals and the plane test
//   Neighbour2BiDirections, Neighbour4BiDirections, Neighbour4MonoDirections
//
// Grid positions and directions are (column, row). A null point has coordinates (0, 0, 0).
#include "filters/FilterBase.h"

#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"
#include "scan/Scan2DataBase.h"

#include <memory>
#include <utility>
#include <vector>

namespace Tz::Kelvo {

using Vec3f = Kr_1_1::Vec3d<float>;

// A vector whose squared length x 1e16 rounds to 0 becomes (1, 0, 0); any other is divided
// by its length.
Vec3f normaliseDirection(const Vec3f& v);

class NeighbourBase {
public:
    using ScanPt = Scan2DataBase::ScanPt;
    using SVec2i = Kr_1_1::SVec2d<int>;

    NeighbourBase(Kr_1_1::SmartPtr<const Scan2DataBase> scan, const SVec2i& centre);
    NeighbourBase(const NeighbourBase&) = default;
    NeighbourBase& operator=(const NeighbourBase&) = default;
    virtual ~NeighbourBase();

    // Moves to a centre: the centre point is the point there, or the null point.
    virtual void updateCenter(const SVec2i& centre);

    // With a scan, moves to the current centre again (so its point comes from that scan).
    void setScan(Kr_1_1::SmartPtr<const Scan2DataBase> scan);
    const Kr_1_1::SmartPtr<const Scan2DataBase>& getScan() const noexcept { return scan_; }
    const SVec2i& getCenter2D() const noexcept { return centre_; }
    const ScanPt& getCenterPt() const noexcept { return centrePt_; }

    // The point at a grid position; the null point without a scan or a point there (positions
    // outside the grid do not wrap).
    ScanPt getScanPt(const SVec2i& pos) const;
    // The point at the position when it is not null, else the first non-null point of its
    // 3 x 3 surroundings (column offsets -1, 0, 1 outside, row offsets inside), else null.
    ScanPt getNearPt(const SVec2i& pos) const;

protected:
    Kr_1_1::SmartPtr<const Scan2DataBase> scan_;
    ScanPt centrePt_;
    SVec2i centre_;

private:
    GridCells cells_;
};

class NeighbourDirections : public NeighbourBase {
public:
    static constexpr double maxToOldDist = 0.1;  // m

    NeighbourDirections(int minDirSize, int maxDirSize, Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    // Whether the stored directions cannot serve the current centre.
    virtual bool newDirCalcNeeded() const;
    // A direction for every grid direction, then amendDirections; false when that fails.
    virtual bool calcDirections();
    // Chords through the centre at the steps minDirSize .. maxDirSize - 1 along g.
    virtual void calcDirVector(Vec3f& out, const SVec2i& g);
    // The mean direction of a list of vectors (normalised in place), or (0, 0, 0).
    virtual void calcMainVector(Vec3f& out, std::vector<Vec3f>& vectors);
    // True only when no direction is missing ((0, 0, 0)).
    virtual bool amendDirections(std::vector<Vec3f>& directions);
    // Reuses the stored directions when they serve the centre, else computes them.
    virtual bool updateDirections();
    virtual bool updateDirections(const SVec2i& centre);
    virtual double calcDistFromNeighbourhood(const ScanPt& point) const = 0;

    const std::vector<Vec3f>& getDirections() const noexcept { return directions_; }
    const std::vector<SVec2i>& getDirections2D() const noexcept { return directions2D_; }
    const Vec3f& getDirection(int i) const { return directions_.at(static_cast<size_t>(i)); }
    const SVec2i& getDirection2D(int i) const { return directions2D_.at(static_cast<size_t>(i)); }
    int getNumberDirections() const noexcept { return static_cast<int>(directions_.size()); }
    int getNumberDirections2D() const noexcept { return static_cast<int>(directions2D_.size()); }
    void setDirections(const std::vector<Vec3f>& d) { directions_ = d; }
    // Also sizes the 3-D directions to match.
    void setDirections2D(const std::vector<SVec2i>& d);
    const ScanPt& getOldCenterPt() const noexcept { return oldCentrePt_; }
    bool getOldDirsValid() const noexcept { return oldDirsValid_; }
    void setOldDirsValid(bool valid) noexcept { oldDirsValid_ = valid; }
    void updateOldCenterPt() { oldCentrePt_ = centrePt_; }
    int getMinDirSize() const noexcept { return minDirSize_; }
    int getMaxDirSize() const noexcept { return maxDirSize_; }
    static double getMaxToOldDist() noexcept { return maxToOldDist; }

protected:
    // The distance between the old centre point and the centre point.
    double distanceToOldCentre() const;

    int minDirSize_;
    int maxDirSize_;
    std::vector<Vec3f> directions_;
    std::vector<SVec2i> directions2D_;
    ScanPt oldCentrePt_;
    bool oldDirsValid_ = false;
    // Scratch lists of calcDirVector and calcMainVector.
    std::vector<Vec3f> chords_;
    std::vector<double> projections_;
};

class NeighbourDirectionsWithDistThreshold : public NeighbourDirections {
public:
    NeighbourDirectionsWithDistThreshold(double distThresholdFactor, double minDistThreshold, int minDirSize,
                                         int maxDirSize, Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    virtual std::unique_ptr<NeighbourDirectionsWithDistThreshold> duplicate() const = 0;
    // The point's distance from the neighbourhood is below the threshold.
    virtual bool isPointInThreshold(const ScanPt& point) const;

    // Also the threshold: max(|centre| x factor, minimum).
    void updateCenter(const SVec2i& centre) override;
    // Recomputed when the centre moved by more than 4 x the threshold.
    bool newDirCalcNeeded() const override;

    double getDistThresholdFactor() const noexcept { return distThresholdFactor_; }
    double getMinDistThreshold() const noexcept { return minDistThreshold_; }
    double getCurDistThreshold() const noexcept { return curDistThreshold_; }
    // The threshold becomes |centre| x factor (the minimum applies again at the next centre).
    void setDistThresholdFactor(double factor);
    void updateCurDistThreshold();

protected:
    double distThresholdFactor_;
    double minDistThreshold_;
    double curDistThreshold_;
};

class NeighbourhoodWithNormals : public NeighbourDirectionsWithDistThreshold {
public:
    using Normal = std::pair<Vec3f, bool>;  // unit normal, valid
    static constexpr double minCosAngleCenterNormal = 0.02;

    NeighbourhoodWithNormals(double distThresholdFactor, double minDistThreshold, int minDirSize, int maxDirSize,
                             Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    // |(point - centre) . normal|.
    virtual double calcDistFromCenterPlane(const ScanPt& point, const Vec3f& normal) const;
    // normal i = normalise(d_i x d_(i+1)); a missing direction gives an invalid normal.
    virtual void calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& directions);

    // The directions, then the normals; true when at least one normal is valid.
    bool calcDirections() override;
    // The smallest distance from the plane of a valid normal; 0 without one.
    double calcDistFromNeighbourhood(const ScanPt& point) const override;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> duplicate() const override;
    // Some valid normal's plane is closer than the threshold; false without a valid normal.
    bool isPointInThreshold(const ScanPt& point) const override;

    const Normal& getNormal(int i) const { return normals_.at(static_cast<size_t>(i)); }
    const std::vector<Normal>& getNormals() const noexcept { return normals_; }
    int getNumberNormals() const noexcept { return static_cast<int>(normals_.size()); }
    // New entries are invalid.
    void setNumberNormals(int n);
    void setNormals(const std::vector<Normal>& normals) { normals_ = normals; }
    static double getMinCosAngleCenterNormal() noexcept { return minCosAngleCenterNormal; }

protected:
    // A normal is valid when its plane is not seen edge-on from the scanner; true when one is.
    bool testNormalsValidation();

    std::vector<Normal> normals_;
};

// Grid directions (0, 1), (1, 0): two chords through the centre, one normal.
class Neighbour2BiDirections : public NeighbourhoodWithNormals {
public:
    static constexpr int directionsSize = 2;
    static constexpr int normalsSize = 1;

    Neighbour2BiDirections();
    Neighbour2BiDirections(double distThresholdFactor, double minDistThreshold, int minDirSize, int maxDirSize,
                           Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    bool amendDirections(std::vector<Vec3f>& directions) override;
    void calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& directions) override;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> duplicate() const override;
};

// Grid directions (-1, 1), (0, 1), (1, 1), (1, 0): four chords through the centre, four normals.
class Neighbour4BiDirections : public NeighbourhoodWithNormals {
public:
    static constexpr int directionsSize = 4;
    static constexpr int normalsSize = 4;

    Neighbour4BiDirections();
    Neighbour4BiDirections(double distThresholdFactor, double minDistThreshold, int minDirSize, int maxDirSize,
                           Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    bool amendDirections(std::vector<Vec3f>& directions) override;
    void calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& directions) override;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> duplicate() const override;
};

// Grid directions (1, 0), (0, 1), (-1, 0), (0, -1): four rays from the centre, four normals.
class Neighbour4MonoDirections : public NeighbourhoodWithNormals {
public:
    static constexpr int directionsSize = 4;
    static constexpr int normalsSize = 4;

    Neighbour4MonoDirections();
    Neighbour4MonoDirections(double distThresholdFactor, double minDistThreshold, int minDirSize, int maxDirSize,
                             Kr_1_1::SmartPtr<const Scan2DataBase> scan);

    void calcDirVector(Vec3f& out, const SVec2i& g) override;
    bool amendDirections(std::vector<Vec3f>& directions) override;
    void calcNormals(std::vector<Normal>& normals, const std::vector<Vec3f>& directions) override;
    std::unique_ptr<NeighbourDirectionsWithDistThreshold> duplicate() const override;
};

} // namespace Tz::Kelvo
