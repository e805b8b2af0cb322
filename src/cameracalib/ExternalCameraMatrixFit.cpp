/*
 * Fits a camera pose to pairs of a space point and a picture point by least squares. Each pair
 * becomes one element that evaluates its squared picture error, gradient and Hessian through
 * projectModel, and a sum over the elements is what the minimiser works on. Elements copy the
 * internal parameters when the point list is applied, so these have to be set first. The fit keeps
 * the best pose and a state; the later calls start a fit themselves when the state is still -1.
 */
#include "cameracalib/ExternalCameraMatrixFit.h"

#include "host/numerics/Minimizer.h"

#include <cmath>
#include <numbers>

namespace Tz {

namespace {

// The same order holds for x, for fittedParameters and for the arguments of the parameter getters
// and setters. ALPHA is last so that loops up to 5 can leave it out.
enum { TX = 0, TY = 1, TZ = 2, PHI = 3, THETA = 4, ALPHA = 5 };

// The normalised coordinates q = x_c / depth and w = y_c / depth of the model, and with
// derivatives > 0 their gradients, with derivatives > 1 their Hessians too.
struct Projection {
    double q = 0.0, w = 0.0;
    double gq[6] = {}, gw[6] = {};
    double hq[6][6] = {}, hw[6][6] = {};
};

// Turns the point by phi, tilts it by theta, shifts it, then rolls it by alpha in the picture
// plane before dividing by depth. With all parameters zero, the point (2, 1, 0) has depth 2, a = 1
// and b = 0, hence q = 0.5 and w = 0; with phi = pi/2 it has depth 1 and a = -2, hence q = -2.
void projectModel(const double* x, const Kr_1_1::SVec3d<double>& p, int derivatives, Projection& r)
{
    const double cp = std::cos(x[PHI]), sp = std::sin(x[PHI]);
    const double ct = std::cos(x[THETA]), st = std::sin(x[THETA]);
    const double ca = std::cos(x[ALPHA]), sa = std::sin(x[ALPHA]);
    const double h1 = p.x * cp + p.y * sp;
    const double h2 = -p.x * sp + p.y * cp;
    // Kept apart from the shifts because the theta derivatives need the unshifted values: d0
    // differentiates to b0, and b0 to -d0.
    const double d0 = h1 * ct + p.z * st;   // depth without tx
    const double b0 = -h1 * st + p.z * ct;  // b without tz
    const double a = h2 + x[TY];
    const double b = b0 + x[TZ];
    const double d = d0 + x[TX];
    const double xc = a * ca - b * sa;
    const double yc = a * sa + b * ca;
    const double id = 1.0 / d;
    r.q = xc * id;
    r.w = yc * id;
    if (derivatives < 1)
        return;

    // First derivatives of a, b, depth (alpha does not enter them).
    const double ga[6] = {0, 1, 0, -h1, 0, 0};
    // The phi entries follow from h1 differentiating to h2 and h2 to -h1.
    const double gb[6] = {0, 0, 1, -h2 * st, -d0, 0};
    const double gd[6] = {1, 0, 0, h2 * ct, b0, 0};
    double gx[6], gy[6];
    for (int k = 0; k < 5; ++k) {
        gx[k] = ga[k] * ca - gb[k] * sa;
        gy[k] = ga[k] * sa + gb[k] * ca;
    }
    // Rolling turns (xc, yc) within the picture plane, so its derivative is that vector turned by
    // a quarter: (-yc, xc).
    gx[ALPHA] = -yc;
    gy[ALPHA] = xc;
    for (int k = 0; k < 6; ++k) {
        // Quotient rule with q already divided by depth, which is why r.q must be set before this.
        r.gq[k] = (gx[k] - r.q * gd[k]) * id;
        r.gw[k] = (gy[k] - r.w * gd[k]) * id;
    }
    if (derivatives < 2)
        return;

    // Second derivatives of a, b, depth: only phi and theta are non-linear.
    const double aPP = -h2;
    const double bPP = h1 * st, bPT = -h2 * ct, bTT = -b0;
    const double dPP = -h1 * ct, dPT = -h2 * st, dTT = -d0;
    double hx[6][6] = {}, hy[6][6] = {}, hd[6][6] = {};
    // Writes both symmetric halves, rolled by alpha like the first derivatives. Entries involving
    // a shift and no alpha are not set, since they are zero.
    const auto setAngles = [&](int i, int j, double va, double vb, double vd) {
        hx[i][j] = hx[j][i] = va * ca - vb * sa;
        hy[i][j] = hy[j][i] = va * sa + vb * ca;
        hd[i][j] = hd[j][i] = vd;
    };
    setAngles(PHI, PHI, aPP, bPP, dPP);
    setAngles(PHI, THETA, 0.0, bPT, dPT);
    setAngles(THETA, THETA, 0.0, bTT, dTT);
    for (int k = 0; k < 5; ++k) {
        // Differentiating gx by alpha gives -gy, and gy gives gx. The depth does not depend on
        // alpha, so hd stays zero here.
        hx[ALPHA][k] = hx[k][ALPHA] = -gy[k];
        hy[ALPHA][k] = hy[k][ALPHA] = gx[k];
    }
    hx[ALPHA][ALPHA] = -xc;
    hy[ALPHA][ALPHA] = -yc;
    // q depth = x_c twice differentiated: q_kl d + q_k d_l + q_l d_k + q d_kl = x_c,kl.
    for (int k = 0; k < 6; ++k)
        for (int l = k; l < 6; ++l) {
            const double vq = (hx[k][l] - r.gq[k] * gd[l] - r.gq[l] * gd[k] - r.q * hd[k][l]) * id;
            const double vw = (hy[k][l] - r.gw[k] * gd[l] - r.gw[l] * gd[k] - r.w * hd[k][l]) * id;
            r.hq[k][l] = r.hq[l][k] = vq;
            r.hw[k][l] = r.hw[l][k] = vw;
        }
}

} // namespace

void ExternalCameraMatrixElement::setX(const Tz_Linalg::SVec<double>& v)
{
    // projectModel reads six entries, so v must hold at least six.
    x.assign(v.data(), v.data() + v.size());
}

Kr_1_1::SVec2d<double> ExternalCameraMatrixElement::project() const noexcept
{
    Projection r;
    projectModel(x.data(), p3d, 0, r);
    return {c_u + f_u * r.q, c_v + f_v * r.w};
}

void ExternalCameraMatrixElement::addValue(double& value)
{
    const Kr_1_1::SVec2d<double> uv = project();
    const double ru = uv.x - p2d.x, rv = uv.y - p2d.y;
    value += ru * ru + rv * rv;
}

void ExternalCameraMatrixElement::addGrad(Tz_Linalg::SVec<double>& grad)
{
    Projection r;
    projectModel(x.data(), p3d, 1, r);
    const double ru = c_u + f_u * r.q - p2d.x, rv = c_v + f_v * r.w - p2d.y;
    // Adds to grad instead of overwriting it, so that the terms of many elements can build up in
    // one vector.
    for (std::size_t k = 0; k < 6; ++k)
        grad[k] += 2.0 * (ru * f_u * r.gq[k] + rv * f_v * r.gw[k]);
}

void ExternalCameraMatrixElement::addHessian(Tz_Linalg::SMat<double>& hessian)
{
    Projection r;
    projectModel(x.data(), p3d, 2, r);
    const double ru = c_u + f_u * r.q - p2d.x, rv = c_v + f_v * r.w - p2d.y;
    const double fu2 = f_u * f_u, fv2 = f_v * f_v;
    for (std::size_t k = 0; k < 6; ++k) {
        double* row = hessian[k];
        // The gradient products alone would be the Gauss-Newton approximation; the residual times
        // the second derivatives makes the Hessian exact.
        for (std::size_t l = 0; l < 6; ++l)
            row[l] += 2.0 * (fu2 * r.gq[k] * r.gq[l] + ru * f_u * r.hq[k][l] + fv2 * r.gw[k] * r.gw[l] +
                             rv * f_v * r.hw[k][l]);
    }
}

void ExternalCameraMatrixElement::setExternalCameraMatrix(double tx, double ty, double tz, double phi,
                                                          double theta, double alpha)
{
    x = {tx, ty, tz, phi, theta, alpha};
}

void ExternalCameraMatrixElement::getExternalCameraMatrix(double& tx, double& ty, double& tz, double& phi,
                                                          double& theta, double& alpha) const
{
    tx = x[0];
    ty = x[1];
    tz = x[2];
    phi = x[3];
    theta = x[4];
    alpha = x[5];
}

void ExternalCameraMatrixElement::setInternalCameraMatrix(const CPInternalParameters& p) noexcept
{
    c_u = p.c_u;
    c_v = p.c_v;
    f_u = p.f_u;
    f_v = p.f_v;
}

// --- The fit --------------------------------------------------------------------------------

ExternalCameraMatrixFit::~ExternalCameraMatrixFit()
{
    deleteElements();
}

ExternalCameraMatrixFit::ExternalCameraMatrixFit(const ExternalCameraMatrixFit& other)
{
    *this = other;
}

ExternalCameraMatrixFit& ExternalCameraMatrixFit::operator=(const ExternalCameraMatrixFit& other)
{
    // Without this check, self-assignment would delete the elements it is about to copy.
    if (this == &other)
        return *this;
    deleteElements();
    internalParameters = other.internalParameters;
    fitState = other.fitState;
    std::copy(std::begin(other.fittedParameters), std::end(other.fittedParameters), fittedParameters);
    fitValue = other.fitValue;
    minimised = other.minimised;
    elements.reserve(other.elements.size());
    for (const ExternalCameraMatrixElement* e : other.elements)
        elements.push_back(new ExternalCameraMatrixElement(*e));
    // The sum has to point to the new copies, not to the elements owned by other.
    refillSum();
    return *this;
}

void ExternalCameraMatrixFit::deleteElements()
{
    // The sum is emptied first so that it does not keep pointers to deleted elements.
    sum.clearFunctions();
    for (ExternalCameraMatrixElement* e : elements)
        delete e;
    elements.clear();
}

void ExternalCameraMatrixFit::refillSum()
{
    sum.clearFunctions();
    sum.reserve(elements.size());
    for (ExternalCameraMatrixElement* e : elements)
        sum.addFunction(e);
}

void ExternalCameraMatrixFit::applyPointList(const std::vector<PointPair>& pairs)
{
    deleteElements();
    fitState = -1;
    minimised = false;
    elements.reserve(pairs.size());
    sum.reserve(pairs.size());
    for (const PointPair& pair : pairs) {
        auto* e = new ExternalCameraMatrixElement();
        e->setP3d(pair.first);
        e->setP2d(pair.second);
        e->setInternalCameraMatrix(internalParameters);
        elements.push_back(e);
        sum.addFunction(e);
    }
}

void ExternalCameraMatrixFit::setInternalParameters(const CPInternalParameters& p)
{
    // Elements that already exist keep the values they copied earlier.
    internalParameters = p;
    fitState = -1;
    minimised = false;
}

int ExternalCameraMatrixFit::fit(const CameraProjection* start)
{
    // Six unknowns are fitted. The stored parameters and fitValue are left untouched here.
    if (elements.size() < 6) {
        fitState = 0;
        return 0;
    }
    UnconstrainedMinimizer minimizer;
    minimizer.setMaxIter(1000);
    const auto run = [&](Tz_Linalg::SVec<double>& x, double& value) {
        const int code = minimizer.minimize(sum, x, nullptr);
        // addValue accumulates, so the value has to start from zero.
        value = 0.0;
        sum.addValue(value);
        return code;
    };
    int code = 0;
    Tz_Linalg::SVec<double> best(6);
    double bestValue = std::numeric_limits<double>::max();
    // A value that is not finite ranks behind every finite one.
    const auto rank = [](double v) { return std::isfinite(v) ? v : std::numeric_limits<double>::infinity(); };
    if (start) {
        start->getExternalParameters(best[0], best[1], best[2], best[3], best[4], best[5]);
        code = run(best, bestValue);
    } else {
        for (int k = 0; k < 4; ++k) {
            Tz_Linalg::SVec<double> x(6);
            x[3] = k * std::numbers::pi / 2.0;
            double value = 0.0;
            const int c = run(x, value);
            // The first run is always taken, so best and code come from a real run even if no
            // value is finite. Without rank, a NaN from it would never compare as larger and would
            // block the later starts.
            if (k == 0 || rank(value) < rank(bestValue)) {
                best = x;
                bestValue = value;
                code = c;
            }
        }
    }
    std::copy(best.data(), best.data() + 6, fittedParameters);
    fitValue = bestValue;
    // Set even when the pose is rejected below, so calculateCameraMatrix still hands that pose
    // out, with state 0.
    minimised = true;
    // With 8 pairs, a fitValue of 0.004 gives a mean of 0.0005 and can be accepted; 0.016 gives
    // 0.002 and is rejected. A NaN mean fails the comparison too.
    const double mean = fitValue / double(sum.getNumFunctions());
    fitState = isMinpackageSuccess(code) && mean < 0.001 ? 1 : 0;
    return fitState;
}

int ExternalCameraMatrixFit::calculateCameraMatrix(CameraProjection& target, const CameraProjection* start)
{
    // A rejected fit has state 0 and is not repeated, so start matters only while unfitted.
    if (fitState == -1)
        fit(start);
    if (!minimised)
        return fitState;
    target.setInternalParameters(internalParameters);
    target.setExternalParameters(fittedParameters[0], fittedParameters[1], fittedParameters[2],
                                 fittedParameters[3], fittedParameters[4], fittedParameters[5]);
    return fitState;
}

int ExternalCameraMatrixFit::removeOutliers(double factor, const CameraProjection* start)
{
    if (fitState == -1)
        fit(start);
    // Built from the stored best pose, because after four starts the elements may still hold the
    // parameters of a later, worse run.
    const CameraProjection projection(internalParameters, fittedParameters[0], fittedParameters[1],
                                      fittedParameters[2], fittedParameters[3], fittedParameters[4],
                                      fittedParameters[5]);
    if (elements.size() < 10)
        return 0;
    int removed = 0;
    // fitValue stays that of the last fit, so the threshold rises as pairs go: with factor 3 and
    // fitValue 12 it is 3 for 12 pairs and about 3.27 for 11.
    double threshold = factor * fitValue / double(elements.size());
    for (std::size_t i = 0; i < elements.size();) {
        Kr_1_1::SVec2d<double> uv(0.0, 0.0);
        projection.project3dTo2d(elements[i]->getP3d(), uv);
        const Kr_1_1::SVec2d<double> m = elements[i]->getP2d();
        const double du = uv.x - m.x, dv = uv.y - m.y;
        // Written as a negation so that a NaN residual removes the pair.
        if (!(du * du + dv * dv > threshold)) {
            ++i;
            continue;
        }
        const bool wasLast = i + 1 == elements.size();
        delete elements[i];
        elements.erase(elements.begin() + std::ptrdiff_t(i));
        refillSum();
        ++removed;
        // Once the last pair goes, the earlier ones have already passed a lower threshold. The
        // size limit means a list of ten can lose one pair and end at nine, but no further.
        if (wasLast || elements.size() <= 10)
            break;
        threshold = factor * fitValue / double(elements.size());
        i = 0;
    }
    return removed;
}

int ExternalCameraMatrixFit::getFittedParameters(double& tx, double& ty, double& tz, double& phi, double& theta,
                                                 double& alpha) const
{
    if (fitState == -1)
        return -1;
    tx = fittedParameters[0];
    ty = fittedParameters[1];
    tz = fittedParameters[2];
    phi = fittedParameters[3];
    theta = fittedParameters[4];
    alpha = fittedParameters[5];
    return fitState;
}

} // namespace Tz
