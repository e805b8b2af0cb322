/*
 * Turns the two encoder angles into the pose or ray of the laser or camera beam, and finds by
 * least squares the angles whose beam meets a given point. Everything that depends on the
 * parameters alone is folded into a cache by updateCaches; the transforms then add the sines and
 * cosines of phi and the mirror angle, and last a tilt looked up by phi. The matrix, the split ray
 * calculation and toBeamFrame each write out this chain, so a change to the geometry or to the
 * tilt threshold must be made in all of them. The inversion evaluates toBeamFrame inside a solver
 * that each thread keeps for itself.
 */
#include "calib/angles/Scan2DataAnglesTrafo.h"

#include "calib/angles/Rounding.h"

#include "host/base/CyclicValue.h"

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace Tz {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
constexpr double HALF_PI = 0.5 * std::numbers::pi;

using Rigid = Scan2DataAnglesTrafo::Rigid;

std::size_t checkedIndex(Scan2DataAnglesDataAccess::DegreesOfFreedom dof)
{
    // A negative value turns into a large unsigned one (-1 gives 4294967295), so the single
    // comparison below rejects both ends of the range.
    const auto i = static_cast<uint32_t>(dof);
    if (i >= Scan2DataAnglesDataAccess::NUM_DEGREES_OF_FREEDOM)
        throw std::out_of_range("invalid array<T, N> subscript");
    return i;
}

// Into [-pi, pi]. Angles beyond 4 pi go through std::remainder first, so that a corrupt or
// infinite angle costs no loop of billions of steps; up to 4 pi the loops alone run, as always.
inline double reduceAngle(double a) noexcept
{
    // Written as a negated comparison so that NaN enters too. NaN, which std::remainder also
    // returns for an infinite angle, fails the loop conditions below and is passed on to the
    // caller.
    if (!(std::fabs(a) <= 4.0 * PI))
        a = std::remainder(a, TWO_PI);
    // At most two turns are left to remove here: 10.0 goes to 3.717 and then to -2.566.
    if (a > PI) {
        while (a > PI)
            a -= TWO_PI;
    } else {
        while (a < -PI)
            a += TWO_PI;
    }
    return a;
}

// cos(b) for b in [-pi/2, pi/2].
inline double cosPolynomial(double b) noexcept
{
    // Only the square of b enters, so the sign of b does not matter. The result is approximate
    // even at b = 0, where it is 0.99999996727 instead of 1; matrices built from it are therefore
    // orthonormal only to about that accuracy.
    const double x = b * b;
    return (((x * 2.32376487283845e-05 - 0.001385742194470349) * x + 0.04166409137305336) * x -
            0.49999926898521757) *
               x +
           0.9999999672701154;
}

inline double fastCosReduced(double a) noexcept
{
    // Needs a in [-pi, pi]. The outer quarters are shifted by pi into the polynomial's range,
    // which flips the sign: a = 2.5 becomes -0.6416, whose cosine 0.8011 gives -0.8011.
    if (a < -HALF_PI)
        return -cosPolynomial(a + PI);
    if (a > HALF_PI)
        return -cosPolynomial(a - PI);
    return cosPolynomial(a);
}

inline double fastSinReduced(double a) noexcept
{
    // sin(a) = cos(a - pi/2). Because a is at most pi, b is at most pi/2 and only the low end
    // needs folding: a = -2.5 gives b = -4.0708, shifted to -0.9292, and the result -0.5985.
    const double b = a - HALF_PI;
    if (b < -HALF_PI)
        return -cosPolynomial(b + PI);
    return cosPolynomial(b);
}

Rigid identityRigid()
{
    return Rigid{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}};
}

// The product applies b first and then a, so chains of factors below read from right to left: b's
// translation is turned by a before a's own is added.
Rigid operator*(const Rigid& a, const Rigid& b)
{
    Rigid r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            r.r[i][j] = a.r[i][0] * b.r[0][j] + a.r[i][1] * b.r[1][j] + a.r[i][2] * b.r[2][j];
        r.t[i] = a.r[i][0] * b.t[0] + a.r[i][1] * b.t[1] + a.r[i][2] * b.t[2] + a.t[i];
    }
    return r;
}

