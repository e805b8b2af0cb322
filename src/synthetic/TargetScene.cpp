/*
 * Builds scan scenes from exactly known shapes, so that crossings and sphere distances measured in
 * a scan have a truth to be compared with. Each scene constructor places its shapes around the
 * origin, fills the options through sectorScan, adds a makeScene callback for the shapes and a
 * beamModel callback for the laser spot, and builds the SyntheticScan last. The callbacks capture
 * their data by value, so they do not depend on the constructor's locals. TargetScene's beam model
 * changes a cell's reflectance, while SphereScene's changes its distance.
 */
#include "synthetic/TargetScene.h"

#include "targets/SphereFitWithResponseFunction.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace kelvo::test {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180.0;
constexpr double DARK = 300.0, BRIGHT = 1500.0;
constexpr double WAIST = 0.0015, WAVELENGTH = 1.55e-6;

// The scan's view direction at azimuth a and elevation e (azimuth grows towards -y).
SceneVec direction(double a, double e) { return SceneVec(std::cos(e) * std::cos(a), -std::cos(e) * std::sin(a), std::sin(e)); }
// The horizontal direction of growing azimuth.
SceneVec across(double a) { return SceneVec(-std::sin(a), -std::cos(a), 0.0); }
const SceneVec UP(0.0, 0.0, 1.0);

// Turns counterclockwise seen from above. Applied to across(a), +90 degrees gives direction(a, 0),
// so a positive tilt swings a panel's +u end away from the scanner.
SceneVec rotateAboutUp(const SceneVec& v, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return SceneVec(c * v.x - s * v.y, s * v.x + c * v.y, v.z);
}

// Two unit vectors across a direction: horizontal, then the one in the vertical plane.
void beamFrame(const SceneVec& d, SceneVec& e1, SceneVec& e2)
{
    e1 = d.cross(UP);
    // A vertical direction has no cross product with UP, so a fixed horizontal axis stands in.
    if (!e1.normalize())
        e1 = SceneVec(0.0, 1.0, 0.0);
    e2 = e1.cross(d);
    e2.normalize();
}

// Bright where both rotated coordinates have the same sign, zero counting as positive. At angle 0,
// (0.05, 0.05) gives 1500 and (0.05, -0.05) gives 300. blurredChecker2x2 relies on the same sign
// rule.
SceneRect::Texture checker2x2(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return [c, s](double u, double v) {
        const double a = c * u + s * v, b = -s * u + c * v;
        return (a >= 0.0) == (b >= 0.0) ? BRIGHT : DARK;
    };
}

SceneRect::Texture board(double side)
{
    return [side](double u, double v) {
        // floor keeps all squares equally wide across zero: with side 0.04, u = -0.01 falls in
        // square -1, where a plain cast would give 0 and double the middle square. The parity test
        // below also holds for negative sums, as -1 & 1 is 1.
        const long i = static_cast<long>(std::floor(u / side)), j = static_cast<long>(std::floor(v / side));
        return ((i + j) & 1) == 0 ? BRIGHT : DARK;
    };
}

// 900 and 600, so that MID + HALF * sign is bright for +1 and dark for -1.
constexpr double MID = 0.5 * (DARK + BRIGHT), HALF = 0.5 * (BRIGHT - DARK);

// The mean of the sign of x under a Gaussian of deviation sigma: 0 on an edge, close to +-1 a few
// sigma away. sigma must be positive, because 0 / 0 on an edge would give NaN.
double erfOver(double x, double sigma) { return std::erf(x / (sigma * std::sqrt(2.0))); }

// A round Gaussian separates along any two perpendicular axes, so the blurred product of two signs
// is the product of two erfs, whatever the angle. On one edge and far from the other the result is
// 900.
SceneRect::Blurred blurredChecker2x2(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return [c, s](double u, double v, double sigma) {
        return MID + HALF * erfOver(c * u + s * v, sigma) * erfOver(-s * u + c * v, sigma);
    };
}

// The four squares around the nearest crossing (the next crossing is far beyond the blur).
SceneRect::Blurred blurredBoard(double side)
{
    return [side](double u, double v, double sigma) {
        // The square on the positive side of crossing (i, j) has the same indices, which ties the
        // parity to board(). With side 0.04, (0.05, 0.01) is nearest to crossing (1, 0): parity is
        // -1, both erfs are positive, and for a small sigma the value tends to 300, as in board().
        const double i = std::round(u / side), j = std::round(v / side);
        const double parity = ((static_cast<long>(i) + static_cast<long>(j)) & 1) == 0 ? 1.0 : -1.0;
        return MID + HALF * parity * erfOver(u - i * side, sigma) * erfOver(v - j * side, sigma);
    };
}

