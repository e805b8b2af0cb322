/*
 * Aligns two point clouds with mko::ndr::align and returns the outcome as an info node. The
 * containers are shared, not copied: the algorithm and its two providers hold smart pointers to
 * the same objects, and the library reads the points straight from the containers' memory. A run
 * starts from the parameters copied out of the configuration at construction, adds the callback,
 * passes both providers to the library and wraps its result together with the cloud sizes. The
 * point data must therefore stay unchanged while a run is in progress.
 */
#pragma once
// The host's registration classes over the registration library: a configuration, the
// registration info of a run, a point container, its point provider and the algorithm that
// runs mko::ndr::align on two containers.
#include "host/base/BaseNode.h"
#include "host/base/Mat4d.h"
#include "host/base/PointTypes.h"
#include "host/registration/Align.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Tz {

class NDRAlgorithmConfiguration {
public:
    // start, maximum and final correspondence distance, trim ratio, iterations, convergence,
    // minimum correspondences and a value that is kept unused.
    NDRAlgorithmConfiguration(const Kr_1_1::Mat4d<double>& start, double maxDistance, double finalDistance,
                              double trimRatio, unsigned iterations, double convergence, unsigned minCorrespondences,
                              unsigned reserved);
    const mko::ndr::Parameters& parameters() const noexcept { return parameters_; }

private:
    mko::ndr::Parameters parameters_;
};

class RegistrationInfo : public Kr_1_1::BaseNode {
public:
    double elapsedSeconds = 0.0;
    int status = 0;
    bool stable = false;
    double residual = 0.0;
    // Identity until a run fills it in, so an info without a result maps points onto themselves.
    Kr_1_1::Mat4d<double> transformation = Kr_1_1::Mat4d<double>::identity();
    size_t firstCount = 0;
    size_t secondCount = 0;
};

class NDRRegistrationInfo : public RegistrationInfo {
public:
    NDRRegistrationInfo(const mko::ndr::Result& result, size_t firstCount, size_t secondCount);
    unsigned iterations = 0;
    size_t correspondences = 0;
};

// The points of one cloud, in order.
template <class Point>
class ScanPtContainerBase : public Kr_1_1::BaseNode {
public:
    ScanPtContainerBase() = default;
    explicit ScanPtContainerBase(std::vector<Point> points) : points_(std::move(points)) {}
    const Point* begin() const noexcept { return points_.data(); }
    const Point* end() const noexcept { return points_.data() + points_.size(); }
    size_t size() const noexcept { return points_.size(); }
    // Growing or replacing the vector through this reference can move the points, which
    // invalidates pointers from begin() and a provider's view until its next pointCount().
    std::vector<Point>& points() noexcept { return points_; }

private:
    std::vector<Point> points_;
};

// Hands a container's points to the library in place: the first point's position, stride 18.
template <class Container>
class NdrPointProvider : public mko::PointsProvider {
public:
    explicit NdrPointProvider(Kr_1_1::SmartPtr<Container> container) : container_(std::move(container)) {}
    size_t pointCount() override
    {
        // This call is what builds the view, so positions() is empty or stale unless pointCount()
        // ran after the last change to the container. The stride is the size of a whole point:
        // with 18 bytes, point 3 starts at byte 54, and its position must be its first member. An
        // empty container gives null explicitly, because data() of an empty vector may be any
        // pointer.
        view_ = {container_->size() ? static_cast<const void*>(container_->begin()) : nullptr,
                 sizeof(*container_->begin()), container_->size(), 1};
        return view_.count;
    }
    bool hasNormals() const override { return false; }
    mko::PointsView positions() const override { return view_; }

private:
    Kr_1_1::SmartPtr<Container> container_;
    mko::PointsView view_;
};

template <class Container>
class PointCloudRegistrationAlgorithm {
public:
    PointCloudRegistrationAlgorithm(Kr_1_1::SmartPtr<Container> first, Kr_1_1::SmartPtr<Container> second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }
    virtual ~PointCloudRegistrationAlgorithm() = default;
    // The base does no alignment: it returns an empty pointer and leaves the matrix as it was.
    virtual Kr_1_1::SmartPtr<RegistrationInfo> run(Kr_1_1::Mat4d<double>&) { return {}; }

protected:
    Kr_1_1::SmartPtr<Container> first_;
    Kr_1_1::SmartPtr<Container> second_;
};

template <class Container>
class NDRAlgorithm : public PointCloudRegistrationAlgorithm<Container> {
public:
    // The pointers are passed on as copies, not moved: the base is initialised first, and a move
    // there would leave the providers with empty pointers. Both must be non-null, since run()
    // dereferences them without a test.
    NDRAlgorithm(Kr_1_1::SmartPtr<Container> first, Kr_1_1::SmartPtr<Container> second,
                 const NDRAlgorithmConfiguration& config, std::function<bool(unsigned)> callback = {})
        : PointCloudRegistrationAlgorithm<Container>(first, second), parameters_(config.parameters()),
          callback_(std::move(callback)), firstProvider_(first), secondProvider_(second)
    {
    }

    // The transformation into `result` and the info; null when the library was cancelled.
    Kr_1_1::SmartPtr<RegistrationInfo> run(Kr_1_1::Mat4d<double>& result) override
    {
        const auto start = std::chrono::steady_clock::now();
        Kr_1_1::SmartPtr<NDRRegistrationInfo> info;
        try {
            // Works on a copy, so a run leaves the stored parameters as they were. Without a
            // callback of its own, the algorithm keeps the one already in the configuration's
            // parameters, if there is one.
            mko::ndr::Parameters p = parameters_;
            if (callback_)
                p.callback = callback_;
            const mko::ndr::Result r = mko::ndr::align(firstProvider_, secondProvider_, p);
            info = Kr_1_1::SmartPtr<NDRRegistrationInfo>(new NDRRegistrationInfo(r, this->first_->size(), this->second_->size()));
            info->elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Assigned only after align() has returned, so a cancelled run leaves the caller's
            // matrix unchanged. Exceptions other than the cancellation pass through to the caller.
            result = info->transformation;
        } catch (const mko::CancellationException&) {
        }
        // Builds a second smart pointer from the raw one while info still holds the object, which
        // requires the reference count to live in the object itself.
        return Kr_1_1::SmartPtr<RegistrationInfo>(info.get());
    }

private:
    mko::ndr::Parameters parameters_;
    std::function<bool(unsigned)> callback_;
    NdrPointProvider<Container> firstProvider_;
    NdrPointProvider<Container> secondProvider_;
};

} // namespace Tz
