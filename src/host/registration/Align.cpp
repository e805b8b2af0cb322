/*
 * Registers two point clouds by iterative closest point with a point-to-plane error. align copies
 * both clouds, builds a search tree over the second, estimates its normals, then repeatedly
 * matches, trims, solves for a small rigid motion and applies it to the current transform.
 * Residual and stability come from the last solved matches, and a test hook may alter the result
 * before it is returned. The hook is the shared state and is read and replaced under hookMutex.
 * The two Tz constructors only copy values into and out of the library's structures.
 */
#include "host/registration/Align.h"
#include "host/registration/NDRAlgorithm.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

std::mutex hookMutex;
// A function-local static, so it exists on first use whatever the order of static initialisation.
// Callers must hold hookMutex while they touch the returned reference.
std::function<void(mko::ndr::Result&)>& hook()
{
    static std::function<void(mko::ndr::Result&)> h;
    return h;
}

std::vector<Eigen::Vector3d> readPoints(mko::PointsProvider& provider)
{
    // Must come before positions(), because counting the points is what makes the view ready.
    const size_t n = provider.pointCount();
    const mko::PointsView v = provider.positions();
    std::vector<Eigen::Vector3d> out;
    // A view without data, or with points overlapping each other, yields an empty cloud, which
    // align then reports as FAILED.
    if (!v.data || v.stride < 3 * sizeof(float))
        return out;
    out.reserve(std::min(n, v.count));
    const auto* bytes = static_cast<const unsigned char*>(v.data);
    for (size_t i = 0; i < std::min(n, v.count); ++i) {
        float xyz[3];
        // Copied byte by byte because the stride need not keep the floats aligned.
        std::memcpy(xyz, bytes + i * v.stride, sizeof xyz);
        // Points with NaN or infinity are dropped, since they would spoil the tree and the sums.
        // Indices into the returned vector can therefore differ from the provider's.
        if (std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]))
            out.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
    return out;
}

// Lets nanoflann read the points without copying them. The vector must outlive the tree and stay
// unchanged, or the index goes stale.
struct Cloud {
    const std::vector<Eigen::Vector3d>* points;
    size_t kdtree_get_point_count() const { return points->size(); }
    double kdtree_get_pt(size_t i, size_t d) const { return (*points)[i][static_cast<Eigen::Index>(d)]; }
    template <class B>
    bool kdtree_get_bbox(B&) const
    {
        // Tells nanoflann to compute the bounding box itself.
        return false;
    }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, uint32_t>;

Eigen::Matrix4d toEigen(const Kr_1_1::Mat4d<double>& m)
{
    Eigen::Matrix4d e;
    // Goes through row and column access on both sides, so the storage order of either matrix does
    // not matter.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            e(r, c) = m(static_cast<size_t>(r), static_cast<size_t>(c));
    return e;
}

Kr_1_1::Mat4d<double> fromEigen(const Eigen::Matrix4d& e)
{
    Kr_1_1::Mat4d<double> m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m(static_cast<size_t>(r), static_cast<size_t>(c)) = e(r, c);
    return m;
}

// Holds only for a rotation plus a translation: y = Rx + t gives x = R'y - R't, with R' the
// transpose. Scale or shear would give a wrong inverse. With no rotation and t = (1, 2, 3), the
// result is a translation by (-1, -2, -3).
Eigen::Matrix4d rigidInverse(const Eigen::Matrix4d& m)
{
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    r.topLeftCorner<3, 3>() = m.topLeftCorner<3, 3>().transpose();
    r.topRightCorner<3, 1>() = -(m.topLeftCorner<3, 3>().transpose() * m.topRightCorner<3, 1>());
    return r;
}

struct Match {
    // Squared distance, as the tree reports it; compare it with a squared limit.
    double d2;
    uint32_t first;
    uint32_t second;
};

} // namespace

