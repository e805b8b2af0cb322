#pragma once
// A colour map of settable type that records every call the renderer makes and can run a
// hook at a given call, so that a test sees what reached the map and can change the scan
// while a row is being coloured. Its colours are the stand-in map's own.
#include "host/model/MapColor.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Tz::testsupport {

class RecordingMapColor : public MapColor {
public:
    struct Call {
        int entry = 0;  // 0 (reflection), 1 (reflection and distance) or 2 (point)
        int reflection = 0;
        double distance = 0.0;
        Kr_1_1::Color4d<unsigned char> pointColor;
    };

    explicit RecordingMapColor(int type, uint16_t lower = 0, uint16_t upper = 2047)
        : impl_(new Impl(*this, type, lower, upper))
    {
    }

    Kr_1_1::SmartPtr<const MapColorImpl> getImpl() const override { return impl_; }

    // hook runs (once) on the thread of call number n (0 is the first call); with a single
    // band and a bitmap w pixels wide, call row * w is the first pixel of that row.
    void setHook(size_t n, std::function<void()> hook)
    {
        std::lock_guard lock(mutex_);
        hookAt_ = n;
        hook_ = std::move(hook);
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t callCount() const
    {
        std::lock_guard lock(mutex_);
        return calls_.size();
    }

private:
    class Impl : public MapColorImpl {
    public:
        Impl(RecordingMapColor& owner, int type, uint16_t lower, uint16_t upper)
            : MapColorImpl(type, lower, upper), owner_(owner)
        {
        }
        MapColorValue getColor(int reflection) const override
        {
            const Nested nested(*this, {0, reflection, 0.0, {}});
            return MapColorImpl::getColor(reflection);
        }
        MapColorValue getColor(int reflection, double distance) const override
        {
            const Nested nested(*this, {1, reflection, distance, {}});
            return MapColorImpl::getColor(reflection, distance);
        }
        MapColorValue getColor(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) const override
        {
            const Nested nested(*this, {2, 0, 0.0, point.color});
            return MapColorImpl::getColor(point);
        }

    private:
        // Records the renderer's call, not the entries the base uses inside it.
        struct Nested {
            Nested(const Impl& impl, const Call& c)
            {
                if (depth()++ == 0)
                    impl.owner_.record(c);
            }
            ~Nested() { --depth(); }
            static int& depth()
            {
                thread_local int d = 0;
                return d;
            }
        };

        RecordingMapColor& owner_;
    };

    void record(const Call& c)
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if (hook_ && calls_.size() == hookAt_)
                hook = std::exchange(hook_, nullptr);
            calls_.push_back(c);
        }
        if (hook)
            hook();
    }

    Kr_1_1::SmartPtr<const MapColorImpl> impl_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    size_t hookAt_ = 0;
    std::function<void()> hook_;
};

} // namespace Tz::testsupport
