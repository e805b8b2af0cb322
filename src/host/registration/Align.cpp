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
std::function<void(mko::ndr::Result&)>& hook()
{
    static std::function<void(mko::ndr::Result&)> h;
    return h;
}

std::vector<Eigen::Vector3d> readPoints(mko::PointsProvider& provider)
{
    const size_t n = provider.pointCount();
    const mko::PointsView v = provider.positions();
    std::vector<Eigen::Vector3d> out;
    if (!v.data || v.stride < 3 * sizeof(float))
        return out;
    out.reserve(std::min(n, v.count));
    const auto* bytes = static_cast<const unsigned char*>(v.data);
    for (size_t i = 0; i < std::min(n, v.count); ++i) {
        float xyz[3];
        std::memcpy(xyz, bytes + i * v.stride, sizeof xyz);
        if (std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2]))
            out.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
    return out;
}

struct Cloud {
    const std::vector<Eigen::Vector3d>* points;
    size_t kdtree_get_point_count() const { return points->size(); }
    double kdtree_get_pt(size_t i, size_t d) const { return (*points)[i][static_cast<Eigen::Index>(d)]; }
    template <class B>
    bool kdtree_get_bbox(B&) const
    {
        return false;
    }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3, uint32_t>;

Eigen::Matrix4d toEigen(const Kr_1_1::Mat4d<double>& m)
{
    Eigen::Matrix4d e;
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

struct Match {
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
    const size_t minMatches = std::max<size_t>(p.minCorrespondences, 3);
    bool solved = false;
    std::vector<Match> kept;
    if (first.size() >= minMatches && second.size() >= minMatches) {
        Cloud cloud{&second};
        Tree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
        tree.buildIndex();
        Eigen::Matrix4d T = toEigen(p.start);
        // The correspondence distance shrinks by this factor per iteration down to the final one.
        constexpr double SHRINK = 0.7;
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
                if (tree.knnSearch(q.data(), 1, &id, &d2) == 1 && d2 <= limit2)
                    matches.push_back({d2, i, id});
            }
            const size_t keep = static_cast<size_t>(std::floor(trim * static_cast<double>(matches.size())));
            if (keep < minMatches)
                break;
            std::nth_element(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(keep - 1), matches.end(),
                             [](const Match& a, const Match& b) { return a.d2 < b.d2; });
            matches.resize(keep);
            Eigen::Matrix3Xd src(3, keep), dst(3, keep);
            for (size_t k = 0; k < keep; ++k) {
                src.col(static_cast<Eigen::Index>(k)) =
                    T.topLeftCorner<3, 3>() * first[matches[k].first] + T.topRightCorner<3, 1>();
                dst.col(static_cast<Eigen::Index>(k)) = second[matches[k].second];
            }
            const Eigen::Matrix4d update = Eigen::umeyama(src, dst, false);
            if (!update.allFinite())
                break;
            T = update * T;
            kept = matches;
            solved = true;
            const double angle = Eigen::AngleAxisd(Eigen::Matrix3d(update.topLeftCorner<3, 3>())).angle();
            const double move = update.topRightCorner<3, 1>().norm();
            if (p.callback && !p.callback(it)) {
                result.status = CANCELLED;
                result.T = fromEigen(T);
                result.iterations = it + 1;
                return result;
            }
            if (angle + move < p.convergence && distance <= p.finalCorrespondenceDistance) {
                converged = true;
                ++it;
                break;
            }
            distance = std::max(distance * SHRINK, p.finalCorrespondenceDistance);
        }
        result.iterations = it;
        result.T = fromEigen(T);
        if (solved) {
            // Residual and stability over the last correspondences, under the final T.
            double sum = 0.0;
            Eigen::Vector3d mean = Eigen::Vector3d::Zero();
            for (const Match& m : kept) {
                const Eigen::Vector3d q = T.topLeftCorner<3, 3>() * first[m.first] + T.topRightCorner<3, 1>();
                sum += (q - second[m.second]).squaredNorm();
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
            result.stable = ev[2] > 0.0 && ev[0] / ev[2] > 1e-3;
            result.correspondences = kept.size();
            if (converged)
                result.status = CONVERGED;
            else if (it >= p.iterations && result.residual <= p.finalCorrespondenceDistance)
                result.status = ITERATION_LIMIT;
            else
                result.status = FAILED;
        }
    }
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
    parameters_.start = start;
    parameters_.maxCorrespondenceDistance = maxDistance;
    parameters_.finalCorrespondenceDistance = finalDistance;
    parameters_.trimRatio = trimRatio;
    parameters_.iterations = iterations;
    parameters_.convergence = convergence;
    parameters_.minCorrespondences = minCorrespondences;
    parameters_.reserved = reserved;
}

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
