// The dark-point and distance-zone tests: lightness of coloured points, the reflectance getter
// the host registered for the scan's class, and the zone's ends.
#include "FilterTestKit.h"

#include "host/model/OperationRegistries.h"

#include <gtest/gtest.h>

namespace {

using namespace filtertest;
using namespace Tz::Kelvo;
using Getter = Tz::PointSetOps::Filtering::ReflectionGetter;

// Makes a second owner from the raw pointer, which works only because the reference count lives in
// the object itself.
Kr_1_1::SmartPtr<Tz::Scan2DataBase> base(const Kr_1_1::SmartPtr<SpyStore>& s)
{
    return Kr_1_1::SmartPtr<Tz::Scan2DataBase>(s.get());
}

// The last colour argument sets flag bit 0, which marks the point as coloured. The x of 2 keeps it
// from being a null point.
ScanPt coloured(unsigned char r, unsigned char g, unsigned char b)
{
    ScanPt p;
    p.x = 2.0f;
    p.color = Color(r, g, b, 1);
    return p;
}

// Without the colour flag the reflectance is taken as stored. Passing 0 for x gives a null point.
ScanPt grey(uint16_t reflectance, float x = 2.0f)
{
    ScanPt p;
    p.x = x;
    p.color.setRawReflectance(reflectance);
    return p;
}

// A point is dark when its value is strictly below the threshold. The value comes from the colour
// if there is one, else from the getter, else from the stored reflectance.
TEST(DarkPoints, TheTestByColourGetterOrStoredReflectance)
{
    struct Constant : Getter {
        explicit Constant(int v) : value(v) {}
        int getReflection(const ScanPt&) const override { return value; }
        int value;
    };
    // 1000 lies far above the thresholds used, so a result of dark proves that the getter was not
    // asked.
    const Constant bright(1000);
    struct Case {
        ScanPt point;
        const Getter* getter;
        int threshold;
        bool dark;
    };
    for (const Case& c : {
             Case{coloured(10, 20, 30), nullptr, 320, false},  // lightness (30 + 10) x 8 = 320
             Case{coloured(10, 20, 30), nullptr, 321, true},
             Case{coloured(10, 20, 30), &bright, 321, true},   // colour before the getter
             Case{grey(99), nullptr, 100, true},
             Case{grey(100), nullptr, 100, false},
             Case{grey(99), &bright, 100, false},              // the getter before the stored value
             Case{grey(99, 0.0f), nullptr, 100, true},         // a null point is tested too
         }) {
        EXPECT_EQ(FilterDarkPoints::isDarkPoint(c.point, c.getter, c.threshold), c.dark)
            << int(c.point.color.r) << " flags " << int(c.point.color.flags) << " threshold " << c.threshold;
    }

    // Runs the same boundary through a whole scan: at 320 none of the 9 points is dark, at 321
    // they all are, including those on the edges.
    for (int threshold : {320, 321}) {
        auto scan = makeSpyGrid(3, 3, [](int, int) { return coloured(10, 20, 30); });
        Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(threshold));
        EXPECT_EQ(f->run(base(scan)), threshold == 320 ? 0 : 9);
    }
}

// Restores the reflectance getters of the host registry when it ends.
class GetterRegistry {
public:
    // The registry is shared by the whole process, so its entries are copied here and put back by
    // the destructor, even when a failed assertion leaves the test early.
    GetterRegistry() : saved_(Tz::PointSetOps::Filtering::getReflOperation.entries()) {}
    ~GetterRegistry() { Tz::PointSetOps::Filtering::getReflOperation.entries() = saved_; }
    void clear() { Tz::PointSetOps::Filtering::getReflOperation.entries().clear(); }
    void add(const Kr_1_1::TzClass* cls, std::unique_ptr<Getter> (*factory)(const Tz::PointSet*))
    {
        Tz::PointSetOps::Filtering::getReflOperation.add(cls, factory);
    }

private:
    std::vector<std::pair<const Kr_1_1::TzClass*, std::unique_ptr<Getter> (*)(const Tz::PointSet*)>> saved_;
};

