/*
 * Computes the two residuals of one point pair and, on request, their first and second derivatives
 * by a hand-written chain rule. evaluate() goes from the pose to camera coordinates, then to a and
 * b, the distortion factor and the distorted coordinates; finishAxis() adds tilt and chip mapping
 * for one axis. The level argument says how far to go: 0 value, 1 gradient, 2 Hessian. Derivatives
 * are held over 12 local slots, which addGrad and addHessian scatter into the 18 parameters. Those
 * two share one cache, while addValue and residuals compute afresh.
 */
#include "cameracalib/PictureCalibrationFunctionV2.h"

#include <algorithm>
#include <cmath>

namespace Tz {

namespace {

// The factor 2 * 0.5 / 3.1415 of the arctangent distortion.
constexpr double atanScale = 2.0 * 0.5 / 3.1415;

// Local parameter slots of one residual: 0-5 pose, 6-8 distortion, 9 tilt, 10 chip scale,
// 11 offset. The geometry (slots 0-8) is shared by both residuals.
constexpr int NG = 6, ND = 9, NT = 10, NR = 12;
// Maps a local slot to its index in params. Slots 0-8 are equal in both tables; the last three
// differ by axis, so slot 10, the chip scale, is parameter 6 for x and 7 for y.
constexpr int slotsX[NR] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 16, 6, 8};
constexpr int slotsY[NR] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 17, 7, 9};

// A residual with, by level, its gradient and the upper triangle (k <= l) of its Hessian over
// the local slots.
using Residual = PictureCalibrationFunctionV2::Derivatives;
// Derivatives declares its arrays with a literal 12, so a change of NR has to be made there as
// well.
static_assert(NR == 12);

using M3 = double[3][3];