SceneRect::Texture uniform(double value)
{
    return [value](double, double) { return value; };
}

SceneRect::Texture blobs(uint64_t seed, double half)
{
    // The centres are drawn once, here, and copied into the texture, so repeated lookups agree.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> at(-half, half);
    std::vector<std::pair<double, double>> centres;
    for (int i = 0; i < 25; ++i)
        centres.emplace_back(at(rng), at(rng));
    return [centres](double u, double v) {
        double nearest = 1e300;
        for (const auto& [x, y] : centres)
            nearest = std::min(nearest, (u - x) * (u - x) + (v - y) * (v - y));
        // 1500 at a centre, about 741 at 2 cm from the nearest one and 300 far from them all.
        return 300.0 + 1200.0 * std::exp(-nearest / 0.0004);
    };
}


// A sector of 2 half columns by rows cells at step rad, seen with a true (zero) angular
// calibration, a distance calibration and the spot model's beam.
SyntheticScanOptions sectorScan(int half, int rows, double turn, double step, double top, uint64_t seed,
                                double smear)
{
    SyntheticScanOptions s;
    s.columns = 2 * half;
    s.rows = rows;
    s.turn = turn;
    s.rowStep = step;
    s.rowTop = top;
    s.seed = seed;
    for (double& p : s.parameters)
        p = 0.0;
    s.maxRange = 20.0;
    s.distanceCalibration = true;
    s.beamWaist = WAIST;
    s.wavelength = WAVELENGTH;
    s.smearFactor = smear;
    return s;
}

} // namespace

// With a 1.5 mm waist and 1.55 um, zR is about 4.56 m, and the radius grows to about 2.23 mm at 5
// m and 3.03 mm at 8 m.
double beamRadius(double waist, double wavelength, double distance)
{
    const double zR = PI * waist * waist / wavelength;
    return waist * std::sqrt(1.0 + (distance / zR) * (distance / zR));
}

// u and v must be perpendicular and not zero, because positions are read as dot products with
// each. Their lengths do not matter, as both are normalized here.
SceneRect::SceneRect(const SceneVec& centre, const SceneVec& u, const SceneVec& v, double halfU, double halfV,
                     Texture texture, Blurred blurred)
    : centre_(centre), u_(u.normalized()), v_(v.normalized()), n_(u.cross(v).normalized()), halfU_(halfU),
      halfV_(halfV), texture_(std::move(texture)), blurred_(std::move(blurred))
{
}

std::optional<double> SceneRect::blurredAt(const SceneVec& p, double sigma) const
{
    if (!blurred_)
        return std::nullopt;
    // The part of r along the normal drops out and the extents are not checked, so p should be a
    // point that intersect() found.
    const SceneVec r = p - centre_;
    return blurred_(r.dot(u_), r.dot(v_), sigma);
}

std::optional<SceneHit> SceneRect::intersect(const SceneVec& origin, const SceneVec& d) const
{
    const double den = d.dot(n_);
    // A ray almost parallel to the plane would divide by nearly zero.
    if (std::fabs(den) < 1e-12)
        return std::nullopt;
    const double t = (centre_ - origin).dot(n_) / den;
    // Negated so that a NaN is turned away too, along with planes at or behind the origin.
    if (!(t > 1e-9))
        return std::nullopt;
    const SceneVec p = origin + d * t - centre_;
    const double s = p.dot(u_), q = p.dot(v_);
    if (std::fabs(s) > halfU_ || std::fabs(q) > halfV_)
        return std::nullopt;
    // den < 0 means the ray runs against n_. Otherwise the normal is flipped, so it faces the
    // ray's origin from either side.
    return SceneHit{t, den < 0.0 ? n_ : -n_, texture_(s, q)};
}

double SceneRect::distance(const SceneVec& p) const
{
    const SceneVec r = p - centre_;
    // Clamping gives the closest point of the rectangle. With halfU_ = 0.1, a point in the plane
    // at s = 0.15, q = 0 is 0.05 m away.
    const double s = std::clamp(r.dot(u_), -halfU_, halfU_), q = std::clamp(r.dot(v_), -halfV_, halfV_);
    return (r - u_ * s - v_ * q).length();
}

SceneSphere::SceneSphere(const SceneVec& centre, double radius, double reflectance)
    : centre_(centre), radius_(radius), reflectance_(reflectance)
{
}