namespace mko::ndr {

Result align(PointsProvider& firstProvider, PointsProvider& secondProvider, const Parameters& p)
{
    Result result;
    result.T = p.start;
    const std::vector<Eigen::Vector3d> first = readPoints(firstProvider);
    const std::vector<Eigen::Vector3d> second = readPoints(secondProvider);
    // A plane needs three points, so the caller's minimum is raised to at least 3. This also keeps
    // the counts used as divisors and indices below above zero.
    const size_t minMatches = std::max<size_t>(p.minCorrespondences, 3);
    bool solved = false;
    std::vector<Match> kept;
    if (first.size() >= minMatches && second.size() >= minMatches) {
        Cloud cloud{&second};
        Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        tree.buildIndex();
        // Inside the loop T carries the first cloud into the frame of the second, starting from
        // p.start as given. It is inverted only when written to the result.
        Eigen::Matrix4d T = toEigen(p.start);
        // The surface normal at each point of `second`, from its nearest neighbours: the
        // clouds sample one surface at different points, so each point of `first` is drawn
        // towards the tangent plane of its match rather than onto the match itself.
        constexpr size_t NEIGHBOURS = 10;
        // A zero vector marks a point without a normal, and matching skips such points.
        std::vector<Eigen::Vector3d> normals(second.size(), Eigen::Vector3d::Zero());
        {
            uint32_t ids[NEIGHBOURS];
            double d2s[NEIGHBOURS];
            for (size_t i = 0; i < second.size(); ++i) {
                // The query point belongs to the tree, so it is among its own neighbours. A cloud
                // of fewer than 10 points returns fewer than 10.
                const size_t k = tree.knnSearch(second[i].data(), NEIGHBOURS, ids, d2s);
                if (k < 3)
                    continue;
                Eigen::Vector3d mean = Eigen::Vector3d::Zero();
                for (size_t j = 0; j < k; ++j)
                    mean += second[ids[j]];
                mean /= static_cast<double>(k);
                Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
                for (size_t j = 0; j < k; ++j) {
                    const Eigen::Vector3d d = second[ids[j]] - mean;
                    cov += d * d.transpose();
                }
                // Eigen sorts the eigenvalues in increasing order, so column 0 is the direction of
                // least spread, the surface normal. Its sign is arbitrary but harmless: flipping
                // it flips both the row and the error in the equations below.
                normals[i] = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov).eigenvectors().col(0);
            }
        }
        // The correspondence distance shrinks by this factor per iteration down to the final one.
        constexpr double SHRINK = 0.7;
        // Never starts below the final distance. With 0.1 and 0.01 the limit runs 0.1, 0.07, 0.049
        // and so on, and reaches 0.01 after seven reductions.
        double distance = std::max(p.maxCorrespondenceDistance, p.finalCorrespondenceDistance);
        const double trim = std::clamp(p.trimRatio, 0.0, 1.0);
        std::vector<Match> matches;
        matches.reserve(first.size());
        bool converged = false;
        unsigned it = 0;
        for (; it < p.iterations; ++it) {
            matches.clear();
            const double limit2 = distance * distance;
            for (uint32_t i = 0; i < first.size(); ++i) {
                const Eigen::Vector3d q = T.topLeftCorner<3, 3>() * first[i] + T.topRightCorner<3, 1>();
                uint32_t id = 0;
                double d2 = 0.0;
                if (tree.knnSearch(q.data(), 1, &id, &d2) == 1 && d2 <= limit2 && normals[id] != Eigen::Vector3d::Zero())
                    matches.push_back({d2, i, id});
            }
            // Rounds down: a ratio of 0.7 over 101 matches keeps 70. Breaking off here leaves T
            // and kept from the last solved step.
            const size_t keep = static_cast<size_t>(std::floor(trim * static_cast<double>(matches.size())));
            if (keep < minMatches)
                break;
            // Moves the closest keep matches to the front without a full sort, so the resize drops
            // the farthest. keep is at least 3 here, so keep - 1 is a valid position.
            std::nth_element(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(keep - 1), matches.end(),
                             [](const Match& a, const Match& b) { return a.d2 < b.d2; });
            matches.resize(keep);
            // Linearised point-to-plane step: n . (p + w x p + t - q) = 0 in least squares.
            Eigen::Matrix<double, 6, 6> ata = Eigen::Matrix<double, 6, 6>::Zero();
            Eigen::Matrix<double, 6, 1> atb = Eigen::Matrix<double, 6, 1>::Zero();
            for (const Match& m : matches) {
                const Eigen::Vector3d q = T.topLeftCorner<3, 3>() * first[m.first] + T.topRightCorner<3, 1>();
                const Eigen::Vector3d& n = normals[m.second];
                Eigen::Matrix<double, 6, 1> row;
                // n . (w x q) equals w . (q x n), so the first three unknowns are the rotation
                // vector and the last three the translation.
                row << q.cross(n), n;
                // Sums the normal equations directly, so memory stays fixed at 6 by 6 however many
                // matches there are.
                ata += row * row.transpose();
                atb -= row * n.dot(q - second[m.second]);
            }
            const Eigen::LDLT<Eigen::Matrix<double, 6, 6>> solver(ata);
            if (solver.info() != Eigen::Success)
                break;
            const Eigen::Matrix<double, 6, 1> x = solver.solve(atb);
            // The factorisation can return numbers even for a nearly singular system, for instance
            // when the surface lets the cloud slide freely. Putting x back into the equations
            // rejects a solution that does not satisfy them.
            if (!x.allFinite() || !(ata * x).isApprox(atb, 1e-6))
                break;
            Eigen::Matrix4d update = Eigen::Matrix4d::Identity();
            // The rotation vector's length is the angle and its direction the axis; a zero length
            // has no axis and leaves the identity. Building a true rotation instead of using the
            // linearised matrix keeps T rigid, as rigidInverse requires.
            const double angle = x.head<3>().norm();
            if (angle > 0.0)
                update.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, x.head<3>() / angle).toRotationMatrix();
            update.topRightCorner<3, 1>() = x.tail<3>();
            // The step was solved for points already moved by T, so it is applied from the left.
            T = update * T;
            // Saved because matches is cleared at the start of the next iteration, which may break
            // off before it solves anything.
            kept = matches;
            solved = true;
            const double move = x.tail<3>().norm();
            // Cancelling keeps the step just applied but skips the final statistics, so residual,
            // stable and correspondences stay at their defaults.
            if (p.callback && !p.callback(it)) {
                result.status = CANCELLED;
                result.T = fromEigen(rigidInverse(T));
                result.iterations = it + 1;
                return result;
            }
            // A small step counts only once the distance has reached its final value, since a
            // tighter limit can still change the matches. The break skips the loop's own
            // increment, so it is raised by hand: stopping in iteration 7 reports 8 completed.
            if (angle + move < p.convergence && distance <= p.finalCorrespondenceDistance) {
                converged = true;
                ++it;
                break;
            }
            distance = std::max(distance * SHRINK, p.finalCorrespondenceDistance);
        }
        result.iterations = it;
        // The library's convention: T takes the second cloud onto the first.
        result.T = fromEigen(rigidInverse(T));
        if (solved) {
            // Residual and stability over the last correspondences, under the final T.
            double sum = 0.0;
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            // Reuses the pairs of the last solved step without searching again, so the residual
            // measures that step's matches after the motion it produced.
            for (const Match& m : kept) {
                const Eigen::Vector3d q = T.topLeftCorner<3, 3>() * first[m.first] + T.topRightCorner<3, 1>();
                const double r = normals[m.second].dot(q - second[m.second]);
                sum += r * r;
                mean += second[m.second];
            }
            const double n = static_cast<double>(kept.size());
            mean /= n;
            Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
            for (const Match& m : kept) {
                const Eigen::Vector3d d = second[m.second] - mean;
                cov += d * d.transpose();
            }
            cov /= n;
            const Eigen::Vector3d ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov).eigenvalues();
            result.residual = std::sqrt(sum / n);
            // Spreads (square roots of the eigenvalues): a seam strip is a thin wedge whose
            // thinnest spread is a few per cent of its longest, a plane or a line has none.
            result.stable = ev[2] > 0.0 && ev[0] > 0.0 && std::sqrt(ev[0] / ev[2]) > 1e-3;
            result.correspondences = kept.size();
            // Reaching p.iterations shows that the loop ran out rather than broke off; that still
            // succeeds if the residual is within the final distance. Other endings are failures,
            // though T and the statistics stay filled in.
            if (converged)
                result.status = CONVERGED;
            else if (it >= p.iterations && result.residual <= p.finalCorrespondenceDistance)
                result.status = ITERATION_LIMIT;
            else
                result.status = FAILED;
        }
    }
    // The hook is copied under the lock and called outside it, so it may call setAlignHook itself
    // without a deadlock.
    std::function<void(Result&)> h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook();
    }
    if (h)
        h(result);
    return result;
}

} // namespace mko::ndr

