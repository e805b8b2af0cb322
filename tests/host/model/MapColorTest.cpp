/*
 * These tests pin down how a reflection value, a distance or a point's own colour becomes a
 * display colour. A map holds settings that can change, and getImpl hands out an implementation
 * fixed to the settings of that moment, which does the computing. The table covers types 0 and 1,
 * a separate test type 2, and the rest look at snapshots and at the maps a point set shares.
 */
#include "host/model/MapColor.h"
#include "host/model/PointSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Tz::MapColorImpl;
using Tz::MapColorValue;
using Tz::MapReflectionColor;
using Point = Kr_1_1::ScanPtColor<Kr_1_1::Vec3d<float>>;

namespace {

// The point lies on the x axis, so its distance from the origin is exactly the value passed in. It
// carries a raw reflection in place of a colour.
Point uncoloured(float distance, std::uint16_t reflection)
{
    Kr_1_1::Color4d<unsigned char> c;
    c.setRawReflectance(reflection);
    return Point(Kr_1_1::Vec3d<float>(distance, 0, 0), c);
}

MapColorValue grey(unsigned char v) { return MapColorValue(v, v, v, MapColorValue::COLOR_FLAG); }

} // namespace

// Type 0 is a linear ramp between the bounds: 525 in 250..800 is 275 / 550 = 0.5, so 127.5, shown
// as 128. Type 1 multiplies the ramp by a fade that is 1 up to 10 m and sinks to 0.5 at 100 m: at
// 55 m it is 1 - 0.5 x 45 / 90 = 0.75, and 255 x 0.75 = 191.25 gives 191.
TEST(MapColor, ColourTable)
{
    // An unknown distance must not spread into the colour; the table expects it to be shown
    // without any fade.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int type;
        std::uint16_t lower, upper;
        int reflection;
        double distance;
        MapColorValue expected;
    };
    // Type 1 rows use the upper bound, so the ramp is 1 and the grey is 255 x fade.
    const Case cases[] = {
        {0, 0, 2047, -5, 0, grey(0)},
        {0, 0, 2047, 0, 0, grey(0)},
        {0, 0, 2047, 1, 0, grey(0)},
        {0, 0, 2047, 1023, 0, grey(127)},
        {0, 0, 2047, 2047, 0, grey(255)},
        {0, 0, 2047, 60000, 0, grey(255)},
        {0, 250, 800, 250, 0, grey(0)},
        {0, 250, 800, 525, 0, grey(128)}, // 127.5 rounds up
        {0, 250, 800, 800, 0, grey(255)},
        {0, 500, 500, 499, 0, grey(0)}, // equal bounds: a step
        {0, 500, 500, 500, 0, grey(255)},
        {0, 800, 250, 300, 0, grey(0)}, // upper below lower: a step at the lower bound
        {1, 0, 2047, 2047, 0.0, grey(255)},
        {1, 0, 2047, 2047, 10.0, grey(255)},
        {1, 0, 2047, 2047, 55.0, grey(191)}, // 0.75
        {1, 0, 2047, 2047, 100.0, grey(128)}, // 0.5
        {1, 0, 2047, 2047, 190.0, grey(128)}, // kept at 0.5 beyond 100 m
        {1, 0, 2047, 2047, nan, grey(255)},
        {1, 250, 800, 525, 55.0, grey(96)}, // 255 x 0.5 x 0.75 = 95.6
        {1, 0, 2047, 0, 5.0, grey(0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " bounds " << k.lower << ".." << k.upper
                                        << " reflection " << k.reflection << " distance " << k.distance);
        MapReflectionColor map(k.type, k.lower, k.upper);
        const Kr_1_1::SmartPtr<const MapColorImpl> impl = map.getImpl();
        ASSERT_TRUE(impl);
        EXPECT_EQ(impl->getType(), k.type);
        // Type 0 takes the overload without a distance, as its rows do not depend on one.
        const MapColorValue got = k.type == 0 ? impl->getColor(k.reflection) : impl->getColor(k.reflection, k.distance);
        EXPECT_EQ(got, k.expected);
    }
}

// A coloured point comes back unchanged, flag included, whatever the bounds are.
TEST(MapColor, TypeTwoIsThePointsOwnColour)
{
    const MapReflectionColor map(MapColorImpl::PointColor, 0, 2047);
    const auto impl = map.getImpl();
    const Point coloured(Kr_1_1::Vec3d<float>(1, 2, 3), Kr_1_1::Color4d<unsigned char>(10, 20, 30, 1));
    EXPECT_EQ(impl->getColor(coloured), MapColorValue(10, 20, 30, 1));
    // Without colour the point shows the grey of its stored reflection.
    EXPECT_EQ(impl->getColor(uncoloured(150.0f, 2047)), grey(255));
    // The ramp gives 255 x 1023 / 2047 = 127.4, so 127. At 150 m the fade of type 1 would have
    // halved it, so type 2 applies none.
    EXPECT_EQ(impl->getColor(uncoloured(150.0f, 1023)), grey(127));
}

// An implementation taken before the setters run keeps the old values, so code that is colouring
// with it is not disturbed by a change of the map.
TEST(MapColor, ImplementationIsASnapshotOfTheMap)
{
    EXPECT_FALSE(Tz::MapColor().getImpl());

    MapReflectionColor map;
    EXPECT_EQ(map.getType(), 0);
    EXPECT_EQ(map.getLowerReflection(), 0);
    EXPECT_EQ(map.getUpperReflection(), 2047);
    // Taken with the defaults still in place: type 0 and bounds 0 to 2047.
    const auto before = map.getImpl();
    map.setLowerReflection(250);
    map.setUpperReflection(800);
    map.setType(1);
    const auto after = map.getImpl();
    EXPECT_EQ(before->getType(), 0);
    EXPECT_EQ(before->getUpperBound(), 2047);
    EXPECT_EQ(after->getType(), 1);
    EXPECT_EQ(after->getLowerBound(), 250);
    EXPECT_EQ(after->getUpperBound(), 800);

    // A plain MapColor hands out the implementation it was given.
    const Tz::MapColor plain(after);
    EXPECT_EQ(plain.getImpl().get(), after.get());
}

// Asking again for the same kind returns the same map, so a change made through one reference is
// seen by all holders. Another kind has a map of its own.
TEST(MapColor, APointSetSharesOneMapPerKind)
{
    Kr_1_1::SmartPtr<Tz::PointSet> ps(new Tz::PointSet);
    const Kr_1_1::SmartPtr<MapReflectionColor> normal = ps->getMapColor(Tz::PointSet::REFL_STAT_NORMAL);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->getType(), 0);
    EXPECT_EQ(normal->getLowerReflection(), 0);
    EXPECT_EQ(normal->getUpperReflection(), 2047);
    normal->setUpperReflection(900);
    EXPECT_EQ(ps->getMapColor(Tz::PointSet::REFL_STAT_NORMAL).get(), normal.get());
    EXPECT_EQ(ps->getMapColor(Tz::PointSet::REFL_STAT_NORMAL)->getUpperReflection(), 900);
    EXPECT_NE(ps->getMapColor(Tz::PointSet::REFL_STAT_BRIGHTENED).get(), normal.get());
    // A caller's reference outlives the point set.
    ps = nullptr;
    EXPECT_EQ(normal->getUpperReflection(), 900);
}