std::optional<SceneHit> SceneSphere::intersect(const SceneVec& origin, const SceneVec& d) const
{
    const SceneVec oc = centre_ - origin;
    // d must have unit length: tc is then the distance along the ray to its point nearest the
    // centre, and q the squared gap there.
    const double tc = d.dot(oc);
    const double q = oc.squaredLength() - tc * tc;
    if (q > radius_ * radius_)
        return std::nullopt;
    const double h = std::sqrt(radius_ * radius_ - q);
    // Takes the near crossing, or the far one when the origin is inside the sphere. If both lie
    // behind, tc + h is negative and the next test rejects it.
    const double t = tc - h >= 0.0 ? tc - h : tc + h;
    if (!(t > 0.0))
        return std::nullopt;
    const SceneVec p = origin + d * t;
    return SceneHit{t, (p - centre_) / radius_, reflectance_};
}

double SceneSphere::distance(const SceneVec& p) const { return std::fabs((p - centre_).length() - radius_); }

TargetScene::TargetScene(const TargetSceneOptions& o) : options(o)
{
    // The defaults give 2327 steps of azimuth and 1164 rows.
    const int half = std::max(4, static_cast<int>(std::lround(o.width / o.step)));
    const int rows = std::max(4, static_cast<int>(std::lround(o.height / o.step)));
    const double turn = half * o.step;
    // Panel azimuths are offsets from the sector's middle, about 10 degrees by default, so -7 to
    // +6 degrees stay inside the 20.
    const double a0 = 0.5 * turn;
    std::vector<std::shared_ptr<ScenePrimitive>> prims;
    // A panel facing the scanner at (azimuth, elevation, distance), turned by tilt about the
    // vertical.
    std::vector<std::shared_ptr<SceneRect>> rects;
    const auto panel = [&](double da, double e, double d, double tilt, double hu, double hv, SceneRect::Texture tex,
                           bool target, bool isBoard = false, double side = 0.0, SceneRect::Blurred blurred = {}) {
        const double a = a0 + da;
        const SceneVec centre = direction(a, e) * d;
        // The tilt is about the vertical, so u stays perpendicular to UP, as SceneRect needs.
        const SceneVec u = rotateAboutUp(across(a), tilt);
        rects.push_back(std::make_shared<SceneRect>(centre, u, UP, hu, hv, std::move(tex), std::move(blurred)));
        // Both lists share one object: the scan casts rays at prims, the beam model looks up blurs
        // in rects.
        prims.push_back(rects.back());
        // The scanner is at the origin, so a normal along centre points away from it and is
        // flipped.
        const SceneVec n = u.cross(UP).normalized() * (u.cross(UP).dot(centre) > 0.0 ? -1.0 : 1.0);
        if (target && !isBoard)
            crossings.push_back({centre, n, false});
        // The 7 x 5 inner corners: i - 4 runs from -3 to 3 and j - 3 from -2 to 2. With side 0.04
        // the first lies at (-0.12, -0.08), one square in from the rim at (-0.16, -0.12).
        if (isBoard)
            for (int i = 1; i < 8; ++i)
                for (int j = 1; j < 6; ++j)
                    crossings.push_back({centre + u * ((i - 4) * side) + UP * ((j - 3) * side), n, true});
    };
    // A pattern and its blurred twin must get the same angle or side, since the beam model puts
    // one in place of the other.
    panel(-7.0 * DEG, 0.5 * DEG, 3.0, 0.0, 0.1, 0.1, checker2x2(0.0), true, false, 0.0, blurredChecker2x2(0.0));
    panel(-3.0 * DEG, 1.0 * DEG, 5.0, 30.0 * DEG, 0.1, 0.1, checker2x2(15.0 * DEG), true, false, 0.0,
          blurredChecker2x2(15.0 * DEG));
    panel(0.5 * DEG, 1.5 * DEG, 8.0, 45.0 * DEG, 0.1, 0.1, checker2x2(-10.0 * DEG), true, false, 0.0,
          blurredChecker2x2(-10.0 * DEG));
    panel(5.5 * DEG, 0.5 * DEG, 4.0, 0.0, 0.16, 0.12, board(0.04), true, true, 0.04, blurredBoard(0.04));
    // Distractors below the targets.
    panel(
        -7.0 * DEG, -3.0 * DEG, 6.0, 0.0, 0.2, 0.15, [](double u, double) { return u >= 0.0 ? BRIGHT : DARK; }, false,
        false, 0.0, [](double u, double, double sigma) { return MID + HALF * erfOver(u, sigma); });
    // This panel and the next pass no blurred twin, so blurredAt() returns nothing and their
    // reflectance stays as it is.
    panel(-2.5 * DEG, -3.0 * DEG, 6.0, 0.0, 0.2, 0.15, blobs(o.seed, 0.2), false);
    panel(1.5 * DEG, -3.0 * DEG, 6.0, 0.0, 0.2, 0.15, uniform(120.0), false);
    {
        // A checker pattern folded over a vertical 90 degree edge that points at the scanner.
        const double a = a0 + 6.0 * DEG, e = -3.0 * DEG, d = 5.0;
        const SceneVec edge = direction(a, e) * d;
        for (const double sign : {-1.0, 1.0}) {
            // The angle's sign turns u by +-45 degrees and the outer factor points it away from
            // the fold, so both wings recede from the scanner.
            const SceneVec u = rotateAboutUp(across(a), sign * 45.0 * DEG) * sign;
            // Half a wing's 0.2 m width out, which puts its inner rim on the fold.
            const SceneVec c = edge + u * 0.1;
            // Each wing is one colour above and the other below its middle: the only crossing
            // lies on the fold.
            prims.push_back(std::make_shared<SceneRect>(c, u, UP, 0.1, 0.1, [sign](double, double t) {
                return (sign > 0.0) == (t >= 0.0) ? BRIGHT : DARK;
            }));
        }
    }
    // The grey wall at 10 m behind everything.
    {
        // Half extents of 3 m and 2 m at 10 m cover about 16.7 and 11.3 degrees either side, more
        // than the default field's 10 and 5.
        const SceneVec centre = direction(a0, 0.0) * 10.0;
        prims.push_back(std::make_shared<SceneRect>(centre, across(a0), UP, 3.0, 2.0, uniform(800.0)));
    }

    SyntheticScanOptions s = sectorScan(half, rows, turn, o.step, 0.5 * o.height, o.seed, 1.0);
    s.rangeNoise = o.rangeNoise;
    // The callback must return primitives owned by unique_ptr, so each call wraps the shared ones
    // in forwarding objects. Its argument is ignored: every call gives the same scene.
    s.makeScene = [prims](uint64_t) {
        std::vector<std::unique_ptr<ScenePrimitive>> out;
        struct Shared : ScenePrimitive {
            std::shared_ptr<ScenePrimitive> p;
            std::optional<SceneHit> intersect(const SceneVec& o, const SceneVec& d) const override { return p->intersect(o, d); }
            double distance(const SceneVec& q) const override { return p->distance(q); }
        };
        for (const auto& p : prims) {
            auto w = std::make_unique<Shared>();
            w->p = p;
            out.push_back(std::move(w));
        }
        return out;
    };
    if (o.blur)
        s.beamModel = [rects](const SyntheticScan&, SyntheticScanCellTruth& t) {
            const SceneRect* nearest = nullptr;
            double best = 1e300;
            for (const auto& r : rects)
                if (const std::optional<SceneHit> h = r->intersect(t.origin, t.direction); h && h->t < best)
                    best = h->t, nearest = r.get();
            // The panel must be what the ray meets first; 1e-9 absorbs rounding. The folded
            // pattern is not in rects, so it stays sharp. Half the beam radius is passed because
            // exp(-2 r^2 / w^2) has deviation w / 2.
            if (nearest && best <= t.rawDistance + 1e-9)
                if (const std::optional<double> v =
                        nearest->blurredAt(t.point, 0.5 * beamRadius(WAIST, WAVELENGTH, t.rawDistance)))
                    t.reflectance = *v;
        };
    scan = std::make_unique<SyntheticScan>(s);
}