Rigid rotX(double s, double c)
{
    return Rigid{{{1, 0, 0}, {0, c, -s}, {0, s, c}}, {0, 0, 0}};
}
Rigid rotY(double s, double c)
{
    return Rigid{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}, {0, 0, 0}};
}
Rigid rotZ(double s, double c)
{
    return Rigid{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, {0, 0, 0}};
}
Rigid translation(double x, double y, double z)
{
    Rigid r = identityRigid();
    r.t[0] = x;
    r.t[1] = y;
    r.t[2] = z;
    return r;
}
// Rx(-pi/2), exactly.
Rigid rotXMinusHalfPi()
{
    return Rigid{{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, {0, 0, 0}};
}

// Uses the transpose as the inverse rotation and -R^T t as the translation. This holds only for an
// orthonormal upper 3x3 block; a matrix with scale or shear would be inverted wrongly.
template <class T>
Kr_1_1::Mat4d<T> invertRigid(const Kr_1_1::Mat4d<T>& a)
{
    Kr_1_1::Mat4d<T> r;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r(row, col) = a(col, row);
    for (int row = 0; row < 3; ++row)
        r(row, 3) = -(a(0, row) * a(0, 3) + a(1, row) * a(1, 3) + a(2, row) * a(2, 3));
    r(3, 3) = T(1);
    return r;
}

// The residual of the inversion: the point's x and y in the beam frame of (phi, alpha). The
// solver calls it with its dynamic vectors; the numerical differentiation works on the fixed
// two-element types, which need no heap.
struct InversionFunctor {
    using Scalar = double;
    enum { InputsAtCompileTime = 2, ValuesAtCompileTime = 2 };
    using InputType = Eigen::Vector2d;
    using ValueType = Eigen::Vector2d;
    using JacobianType = Eigen::MatrixXd;

    const Scan2DataAnglesTrafo* trafo = nullptr;
    Kr_1_1::Vec3d<double> point;
    bool camera = false;

    int inputs() const { return 2; }
    int values() const { return 2; }
    int operator()(const Eigen::Vector2d& x, Eigen::Vector2d& f) const
    {
        evaluate(x[0], x[1], f[0], f[1]);
        return 0;
    }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& f) const
    {
        evaluate(x[0], x[1], f[0], f[1]);
        return 0;
    }
    // The forward differences start with the value at the current iterate, which the solver
    // has just evaluated; the last evaluation is kept for that.
    void evaluate(double phi, double alpha, double& fx, double& fy) const
    {
        // The comparison is exact on purpose: a hit requires the very same iterate, and a
        // perturbed angle of the forward differences must be evaluated anew. A NaN angle never
        // matches and is recomputed.
        if (!(last.valid && last.phi == phi && last.alpha == alpha)) {
            const Kr_1_1::Vec3d<double> q = trafo->toBeamFrame(point, phi, alpha, camera);
            last = {true, phi, alpha, q.x, q.y};
        }
        fx = last.fx;
        fy = last.fy;
    }
    // Has to run before each solve. The kept evaluation is keyed by the two angles only, so
    // without clearing it a value belonging to another point, transform or beam could be returned.
    void reset(const Scan2DataAnglesTrafo* t, const Kr_1_1::Vec3d<double>& p, bool cam)
    {
        trafo = t;
        point = p;
        camera = cam;
        last.valid = false;
    }

    struct Last {
        bool valid = false;
        double phi = 0.0, alpha = 0.0, fx = 0.0, fy = 0.0;
    };
    // Mutable because the evaluation operators are const. It also makes the functor unfit for use
    // by two threads at once.
    mutable Last last;
};

// One solver per thread: minimizeInit resets its state, and its work vectors keep their
// storage from one point to the next.
struct InversionSolver {
    using Diff = Eigen::NumericalDiff<InversionFunctor, Eigen::Forward>;
    // lm keeps a reference to diff, so diff must be declared before it and the solver must stay
    // where it was built; a copy would still evaluate through the old object. The difference step
    // is sqrt(1e-9), about 3.2e-5, times the magnitude of the angle, or 3.2e-5 itself when the
    // angle is 0.
    Diff diff{InversionFunctor{}, 1e-9};
    Eigen::LevenbergMarquardt<Diff> lm{diff};
    Eigen::VectorXd x{2};
    InversionSolver()
    {
        lm.parameters.factor = 100.0;
        // Evaluations made for the numerical Jacobian count towards this limit as well, so it
        // allows far fewer than 400 iterations.
        lm.parameters.maxfev = 400;
        // The square root of the double epsilon, for the relative reduction of the squared
        // residual and, below, for the relative step. With gtol at 0 the gradient test passes only
        // for an exactly zero value.
        lm.parameters.ftol = 1.4901161193847656e-8;
        lm.parameters.xtol = 1.4901161193847656e-8;
        lm.parameters.gtol = 0.0;
        lm.parameters.epsfcn = 0.0;
    }
};

