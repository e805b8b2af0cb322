#pragma once
// The angular model of one parameter set (one mirror velocity): encoder angles (phi, alpha) to
// the rigid transform from the beam frame (laser or camera; its z axis is the beam or the
// optical axis) to the scanner's local coordinate system (LCS), its inverse, and the numerical
// inversion from a local point back to encoder angles and raw distance.
//
// phi is the head's horizontal angle, alpha the angle of the rotating 45-degree mirror. With
// all parameters 0 the beam points along (cos alpha cos phi, -cos alpha sin phi, sin alpha).
//
// Evaluation only reads and may run on many threads at once; set and assignment replace the
// cache and must not run concurrently with evaluations of the same object.
#include "bus/ScanHalf.h"
#include "calib/angles/CyclicInterpolation.h"
#include "calib/angles/Scan2DataAnglesDataAccess.h"

#include "host/base/BaseNode.h"
#include "host/base/Mat4d.h"
#include "host/base/Polar3d.h"
#include "host/base/Vec.h"

#include <array>

namespace Tz {

class Scan2DataAnglesTrafo {
public:
    using DegreesOfFreedom = Scan2DataAnglesDataAccess::DegreesOfFreedom;
    using PanTiltXCompensation = Scan2DataAnglesDataAccess::PanTiltXCompensation;
    using PanTiltYCompensation = Scan2DataAnglesDataAccess::PanTiltYCompensation;

    // Which sine and cosine the forward transform uses for phi and the mirror angle: the
    // polynomial approximation (the model) or the library functions (for measuring it).
    enum class Trig { Polynomial, Library };

    // A rigid transform as a 3x3 rotation (row-major) and a translation.
    struct Rigid {
        double r[3][3];
        double t[3];
    };

    // The beam part B folded with the head: for each column j of B (three axes, then the
    // origin), A B_j + shift (A = Rx(-p2), the shift (-p11, -p12, 0) on the origin only) and
    // the terms of n . B_j = c u_j + v_j + s w_j, (s, c) being the mirror angle's sine and
    // cosine.
    struct BeamPart {
        double ab[4][3];
        double u[4], v[4], w[4];
    };

    // Values derived from the parameters, rebuilt on every change. The first 38 doubles are the
    // exact sines and cosines of the parameters and of the mirror tilt terms; the rest are the
    // parts of the transform that do not depend on the encoder angles.
    class Cache : public Kr_1_1::BaseNode {
    public:
        double sinP[16];
        double cosP[16];
        double cosP1Plus3PiBy4;  // p1 = MirrorTilt
        double cosP1Plus5PiBy4;
        double sinP1Plus3PiBy4;
        double sin2P1;
        Rigid laserBeam;   // Rx(-pi/2) Ry(p4) Rx(p3) Tr(-p13, p15, -p14)
        Rigid cameraBeam;  // Rx(-pi/2) Ry(p5) Rx(p6) Rz(p7) Tr(-p8, p10, -p9)
        BeamPart laser;
        BeamPart camera;
        // A n = (c an[0], an[1] + s an[2], an[3] + s an[4]).
        double an[5];
    };

    // All sixteen parameters 0, new default tilt compensations.
    explicit Scan2DataAnglesTrafo(double mirrorVelocityRPM = 0.0);
    // Parameters and velocity; deep copies of the tilt compensations.
    Scan2DataAnglesTrafo(const Scan2DataAnglesTrafo& other);
    Scan2DataAnglesTrafo& operator=(const Scan2DataAnglesTrafo& other);
    ~Scan2DataAnglesTrafo();

    // Throws std::out_of_range ("invalid array<T, N> subscript") outside 0 to 15.
    const double& operator[](DegreesOfFreedom dof) const;
    // Stores the value and rebuilds the cache; the same exception outside 0 to 15.
    void set(DegreesOfFreedom dof, const double& value);
    double getMirrorVelocityRPM() const noexcept { return mirrorVelocity_; }

    // Beam frame to LCS for encoder angles phi and alpha; camera selects the camera model. The
    // beam origin is the translation, its direction the third column: applied to (0, 0, d) it
    // gives the point at raw distance d. The single-precision form computes the untilted
    // transform in double precision and tilts it in single precision.
    template <class T, Trig K = Trig::Polynomial>
    Kr_1_1::Mat4d<T> getTrafoToLCS(const double& phi, const double& alpha, bool camera) const;
    // The beam of (phi, alpha) in the LCS: the translation (origin) and third column
    // (direction) of getTrafoToLCS<double>, bit for bit, without its other two columns.
    void getBeamInLCS(const double& phi, const double& alpha, bool camera, Kr_1_1::Vec3d<double>& origin,
                      Kr_1_1::Vec3d<double>& direction) const;
    // What of that beam depends on alpha alone (the beam's direction and origin before the turn
    // by phi), computed once for a row of many lines; stale once the parameters change.
    struct BeamRow {
        double direction[3];
        double origin[3];
    };
    BeamRow getBeamRow(const double& alpha, bool camera) const;
    // getBeamInLCS(phi, alpha, camera, ...) from row = getBeamRow(alpha, camera), bit for bit.
    void getBeamInLCS(const BeamRow& row, const double& phi, Kr_1_1::Vec3d<double>& origin,
                      Kr_1_1::Vec3d<double>& direction) const;
    // LCS to beam frame: the rigid inverse of getTrafoToLCS (tilt included).
    template <class T>
    Kr_1_1::Mat4d<T> getTrafoFromLCS(const double& phi, const double& alpha, bool camera) const;