SphereScene::SphereScene(const SphereSceneOptions& o) : options(o), radius(o.radius)
{
    const int half = std::max(4, static_cast<int>(std::lround(2.0 * o.halfWidth / o.step)));
    const double turn = half * o.step;
    const double a0 = 0.5 * turn;
    centre = direction(a0, 0.0) * o.distance;
    const SceneVec wallCentre = direction(a0, 0.0) * 8.0;
    // Local copies for the lambdas, which then hold no pointer to this object.
    const SceneVec c = centre;
    const double r = o.radius;

    SyntheticScanOptions s = sectorScan(half, half, turn, o.step, o.halfWidth, o.seed, o.smear);
    s.makeScene = [c, r, wallCentre, a0](uint64_t) {
        std::vector<std::unique_ptr<ScenePrimitive>> out;
        out.push_back(std::make_unique<SceneSphere>(c, r, 1200.0));
        out.push_back(std::make_unique<SceneRect>(wallCentre, across(a0), UP, 2.0, 2.0, uniform(800.0)));
        return out;
    };
    const double smearAngle = o.smear * o.step;
    const int rays = std::max(1, o.raysPerCell);
    const uint64_t seed = o.seed;
    s.beamModel = [c, r, smearAngle, rays, seed](const SyntheticScan&, SyntheticScanCellTruth& t) {
        const SceneSphere sphere(c, r, 0.0);
        // A cell whose central ray misses keeps its distance, even if its spot touches the
        // sphere's rim.
        if (!sphere.intersect(t.origin, t.direction))
            return;
        // The spot in metres at the hit: a Gaussian of radius w (intensity exp(-2 r^2 / w^2))
        // smeared over +-F along the rows, cut where the response falls below a tenth of its
        // peak (the reach of the correction's spot model: 4 steps h across, i steps along).
        const double g = t.rawDistance;
        const double w = beamRadius(WAIST, WAVELENGTH, g), F = 0.5 * smearAngle * g;
        // The intensity falls to a tenth at about 1.07 w, and h is a quarter of that: about 0.60
        // mm at 5 m.
        const double h = std::sqrt(-0.5 * w * w * std::log(0.1)) / 4.0;
        const double peak = Tz::sphereResponse(0.0, 0.0, w, smearAngle, g);
        int reach = 0;
        // Counts the steps along the smear that stay above a tenth of the peak; the fixed bound
        // ends the search in any case.
        while (reach < 100000 && Tz::sphereResponse((reach + 1) * h, 0.0, w, smearAngle, g) > 0.1 * peak)
            ++reach;
        // The extra half step takes in the full width of the outermost step.
        const double acrossLimit = 4.5 * h, alongLimit = (reach + 0.5) * h;
        SceneVec e1, e2;
        beamFrame(t.direction, e1, e2);
        // Seeding from the cell's own angles makes its result independent of the order in which
        // cells are computed.
        std::mt19937_64 rng(seed * 1000003ull + static_cast<uint64_t>(std::llround(t.phiE * 1e6)) * 7919ull +
                            static_cast<uint64_t>(std::llround((t.alphaE + 10.0) * 1e6)));
        std::normal_distribution<double> gauss(0.0, 0.5 * w);
        std::uniform_real_distribution<double> smear(-F, F);
        SceneVec sum;
        int hits = 0;
        for (int i = 0; i < rays; ++i) {
            const double b = gauss(rng), a = gauss(rng) + smear(rng);
            if (std::fabs(b) > acrossLimit || std::fabs(a) > alongLimit) {
                // A draw outside the cut is repeated, so exactly rays samples are kept.
                --i;
                continue;
            }
            // Offsets in metres at range g become slopes when divided by g.
            const SceneVec d = (t.direction + e1 * (b / g) + e2 * (a / g)).normalized();
            // Rays past the rim are left out, which moves the centroid towards the part of the
            // spot on the sphere.
            if (const std::optional<SceneHit> h = sphere.intersect(t.origin, d)) {
                sum += t.origin + d * h->t;
                ++hits;
            }
        }
        // The distance to the mean hit point, not the mean of the distances. Without a hit the
        // cell keeps its value.
        if (hits > 0)
            t.rawDistance = (sum / static_cast<double>(hits) - t.origin).length();
    };
    scan = std::make_unique<SyntheticScan>(s);
    // The cells whose whole spot (1.5 w across, the smear and 1.5 w along) lies on the sphere.
    const SceneSphere sphere(c, r, 0.0);
    for (int row = 0; row < scan->rows(); ++row)
        for (int col = 0; col < scan->columns(); ++col) {
            const SyntheticScan::CellTruth t = scan->truth(row, col);
            const std::optional<SceneHit> h = t.hit ? sphere.intersect(t.origin, t.direction) : std::nullopt;
            if (!h)
                continue;
            const double w = beamRadius(WAIST, WAVELENGTH, h->t);
            // Angles this time: at 5 m with the default smear, about 0.67 mrad across and 3.67
            // mrad along.
            const double across = 1.5 * w / h->t, along = 0.5 * smearAngle + 1.5 * w / h->t;
            SceneVec e1, e2;
            beamFrame(t.direction, e1, e2);
            bool inside = true;
            // The sphere's outline is convex, so if the four corner rays hit, the whole rectangle
            // between them does.
            for (const double x : {-across, across})
                for (const double y : {-along, along})
                    inside = inside && sphere.intersect(t.origin, (t.direction + e1 * x + e2 * y).normalized());
            // Column first, although truth() takes the row first.
            if (inside)
                sphereCells.emplace_back(col, row);
        }
}

} // namespace kelvo::test