namespace host::registration {

void setAlignHook(std::function<void(mko::ndr::Result&)> h)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    hook() = std::move(h);
}

} // namespace host::registration

namespace Tz {

NDRAlgorithmConfiguration::NDRAlgorithmConfiguration(const Kr_1_1::Mat4d<double>& start, double maxDistance,
                                                     double finalDistance, double trimRatio, unsigned iterations,
                                                     double convergence, unsigned minCorrespondences, unsigned reserved)
{
    // The callback is not among the arguments, so it keeps its empty default and a run with these
    // parameters cannot be cancelled through it.
    parameters_.start = start;
    parameters_.maxCorrespondenceDistance = maxDistance;
    parameters_.finalCorrespondenceDistance = finalDistance;
    parameters_.trimRatio = trimRatio;
    parameters_.iterations = iterations;
    parameters_.convergence = convergence;
    parameters_.minCorrespondences = minCorrespondences;
    parameters_.reserved = reserved;
}

// The two sizes come from the caller because the result does not carry them; correspondences
// counts only the matches left after trimming.
NDRRegistrationInfo::NDRRegistrationInfo(const mko::ndr::Result& r, size_t first, size_t second)
{
    status = r.status;
    stable = r.stable;
    residual = r.residual;
    transformation = r.T;
    firstCount = first;
    secondCount = second;
    iterations = r.iterations;
    correspondences = r.correspondences;
}

} // namespace Tz
