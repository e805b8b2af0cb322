#pragma once
// Colour maps: how the host turns a scan point into a bitmap pixel.
#include "host/base/BaseNode.h"
#include "host/base/PointTypes.h"
#include "host/base/Vec.h"

#include <cstdint>
#include <utility>

namespace Tz {

using MapColorValue = Kr_1_1::Color4d<unsigned char>;

// An immutable colour rule, so one implementation can serve several render
// threads at once. The type tells the renderer which entry to use:
//   0 grey ramp of the reflection: 0 at or below the lower bound, 255 at or
//     above the upper bound, linear (rounded) in between; when the upper bound
//     is not above the lower one the ramp is a step at the lower bound;
//   1 that grey times the distance fade of the point's distance;
//   2 the point's own colour; a point without colour gets the grey of its
//     stored reflection.
// Every entry works whatever the type. Results carry the colour flag.
class MapColorImpl : public Kr_1_1::BaseNode {
public:
    enum Type : int { Intensity = 0, IntensityDistance = 1, PointColor = 2 };

    MapColorImpl(int type, std::uint16_t lowerBound, std::uint16_t upperBound)
        : type_(type), lower_(lowerBound), upper_(upperBound)
    {
    }

    int getType() const { return type_; }
    std::uint16_t getLowerBound() const { return lower_; }
    std::uint16_t getUpperBound() const { return upper_; }

    unsigned char grey(int reflection) const;
    // Virtual, so that a host's or a test's map can add its own rule (or watch the calls).
    virtual MapColorValue getColor(int reflection) const;
    virtual MapColorValue getColor(int reflection, double distance) const;
    virtual MapColorValue getColor(const Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>& point) const;

    // 1 up to 10 m, falling linearly to 0.5 at 100 m, 0.5 beyond. A distance
    // that is not a number counts as near (1).
    static double distanceFade(double metres);

private:
    // The ramp position of a reflection, in [0, 1].
    double ramp(int reflection) const;

    int type_;
    std::uint16_t lower_;
    std::uint16_t upper_;
};

// A colour map as the host's bitmap code receives it. getImpl() is null for a
// map without an implementation; renderers then draw nothing.
class MapColor : public Kr_1_1::BaseNode {
public:
    MapColor() = default;
    explicit MapColor(Kr_1_1::SmartPtr<const MapColorImpl> impl) : impl_(std::move(impl)) {}

    virtual Kr_1_1::SmartPtr<const MapColorImpl> getImpl() const { return impl_; }
    void setImpl(Kr_1_1::SmartPtr<const MapColorImpl> impl) { impl_ = std::move(impl); }

private:
    Kr_1_1::SmartPtr<const MapColorImpl> impl_;
};

// The map by reflection bounds, the one a point set hands out. getImpl()
// returns a new implementation with the type and bounds of the moment, so a
// render pass is not affected by later changes. The setters are not
// synchronised with getImpl().
class MapReflectionColor : public MapColor {
public:
    static constexpr std::uint16_t DefaultLowerBound = 0;
    static constexpr std::uint16_t DefaultUpperBound = 2047;

    MapReflectionColor() = default;
    MapReflectionColor(int type, std::uint16_t lowerBound, std::uint16_t upperBound)
        : type_(type), lower_(lowerBound), upper_(upperBound)
    {
    }

    int getType() const { return type_; }
    void setType(int type) { type_ = type; }
    std::uint16_t getLowerReflection() const { return lower_; }
    std::uint16_t getUpperReflection() const { return upper_; }
    void setLowerReflection(std::uint16_t v) { lower_ = v; }
    void setUpperReflection(std::uint16_t v) { upper_ = v; }

    Kr_1_1::SmartPtr<const MapColorImpl> getImpl() const override;

private:
    int type_ = MapColorImpl::Intensity;
    std::uint16_t lower_ = DefaultLowerBound;
    std::uint16_t upper_ = DefaultUpperBound;
};

} // namespace Tz