// Reached through a plain reference: every direct use of a thread_local in a shared library
// costs a TLS lookup.
[[gnu::noinline]] InversionSolver& threadSolver()
{
    // All inversions of a thread share this object, including its x vector. Code reached from the
    // residual must not start another inversion, or it would overwrite the running one.
    thread_local InversionSolver solver;
    return solver;
}

// Encoder angles whose beam points towards p with all parameters 0; (0, 0) at the origin.
void startAngles(const Kr_1_1::Vec3d<double>& p, double& phi, double& theta)
{
    const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    phi = theta = 0.0;
    // Closer than 5e-6 to the origin there is no usable direction, and the division by r is
    // avoided.
    if (std::round(r * 100000.0) == 0.0)
        return;
    const double zr = p.z / r;
    theta = std::asin(zr);
    const double d = std::cos(theta);
    // Within about 3e-5 rad of the vertical axis d is nearly 0 and phi is undetermined; phi is set
    // to 0 before anything is divided by d.
    if (std::round((1.0 - std::fabs(zr)) * 1e9) == 0.0) {
        phi = 0.0;
        theta = std::copysign(HALF_PI, p.z);
        return;
    }
    const double s = -p.y / (r * d);
    const double k = p.x / (r * d);
    // phi runs against the usual azimuth, so the horizontal direction is (cos phi, -sin phi). The
    // smaller of the two values goes into its inverse function, away from the steep ends near 1.
    // For p = (0, 1, 0), s = -1 and k = 0: acos gives pi/2, and the positive y turns it into 3
    // pi/2.
    if (std::fabs(s) > std::fabs(k)) {
        phi = std::acos(k);
        if (p.y > 0.0)
            phi = TWO_PI - phi;
    } else {
        phi = std::asin(s);
        // asin covers only the half with x >= 0; the other half is mirrored. p = (-1, 0, 0) gives
        // asin(0) and then pi.
        if (p.x < 0.0 || std::isnan(phi))
            phi = PI - phi;
        if (phi < 0.0)
            phi += TWO_PI;
    }
}

double reduceInto2Pi(double a)
{
    return CyclicValue<double>(a, TWO_PI).value;
}

} // namespace

// Filled by initStatics with the zero-angle transforms of a default object, and set back to
// default matrices by clearStatics.
Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::dummy1;
Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::dummy2;
Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::dummy3;
Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::dummy4;

double Scan2DataAnglesTrafo::fastSin(double a) noexcept
{
    return fastSinReduced(reduceAngle(a));
}

double Scan2DataAnglesTrafo::fastCos(double a) noexcept
{
    return fastCosReduced(reduceAngle(a));
}

Scan2DataAnglesTrafo::Scan2DataAnglesTrafo(double mirrorVelocityRPM) : mirrorVelocity_(mirrorVelocityRPM)
{
    tiltX_ = new PanTiltXCompensation;
    tiltY_ = new PanTiltYCompensation;
    updateCaches();
}

// The copy owns its tilt compensations. A null one in other is replaced by a default in
// updateCaches, which also rebuilds the cache from the copied parameters instead of sharing it.
Scan2DataAnglesTrafo::Scan2DataAnglesTrafo(const Scan2DataAnglesTrafo& other)
    : params_(other.params_), mirrorVelocity_(other.mirrorVelocity_)
{
    if (other.tiltX_)
        tiltX_ = new PanTiltXCompensation(*other.tiltX_);
    if (other.tiltY_)
        tiltY_ = new PanTiltYCompensation(*other.tiltY_);
    updateCaches();
}

Scan2DataAnglesTrafo& Scan2DataAnglesTrafo::operator=(const Scan2DataAnglesTrafo& other)
{
    params_ = other.params_;
    mirrorVelocity_ = other.mirrorVelocity_;
    if (other.tiltX_)
        tiltX_ = new PanTiltXCompensation(*other.tiltX_);
    if (other.tiltY_)
        tiltY_ = new PanTiltYCompensation(*other.tiltY_);
    updateCaches();
    return *this;
}

Scan2DataAnglesTrafo::~Scan2DataAnglesTrafo() = default;

const double& Scan2DataAnglesTrafo::operator[](DegreesOfFreedom dof) const
{
    return params_[checkedIndex(dof)];
}

void Scan2DataAnglesTrafo::set(DegreesOfFreedom dof, const double& value)
{
    // The whole cache is rebuilt for each single value, so setting all sixteen parameters one by
    // one costs sixteen rebuilds.
    params_[checkedIndex(dof)] = value;
    updateCaches();
}