// out must not be the same array as v, because out[0] is written before v[0] is read for the next
// rows.
inline void mul(const M3& m, const double* v, double* out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// The tilted image plane and the chip mapping of one axis: from the distorted coordinate A
// (value, gradient, Hessian over slots 0-8) to the residual (u - offset) / scale - measured.
void finishAxis(double A, const double* gA, const double (*hA)[ND], double enable, double tilt, double scale,
                double offset, double measured, int level, Residual& out)
{
    // With enable 0, t is 0, kk and D are 1 and u is simply A. For A = 0.5, offset 0.1, scale 2
    // and measured 0.15 the residual is 0.4 / 2 - 0.15 = 0.05.
    const double t = enable * tilt;
    const double kk = std::sqrt(1.0 + t * t);
    const double D = 1.0 + t * A;
    const double iD = 1.0 / D;
    const double u = kk * A * iD;
    const double iS = 1.0 / scale;
    out.r = (u - offset) * iS - measured;
    if (level < 1)
        return;
    // k1 is the derivative of kk by t. uA and ut are the derivatives of u = kk A / D by A and by
    // t; in uA the numerator D - t A reduces to 1.
    const double k1 = t / kk;
    const double uA = kk * iD * iD;
    const double ut = k1 * A * iD - kk * A * A * iD * iD;
    double gu[NT];
    for (int k = 0; k < ND; ++k)
        gu[k] = uA * gA[k];
    // The parameter is the tilt, not t = enable * tilt, so the chain rule brings in enable once
    // here and twice in the second derivative h[9][9].
    gu[9] = enable * ut;
    for (int k = 0; k < NT; ++k)
        out.g[k] = gu[k] * iS;
    out.g[10] = -(u - offset) * iS * iS;
    out.g[11] = -iS;
    if (level < 2)
        return;
    // k2 is the second derivative of kk by t; uAA, utt and uAt are those of u by A twice, by t
    // twice and by both.
    const double k2 = 1.0 / (kk * kk * kk);
    const double uAA = -2.0 * kk * t * iD * iD * iD;
    const double utt = k2 * A * iD - 2.0 * k1 * A * A * iD * iD + 2.0 * kk * A * A * A * iD * iD * iD;
    const double uAt = k1 * iD * iD - 2.0 * kk * A * iD * iD * iD;
    const double iS2 = iS * iS;
    for (int k = 0; k < ND; ++k) {
        const double ck = uAA * gA[k];
        // Only entries with l >= k are filled. The lower triangle is left unset, so readers must
        // index with the smaller slot first.
        for (int l = k; l < ND; ++l)
            out.h[k][l] = (ck * gA[l] + uA * hA[k][l]) * iS;
        out.h[k][9] = enable * uAt * gA[k] * iS;
    }
    out.h[9][9] = enable * enable * utt * iS;
    for (int k = 0; k < NT; ++k) {
        out.h[k][10] = -gu[k] * iS2;
        // The residual is linear in the offset, so its second derivatives vanish except the mixed
        // one with the chip scale, 1 / scale^2, set below.
        out.h[k][11] = 0.0;
    }
    out.h[10][10] = 2.0 * (u - offset) * iS2 * iS;
    out.h[10][11] = iS2;
    out.h[11][11] = 0.0;
}

// Both residuals with, by level, their gradients and Hessians over the local slots.
void evaluate(const PictureCalibrationFunctionV2& f, int level, Residual& rx, Residual& ry)
{
    const auto& p = f.params;
    const double P[3] = {f.cameraPoint[0], f.cameraPoint[1], f.cameraPoint[2]};
    const double sa = std::sin(p[3]), ca = std::cos(p[3]);
    const double sb = std::sin(p[4]), cb = std::cos(p[4]);
    const double sg = std::sin(p[5]), cg = std::cos(p[5]);
    // Rotations and their first and second derivatives by their angle.
    const M3 rx0 = {{1, 0, 0}, {0, ca, -sa}, {0, sa, ca}};
    // Each derivative matrix has zeros in the row and column of its own axis, since the 1 there
    // does not depend on the angle.
    const M3 rx1 = {{0, 0, 0}, {0, -sa, -ca}, {0, ca, -sa}};
    const M3 rx2 = {{0, 0, 0}, {0, -ca, sa}, {0, -sa, -ca}};
    const M3 ry0 = {{cb, 0, sb}, {0, 1, 0}, {-sb, 0, cb}};
    const M3 ry1 = {{-sb, 0, cb}, {0, 0, 0}, {-cb, 0, -sb}};
    const M3 ry2 = {{-cb, 0, -sb}, {0, 0, 0}, {sb, 0, -cb}};
    const M3 rz0 = {{cg, -sg, 0}, {sg, cg, 0}, {0, 0, 1}};
    const M3 rz1 = {{-sg, -cg, 0}, {cg, -sg, 0}, {0, 0, 0}};
    const M3 rz2 = {{-cg, sg, 0}, {-sg, -cg, 0}, {0, 0, 0}};

    double x0[3], y00[3], c[3];
    // x0 and y00, the point after the first and the second rotation, are kept because the
    // derivatives by the later angles start from them.
    mul(rx0, P, x0);
    mul(ry0, x0, y00);
    mul(rz0, y00, c);
    c[0] += p[0];
    c[1] += p[1];
    c[2] += p[2];

    const double iz = 1.0 / c[2];
    const double a = c[0] * iz, b = c[1] * iz;
    const double w = a * a + b * b;
    const double e = f.distortionEnable;
    const double s = p[10] * w + p[11] * w * w + p[12] * w * w * w;
    // The arctangent stays within a quarter turn, so for finite s the factor lies between about
    // 0.5 and 1.5. It is exactly 1 when the distortion is off or k1-k3 are all 0.
    const double fd = 1.0 + e * std::atan(s) * atanScale;
    if (level < 1) {
        // The null gradient and Hessian are never read, because finishAxis returns at level 0
        // before using them.
        finishAxis(fd * a, nullptr, nullptr, f.tiltEnableX, p[16], p[6], p[8], f.measuredPoint[0], 0, rx);
        finishAxis(fd * b, nullptr, nullptr, f.tiltEnableY, p[17], p[7], p[9], f.measuredPoint[1], 0, ry);
        return;
    }

    // Derivatives of the camera coordinates by the pose.
    double gc[NG][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double x1[3], y10[3], y01[3];
    // To differentiate by one angle, that rotation is replaced by its derivative and the other two
    // stay. gc[3] is thus Rz Ry Rx' P, without the translation, which is constant here.
    mul(rx1, P, x1);
    mul(ry0, x1, y10);
    mul(rz0, y10, gc[3]);
    mul(ry1, x0, y01);
    mul(rz0, y01, gc[4]);
    mul(rz1, y00, gc[5]);
    double hc[3][3][3];  // by angle (0 = p3), both orders; level 2 only
    if (level >= 2) {
        double x2[3], t[3];
        mul(rx2, P, x2);
        mul(ry0, x2, t);
        mul(rz0, t, hc[0][0]);
        mul(ry2, x0, t);
        mul(rz0, t, hc[1][1]);
        mul(rz2, y00, hc[2][2]);
        // A mixed second derivative replaces two rotations at once: ry1 applied to x1 = Rx' P,
        // then rz0, gives the entry for p3 and p4. The loop below mirrors the three mixed entries.
        mul(ry1, x1, t);
        mul(rz0, t, hc[0][1]);
        mul(rz1, y10, hc[0][2]);
        mul(rz1, y01, hc[1][2]);
        for (int i = 0; i < 3; ++i)
            for (int j = i + 1; j < 3; ++j)
                std::copy(hc[i][j], hc[i][j] + 3, hc[j][i]);
    }
    // The camera coordinates are linear in the translation, so every second derivative that
    // involves slots 0-2 is zero.
    const auto hcAt = [&](int k, int l, int axis) { return k >= 3 && l >= 3 ? hc[k - 3][l - 3][axis] : 0.0; };

    // a and b by the pose (slots 6-8, the distortion, do not enter them).
    double ga[ND] = {}, gb[ND] = {}, ha[ND][ND], hb[ND][ND];
    for (int k = 0; k < NG; ++k) {
        // Quotient rule for a = xc / zc, written with a itself. For zc = 2 and a = 0.5, a step in
        // p0 gives 1 / 2 = 0.5 and a step in p2 gives -0.5 / 2 = -0.25.
        ga[k] = (gc[k][0] - a * gc[k][2]) * iz;
        gb[k] = (gc[k][1] - b * gc[k][2]) * iz;
    }
    if (level >= 2) {
        for (int k = 0; k < NG; ++k) {
            for (int l = k; l < NG; ++l) {
                const double hz = hcAt(k, l, 2);
                // Follows from differentiating a * zc = xc twice and solving for the second
                // derivative of a; it therefore needs the finished ga and gb.
                ha[k][l] = (hcAt(k, l, 0) - ga[k] * gc[l][2] - ga[l] * gc[k][2] - a * hz) * iz;
                hb[k][l] = (hcAt(k, l, 1) - gb[k] * gc[l][2] - gb[l] * gc[k][2] - b * hz) * iz;
            }
            for (int l = NG; l < ND; ++l)
                ha[k][l] = hb[k][l] = 0.0;
        }
        for (int k = NG; k < ND; ++k)
            for (int l = k; l < ND; ++l)
                ha[k][l] = hb[k][l] = 0.0;
    }

    // w, the distortion argument s and the factor fd over the pose and k1-k3.
    double gw[NG];
    for (int k = 0; k < NG; ++k)
        gw[k] = 2.0 * (a * ga[k] + b * gb[k]);
    // s1 and s2 are the first and second derivatives of s by w. The pose reaches s only through w.
    const double s1 = p[10] + 2.0 * p[11] * w + 3.0 * p[12] * w * w;
    const double s2 = 2.0 * p[11] + 6.0 * p[12] * w;
    double gs[ND];
    for (int k = 0; k < NG; ++k)
        gs[k] = s1 * gw[k];
    // s is linear in k1-k3, so its derivatives by them are the plain powers of w.
    gs[6] = w;
    gs[7] = w * w;
    gs[8] = w * w * w;
    // q is the derivative of atan(s). f1 and f2 are then the first and second derivatives of fd by
    // s.
    const double q = 1.0 / (1.0 + s * s);
    const double f1 = e * atanScale * q;
    double gf[ND], hf[ND][ND];
    for (int k = 0; k < ND; ++k)
        gf[k] = f1 * gs[k];
    if (level >= 2) {
        // hs over the pose block, then its rows into k1-k3; hs among k1-k3 is zero.
        const double f2 = -2.0 * e * atanScale * s * q * q;
        for (int k = 0; k < NG; ++k) {
            // This c hides the camera coordinates c of the enclosing scope.
            const double c = s2 * gw[k];
            for (int l = k; l < NG; ++l) {
                const double hw = 2.0 * (ga[k] * ga[l] + a * ha[k][l] + gb[k] * gb[l] + b * hb[k][l]);
                hf[k][l] = f2 * gs[k] * gs[l] + f1 * (c * gw[l] + s1 * hw);
            }
            // Mixed derivatives of s by a pose slot and k1, k2 or k3: the powers w, w^2 and w^3
            // differentiated through w.
            const double hs6 = gw[k], hs7 = 2.0 * w * gw[k], hs8 = 3.0 * w * w * gw[k];
            hf[k][6] = f2 * gs[k] * gs[6] + f1 * hs6;
            hf[k][7] = f2 * gs[k] * gs[7] + f1 * hs7;
            hf[k][8] = f2 * gs[k] * gs[8] + f1 * hs8;
        }
        for (int k = NG; k < ND; ++k)
            for (int l = k; l < ND; ++l)
                hf[k][l] = f2 * gs[k] * gs[l];
    }

    // The distorted coordinates A = fd a and B = fd b.
    double gA[ND], gB[ND], hA[ND][ND], hB[ND][ND];
    for (int k = 0; k < ND; ++k) {
        gA[k] = gf[k] * a + fd * ga[k];
        gB[k] = gf[k] * b + fd * gb[k];
    }
    if (level >= 2)
        for (int k = 0; k < ND; ++k)
            for (int l = k; l < ND; ++l) {
                // The two mixed terms of the product rule for fd * a; both are needed because k
                // and l may be different slots.
                const double cross = gf[k] * ga[l] + gf[l] * ga[k];
                const double crossB = gf[k] * gb[l] + gf[l] * gb[k];
                hA[k][l] = hf[k][l] * a + cross + fd * ha[k][l];
                hB[k][l] = hf[k][l] * b + crossB + fd * hb[k][l];
            }
    finishAxis(fd * a, gA, hA, f.tiltEnableX, p[16], p[6], p[8], f.measuredPoint[0], level, rx);
    finishAxis(fd * b, gB, hB, f.tiltEnableY, p[17], p[7], p[9], f.measuredPoint[1], level, ry);
}

} // namespace

PictureCalibrationFunctionV2::PictureCalibrationFunctionV2()
{
    // The residuals divide by the chip scales, so a start at 0 like the other parameters would
    // make them non-finite.
    params[6] = params[7] = 1.0;
}

void PictureCalibrationFunctionV2::setX(const Tz_Linalg::SVec<double>& x)
{
    // A vector shorter than 18 leaves the remaining parameters as they were.
    const std::size_t n = std::min(x.size(), NUM_PARAMS);
    std::copy(x.data(), x.data() + n, params.begin());
}

std::array<double, 2> PictureCalibrationFunctionV2::residuals() const noexcept
{
    // At level 0 only r is set; g and h have no initial values and must not be read.
    Residual rx, ry;
    evaluate(*this, 0, rx, ry);
    return {rx.r, ry.r};
}

void PictureCalibrationFunctionV2::addValue(double& value)
{
    Residual rx, ry;
    evaluate(*this, 0, rx, ry);
    value += rx.r * rx.r + ry.r * ry.r;
}

bool PictureCalibrationFunctionV2::cacheMatches() const noexcept
{
    // valid is tested first because the stored inputs are unset until the first fill. The
    // comparison is exact, and a NaN among the inputs never matches, so it forces a new
    // evaluation.
    return cache_.valid && cache_.params == params && cache_.cameraPoint == cameraPoint &&
           cache_.measuredPoint == measuredPoint && cache_.enables[0] == tiltEnableX &&
           cache_.enables[1] == tiltEnableY && cache_.enables[2] == distortionEnable;
}

void PictureCalibrationFunctionV2::fillCache()
{
    if (cacheMatches())
        return;
    // Evaluates at level 2 even when only a gradient was asked for, so a Hessian at the same point
    // costs no second evaluation.
    evaluate(*this, 2, cache_.x, cache_.y);
    cache_.params = params;
    cache_.cameraPoint = cameraPoint;
    cache_.measuredPoint = measuredPoint;
    cache_.enables[0] = tiltEnableX;
    cache_.enables[1] = tiltEnableY;
    cache_.enables[2] = distortionEnable;
    cache_.valid = true;
}

void PictureCalibrationFunctionV2::addGrad(Tz_Linalg::SVec<double>& grad)
{
    fillCache();
    const Residual& rx = cache_.x;
    const Residual& ry = cache_.y;
    for (int k = 0; k < NR; ++k) {
        // The derivative of r^2 is 2 r r'. For slots 0-8 both lines add to the same entry, for
        // slots 9-11 to separate ones.
        grad[std::size_t(slotsX[k])] += 2.0 * rx.r * rx.g[k];
        grad[std::size_t(slotsY[k])] += 2.0 * ry.r * ry.g[k];
    }
}

void PictureCalibrationFunctionV2::addHessian(Tz_Linalg::SMat<double>& hessian)
{
    fillCache();
    const Residual& rx = cache_.x;
    const Residual& ry = cache_.y;
    const auto add = [&hessian](int i, int j, double v) {
        // Writes both triangles from one call; a diagonal entry has no mirror and must be added
        // once only.
        hessian[std::size_t(i)][j] += v;
        if (i != j)
            hessian[std::size_t(j)][i] += v;
    };
    // Slots 0-8 are the same parameters for both residuals.
    for (int k = 0; k < ND; ++k)
        for (int l = k; l < ND; ++l)
            add(slotsX[k], slotsX[l],
                2.0 * (rx.g[k] * rx.g[l] + rx.r * rx.h[k][l] + ry.g[k] * ry.g[l] + ry.r * ry.h[k][l]));
    // The pairs with at least one of slots 9-11 belong to one residual alone. Pose slot 0 with
    // slot 10, for instance, goes to (0, 6) for x and (0, 7) for y.
    for (const auto& [res, slots] : {std::pair{&rx, slotsX}, std::pair{&ry, slotsY}})
        for (int l = ND; l < NR; ++l)
            for (int k = 0; k <= l; ++k)
                add(slots[k], slots[l], 2.0 * (res->g[k] * res->g[l] + res->r * res->h[k][l]));
}

} // namespace Tz
