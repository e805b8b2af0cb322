/*
 * Corrects scan points on a known sphere for the shift that a spot of finite size causes on a
 * curved surface. The constructor derives the spot size at the sphere from the scanner parameters
 * and stores a fixed bundle of weighted rays in a beam frame. For each visited point, visit()
 * rebuilds the beam from the calibration, intersects it with the sphere and has spotCentroid()
 * average the bundle's hits. The ratio of centroid to hit distance then rescales the point; points
 * without a usable ratio are deleted.
 */
#include "targets/SphereFitWithResponseFunction.h"

#include "calib/angles/Scan2DataCalib.h"
#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/PtDataScan.h"
#include "host/model/ScanDataInterf.h"
#include "scan/Scan2DataBase.h"

#include <algorithm>
#include <cmath>

namespace Tz {
namespace {

constexpr double PI = 3.141592653589793;
using V = Kr_1_1::Vec3d<double>;

[[noreturn]] void fail(const wchar_t* message)
{
    throw InternalErrorException(Kr_1_1::String(message),
                                 "Tz::SphereFitErrorWithResponseFunction::SphereFitErrorWithResponseFunction",
                                 "SphereFitWithResponseFunction", 0);
}

// Divides by the length; a vector of squared length below 0.001 that rounds to 0 at 1e16
// becomes (1, 0, 0).
template <class T>
Kr_1_1::Vec3d<T> normalised(Kr_1_1::Vec3d<T> v)
{
    const double sq = static_cast<double>(v.squaredLength());
    // The size test comes first because llround() needs a result that fits: a squared length of
    // 1000 times 1e16 would exceed a 64-bit integer.
    if (sq < 0.001 && std::llround(sq * 1e16) == 0)
        return Kr_1_1::Vec3d<T>(T(1), T(0), T(0));
    return v / static_cast<T>(std::sqrt(sq));
}

} // namespace

// Relative weight at offset a along the smear and b across it: a Gaussian of radius w in b, times
// that Gaussian integrated over a strip of half width F in a. At b = w the first factor is
// exp(-2), about 0.135. Constant factors are dropped, as callers use only ratios of weights.
double sphereResponse(double a, double b, double w, double f, double g)
{
    const double F = 0.5 * f * g;
    const double root2 = 1.4142135623730951;
    return std::exp(-2.0 * (b / w) * (b / w)) * (std::erf((F - a) * root2 / w) - std::erf((-F - a) * root2 / w));
}

// Needs a unit direction; q is the squared distance of the centre from the ray's line. With origin
// 0, direction x, centre (10, 0.06, 0) and radius 0.1, q = 0.0036, h = 0.08 and the hit lies at
// 9.92. An origin inside the sphere gives the far hit, and hit stays unchanged on false.
bool intersectRaySphere(const V& centre, double radiusSquared, const V& origin, const V& direction, V& hit)
{
    const V oc = centre - origin;
    const double tc = direction.dot(oc);
    const double q = oc.squaredLength() - tc * tc;
    if (q > radiusSquared)
        return false;
    const double h = std::sqrt(radiusSquared - q);
    const double nearT = tc - h, farT = tc + h;
    double t;
    if (nearT >= 0.0)
        t = nearT;
    else if (farT >= 0.0)
        t = farT;
    else
        return false;
    hit = origin + direction * t;
    return true;
}

SphereFitErrorWithResponseFunction::SphereFitErrorWithResponseFunction(const V& c, double r,
                                                                       const Kr_1_1::SmartPtr<PointSet>& scan,
                                                                       int samplesPerSide, double cutOffFraction)
    : ScanPtVisitor(0, 0xFFFFFFFFu), center(c), radius(r), radiusSquared(r * r)
{
    if (!scan)
        fail(L"No scan provided.");
    const auto* s = dynamic_cast<const Scan2DataBase*>(scan.get());
    double w0 = 0.0, lambda = 0.0, k = 0.0, range = 0.0;
    long rows = 0;
    {
        const AllocMain hold(true);
        if (s) {
            const Kr_1_1::SmartPtr<const ScannerParam> params = s->getScannerParam();
            const Observer* sensor = params ? fieldAt(params.get(), 2) : nullptr;
            w0 = attrDoubleValue(attrAt(sensor, 163));
            lambda = attrDoubleValue(attrAt(sensor, 164));
            k = attrDoubleValue(attrAt(sensor, 165));
            calib = s->getCalib();
            range = s->getThetaRange();
        }
        const Kr_1_1::SmartPtr<ScanDataInterf> data = scan->getScanDataInterf();
        rows = data ? data->sizeRows() : scan->sizeRows();
    }
    // Smear angle: the angle per row times k. Zero rows give 0, which the parameter check below
    // rejects; its negated comparisons reject NaN too.
    const double f = rows > 0 ? std::fabs(range / static_cast<double>(rows)) * k : 0.0;
    if (!calib)
        fail(L"No calib available.");
    if (!(lambda > 0.0 && w0 > 0.0 && f > 0.0))
        fail(L"Invalid params in scan");
    // One distance, half a radius in front of the centre, stands for the whole sphere. It is
    // measured from the coordinate origin, so the centre must be in the scanner's frame.
    const double g = c.length() - r / 2.0;
    // Gaussian beam widening, with 0.318... as 1 / pi. For w0 = 0.0015, lambda = 1.55e-6 and g =
    // 10, z is about 2.19 and w about 0.0036.
    const double z = g * lambda * 0.3183098861837907 / (w0 * w0);
    const double w2 = w0 * w0 * (1.0 + z * z);
    const double w = std::sqrt(w2);
    // Solves exp(-2 b^2 / w^2) = cutOffFraction for b and divides by the samples, so the outermost
    // l sits at the cut-off. This needs a fraction between 0 and 1 and a positive samplesPerSide.
    const double h = std::sqrt(-0.5 * w2 * std::log(cutOffFraction)) / samplesPerSide;
    beamRadius_ = w;
    sampleStep_ = h;
    const double peak = sphereResponse(0.0, 0.0, w, f, g);
    int reach = 0;
    // The smear of a real scan reaches a few dozen steps; the bound only stops a runaway.
    while (reach < 100000 && sphereResponse((reach + 1) * h, 0.0, w, f, g) > peak * cutOffFraction)
        ++reach;
    for (int j = -reach; j <= reach; ++j)
        for (int l = -samplesPerSide; l <= samplesPerSide; ++l) {
            const double a = j * h, b = l * h;
            const V d = normalised(V(g, b, a));
            raySamples.push_back({sphereResponse(a, b, w, f, g), d.x, d.y, d.z});
        }
}

SphereFitErrorWithResponseFunction::~SphereFitErrorWithResponseFunction() = default;

bool SphereFitErrorWithResponseFunction::spotCentroid(const V& origin, const V& hit, V& centroid) const
{
    const V D = hit - origin;
    const double L = D.length();
    double phi = 0.0, theta = 0.0;
    // A beam shorter than about 5e-6 keeps both angles at 0, which makes R the identity.
    if (std::llround(L * 100000.0) != 0) {
        const double s = D.z / L;
        theta = std::asin(std::clamp(s, -1.0, 1.0));
        // Near the poles cos(theta) approaches 0 and would spoil the divisions below, so phi is
        // fixed at 0.
        if (std::llround((1.0 - std::fabs(s)) * 1e9) == 0) {
            phi = 0.0;
            theta = D.z >= 0.0 ? PI / 2.0 : -PI / 2.0;
        } else {
            const double c = std::cos(theta);
            const double sinPhi = -D.y / (L * c), cosPhi = D.x / (L * c);
            // Inverts whichever of sine and cosine is smaller, since asin and acos lose precision
            // near 1; the sign of the other coordinate picks the quadrant. D = (0, 1, 0) gives
            // acos(0) = pi / 2, then 3 pi / 2 because y is positive.
            if (std::fabs(sinPhi) > std::fabs(cosPhi)) {
                phi = std::acos(std::clamp(cosPhi, -1.0, 1.0));
                if (D.y > 0.0)
                    phi = 2.0 * PI - phi;
            } else {
                phi = std::asin(std::clamp(sinPhi, -1.0, 1.0));
                if (D.x < 0.0)
                    phi = PI - phi;
                if (phi < 0.0)
                    phi += 2.0 * PI;
            }
        }
    }
    // R = Rz(-phi) Ry(-theta): the beam frame's x axis onto D / L, its z axis up.
    const double cp = std::cos(-phi), sp = std::sin(-phi), ct = std::cos(-theta), st = std::sin(-theta);
    // Ry(-theta) columns, then Rz(-phi) applied.
    const double R[3][3] = {{cp * ct, -sp, cp * st}, {sp * ct, cp, sp * st}, {-st, 0.0, ct}};
    const V rel = center - origin;
    // Multiplies by the transpose of R, its inverse, to bring the centre into the beam frame; the
    // stored rays then need no rotation per point.
    const V cBeam(R[0][0] * rel.x + R[1][0] * rel.y + R[2][0] * rel.z, R[0][1] * rel.x + R[1][1] * rel.y + R[2][1] * rel.z,
                  R[0][2] * rel.x + R[1][2] * rel.y + R[2][2] * rel.z);
    double total = 0.0, onSphere = 0.0;
    V sum;
    const V zero;
    for (const auto& sample : raySamples) {
        total += sample[0];
        const V u(sample[1], sample[2], sample[3]);
        V at;
        if (intersectRaySphere(cBeam, radiusSquared, zero, u, at)) {
            sum += at * sample[0];
            onSphere += sample[0];
        }
    }
    // Rays that miss count in total only, so a spot with over 1 % of its weight off the sphere is
    // refused. The second test guards the division.
    if (!(onSphere >= 0.99 * total) || !(onSphere > 0.0))
        return false;
    const V m = sum / onSphere;
    centroid = V(R[0][0] * m.x + R[0][1] * m.y + R[0][2] * m.z, R[1][0] * m.x + R[1][1] * m.y + R[1][2] * m.z,
                 R[2][0] * m.x + R[2][1] * m.y + R[2][2] * m.z) +
               origin;
    return true;
}

int SphereFitErrorWithResponseFunction::visit(const FloatPoint& p)
{
    const int col = getCurrentCol(), row = getCurrentRow();
    PointSet* target = getPointDataInterf();
    const Kr_1_1::SmartPtr<PtDataScan> data = target ? target->scan() : nullptr;
    Kr_1_1::Vec3d<float> p2, p10;
    calib->getCartPointFromRowColAndDistance(row, col, 2.0, p2);
    calib->getCartPointFromRowColAndDistance(row, col, 10.0, p10);
    const Kr_1_1::Vec3d<float> d = normalised(p10 - p2);
    // The ray need not pass through the coordinate origin, so distances are measured from its
    // point nearest to that origin.
    const Kr_1_1::Vec3d<float> of = p2 - d * d.dot(p2);
    const V O(of.x, of.y, of.z), dir(d.x, d.y, d.z);
    V H, C;
    if (intersectRaySphere(center, radiusSquared, O, dir, H) && spotCentroid(O, H, C)) {
        const double hit = (H - O).length(), centroid = (C - O).length();
        // A centroid or hit at the ray's origin gives no finite scale: the point goes.
        if (hit >= 1e-12 && centroid >= 1e-12) {
            ++correctedCount;
            // Dividing the offset from O by K moves a point at the centroid distance onto the
            // sphere: with hit 9.900 and centroid 9.905, a measured 9.905 becomes 9.900.
            const double K = centroid / hit;
            FloatPoint q = p;
            q.x = static_cast<float>(O.x + (p.x - O.x) / K);
            q.y = static_cast<float>(O.y + (p.y - O.y) / K);
            q.z = static_cast<float>(O.z + (p.z - O.z) / K);
            if (data)
                data->setScanPt(Kr_1_1::SVec2d<int>(col, row), q);
            return 0;
        }
    }
    // Reached when the ray misses, the spot spills over the rim or the scale is unusable.
    if (data)
        data->deleteScanPt(getSelectItem());
    return 0;
}

} // namespace Tz
