#pragma once
// Levenberg-Marquardt fit of a residual callback with a forward-difference Jacobian.
#include <vector>

namespace Tz {

// Derive, implement computeResiduals and call lmdif. The fit is Eigen's
// LevenbergMarquardt over its NumericalDiff, so every Jacobian costs n + 1
// residual evaluations.
//
// lmdif returns the MINPACK info codes:
//   0 improper input (no parameters, fewer residuals than parameters, a bad
//     setting); computeResiduals is not called
//   1 relative reduction of the sum of squares at most ftol
//   2 relative change of the parameters at most xtol
//   3 both 1 and 2
//   4 residuals orthogonal to the Jacobian's columns (at most gtol)
//   5 maxfev residual evaluations reached
//   6, 7, 8 ftol, xtol, gtol too small for further progress
// and, when the fit is stopped early:
//   the negative value computeResiduals returned (a callback asks to stop);
//   NonFiniteResiduals when a residual came back NaN or infinite, which would
//   otherwise make every later step meaningless until maxfev.
class LevMarDifFit {
public:
    static constexpr int NonFiniteResiduals = -100;

    LevMarDifFit() = default;
    LevMarDifFit(const LevMarDifFit&) = default;
    LevMarDifFit& operator=(const LevMarDifFit&) = default;
    virtual ~LevMarDifFit() = default;

    // The limits of the next lmdif. maxfev counts residual evaluations; factor
    // bounds the first step (factor times the scaled norm of the start).
    void setMaxfev(int v) { maxfev_ = v; }
    void setFactor(double v) { factor_ = v; }
    void setFtol(double v) { ftol_ = v; }
    void setXtol(double v) { xtol_ = v; }
    void setGtol(double v) { gtol_ = v; }
    // Relative step of the difference quotient is sqrt(max(epsfcn, machine epsilon)).
    void setEpsfcn(double v) { epsfcn_ = v; }
    int getMaxfev() const { return maxfev_; }
    double getFactor() const { return factor_; }
    double getFtol() const { return ftol_; }
    double getXtol() const { return xtol_; }
    double getGtol() const { return gtol_; }
    double getEpsfcn() const { return epsfcn_; }

    // Of the last lmdif: the parameters it ended at and how often it called
    // computeResiduals.
    const std::vector<double>& getSolution() const { return solution_; }
    int getNumEvaluations() const { return evaluations_; }

protected:
    // Fills residuals[0..m) for the parameters x[0..n). Returns 0 to go on, a
    // negative value to stop the fit (lmdif then returns that value).
    virtual int computeResiduals(int n, const double* x, int m, double* residuals) = 0;

    // Minimises the sum of squares of m residuals over start.size() parameters,
    // starting at start. residuals receives the m residuals at the solution
    // (empty for improper input).
    int lmdif(int m, std::vector<double> start, std::vector<double>& residuals);

private:
    friend struct LevMarDifFitAccess;

    int maxfev_ = 100000;
    double factor_ = 1000.0;
    double ftol_ = 1.4901161193847656e-08; // sqrt(machine epsilon), as MINPACK's drivers
    double xtol_ = 1.4901161193847656e-08;
    double gtol_ = 0.0;
    double epsfcn_ = 0.0;

    std::vector<double> solution_;
    int evaluations_ = 0;
};

} // namespace Tz
