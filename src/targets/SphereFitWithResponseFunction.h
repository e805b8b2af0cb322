#pragma once
// The beam profile correction of sphere targets. The scanner measures the distance of the
// response-weighted centroid of its spot, which on a sphere lies off the ray's own hit; the
// visitor models the spot (a Gaussian beam smeared along the scan's rows), finds that centroid
// for each visited point and moves the point along its ray by |H - O| / |C - O|. Points whose
// ray misses the sphere or whose spot is not at least 99 % on it are deleted.
#include "host/base/Vec.h"
#include "host/model/ScanPtVisitor.h"

#include <array>
#include <vector>

namespace Tz {

class PointSet;
class Scan2DataCalib;

// The response of the smeared spot at offset a along the smear and b across it, for beam
// radius w, smear angle f and distance g.
double sphereResponse(double a, double b, double w, double f, double g);
// The first hit with t >= 0 of origin + t direction (unit) with the sphere.
bool intersectRaySphere(const Kr_1_1::Vec3d<double>& centre, double radiusSquared, const Kr_1_1::Vec3d<double>& origin,
                        const Kr_1_1::Vec3d<double>& direction, Kr_1_1::Vec3d<double>& hit);

class SphereFitErrorWithResponseFunction : public ScanPtVisitor {
public:
    // centre in the scan's own frame; scan a library scan. Throws InternalErrorException
    // "No scan provided.", "No calib available." or "Invalid params in scan" (w0, lambda from
    // the sensor field's attributes 163, 164 and the smear k from 165 must give positive values).
    SphereFitErrorWithResponseFunction(const Kr_1_1::Vec3d<double>& centre, double radius,
                                       const Kr_1_1::SmartPtr<PointSet>& scan, int samplesPerSide,
                                       double cutOffFraction);
    ~SphereFitErrorWithResponseFunction() override;

    using ScanPtVisitor::visit;
    int visit(const FloatPoint& p) override;
    bool hasEnoughPoints() const noexcept { return correctedCount > 2; }
    int getCorrectedCount() const noexcept { return correctedCount; }
    const std::vector<std::array<double, 4>>& getRaySamples() const noexcept { return raySamples; }
    // The response-weighted centroid of the spot of the ray from origin through hit; false
    // when less than 99 % of the response lies on the sphere.
    bool spotCentroid(const Kr_1_1::Vec3d<double>& origin, const Kr_1_1::Vec3d<double>& hit,
                      Kr_1_1::Vec3d<double>& centroid) const;
    // The spot model's beam radius (m) and sample step (m) at the sphere.
    double beamRadius() const noexcept { return beamRadius_; }
    double sampleStep() const noexcept { return sampleStep_; }

private:
    std::vector<std::array<double, 4>> raySamples;  // weight, direction x, y, z
    Kr_1_1::Vec3d<double> center;
    double radius;
    double radiusSquared;
    int correctedCount = 0;
    Kr_1_1::SmartPtr<Scan2DataCalib> calib;
    double beamRadius_ = 0.0, sampleStep_ = 0.0;
};

} // namespace Tz
