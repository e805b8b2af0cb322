// The initial correction of parameter 0: each seam line's first half registered onto its
// second half as two rigid clouds; the tilts of the two rotations give the correction.
#include "targets/seamline/SeamLineBasedAngularCompensation.h"

#include "targets/seamline/SeamLineLog.h"

#include "core/RigidTrafo.h"

#include "host/base/Exceptions.h"
#include "host/registration/NDRAlgorithm.h"
#include "host/scanner/ScannerFields.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>

namespace Tz {

namespace {

using Mat = Kr_1_1::Mat4d<double>;
using Point = SeamLineBasedAngularCompensation::RegistrationPoint;
using Container = ScanPtContainerBase<Point>;

constexpr const char* C2C = "Tz::SeamLineBasedAngularCompensation::cloud2CloudRegistration";

// Throws the exception type that run() catches around the initial registration: a failure raised
// here makes run() go on without the initial correction.
[[noreturn]] void fail(const wchar_t* message, int line)
{
    throw InternalErrorException(message, C2C, seamline::SOURCE, line);
}

// The start of every registration: built once and kept.
const Mat& identityStart()
{
    static const Mat identity = Mat::identity();
    return identity;
}

// Converts raw polar points to Cartesian ones under the given angles and narrows them to float.
// The points share one fixed reflection, so reflection does not tell them apart.
std::vector<Point> registrationPoints(const std::vector<Polar3d<double>>& raw, const Scan2DataAnglesTrafo& trafo)
{
    std::vector<Point> out;
    out.reserve(raw.size());
    Kr_1_1::Color4d<unsigned char> reflection;
    // The reflection value is split into its low byte in r and the next byte in g: 0x1234 would
    // give r = 0x34 and g = 0x12.
    reflection.r = static_cast<unsigned char>(SeamLineBasedAngularCompensation::REGISTRATION_REFLECTION & 0xFF);
    reflection.g = static_cast<unsigned char>(SeamLineBasedAngularCompensation::REGISTRATION_REFLECTION >> 8);
    for (const Polar3d<double>& p : raw) {
        const Kr_1_1::Vec3d<double> l = lcsPointFromPolar(p, trafo);
        out.emplace_back(Kr_1_1::Vec3d<float>(static_cast<float>(l.x), static_cast<float>(l.y), static_cast<float>(l.z)),
                         reflection, 0);
    }
    return out;
}

} // namespace

// Registers two clouds from an identity start and returns the resulting matrix only if the status,
// the stability flag and the residual are all acceptable; otherwise it throws.
Kr_1_1::Mat4d<double> SeamLineBasedAngularCompensation::cloud2CloudRegistration(const std::vector<RegistrationPoint>& first,
                                                                             const std::vector<RegistrationPoint>& second) const
{
    const Kr_1_1::SmartPtr<Container> a(new Container(first));
    const Kr_1_1::SmartPtr<Container> b(new Container(second));
    const NDRAlgorithmConfiguration config(identityStart(), 0.1, 0.01, 0.7, 100, 1e-6, 5, 200);
    NDRAlgorithm<Container> algorithm(a, b, config);
    Mat result = Mat::identity();
    const Kr_1_1::SmartPtr<RegistrationInfo> info = algorithm.run(result);
    // A cancelled registration gives no info to read.
    if (!info || static_cast<unsigned>(info->status - 6) > 3)
        fail(L"Registration failed.", __LINE__);
    if (!info->stable)
        fail(L"Trafo no stable.", __LINE__);
    // Written as a negation so that a NaN residual, for which each comparison is false, is
    // rejected too.
    if (!(maxRegistrationError >= info->residual))
        fail(L"Registration result too bad.", __LINE__);
    return result;
}

// Angle in radians between the rotated x axis and the xy plane, positive when that axis points
// towards +z. The direction within the plane has no influence: (0.6, 0, 0.8) and (0, -0.6, 0.8)
// both give acos(0.6), about 0.927.
double SeamLineBasedAngularCompensation::rotationElevation(const Kr_1_1::Mat4d<double>& m)
{
    // The first column of the rotation part, normalised; the other two only have to have a
    // direction.
    Kr_1_1::Vec3d<double> u;
    for (int c = 0; c < 3; ++c) {
        const Kr_1_1::Vec3d<double> col(m(0, c), m(1, c), m(2, c));
        const double len = col.length();
        // Zero, NaN and infinite lengths are rejected, which also protects the division below.
        if (!(len > 0.0) || !std::isfinite(len))
            fail(L"Registration failed.", __LINE__);
        if (c == 0)
            u = col / len;
    }
    // Zero to five decimals: magnitudes below 0.000005 count as zero.
    const auto zero = [](double v) { return std::round(v * 100000.0) == 0.0; };
    // An axis pointing straight up or down has no direction in the xy plane, and h below could not
    // be normalised. The angle is then a quarter turn with the sign of u.z.
    if (zero(u.x) && zero(u.y) && zero(1.0 - std::fabs(u.z)))
        return u.z > 0.0 ? 0.5 * std::numbers::pi : -0.5 * std::numbers::pi;
    // Turn u about z into the plane y = 0; its angle to x there is the elevation.
    Kr_1_1::Vec3d<double> h(u.x, u.y, 0.0);
    h = h / h.length();
    // Rounding can push h.x slightly past 1, where acos would return NaN.
    double phi = std::acos(std::clamp(h.x, -1.0, 1.0));
    // acos yields 0 to pi only; a negative y puts the direction in the other half of the circle,
    // so (0, -1) gets 3/2 pi rather than pi / 2.
    if (phi != 0.0 && h.y < 0.0)
        phi = 2.0 * std::numbers::pi - phi;
    Mat r = Mat::identity();
    setRotationAxisAngle4d(r, AxisAngle(0.0, 0.0, 1.0, -phi));
    const Kr_1_1::Vec3d<double> v(r(0, 0) * u.x + r(0, 1) * u.y + r(0, 2) * u.z,
                                  r(1, 0) * u.x + r(1, 1) * u.y + r(1, 2) * u.z,
                                  r(2, 0) * u.x + r(2, 1) * u.y + r(2, 2) * u.z);
    // After the turn v.x is the length of u's part in the xy plane, so the angle lies between 0
    // and pi / 2 and the sign has to come from v.z.
    const double e = std::acos(std::clamp(v.x, -1.0, 1.0));
    return v.z > 0.0 ? e : -e;
}

// Combines the tilts of the two seam lines. The first one changes sign, and the correction is a
// quarter of the sum: elevations of -0.004 and 0.002 give a = 0.004, b = 0.002 and c = 0.0015. It
// is accepted if a and b differ by less than maxInitialAngleDifference and the correction stays
// below its own limit.
SeamLineBasedAngularCompensation::InitialCorrection
SeamLineBasedAngularCompensation::initialCorrection(const Kr_1_1::Mat4d<double>& m1, const Kr_1_1::Mat4d<double>& m2) const
{
    InitialCorrection c;
    c.a = -rotationElevation(m1);
    c.b = rotationElevation(m2);
    c.c = (c.a + c.b) * 0.25;
    c.accepted = std::fabs(c.a - c.b) < maxInitialAngleDifference && std::fabs(c.c) < maxInitialAngleCorrection;
    return c;
}

// Registers the seam lines in parallel and, if the combined correction is accepted, applies it to
// parameter 0 of the caller's trafo. The outcome goes to fields 10 (angle) and 11 (applied or
// not).
void SeamLineBasedAngularCompensation::initalCloud2CloudRegistration(Scan2DataAnglesTrafo& trafo,
                                                                    Kr_1_1::SmartPtr<SeamLineCorrectionField> field)
{
    std::vector<std::future<Mat>> tasks;
    for (auto& [id, halves] : seamLineData) {
        const std::vector<Polar>& first = halves.at(ScanHalf(0)).polarPoints;
        const std::vector<Polar>& second = halves.at(ScanHalf(1)).polarPoints;
        // The point lists are copied into the task, while trafo is shared by reference. It is only
        // read until the tasks have ended, and changed afterwards.
        tasks.push_back(std::async(std::launch::async, [this, first, second, &trafo] {
            return cloud2CloudRegistration(registrationPoints(first, trafo), registrationPoints(second, trafo));
        }));
    }
    // Every task finishes before an exception of one leaves: they read the caller's trafo.
    std::vector<Mat> results;
    std::exception_ptr error;
    // Results are collected in the order of the seam line ids, not of completion, so results[0]
    // belongs to the lowest id. initialCorrection() treats its two arguments differently and
    // depends on this.
    for (auto& t : tasks) {
        try {
            results.push_back(t.get());
        } catch (...) {
            // The first exception is kept; later ones are dropped.
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    if (results.size() < 2)
        throw InternalErrorException(L"Registration failed.", C2C, seamline::SOURCE, __LINE__);
    const InitialCorrection c = initialCorrection(results[0], results[1]);
    if (c.accepted) {
        field->set<bool>(11, true);
        trafo.set(DegreesOfFreedom(0), trafo[DegreesOfFreedom(0)] - c.c);
        // Read back after the subtraction, so the field holds the corrected angle and not the
        // correction.
        field->set<double>(10, trafo[DegreesOfFreedom(0)]);
    } else {
        // A rejected correction leaves trafo as it was; the 0.0 is to be read together with the
        // false flag.
        field->set<double>(10, 0.0);
        field->set<bool>(11, false);
    }
}

} // namespace Tz