void Scan2DataAnglesTrafo::updateCaches()
{
    using D = Scan2DataAnglesDataAccess;
    const auto& p = params_;
    Kr_1_1::SmartPtr<Cache> c(new Cache);
    for (std::size_t i = 0; i < 16; ++i) {
        c->sinP[i] = std::sin(p[i]);
        c->cosP[i] = std::cos(p[i]);
    }
    const double p1 = p[D::MirrorTilt];
    c->cosP1Plus3PiBy4 = std::cos(p1 + 0.75 * PI);
    c->cosP1Plus5PiBy4 = std::cos(p1 + 1.25 * PI);
    c->sinP1Plus3PiBy4 = std::sin(p1 + 0.75 * PI);
    c->sin2P1 = std::sin(2.0 * p1);

    auto rx = [&](D::DegreesOfFreedom d) { return rotX(c->sinP[d], c->cosP[d]); };
    auto ry = [&](D::DegreesOfFreedom d) { return rotY(c->sinP[d], c->cosP[d]); };
    auto rz = [&](D::DegreesOfFreedom d) { return rotZ(c->sinP[d], c->cosP[d]); };
    // The translation is rightmost and acts first, so the offsets are measured along the beam's
    // own axes, before the laser angles turn them. The beam runs along the local z axis, which is
    // why LaserOffsetY shifts the origin along the ray and changes the raw distance.
    c->laserBeam = rotXMinusHalfPi() * ry(D::LaserHorizontalAngle) * rx(D::LaserVerticalAngle) *
                   translation(-p[D::LaserOffsetX], p[D::LaserOffsetZ], -p[D::LaserOffsetY]);
    c->cameraBeam = rotXMinusHalfPi() * ry(D::CameraHorizontalAngle) * rx(D::CameraVerticalAngle) *
                    rz(D::CameraRollAngle) *
                    translation(-p[D::CameraOffsetX], p[D::CameraOffsetZ], -p[D::CameraOffsetY]);

    // sin(nu) = -cos(p1 + 3 pi/4), cos(nu) = sin(p1 + 3 pi/4), nu = pi/4 + p1.
    const double sinNu = -c->cosP1Plus3PiBy4, cosNu = c->sinP1Plus3PiBy4;
    const double s2 = c->sinP[D::MirrorAxisTilt], c2 = c->cosP[D::MirrorAxisTilt];
    // The mirror normal n after the axis tilt Rx(-p2), split by its dependence on the mirror
    // angle: x = cm an[0], y = an[1] + sm an[2], z = an[3] + sm an[4]. Each transform thus needs
    // no trigonometry of p1 or p2.
    c->an[0] = sinNu;
    c->an[1] = -cosNu * c2;
    c->an[2] = -sinNu * s2;
    c->an[3] = cosNu * s2;
    c->an[4] = -sinNu * c2;
    auto fold = [&](const Rigid& b, BeamPart& out) {
        // Columns 0 to 2 are directions and column 3 is the beam origin. Only the origin may take
        // the axis offset, because directions do not move under a translation. The reflection
        // applies to all four.
        for (int j = 0; j < 4; ++j) {
            const double x = j < 3 ? b.r[0][j] : b.t[0];
            const double y = j < 3 ? b.r[1][j] : b.t[1];
            const double z = j < 3 ? b.r[2][j] : b.t[2];
            out.ab[j][0] = x + (j == 3 ? -p[D::AxisOffsetX] : 0.0);
            out.ab[j][1] = c2 * y + s2 * z + (j == 3 ? -p[D::AxisOffsetY] : 0.0);
            out.ab[j][2] = -s2 * y + c2 * z;
            out.u[j] = sinNu * x;
            out.v[j] = -cosNu * y;
            out.w[j] = -sinNu * z;
        }
    };
    fold(c->laserBeam, c->laser);
    fold(c->cameraBeam, c->camera);
    // The second pointer is made from the raw one, which relies on the reference count living in
    // the Cache object. With a count per pointer, the cache would be freed when c goes out of
    // scope.
    cache_ = Kr_1_1::SmartPtr<const Cache>(c.get());

    // From here on both pointers are set; the transforms read their corrections without testing
    // for null.
    if (!tiltX_)
        tiltX_ = new PanTiltXCompensation;
    if (!tiltY_)
        tiltY_ = new PanTiltYCompensation;
    checkConsistency();
}

