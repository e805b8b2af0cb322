#pragma once
// The point cloud registration library: rigid ICP of one cloud against another.
//
//   mko::ndr::Parameters p;                  // start, distances, trim, iterations, ...
//   mko::ndr::Result r = mko::ndr::align(firstProvider, secondProvider, p);
//   r.status (6, 7 success; 10, 11 failure), r.stable, r.residual, r.T (first ~ T * second)
#include "host/base/Mat4d.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace mko {

// Points read in place: x, y, z as floats at `data`, `data + stride`, ...
struct PointsView {
    const void* data = nullptr;
    size_t stride = 0;
    size_t count = 0;
    size_t dimension = 0;  // 1: one position per point
};

// What aborts a registration from inside (a callback, or a test hook).
class CancellationException : public std::exception {
public:
    const char* what() const noexcept override { return "registration cancelled"; }
};

class PointsProvider {
public:
    virtual ~PointsProvider() = default;
    // Makes the view ready and gives the number of points.
    virtual size_t pointCount() { return 0; }
    virtual bool hasNormals() const { return false; }
    // The base gives an empty view.
    virtual PointsView positions() const { return {}; }
};

namespace ndr {

struct Parameters {
    Kr_1_1::Mat4d<double> start = Kr_1_1::Mat4d<double>::identity();
    double maxCorrespondenceDistance = 0.1;    // m, at the start
    double finalCorrespondenceDistance = 0.01; // m, reached by shrinking
    double trimRatio = 0.7;                    // share of the closest correspondences kept
    unsigned iterations = 100;
    double convergence = 1e-6;                 // rotation (rad) plus translation (m) of an update
    unsigned minCorrespondences = 5;
    unsigned reserved = 200;                   // kept, unused
    // Called after each iteration with its number; false cancels (status 11).
    std::function<bool(unsigned)> callback;
};

enum Status : int { CONVERGED = 6, ITERATION_LIMIT = 7, FAILED = 10, CANCELLED = 11 };

struct Result {
    int status = FAILED;
    bool stable = false;
    double residual = 0.0;  // trimmed RMS point-to-plane distance of the last correspondences (m)
    Kr_1_1::Mat4d<double> T = Kr_1_1::Mat4d<double>::identity();
    unsigned iterations = 0;
    size_t correspondences = 0;
};

// Point-to-plane ICP of `first` against the surface that `second` samples (normals from the
// 10 nearest neighbours). The result's T takes `second` onto `first` (first ~ T * second).
// A throwing test hook (host::registration) passes its exception on.
Result align(PointsProvider& first, PointsProvider& second, const Parameters& parameters);

} // namespace ndr
} // namespace mko

namespace host::registration {

// Tests: called with every result align computed, before it is returned; it may change the
// result or throw mko::CancellationException. An empty function removes the hook.
void setAlignHook(std::function<void(mko::ndr::Result&)> hook);

// Installs a hook for its lifetime.
class AlignHookScope {
public:
    explicit AlignHookScope(std::function<void(mko::ndr::Result&)> hook) { setAlignHook(std::move(hook)); }
    ~AlignHookScope() { setAlignHook({}); }
    AlignHookScope(const AlignHookScope&) = delete;
    AlignHookScope& operator=(const AlignHookScope&) = delete;
};

} // namespace host::registration
