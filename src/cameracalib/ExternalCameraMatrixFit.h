#pragma once
// The pose of a camera from pairs of a scanner point and the picture point that shows it: one
// least-squares term per pair under the pinhole model of CameraProjection with fixed internal
// parameters, minimised over the six external parameters (tx, ty, tz, phi, theta, alpha).
#include "host/base/Vec.h"
#include "host/numerics/AdditiveFunction.h"
#include "host/numerics/CameraProjection.h"

#include <limits>
#include <utility>
#include <vector>

namespace Tz {

// The squared reprojection error of one pair, with its exact gradient and Hessian.
class ExternalCameraMatrixElement : public AbstractAdditiveFunction {
public:
    ExternalCameraMatrixElement() = default;

    void setX(const Tz_Linalg::SVec<double>& x) override;
    void addValue(double& value) override;
    void addGrad(Tz_Linalg::SVec<double>& grad) override;
    void addHessian(Tz_Linalg::SMat<double>& hessian) override;

    Kr_1_1::SVec2d<double> getP2d() const noexcept { return p2d; }
    Kr_1_1::SVec3d<double> getP3d() const noexcept { return p3d; }
    void setP2d(Kr_1_1::SVec2d<double> p) noexcept { p2d = p; }
    void setP3d(Kr_1_1::SVec3d<double> p) noexcept { p3d = p; }
    void setExternalCameraMatrix(double tx, double ty, double tz, double phi, double theta, double alpha);
    void getExternalCameraMatrix(double& tx, double& ty, double& tz, double& phi, double& theta,
                                 double& alpha) const;
    void setInternalCameraMatrix(const CPInternalParameters& p) noexcept;

    // The model's picture point at the current parameters.
    Kr_1_1::SVec2d<double> project() const noexcept;

private:
    Kr_1_1::SVec2d<double> p2d;
    Kr_1_1::SVec3d<double> p3d;
    double c_u = 0.0, c_v = 0.0, f_u = 0.0, f_v = 0.0;
    std::vector<double> x = std::vector<double>(6, 0.0);
};

class ExternalCameraMatrixFit {
public:
    using PointPair = std::pair<Kr_1_1::SVec3d<double>, Kr_1_1::SVec2d<double>>;

    ExternalCameraMatrixFit() = default;
    ~ExternalCameraMatrixFit();
    // A copy holds elements of its own.
    ExternalCameraMatrixFit(const ExternalCameraMatrixFit& other);
    ExternalCameraMatrixFit& operator=(const ExternalCameraMatrixFit& other);

    // Replaces the elements by one per pair, in order, with the fit's internal parameters;
    // the fit becomes unfitted (-1).
    void applyPointList(const std::vector<PointPair>& pairs);
    // For the elements made later; the fit becomes unfitted.
    void setInternalParameters(const CPInternalParameters& p);

    // -1 not fitted; 0 rejected or fewer than six pairs; 1 accepted. With a start projection
    // one minimisation from its pose, else four from phi = 0, pi/2, pi, 3pi/2 (the strictly
    // smallest value wins). Accepted: a success code of the minimiser and a mean squared
    // residual below 0.001.
    int fit(const CameraProjection* start = nullptr);
    // Fits when unfitted, then writes the internal and fitted parameters into target, unless
    // no minimisation ran on the current pairs (fewer than six): then target is left as it was.
    int calculateCameraMatrix(CameraProjection& target, const CameraProjection* start = nullptr);
    // Removes pairs whose squared residual exceeds factor times the mean, one at a time,
    // without fitting again; the number removed. Nothing below ten elements.
    int removeOutliers(double factor, const CameraProjection* start = nullptr);
    // -1 (nothing written) when unfitted, else the state with the parameters.
    int getFittedParameters(double& tx, double& ty, double& tz, double& phi, double& theta,
                            double& alpha) const;

    int getFitState() const noexcept { return fitState; }
    double getFitValue() const noexcept { return fitValue; }
    std::size_t getNumElements() const noexcept { return elements.size(); }
    const std::vector<ExternalCameraMatrixElement*>& getElements() const noexcept { return elements; }

private:
    void deleteElements();
    void refillSum();

    SumFunction sum;
    CPInternalParameters internalParameters;
    int fitState = -1;
    double fittedParameters[6] = {0, 0, 0, 0, 0, 0};
    double fitValue = std::numeric_limits<double>::infinity();
    bool minimised = false;
    std::vector<ExternalCameraMatrixElement*> elements;
};

} // namespace Tz