    // The local point p in the beam frame of (phi, alpha): getTrafoFromLCS(phi, alpha) * p,
    // without building the inverse.
    Kr_1_1::Vec3d<double> toBeamFrame(const Kr_1_1::Vec3d<double>& p, const double& phi, const double& alpha,
                                      bool camera) const;

    // (raw distance, phi, alpha) whose beam passes through the local point p, solved in the
    // given half by Levenberg-Marquardt; both angles reduced into [0, 2 pi). laser selects the
    // laser model (false: the camera model). Reports nothing; the last iterate is used.
    Polar3d<double> getEncAnglesAndRawDistance(const Kr_1_1::Vec3d<double>& p, ScanHalf half, bool laser) const;

    // (r, phi, theta) -> (r, -phi, pi/2 - theta): the host counts phi the other way round and
    // theta from the zenith. Each is its own inverse.
    static Polar3d<double> encAnglesToTravoEncAngles(const Polar3d<double>& p);
    static Polar3d<double> travoEncAnglesToEncAngles(const Polar3d<double>& p);

    // The elevation of the laser beam for mirror angle alpha, ignoring tilt and all offsets
    // (the same for every phi).
    double calcApproximateLocalTheta(const double& alpha) const;

    // The tilt corrections cached at the index of phi.
    double getPanTiltXAt(const double& phi) const noexcept { return tiltX_->getValueAt(phi); }
    double getPanTiltYAt(const double& phi) const noexcept { return tiltY_->getValueAt(phi); }

    // Every parameter within 1/factor (round((p - q) * factor) == 0, in the order of
    // degreesOfFreedom), then the tilt compensations (at 1e-8).
    bool isEqual(const Scan2DataAnglesTrafo& other, double factor) const;

    // Takes both compensations as they are (shared, not copied); a null one is replaced by a
    // default compensation.
    void setScannerTiltCompensation(const Kr_1_1::SmartPtr<const PanTiltXCompensation>& x,
                                    const Kr_1_1::SmartPtr<const PanTiltYCompensation>& y);
    const Kr_1_1::SmartPtr<const PanTiltXCompensation>& getPanTiltXCompensation() const noexcept { return tiltX_; }
    const Kr_1_1::SmartPtr<const PanTiltYCompensation>& getPanTiltYCompensation() const noexcept { return tiltY_; }

    // The polynomial sine and cosine of the model (error below 1.35e-7). NaN and infinities give
    // NaN; angles beyond 4 pi are reduced with std::remainder first.
    static double fastSin(double a) noexcept;
    static double fastCos(double a) noexcept;

    // Fills the class's static transforms of a default parameter set; called at load.
    static void initStatics();
    static void clearStatics();

protected:
    // Builds a new cache from the parameters; creates default tilt compensations where missing.
    void updateCaches();
    void checkConsistency() const {}

private:
    // Columns 0 to 3 (three axes, then the origin) of the untilted transform, three rows each.
    // Columns First to 3 (the others are left as they are).
    template <Trig K, int First = 0>
    void untiltedColumns(const double& phi, const double& alpha, bool camera, double m[12]) const;
    template <class T, Trig K>
    void untilted(const double& phi, const double& alpha, bool camera, Kr_1_1::Mat4d<T>& out) const;

    std::array<double, 16> params_{};
    double mirrorVelocity_ = 0.0;
    Kr_1_1::SmartPtr<const Cache> cache_;
    Kr_1_1::SmartPtr<const PanTiltXCompensation> tiltX_;
    Kr_1_1::SmartPtr<const PanTiltYCompensation> tiltY_;

    // To and from the LCS of a default parameter set at phi = alpha = 0; read by nothing.
    static Kr_1_1::Mat4d<double> dummy1;
    static Kr_1_1::Mat4d<double> dummy2;
    static Kr_1_1::Mat4d<float> dummy3;
    static Kr_1_1::Mat4d<float> dummy4;
};

extern template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoToLCS<double, Scan2DataAnglesTrafo::Trig::Polynomial>(
    const double&, const double&, bool) const;
extern template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoToLCS<float, Scan2DataAnglesTrafo::Trig::Polynomial>(
    const double&, const double&, bool) const;
extern template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoToLCS<double, Scan2DataAnglesTrafo::Trig::Library>(
    const double&, const double&, bool) const;
extern template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoToLCS<float, Scan2DataAnglesTrafo::Trig::Library>(
    const double&, const double&, bool) const;
extern template Kr_1_1::Mat4d<double> Scan2DataAnglesTrafo::getTrafoFromLCS<double>(const double&, const double&,
                                                                                  bool) const;
extern template Kr_1_1::Mat4d<float> Scan2DataAnglesTrafo::getTrafoFromLCS<float>(const double&, const double&,
                                                                                bool) const;

} // namespace Tz