void Scan2DataAnglesTrafo::setScannerTiltCompensation(const Kr_1_1::SmartPtr<const PanTiltXCompensation>& x,
                                                      const Kr_1_1::SmartPtr<const PanTiltYCompensation>& y)
{
    // The given objects are shared, not copied, and null selects a default one. The cache holds
    // nothing of the tilt, so it needs no rebuild.
    tiltX_ = x ? x : Kr_1_1::SmartPtr<const PanTiltXCompensation>(new PanTiltXCompensation);
    tiltY_ = y ? y : Kr_1_1::SmartPtr<const PanTiltYCompensation>(new PanTiltYCompensation);
}

// M = Rz(-phi) Tr(-p11, -p12, 0) Rx(-p2) H B, with the mirror reflection H = I - 2 n n^T,
// n = (c sin nu, -cos nu, -s sin nu), (s, c) = (sin, cos)(p0 - alpha), nu = pi/4 + p1, and the
// beam part B. With the cache's folded terms each column j is
//   Rz(-phi) (A B_j + shift - 2 (n . B_j) A n).
template <Scan2DataAnglesTrafo::Trig K, int First>
inline void Scan2DataAnglesTrafo::untiltedColumns(const double& phi, const double& alpha, bool camera,
                                                  double m[12]) const
{
    const Cache& k = *cache_;
    const double mirror = params_[Scan2DataAnglesDataAccess::MirrorAngleOffset] - alpha;
    double sm, cm, sp, cp;
    if constexpr (K == Trig::Polynomial) {
        // Each angle is reduced once and serves both its sine and its cosine, since the reduced
        // functions accept only [-pi, pi].
        const double rm = reduceAngle(mirror), rp = reduceAngle(phi);
        sm = fastSinReduced(rm);
        cm = fastCosReduced(rm);
        sp = fastSinReduced(rp);
        cp = fastCosReduced(rp);
    } else {
        sm = std::sin(mirror);
        cm = std::cos(mirror);
        sp = std::sin(phi);
        cp = std::cos(phi);
    }
    const double anx = cm * k.an[0], any = k.an[1] + sm * k.an[2], anz = k.an[3] + sm * k.an[4];
    const BeamPart& b = camera ? k.camera : k.laser;
    // A larger First skips leading columns, whose entries in m then stay unwritten.
    for (int j = First; j < 4; ++j) {
        // Twice the component of column j along the mirror normal; subtracting it times the normal
        // reflects the column. With all parameters 0 the beam (0, 1, 0) becomes (cos alpha, 0, sin
        // alpha), so alpha is then the elevation.
        const double d2 = 2.0 * (cm * b.u[j] + b.v[j] + sm * b.w[j]);
        const double x = b.ab[j][0] - d2 * anx;
        const double y = b.ab[j][1] - d2 * any;
        const double z = b.ab[j][2] - d2 * anz;
        m[3 * j + 0] = cp * x + sp * y;
        m[3 * j + 1] = -sp * x + cp * y;
        m[3 * j + 2] = z;
    }
}

template <class T, Scan2DataAnglesTrafo::Trig K>
inline void Scan2DataAnglesTrafo::untilted(const double& phi, const double& alpha, bool camera,
                                           Kr_1_1::Mat4d<T>& out) const
{
    // Into locals first: stores into out could alias the cache for the compiler.
    double m[12];
    untiltedColumns<K>(phi, alpha, camera, m);
    // m packs three values per column, out.m four: the translation moves from m[9] to m[11] into
    // out.m[12] to out.m[14], and the bottom row becomes 0, 0, 0, 1.
    for (int j = 0; j < 4; ++j) {
        out.m[4 * j + 0] = static_cast<T>(m[3 * j + 0]);
        out.m[4 * j + 1] = static_cast<T>(m[3 * j + 1]);
        out.m[4 * j + 2] = static_cast<T>(m[3 * j + 2]);
        out.m[4 * j + 3] = T(j == 3 ? 1 : 0);
    }
}

