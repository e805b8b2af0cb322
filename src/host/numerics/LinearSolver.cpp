/*
 * Solves least-squares systems through one Eigen decomposition. The overload for nested vectors
 * checks the shape, copies the rows into a dense matrix and passes it to the Eigen overload, which
 * does the numerical work. Bad sizes throw before any solving starts.
 */
#include "host/numerics/LinearSolver.h"

#include "host/base/Exceptions.h"

#include <Eigen/QR>

#include <string>

namespace Tz {

namespace {

// The caller passes its own __func__, since here it would name this helper.
[[noreturn]] void badInput(const std::string& what, const char* function)
{
    throw InvalidParamsException(Kr_1_1::String(what), function, __FILE__, __LINE__);
}

} // namespace

Eigen::VectorXd LinearSolver::solve(const Eigen::MatrixXd& a, const Eigen::VectorXd& b)
{
    if (a.rows() != b.size())
        badInput("LinearSolver: " + std::to_string(a.rows()) + " rows but " +
                     std::to_string(b.size()) + " right-side values",
                 __func__);
    // Without rows nothing constrains x, so the smallest solution is all zeros; without columns x
    // is empty.
    if (a.rows() == 0 || a.cols() == 0)
        return Eigen::VectorXd::Zero(a.cols());
    // For the single equation x0 + x1 = 2 this gives (1, 1), not (2, 0).
    return Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd>(a).solve(b);
}

std::vector<double> LinearSolver::solve(const Rows& rows, const std::vector<double>& rhs)
{
    if (rows.size() != rhs.size())
        badInput("LinearSolver: " + std::to_string(rows.size()) + " rows but " +
                     std::to_string(rhs.size()) + " right-side values",
                 __func__);
    if (rows.empty())
        return {};
    // Row 0 sets the width that every later row must match.
    const std::size_t n = rows.front().size();
    Eigen::MatrixXd a(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != n)
            badInput("LinearSolver: row " + std::to_string(i) + " has " +
                         std::to_string(rows[i].size()) + " values, row 0 has " + std::to_string(n),
                     __func__);
        for (std::size_t j = 0; j < n; ++j)
            a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = rows[i][j];
    }
    const Eigen::VectorXd b = Eigen::Map<const Eigen::VectorXd>(rhs.data(), static_cast<Eigen::Index>(rhs.size()));
    const Eigen::VectorXd x = solve(a, b);
    return std::vector<double>(x.data(), x.data() + x.size());
}

} // namespace Tz
