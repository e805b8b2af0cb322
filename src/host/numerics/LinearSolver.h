#pragma once
// Least-squares solution of a linear system A x = b.
#include <Eigen/Core>

#include <vector>

namespace Tz {

// The solution has the smallest norm among all least-squares solutions, so a
// rank-deficient system (collinear samples, a column of zeros) still gives one
// well-defined answer, the same on every run. The decomposition is Eigen's
// complete orthogonal decomposition, whose rank threshold is its default.
class LinearSolver {
public:
    using Rows = std::vector<std::vector<double>>;

    // rows[i] is row i of A; all rows have the same length n, and rhs has one
    // entry per row. Returns x with n entries (empty when there are no rows).
    // Rows of unequal length or a right side of another size throw
    // Tz::InvalidParamsException.
    static std::vector<double> solve(const Rows& rows, const std::vector<double>& rhs);

    // The same for an Eigen matrix; a.rows() must equal b.size().
    static Eigen::VectorXd solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b);
};

} // namespace Tz