template <class T, Scan2DataAnglesTrafo::Trig K>
Kr_1_1::Mat4d<T> Scan2DataAnglesTrafo::getTrafoToLCS(const double& phi, const double& alpha, bool camera) const
{
    Kr_1_1::Mat4d<T> r;
    untilted<T, K>(phi, alpha, camera, r);

    // The tilt depends on phi alone and comes from a table, so it is applied after the turn by phi
    // and is the same for laser and camera.
    const auto idx = static_cast<std::size_t>(CyclicInterpolation::cacheIndex(phi));
    const double tx = tiltX_->getCorrections()[idx];
    const double ty = tiltY_->getCorrections()[idx];
    // round(v * 1e5) == 0 exactly when |v * 1e5| < 0.5 (NaN is not).
    if (std::fabs(tx * 100000.0) < 0.5 && std::fabs(ty * 100000.0) < 0.5)
        return r;

    // Rx(-tx) Ry(ty), applied to every column.
    const T cx = std::cos(static_cast<T>(tx)), sx = std::sin(static_cast<T>(tx));
    const T cy = std::cos(static_cast<T>(ty)), sy = std::sin(static_cast<T>(ty));
    const T t[3][3] = {{cy, T(0), sy}, {-sx * sy, cx, sx * cy}, {-cx * sy, -sx, cx * cy}};
    for (int j = 0; j < 4; ++j) {
        // The column is read out before it is overwritten, since each new component needs all
        // three old ones.
        const T x = r.m[4 * j], y = r.m[4 * j + 1], z = r.m[4 * j + 2];
        for (int i = 0; i < 3; ++i)
            r.m[4 * j + i] = t[i][0] * x + t[i][1] * y + t[i][2] * z;
    }
    return r;
}

void Scan2DataAnglesTrafo::getBeamInLCS(const double& phi, const double& alpha, bool camera,
                                        Kr_1_1::Vec3d<double>& origin, Kr_1_1::Vec3d<double>& direction) const
{
    getBeamInLCS(getBeamRow(alpha, camera), phi, origin, direction);
}

// Columns 2 and 3 of untiltedColumns<Trig::Polynomial> before the turn by phi, term for term.
Scan2DataAnglesTrafo::BeamRow Scan2DataAnglesTrafo::getBeamRow(const double& alpha, bool camera) const
{
    // The result depends on alpha and the beam but not on phi, so one row can serve many values of
    // phi. It is outdated once a parameter changes; a new tilt compensation does not affect it.
    const Cache& k = *cache_;
    const double rm = reduceAngle(params_[Scan2DataAnglesDataAccess::MirrorAngleOffset] - alpha);
    const double sm = fastSinReduced(rm);
    const double cm = fastCosReduced(rm);
    const double anx = cm * k.an[0], any = k.an[1] + sm * k.an[2], anz = k.an[3] + sm * k.an[4];
    const BeamPart& b = camera ? k.camera : k.laser;
    BeamRow row;
    double* out[2] = {row.direction, row.origin};
    for (int j = 2; j < 4; ++j) {
        const double d2 = 2.0 * (cm * b.u[j] + b.v[j] + sm * b.w[j]);
        out[j - 2][0] = b.ab[j][0] - d2 * anx;
        out[j - 2][1] = b.ab[j][1] - d2 * any;
        out[j - 2][2] = b.ab[j][2] - d2 * anz;
    }
    return row;
}

void Scan2DataAnglesTrafo::getBeamInLCS(const BeamRow& row, const double& phi, Kr_1_1::Vec3d<double>& origin,
                                        Kr_1_1::Vec3d<double>& direction) const
{
    const double rp = reduceAngle(phi);
    const double sp = fastSinReduced(rp);
    const double cp = fastCosReduced(rp);
    const double* d = row.direction;
    const double* o = row.origin;
    // Rz(-phi) leaves z unchanged, so only x and y are combined.
    direction = Kr_1_1::Vec3d<double>(cp * d[0] + sp * d[1], -sp * d[0] + cp * d[1], d[2]);
    origin = Kr_1_1::Vec3d<double>(cp * o[0] + sp * o[1], -sp * o[0] + cp * o[1], o[2]);

    // The tilt exactly as getTrafoToLCS<double> applies it.
    const auto idx = static_cast<std::size_t>(CyclicInterpolation::cacheIndex(phi));
    const double tx = tiltX_->getCorrections()[idx];
    const double ty = tiltY_->getCorrections()[idx];
    if (std::fabs(tx * 100000.0) < 0.5 && std::fabs(ty * 100000.0) < 0.5)
        return;
    const double cx = std::cos(tx), sx = std::sin(tx);
    const double cy = std::cos(ty), sy = std::sin(ty);
    const double t[3][3] = {{cy, 0.0, sy}, {-sx * sy, cx, sx * cy}, {-cx * sy, -sx, cx * cy}};
    // The origin is turned along with the direction, because the tilt acts on the whole scanner
    // pose about the coordinate origin.
    for (Kr_1_1::Vec3d<double>* v : {&direction, &origin}) {
        const double x = v->x, y = v->y, z = v->z;
        v->x = t[0][0] * x + t[0][1] * y + t[0][2] * z;
        v->y = t[1][0] * x + t[1][1] * y + t[1][2] * z;
        v->z = t[2][0] * x + t[2][1] * y + t[2][2] * z;
    }
}