// The registry takes plain function pointers, which cannot carry a value along, so the value is
// part of the type and each one has its own make.
template <int V>
struct Fixed : Getter {
    int getReflection(const ScanPt&) const override { return V; }
    static std::unique_ptr<Getter> make(const Tz::PointSet*) { return std::make_unique<Fixed>(); }
};

// The getter follows from the class of the scan passed to run, so each block uses a new filter.
// The values are chosen so that the count tells who answered: 6 for the stored values, 0 for
// Fixed<1000>, 12 for Fixed<10>.
TEST(DarkPoints, TheGetterOfTheScansClassDecides)
{
    GetterRegistry registry;
    // Removes the host's own factories, which could otherwise answer for these scans.
    registry.clear();
    // Stored reflectance 50 (dark at 100) or 700.
    const auto points = [](int r, int c) { return grey((r + c) % 2 ? 50 : 700); };

    {
        auto scan = makeSpyGrid(3, 4, points);
        Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
        // In a 3 x 4 grid the sum of row and column is odd at 6 of the 12 positions, and those
        // hold 50.
        EXPECT_EQ(f->run(base(scan)), 6) << "no factory: the stored reflectance";
        EXPECT_EQ(f->getReflectionGetter(), nullptr);
    }
    registry.add(Tz::Scan2DataBase::Class(), &Fixed<10>::make);
    registry.add(SpyStore::Class(), &Fixed<1000>::make);
    {
        auto scan = makeSpyGrid(3, 4, points);
        Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
        EXPECT_EQ(f->run(base(scan)), 0) << "the later factory, for the store's own class";
    }
    {
        Kr_1_1::SmartPtr<Tz::Scan2DataBase> plain = Tz::testsupport::makePointGrid(3, 4, points);
        Kr_1_1::SmartPtr<FilterDarkPoints> f(new FilterDarkPoints(100));
        EXPECT_EQ(f->run(plain), 12) << "a plain store takes the factory of Scan2DataBase";
        Kr_1_1::SmartPtr<FilterBlock> copy = f->clone();
        // Compares addresses, so a clone that created an equal getter of its own would fail.
        EXPECT_EQ(static_cast<FilterDarkPoints*>(copy.get())->getReflectionGetter(), f->getReflectionGetter())
            << "clones share the getter";
    }
}

// A point is hit when it lies strictly below the minimum or strictly above the maximum. Only x is
// set, so x is the distance.
TEST(DistZone, BothEndsBelongToTheZone)
{
    struct Case {
        double minimum, maximum;
        ScanPt point;
        bool hit;
    };
    for (const Case& c : {
             Case{0.0, 100.0, grey(500, 0.0f), false},       // a null point lies at 0
             Case{0.0, 100.0, grey(500, 100.0f), false},     // exactly at the maximum
             Case{0.0, 100.0, grey(500, 100.001f), true},
             Case{0.5, 100.0, grey(500, 0.5f), false},
             Case{0.5, 100.0, grey(500, 0.0f), true},        // marked and counted again
             Case{0.5, 100.0, grey(500, 0.49f), true},
         }) {
        SCOPED_TRACE(std::to_string(c.minimum) + " .. " + std::to_string(c.maximum) + " at " + std::to_string(c.point.x));
        // Every position holds the same point, so the count is either 0 or the full 2 x 3 = 6.
        auto scan = makeSpyGrid(2, 3, [&](int, int) { return c.point; });
        Kr_1_1::SmartPtr<FilterDistZone> f(new FilterDistZone(c.minimum, c.maximum, 2));
        EXPECT_EQ(f->run(base(scan)), c.hit ? 6 : 0) << "every position, edges included";
    }
    // Pins the default limits, since callers that pass no arguments depend on them.
    const FilterDistZone defaults;
    EXPECT_EQ(defaults.getMinimum(), 0.0);
    EXPECT_EQ(defaults.getMaximum(), 100.0);
    EXPECT_EQ(FilterDarkPoints().getThreshold(), 100);
}

} // namespace