template <class T>
Kr_1_1::Mat4d<T> Scan2DataAnglesTrafo::getTrafoFromLCS(const double& phi, const double& alpha, bool camera) const
{
    return invertRigid(getTrafoToLCS<T>(phi, alpha, camera));
}

// The template bodies are visible only in this source file, so other sources can link just the
// combinations instantiated here.
template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoToLCS<double, Scan2DataAnglesTrafo::Trig::Polynomial>(
    const double&, const double&, bool) const;
template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoToLCS<float, Scan2DataAnglesTrafo::Trig::Polynomial>(
    const double&, const double&, bool) const;
template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoToLCS<double, Scan2DataAnglesTrafo::Trig::Library>(
    const double&, const double&, bool) const;
template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoToLCS<float, Scan2DataAnglesTrafo::Trig::Library>(
    const double&, const double&, bool) const;
template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoFromLCS<double>(const double&, const double&, bool) const;
template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoFromLCS<float>(const double&, const double&, bool) const;

// With M = P M0 (P the tilt rotation), M^-1 p = R0^T (P^T p - t0): the point is turned back
// instead of the transform.
Kr_1_1::Vec3d<double> Scan2DataAnglesTrafo::toBeamFrame(const Kr_1_1::Vec3d<double>& p, const double& phi,
                                                        const double& alpha, bool camera) const
{
    double m[12];
    untiltedColumns<Trig::Polynomial>(phi, alpha, camera, m);
    double px = p.x, py = p.y, pz = p.z;
    const auto idx = static_cast<std::size_t>(CyclicInterpolation::cacheIndex(phi));
    const double tx = tiltX_->getCorrections()[idx];
    const double ty = tiltY_->getCorrections()[idx];
    // Must use the same threshold as getTrafoToLCS. Otherwise a tilt near 5e-6 rad would count in
    // one direction only, and the inversion would not reproduce the forward transform.
    if (!(std::fabs(tx * 100000.0) < 0.5 && std::fabs(ty * 100000.0) < 0.5)) {
        const double cx = std::cos(tx), sx = std::sin(tx), cy = std::cos(ty), sy = std::sin(ty);
        // Rows of Rx(-tx) Ry(ty); P^T p sums them weighted by p.
        const double t[3][3] = {{cy, 0.0, sy}, {-sx * sy, cx, sx * cy}, {-cx * sy, -sx, cx * cy}};
        const double qx = t[0][0] * px + t[1][0] * py + t[2][0] * pz;
        const double qy = t[0][1] * px + t[1][1] * py + t[2][1] * pz;
        const double qz = t[0][2] * px + t[1][2] * py + t[2][2] * pz;
        px = qx;
        py = qy;
        pz = qz;
    }
    // Subtracts the beam origin and then projects onto the three columns, which is the
    // multiplication by R0^T. x and y measure the distance from the ray, z the distance along it.
    const double dx = px - m[9], dy = py - m[10], dz = pz - m[11];
    return {m[0] * dx + m[1] * dy + m[2] * dz, m[3] * dx + m[4] * dy + m[5] * dz, m[6] * dx + m[7] * dy + m[8] * dz};
}

Polar3d<double> Scan2DataAnglesTrafo::getEncAnglesAndRawDistance(const Kr_1_1::Vec3d<double>& p, ScanHalf half,
                                                                 bool laser) const
{
    double phi0, theta0;
    startAngles(p, phi0, theta0);
    // The same direction seen from the other half turn: phi = 10 and theta = 30 degrees become 190
    // and 150. The start value decides which of the two solutions the solver settles on.
    if (half != FIRST_SCAN_HALF) {
        phi0 += PI;
        theta0 = PI - theta0;
    }

    InversionSolver& solver = threadSolver();
    // The functor's flag selects the camera, hence the negation of laser.
    solver.diff.reset(this, p, !laser);
    Eigen::LevenbergMarquardt<InversionSolver::Diff>& lm = solver.lm;
    Eigen::VectorXd& x = solver.x;
    x << phi0, theta0;
    Eigen::LevenbergMarquardtSpace::Status status = lm.minimizeInit(x);
    // minimizeOneStep updates x in place and is repeated until a tolerance or the evaluation limit
    // ends the run.
    if (status != Eigen::LevenbergMarquardtSpace::ImproperInputParameters) {
        do {
            status = lm.minimizeOneStep(x);
        } while (status == Eigen::LevenbergMarquardtSpace::Running);
    }

    const double phi = x[0], alpha = x[1];
    // The residual holds only x and y, so the distance along the beam takes one more evaluation at
    // the final angles.
    const double raw = toBeamFrame(p, phi, alpha, !laser).z;
    return Polar3d<double>(raw, reduceInto2Pi(phi), reduceInto2Pi(alpha));
}

Polar3d<double> Scan2DataAnglesTrafo::encAnglesToTravoEncAngles(const Polar3d<double>& p)
{
    // The mapping is its own inverse, which is why the opposite function has the same body: (5,
    // 0.2, 0.3) gives (5, -0.2, 1.2708), and applying it again restores the input. The angles are
    // not brought back into one turn.
    return Polar3d<double>(p.x, -p.y, HALF_PI - p.z);
}

Polar3d<double> Scan2DataAnglesTrafo::travoEncAnglesToEncAngles(const Polar3d<double>& p)
{
    return Polar3d<double>(p.x, -p.y, HALF_PI - p.z);
}

double Scan2DataAnglesTrafo::calcApproximateLocalTheta(const double& alpha) const
{
    using D = Scan2DataAnglesDataAccess;
    const Cache& k = *cache_;
    // Beam direction in the head frame before the mirror: the third column of
    // Rx(-pi/2) Ry(p4) Rx(p3).
    const double s3 = k.sinP[D::LaserVerticalAngle], c3 = k.cosP[D::LaserVerticalAngle];
    const double s4 = k.sinP[D::LaserHorizontalAngle], c4 = k.cosP[D::LaserHorizontalAngle];
    // Offsets, phi and the tilt compensation are left out, which makes the result approximate; it
    // describes the laser direction only, not the camera.
    double x = s4 * c3, y = c4 * c3, z = s3;
    // Mirror, with the exact sine and cosine.
    const double mirror = params_[D::MirrorAngleOffset] - alpha;
    const double sm = std::sin(mirror), cm = std::cos(mirror);
    const double sinNu = -k.cosP1Plus3PiBy4, cosNu = k.sinP1Plus3PiBy4;
    const double nx = cm * sinNu, ny = -cosNu, nz = -sm * sinNu;
    const double d2 = 2.0 * (nx * x + ny * y + nz * z);
    x -= d2 * nx;
    y -= d2 * ny;
    z -= d2 * nz;
    // Rx(-p2); the turn about the vertical axis leaves the elevation alone.
    const double s2 = k.sinP[D::MirrorAxisTilt], c2 = k.cosP[D::MirrorAxisTilt];
    const double y1 = c2 * y + s2 * z;
    const double z1 = -s2 * y + c2 * z;
    // The root is never negative, so the result lies in [-pi/2, pi/2] and both scan halves give
    // the same elevation: with all parameters 0, alpha = 60 and alpha = 120 degrees both yield 60.
    return std::atan2(z1, std::sqrt(x * x + y1 * y1));
}

bool Scan2DataAnglesTrafo::isEqual(const Scan2DataAnglesTrafo& other, double factor) const
{
    // The mirror velocity is not compared, so sets of different velocities can be equal.
    for (DegreesOfFreedom d : Scan2DataAnglesDataAccess::degreesOfFreedom)
        if (!angles::sameAt(params_[static_cast<std::size_t>(d)], other.params_[static_cast<std::size_t>(d)], factor))
            return false;
    // A tilt compensation missing on either side counts as equal, and factor does not reach this
    // comparison.
    if (tiltX_ && other.tiltX_ && !tiltX_->isEqual(*other.tiltX_))
        return false;
    if (tiltY_ && other.tiltY_ && !tiltY_->isEqual(*other.tiltY_))
        return false;
    return true;
}

void Scan2DataAnglesTrafo::initStatics()
{
    const Scan2DataAnglesTrafo t(0.0);
    dummy1 = t.getTrafoToLCS<double>(0.0, 0.0, false);
    dummy2 = t.getTrafoFromLCS<double>(0.0, 0.0, false);
    dummy3 = t.getTrafoToLCS<float>(0.0, 0.0, false);
    dummy4 = t.getTrafoFromLCS<float>(0.0, 0.0, false);
}

void Scan2DataAnglesTrafo::clearStatics()
{
    dummy1 = dummy2 = {};
    dummy3 = dummy4 = {};
}

} // namespace Tz
