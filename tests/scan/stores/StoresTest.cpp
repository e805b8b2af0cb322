// The four point stores: positions against independent formulas, the cell and index rules,
// range checks, resizing under the locks, the record forms and the factory's store.
#include "scan/stores/Scan2DataOptMem.h"
#include "scan/stores/Scan2DataR.h"
#include "scan/stores/Scan2DataR2.h"
#include "scan/stores/Scan2DataXYZ.h"

#include "scan/ScanLocks.h"
#include "synthetic/SceneScan.h"
#include "support/SyntheticAngularScan.h"

#include "host/model/AttrValues.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/services/ThreadLocalStorage.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace Tz;
using Kr_1_1::SmartPtr;
using Pt = Scan2DataBase::ScanPt;
using Color = Scan2DataBase::Color;
constexpr double PI = std::numbers::pi;

// An angular calibration of known geometry: phi = 2 pi column / C, theta = pi/2 - pi (row +
// 0.5) / R, raw distance = distance; it counts the calls the stores make.
class SpyCalib : public Scan2DataCalib {
public:
    SpyCalib(int rows, int cols) : rows_(rows), cols_(cols) {}

    double getPhi(int, int col, double) const override { return 2.0 * PI * col / cols_; }
    double getTheta(int row, int, double) const override { return PI / 2 - PI * (row + 0.5) / rows_; }
    void getCartPointFromRowColAndDistance(int row, int col, double d, Kr_1_1::Vec3d<float>& out) const override
    {
        ++toCart;
        point(row, col, d, out);
    }
    // Gives the same point as the function above but leaves the counter alone, so `toCart` counts
    // conversions of plain distances and nothing else.
    void getCartPointFromRowColAndRawDistance(int row, int col, double d, Kr_1_1::Vec3d<float>& out) const override
    {
        point(row, col, d, out);
    }
    double getRawDistance(int, int, const Kr_1_1::Vec3d<float>& p) const override
    {
        ++toRaw;
        return std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
    }
    // Calls that change the scan lines are recorded as text in one list, which lets a test check
    // their order as well as their arguments.
    bool moveScanLineInfos(int d, int s, uint64_t n) override
    {
        calls.push_back("move " + std::to_string(d) + " " + std::to_string(s) + " " + std::to_string(n));
        return true;
    }
    bool resizeScanLineInfos(uint64_t n) override
    {
        calls.push_back("resize " + std::to_string(n));
        return true;
    }

    // The counters are mutable because the conversions they count are const members.
    mutable std::atomic<int> toCart{0}, toRaw{0};
    std::vector<std::string> calls;

private:
    void point(int row, int col, double d, Kr_1_1::Vec3d<float>& out) const
    {
        const Kr_1_1::Vec3d<double> c = scanCartesianFromPolar(d, getPhi(row, col, d), getTheta(row, col, d));
        out = Kr_1_1::Vec3d<float>(float(c.x), float(c.y), float(c.z));
    }
    int rows_, cols_;
};

// A store holding valid data of the scene record's size.
template <class S>
SmartPtr<S> makeStore(int rows, int cols)
{
    // The grid size comes from the scene record and not from a resize. EXPECT is used because a
    // fatal assertion cannot stand in a function that returns a value.
    SmartPtr<S> s(new S);
    s->validateData();
    EXPECT_EQ(s->setScannerParam(testsupport::sceneRecord(rows, cols)), 0);
    return s;
}

// Builds the expected position by rotations, independent of the trigonometric formula it is
// compared with: the point on the x axis is raised by theta, then turned by phi. The negative phi
// makes columns run clockwise seen from above, so distance 2 with phi = pi/2 and theta = 0 lies at
// (0, -2, 0).
Eigen::Vector3d eigenPoint(double d, double phi, double theta)
{
    return Eigen::AngleAxisd(-phi, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(-theta, Eigen::Vector3d::UnitY()) *
           Eigen::Vector3d(d, 0, 0);
}

template <class S>
class StoreTest : public ::testing::Test {};
using Stores = ::testing::Types<Scan2DataR, Scan2DataOptMem, Scan2DataR2, Scan2DataXYZ>;
// Each TYPED_TEST below runs once per store, so an expectation that differs between stores has to
// branch on the type.
TYPED_TEST_SUITE(StoreTest, Stores);

TYPED_TEST(StoreTest, PositionsWithAndWithoutCalibration)
{
    constexpr int R = 8, C = 10;
    for (bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated);
        auto s = makeStore<TypeParam>(R, C);
        ASSERT_EQ(s->sizeRows(), R);
        ASSERT_EQ(s->sizeCols(), C);
        if (calibrated)
            s->setCalib(SmartPtr<Scan2DataCalib>(new SpyCalib(R, C)));
        // Multiples of 0.125 are exact both in a float and in steps of 1/100000, so storing the
        // distances adds no rounding error of its own.
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                s->setDistance(r, c, 2.0 + 0.25 * r + 0.125 * c);
        for (int r = 0; r < R; ++r) {
            for (int c = 0; c < C; ++c) {
                const double d = 2.0 + 0.25 * r + 0.125 * c;
                // The angles are asked from the store, so the position formulas below hold for
                // both rounds; only with the calibration are the angles themselves known in
                // advance.
                const double phi = s->getPhi(r, c, d), theta = s->getTheta(r, c, d);
                if (calibrated) {
                    EXPECT_NEAR(phi, 2 * PI * c / C, 1e-12);
                    EXPECT_NEAR(theta, PI / 2 - PI * (r + 0.5) / R, 1e-12);
                }
                EXPECT_NEAR(s->getDistance(s->hitTest(static_cast<long>(r), static_cast<long>(c))), d, 1e-5);
                const Pt p = s->getScanPt(r, c);
                const Eigen::Vector3d e = eigenPoint(d, phi, theta);
                // The tolerance grows with the distance because positions are floats: 4e-7 is a
                // little over three times the relative spacing of a float, about 1.2e-7.
                const double tol = 4e-7 * d;
                EXPECT_NEAR(p.x, d * std::cos(theta) * std::cos(phi), tol);
                EXPECT_NEAR(p.y, -d * std::cos(theta) * std::sin(phi), tol);
                EXPECT_NEAR(p.z, d * std::sin(theta), tol);
                EXPECT_NEAR(p.x, e.x(), tol);
                EXPECT_NEAR(p.y, e.y(), tol);
                EXPECT_NEAR(p.z, e.z(), tol);
                // The scan's cell search estimates the last row one below the grid (its row
                // step is the angle range over rows, not rows - 1); the stores are not at issue.
                if (!calibrated && r < R - 1) {
                    const CPoint cell = s->getColRow(s->getPolar(r, c));
                    EXPECT_EQ(cell.x, c);
                    EXPECT_EQ(cell.y, r);
                }
            }
        }
    }
}

// A geometry scope only saves the reads: the points are the same bits with and without one,
// a scope of another scan does not stand in for this one's, and once it closes a changed
// calibration is seen again.
TYPED_TEST(StoreTest, GeometryScopeKeepsThePoints)
{
    constexpr int R = 6, C = 8;
    const auto points = [&](const TypeParam& s) {
        std::vector<Pt> out;
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c) {
                Pt p;
                s.getScanPt(s.hitTest(static_cast<long>(r), static_cast<long>(c)), p);
                out.push_back(p);
            }
        return out;
    };
    for (bool calibrated : {false, true}) {
        SCOPED_TRACE(calibrated);
        auto s = makeStore<TypeParam>(R, C);
        auto other = makeStore<TypeParam>(R, C);
        if (calibrated)
            s->setCalib(SmartPtr<Scan2DataCalib>(new SpyCalib(R, C)));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                s->setDistance(r, c, 3.0 + 0.5 * r + 0.25 * c);
        const std::vector<Pt> plain = points(*s);
        {
            const Scan2DataBase::GeometryScope scope(*s);
            EXPECT_EQ(points(*s), plain);
            {
                // While both scopes are open the inner one belongs to another scan. Reads of the
                // first scan must not pick up the geometry of the most recent scope.
                const Scan2DataBase::GeometryScope inner(*other);
                EXPECT_EQ(points(*s), plain);
            }
        }
        {
            const Scan2DataBase::GeometryScope scope(*other);
            EXPECT_EQ(points(*s), plain);
        }
        // The calibration is swapped only where a change must show: a Cartesian store keeps its
        // positions whatever the angles are, and a scan that already had this calibration would
        // give the same points again.
        if (!calibrated && !s->storesCartesian()) {
            s->setCalib(SmartPtr<Scan2DataCalib>(new SpyCalib(R, C)));
            EXPECT_NE(points(*s), plain);
        }
    }
}

TYPED_TEST(StoreTest, OutOfRangeAnswersTheEmptyItem)
{
    constexpr int R = 4, C = 6;
    auto s = makeStore<TypeParam>(R, C);
    testsupport::fillScene(*s);
    std::vector<Pt> before;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            before.push_back(s->getScanPt(r, c));

    // Rows and columns have to be checked separately. In a 4 x 6 grid the cell (1, 8) would be
    // index 14 when counted along rows, and (4, 0) would be index 4 when counted along columns;
    // both are valid indices of other cells.
    const int cells[][2] = {{-1, 0}, {0, -1}, {R, 0}, {0, C}, {R + 100, C + 100}, {1, C + 2}};
    for (const auto& cell : cells) {
        const int r = cell[0], c = cell[1];
        SCOPED_TRACE(testing::Message() << r << "," << c);
        EXPECT_EQ(s->hitTest(static_cast<long>(r), static_cast<long>(c)).index, -1);
        EXPECT_EQ(s->getScanPt(r, c), PointContainer::nullScanPt);
        EXPECT_EQ(s->getColor(r, c), PointContainer::nullScanPt.color);
        EXPECT_EQ(s->getReflection(r, c), 0);
        s->setDistance(r, c, 50.0);
        s->setColor(r, c, Color(1, 2, 3, 1));
        s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(1, 1, 1)));
    }
    // The last value becomes 0 when cut to 32 bits, so it would hit the first point if an index
    // were narrowed before the range check.
    for (int64_t i : {int64_t(-1), int64_t(R * C), int64_t(R * C + 7), int64_t(1) << 40}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s->getScanPt(i), PointContainer::nullScanPt);
        EXPECT_EQ(s->getReflection(i), 0);
        s->setColor(i, Color(9, 9, 9, 1));
        s->setScanPt(i, Pt(Kr_1_1::Vec3d<float>(1, 1, 1)));
        // Select items can outlive the grid they were made for, so an item is checked by its index
        // on each use.
        SelectItem stale;
        stale.index = i;
        EXPECT_EQ(s->getColor(stale), PointContainer::nullScanPt.color);
        s->setReflection(stale, 77);
    }
    // The writes above report nothing, so comparing the whole grid with the earlier copy is what
    // shows that none of them landed in a neighbouring cell.
    size_t k = 0;
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            EXPECT_EQ(s->getScanPt(r, c), before[k++]) << r << "," << c;
}

TYPED_TEST(StoreTest, ResizeKeepsOrDiscards)
{
    auto s = makeStore<TypeParam>(4, 6);
    SmartPtr<SpyCalib> cal(new SpyCalib(4, 6));
    s->setCalib(cal);
    s->setColor(1, 2, Color(10, 200, 30, 1));
    ASSERT_TRUE(s->validateCalibCache());
    // A resize to the current size keeps the points. It still drops the calibration cache in three
    // of the stores; the half store leaves it valid.
    ASSERT_TRUE(s->resize(4, 6));
    EXPECT_EQ(s->getColor(1, 2), Color(10, 200, 30, 1));
    const bool keepsCache = std::is_same_v<TypeParam, Scan2DataR2>;
    EXPECT_EQ(cal->isCacheValid(), keepsCache);

    // When the size does change nothing is carried over, not even the cells common to both grids.
    ASSERT_TRUE(s->resize(6, 8));
    EXPECT_EQ(s->sizeRows(), 6);
    EXPECT_EQ(s->sizeCols(), 8);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(s->getColor(r, c), Color()) << r << "," << c;

    // A failed allocation leaves a 0 x 0 view and no points; creation gives null.
    {
        host::testkit::FaultScope fault("mem.alloc", {0, 0});
        EXPECT_FALSE(s->resize(100, 200));
        EXPECT_EQ(s->create(10, 20, Kr_1_1::String(L"")), nullptr);
    }
    EXPECT_EQ(s->sizeRows(), 0);
    EXPECT_EQ(s->sizeCols(), 0);
    EXPECT_EQ(s->getScanPt(0, 0), PointContainer::nullScanPt);
    // The store remains usable after the failure: once memory is available again an ordinary
    // resize brings it back.
    EXPECT_TRUE(s->resize(2, 4));
    EXPECT_EQ(s->size(), 8u);
}

TYPED_TEST(StoreTest, ResizeRefusedToOtherThreads)
{
    auto s = makeStore<TypeParam>(4, 6);
    {
        PointSet::HandleLoadingState loading(SmartPtr<PointSet>(s.get()));
        // The async policy is needed because a deferred call would run inside get() on this
        // thread, the very one that is allowed to resize.
        EXPECT_TRUE(std::async(std::launch::async, [&] { return s->resize(8, 6); }).get() == false);
        EXPECT_TRUE(s->resize(4, 8));  // the loading thread may
    }
    std::promise<void> held, done;
    // The first promise tells that the lock is held, so the resize below is certain to meet it;
    // the second keeps it held until that attempt is over.
    std::thread holder([&] {
        AcquireWriteLockForScanDataSetter lock(s.get(), false, true);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    // An EXPECT, as leaving the test here would destroy a running thread and end the program.
    EXPECT_FALSE(s->resize(2, 2));
    done.set_value();
    holder.join();
    EXPECT_TRUE(s->resize(2, 2));
}

TYPED_TEST(StoreTest, CreateMakesAStoreOfItsKind)
{
    const SmartPtr<TypeParam> proto(new TypeParam);
    const SmartPtr<Scan2DataBase> made = proto->create(3, 4, Kr_1_1::String(L"made"));
    ASSERT_TRUE(made);
    // The half store creates an ordinary distance store and not another one of its own kind, so
    // callers must not assume that the new object has halves.
    const Kr_1_1::TzClass* expected = std::is_same_v<TypeParam, Scan2DataR2> ? Scan2DataR::Class() : TypeParam::Class();
    EXPECT_EQ(made->getClassType(), expected);
    EXPECT_TRUE(made->hasValidData());
    EXPECT_EQ(made->size(), 12u);
    EXPECT_EQ(made->getName(), Kr_1_1::String(L"made"));
    const uint64_t fileSize = std::is_same_v<TypeParam, Scan2DataXYZ> ? 86u : 29u;
    EXPECT_EQ(made->getFileSize(), fileSize);
}

TEST(Stores, RuntimeClasses)
{
    EXPECT_EQ(Scan2DataR::Class()->getName(), Kr_1_1::String(L"Scan2DataR"));
    EXPECT_EQ(Scan2DataR::Class()->getBase(), Scan2DataBase::Class());
    EXPECT_EQ(Scan2DataOptMem::Class()->getName(), Kr_1_1::String(L"Scan2DataOptMem"));
    EXPECT_EQ(Scan2DataOptMem::Class()->getBase(), Scan2DataR::Class());
    EXPECT_EQ(Scan2DataR2::Class()->getBase(), Scan2DataBase::Class());
    EXPECT_EQ(Scan2DataXYZ::Class()->getBase(), Scan2DataBase::Class());
    // The runtime class refuses to make this store, although create() on an existing object does,
    // as the test above shows.
    EXPECT_EQ(Scan2DataOptMem::Class()->create(), nullptr);
    EXPECT_TRUE(SmartPtr<Scan2DataBase>(new Scan2DataOptMem)->isKindOf(Scan2DataR::Class()));
    EXPECT_FALSE(SmartPtr<Scan2DataBase>(new Scan2DataR)->storesCartesian());
    EXPECT_FALSE(SmartPtr<Scan2DataBase>(new Scan2DataOptMem)->storesCartesian());
    // The half store keeps distances too: new angles move none of its values.
    EXPECT_FALSE(SmartPtr<Scan2DataBase>(new Scan2DataR2)->storesCartesian());
    EXPECT_TRUE(SmartPtr<Scan2DataBase>(new Scan2DataXYZ)->storesCartesian());
    EXPECT_TRUE(SmartPtr<Scan2DataBase>(new Scan2DataXYZ)->hasThreadSafeScanPoints());
    EXPECT_FALSE(SmartPtr<Scan2DataBase>(new Scan2DataR)->hasThreadSafeScanPoints());
}

TEST(Stores, FactoryStore)
{
    const SmartPtr<ModelContext> ctx = Models::context(-1);
    ASSERT_TRUE(ctx);
    // The current context is removed and put back around a single check; `ctx` keeps it alive
    // meanwhile.
    Models::setCurrentContext(nullptr);
    EXPECT_EQ(Scan2DataBase::createPointSetForFactory(), nullptr);
    Models::setCurrentContext(ctx);
    // The smart pointer takes a reference of its own, and only then is the creator's given back.
    // In the opposite order the count would reach zero and the object would be gone; the count of
    // 1 at the end confirms the balance.
    SmartPtr<PointSet> xyz(Scan2DataBase::createPointSetForFactory());
    xyz->release();  // the creator handed over one reference
    EXPECT_EQ(xyz->getClassType(), Scan2DataXYZ::Class());
    ctx->polarPointStores.store(true);
    SmartPtr<PointSet> r(Scan2DataBase::createPointSetForFactory());
    r->release();
    // The switch belongs to the shared context, so it is turned off again before the checks, else
    // later tests would get the polar store.
    ctx->polarPointStores.store(false);
    EXPECT_EQ(r->getClassType(), Scan2DataR::Class());
    EXPECT_EQ(r->getRefCount(), 1u);
}

TEST(Stores, CompactDistanceAndReflection)
{
    auto s = makeStore<Scan2DataR>(4, 6);
    s->setDistance(1, 2, 1.234567);
    EXPECT_DOUBLE_EQ(s->getRawDistance(1, 2), 1.23457);
    const SelectItem item = s->hitTest(1L, 2L);
    s->setReflection(item, 1000);
    EXPECT_EQ(s->getReflection(item.index), 1000);
    EXPECT_EQ(s->getColor(item.index), Color(0xE8, 0x03, 0, 0));
    s->setColor(item, Color(10, 200, 30, 255));
    EXPECT_EQ(s->getReflection(1, 2), 1680);
    EXPECT_EQ(s->getFileSize(), 58u);

    // Distances that do not fit are stored safely, reported once.
    host::testkit::LogCapture log;
    s->setDistance(0, 0, std::nan(""));
    s->setDistance(0, 1, 1e9);
    EXPECT_EQ(s->getRawDistance(0, 0), 0.0);
    // 1e9 would need 1e14 steps, so the largest step count is kept and reads back as 21474.83647.
    EXPECT_DOUBLE_EQ(s->getRawDistance(0, 1), 2147483647 / 100000.0);
    EXPECT_EQ(log.count(host::log::Warning), 1u);
}

TEST(Stores, CompactStoreLogsOutOfRange)
{
    auto s = makeStore<Scan2DataR>(100, 10);
    host::testkit::LogCapture log;
    // Column 12 does not exist in a grid of 10 columns, although 5 * 10 + 12 = 62 would be a valid
    // index; the answer must be 0 with one message, not the distance of another cell.
    EXPECT_EQ(s->getRawDistance(5, 12), 0.0);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to get the distance of a non existing point (out of range). Row = 5 Col = 12 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::getRawDistance"), 448));
    EXPECT_EQ(log.records().back().source, Kr_1_1::String(L"Scan2DataR"));
    s->getColor(100, 0);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to get the color of a non existing point (out of range). Row = 100 Col = 0 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::getColor"), 388));
    s->getReflection(0, 10);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to get the reflection of a non existing point (out of range). Row = 0 Col = 10 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::getReflection"), 420));
    s->setDistance(-1, 3, 2.0);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to set the distance of a non existing point (out of range). Row = -1 Col = 3 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::setDistance"), 464));
    s->getPolar(200, 1);
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to get the polar coordinates of a non existing point (out of range). Row = 200 Col = 1 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::getPolar"), 502));
    s->setScanPt(3, 11, Pt());
    EXPECT_TRUE(log.expectOne(1, Kr_1_1::String(L"Attempted to set the values of a non existing point (out of range). Row = 3 Col = 11 InfoSizeX = 10"),
                              Kr_1_1::String(L"Tz::Scan2DataR::setScanPt"), 308));

    // The other stores answer the same cells quietly.
    log.clear();
    // This store derives from the one that logs, so its silence shows that it answers out-of-range
    // cells by its own code.
    auto o = makeStore<Scan2DataOptMem>(100, 10);
    EXPECT_EQ(o->getRawDistance(5, 12), 0.0);
    EXPECT_EQ(o->getDistance(100, 0), 0.0);
    EXPECT_EQ(log.count(1), 0u);
}

TEST(Stores, ZeroDistanceAndEmptyItems)
{
    auto r = makeStore<Scan2DataR>(4, 6);
    auto o = makeStore<Scan2DataOptMem>(4, 6);
    auto h = makeStore<Scan2DataR2>(4, 6);
    auto x = makeStore<Scan2DataXYZ>(4, 6);
    std::vector<SmartPtr<SpyCalib>> cals;
    for (Scan2DataBase* s : std::initializer_list<Scan2DataBase*>{r.get(), o.get(), h.get(), x.get()}) {
        // Each store gets its own calibration so that the conversions can be counted per store;
        // the list holds base pointers because the four types differ.
        cals.emplace_back(new SpyCalib(4, 6));
        s->setCalib(cals.back());
        s->setDistance(1, 1, 3.0);
    }
    // Setting the first distances may already have used the calibration, so the counters restart
    // here and see the zero distances only.
    for (auto& c : cals)
        c->toCart = 0;
    r->setDistance(1, 1, 0.0);
    o->setDistance(1, 1, 0.0);
    h->setDistance(1, 1, 0.0);
    x->setDistance(x->hitTest(1L, 1L), 0.0);
    EXPECT_EQ(cals[0]->toCart.load(), 1);  // every distance through the calibration
    EXPECT_EQ(cals[1]->toCart.load(), 0);
    EXPECT_EQ(cals[2]->toCart.load(), 0);
    EXPECT_EQ(r->getRawDistance(1, 1), 0.0);
    EXPECT_EQ(o->getRawDistance(1, 1), 0.0);
    EXPECT_EQ(h->getRawDistance(1, 1), 0.0);
    EXPECT_TRUE(x->getScanPt(1, 1).isNullPosition());

    // The answer for an empty item differs between stores: -1 from the half store, 0 from the
    // compact one. Callers that test for a missing point have to allow for both.
    EXPECT_EQ(h->getDistance(SelectItem()), -1.0);
    const Polar3d<float> p = o->getPolar(SelectItem());
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
    EXPECT_EQ(r->getDistance(SelectItem()), 0.0);
}

TEST(Stores, HalvesIndexRules)
{
    auto s = makeStore<Scan2DataR2>(4, 6);
    s->setColor(1, 4, Color(1, 2, 3, 1));
    // With 4 rows and 3 columns per half, column 4 is column 1 of the second half, so its slot is
    // 1 * 4 + 1 = 5. The overall index counts down the columns: 4 * 4 + 1 = 17, which is the 12
    // points of the first half plus 5.
    EXPECT_EQ(s->secondHalf()[5].color, Color(1, 2, 3, 1));
    const SelectItem item = s->hitTest(1L, 4L);
    EXPECT_EQ(item.index, 17);
    EXPECT_EQ(s->getCoord2d(17).x, 4);
    EXPECT_EQ(s->getCoord2d(17).y, 1);
    EXPECT_EQ(s->getColor(int64_t(17)), Color(1, 2, 3, 1));
    EXPECT_EQ(s->hitTest(int64_t(17)).index, 17);

    // An odd column count cannot be split into equal halves and is refused; 100 x 8 gives 400
    // points to each.
    EXPECT_FALSE(s->resize(100, 7));
    EXPECT_TRUE(s->resize(100, 8));
    EXPECT_EQ(s->firstHalf().size(), 400u);
    EXPECT_EQ(s->secondHalf().size(), 400u);

    // Without a calibration a point cannot be set by select item.
    s->setScanPt(s->hitTest(0L, 0L), Pt(Kr_1_1::Vec3d<float>(3, 0, 0), Color(5, 5, 5, 1)));
    // The call changes nothing at all: even the colour, which needs no calibration, keeps its
    // default.
    EXPECT_EQ(s->getColor(0, 0), Color());
}

TEST(Stores, HalvesChangeTheirColumnCount)
{
    auto s = makeStore<Scan2DataR2>(3, 8);
    SmartPtr<SpyCalib> cal(new SpyCalib(3, 8));
    s->setCalib(cal);
    // Marks start at 1 so that column 0 can be told from a cleared cell.
    const auto mark = [](int col) { return Color(static_cast<unsigned char>(col + 1), 0, 0, 1); };
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 3; ++r)
            s->setColor(r, c, mark(c));

    EXPECT_FALSE(s->setNumCols(5, true));
    ASSERT_TRUE(s->setNumCols(4, true));
    // Going from 8 to 4 columns leaves two per half, so the scan lines of columns 4 and 5 move to
    // 2 and 3. The move must come before the resize, which would otherwise cut those lines off.
    EXPECT_EQ(cal->calls, (std::vector<std::string>{"move 2 4 2", "resize 4"}));
    EXPECT_EQ(s->sizeCols(), 4);
    // Each half is shortened at its own end: the result is not the first four columns but the
    // first two of each half.
    const int kept[] = {0, 1, 4, 5};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(s->getColor(r, c), mark(kept[c])) << r << "," << c;

    auto g = makeStore<Scan2DataR2>(3, 8);
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 3; ++r)
            g->setColor(r, c, mark(c));
    ASSERT_TRUE(g->setNumCols(12, true));
    // Growing works per half as well: each one goes from 4 to 6 columns and its two new columns
    // are empty, so the second half now starts at column 6.
    const int grown[] = {0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1};
    for (int c = 0; c < 12; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(g->getColor(r, c), grown[c] < 0 ? Color() : mark(grown[c])) << r << "," << c;
}

TEST(Stores, FixedPagesPerPointCount)
{
    struct Case {
        int rows, cols;
        size_t pages;
    } cases[] = {{838860, 2, 3}, {838861, 1, 2}, {0, 4, 1}};
    for (const Case& c : cases) {
        auto s = makeStore<Scan2DataOptMem>(2, 4);
        ASSERT_TRUE(s->resize(c.rows, c.cols));
        EXPECT_EQ(s->pageCount(), c.pages) << c.rows << " x " << c.cols;
    }
    auto s = makeStore<Scan2DataOptMem>(2, 4);
    const Pt p(Kr_1_1::Vec3d<float>(0, 0, 3), Color(7, 8, 9, 1));
    // This store counts along the rows: in a 2 x 4 grid index 5 is row 1, column 1, which is the
    // cell read back below.
    s->setScanPt(int64_t(5), p);
    EXPECT_EQ(s->getColor(int64_t(5)), p.color);
    EXPECT_NEAR(s->getRawDistance(1, 1), 3.0, 1e-5);
}

// The loading threads' writes: the cell against a grid read once gives hitTest's item; the
// compact store keeps the stream's raw distance as it is, where the trip through the position
// of a full calibration would turn a point without distance into its marker point 1000 m away
// and move far ones by a step; the Cartesian store keeps the calibration's point.
TEST(Stores, LoadedWritesOfRawDistances)
{
    std::mt19937_64 rng(31);
    kelvo::test::SyntheticAngularScanSetup setup;
    setup.lineIncrement = 0.2;
    setup.model = kelvo::test::randomAngularValues(rng, 0.005, 0.01);
    setup.triggerOffset = setup.model.base[0];
    const kelvo::test::SyntheticAngularScan scan(setup);
    // The calibration is filled by replaying the synthetic scan and only then gets its cache set
    // up, so the angles in the cache are the replayed ones.
    SmartPtr<Scan2DataCalib> calib(new Scan2DataCalib(&scan.info));
    scan.replay(*calib);
    ASSERT_TRUE(calib->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample));

    constexpr int R = 40, C = 60;
    auto r = makeStore<Scan2DataR>(R, C);
    auto x = makeStore<Scan2DataXYZ>(R, C);
    // Threads may write loaded points without a lock only into stores that answer true, here the
    // compact and the Cartesian one.
    EXPECT_TRUE(r->hasLockFreeLoadWrites());
    EXPECT_TRUE(x->hasLockFreeLoadWrites());
    EXPECT_FALSE(makeStore<Scan2DataOptMem>(R, C)->hasLockFreeLoadWrites());
    EXPECT_FALSE(makeStore<Scan2DataR2>(R, C)->hasLockFreeLoadWrites());
    const Kr_1_1::SVec2d<int> grid = r->sizeColRows();
    for (Scan2DataBase* s : std::initializer_list<Scan2DataBase*>{r.get(), x.get()})
        for (const auto& [row, col] : std::vector<std::pair<long, long>>{{0, 0}, {39, 59}, {40, 0}, {0, 60}, {-1, 3}, {5, -1}}) {
            const SelectItem a = s->hitTestInGrid(row, col, grid), b = s->hitTest(row, col);
            EXPECT_EQ(a.index, b.index);
            EXPECT_EQ(a.row, b.row);
            EXPECT_EQ(a.column, b.column);
        }

    // No distance has more than five decimals, so each is a whole number of storage steps,
    // 12.34567 being 1234567, and can be compared for equality after the round trip.
    const struct {
        int row, col;
        double raw;
    } cases[] = {{0, 0, 0.0}, {3, 7, 0.5}, {17, 31, 12.34567}, {39, 59, 150.12345}, {20, 11, 80.12345}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        Pt p;
        p.color = Color(1, 2, 3, 1);
        r->setLoadedRawPt(r->hitTestInGrid(c.row, c.col, grid), p, c.raw, calib.get());
        x->setLoadedRawPt(x->hitTestInGrid(c.row, c.col, grid), p, c.raw, calib.get());
        EXPECT_EQ(r->getRawDistance(c.row, c.col), c.raw);
        EXPECT_EQ(r->getColor(c.row, c.col), p.color);
        Kr_1_1::Vec3d<float> expected;
        calib->getCartPointFromRowColAndRawDistance(c.row, c.col, c.raw, expected);
        EXPECT_EQ(x->getScanPt(c.row, c.col).position(), expected);
        EXPECT_EQ(x->getScanPt(c.row, c.col).color, p.color);
    }
}

TEST(Stores, CartesianRecordForms)
{
    auto s = makeStore<Scan2DataXYZ>(4, 8);
    s->setColorMode(0x30);
    // The mode alone does not change the records; their form is chosen when the grid is allocated,
    // so each change of form is followed by a resize.
    ASSERT_TRUE(s->resize(4, 8));
    EXPECT_TRUE(s->isExtendedInformationAvailable());
    EXPECT_EQ(s->recordSize(), 20u);
    s->setScanPt(1, 1, Pt(Kr_1_1::Vec3d<float>(1, 2, 3), Color(4, 5, 6, 1), 9));

    s->setColorMode(0x33);
    const SelectItem item = s->hitTest(1L, 1L);
    // In extended records a reflectance goes to the extra value and leaves the colour alone.
    // Setting the whole point later replaces the colour and in turn leaves the extra value alone.
    s->setReflection(item, 500);
    EXPECT_EQ(s->getColor(1, 1), Color(4, 5, 6, 1));
    EXPECT_EQ(s->getExtraValue(item), 500);
    s->setScanPt(item, Pt(Kr_1_1::Vec3d<float>(7, 7, 7), Color(1, 1, 1, 1)));
    EXPECT_EQ(s->getExtraValue(item), 500);
    EXPECT_EQ(s->getNonCompensatedColor(item), Color(1, 1, 1, 1));

    s->setColorMode(0x10);
    // The size is unchanged, but the records shrink from 20 to 18 bytes, so the old points cannot
    // be kept and all cells start out empty.
    ASSERT_TRUE(s->resize(4, 8));
    EXPECT_FALSE(s->isExtendedInformationAvailable());
    EXPECT_EQ(s->recordSize(), 18u);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 8; ++c)
            ASSERT_EQ(s->getScanPt(r, c), PointContainer::nullScanPt);

    s->setReflection(item, 500);  // plain records: the reflectance replaces the colour
    EXPECT_EQ(s->getColor(1, 1), Color(0xF4, 0x01, 0, 0));
    EXPECT_EQ(s->getNonCompensatedColor(item), Color(0xF4, 0x01, 0, 0));

    // References are the stored records themselves.
    const Pt& a = s->getScanPtRef(2, 3);
    const Pt& b = s->getScanPtRef(2, 3);
    // Comparing addresses shows that no copy is handed out; this holds for Cartesian stores, while
    // distance stores have to compute the point first.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(&a, &s->getScanPtRef(s->hitTest(2L, 3L)));
    EXPECT_NE(&a, &s->getScanPtRef(2, 4));
}

TEST(Stores, CartesianRunsAreTheStoredRecords)
{
    // Both record forms: a run holds exactly what hitTestInRun and getScanPt give, and stops
    // at the grid's end.
    for (const int mode : {0x10, 0x30}) {
        auto s = makeStore<Scan2DataXYZ>(3, 7);
        s->setColorMode(mode);
        ASSERT_TRUE(s->resize(3, 7));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 7; ++c)
                s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(float(c), float(r), 1), Color(uint8_t(c), 0, 0, 0)));
        const PointSet::SVec2i size = s->sizeColRows();
        PointRun run;
        // From column 2 a row of 7 columns has 5 points left, so a request for 100 is cut to 5. A
        // run never continues into the next row.
        ASSERT_EQ(s->pointRun(1, 2, 100, size, run), 5) << mode;
        EXPECT_EQ(run.stride, s->recordSize());
        EXPECT_EQ(run.index, s->hitTest(1L, 2L).index);
        for (int i = 0; i < run.count; ++i) {
            // The address check proves that stepping by the record size, 18 or 20 bytes, lands on
            // the same records as the lookup by cell.
            EXPECT_EQ(&run[i], &s->getScanPtRef(s->hitTestInRun(1, 2 + i, size)));
            EXPECT_EQ(run.item(i).column, 2 + i);
        }
        EXPECT_EQ(s->pointRun(1, 2, 3, size, run), 3);
        for (const auto& [row, col] : std::initializer_list<std::pair<int, int>>{{-1, 0}, {3, 0}, {0, -1}, {0, 7}})
            EXPECT_EQ(s->pointRun(row, col, 1, size, run), 0) << row << " " << col;
        EXPECT_EQ(s->pointRun(0, 0, 0, size, run), 0);
        // A smaller run size (a runner that read it before a resize) bounds the run too.
        EXPECT_EQ(s->pointRun(0, 0, 100, PointSet::SVec2i(4, 3), run), 4);
        s->unloadData();
        EXPECT_EQ(s->pointRun(0, 0, 7, size, run), 0) << "no valid data, no run";
    }
}

TEST(Stores, CartesianColumnMoves)
{
    auto s = makeStore<Scan2DataXYZ>(3, 8);
    const auto fill = [&] {
        for (int c = 0; c < 8; ++c)
            for (int r = 0; r < 3; ++r)
                s->setScanPt(r, c, Pt(Kr_1_1::Vec3d<float>(float(c + 1), float(r), 1), Color(), static_cast<int16_t>(c)));
    };
    const auto columns = [&] {
        std::vector<int> out;
        for (int c = 0; c < 8; ++c) {
            const Pt& p = s->getScanPtRef(2, c);
            out.push_back(p.isNullPosition() ? -1 : static_cast<int>(p.x) - 1);
        }
        return out;
    };
    fill();
    // The arguments are target, source and count: columns 2 and 3 go to 0 and 1, and the places
    // they left are emptied.
    EXPECT_TRUE(s->moveCols(0, 2, 2));
    EXPECT_EQ(columns(), (std::vector<int>{2, 3, -1, -1, 4, 5, 6, 7}));
    fill();
    EXPECT_FALSE(s->moveCols(6, 0, 2));
    EXPECT_EQ(columns(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Target and source overlap here. Columns 4 and 5 arrive intact at 5 and 6, and only column 4
    // is emptied because 5 has been filled again. The refused move before it changed nothing, so
    // the grid needs no refill.
    EXPECT_TRUE(s->moveCols(5, 4, 2));
    EXPECT_EQ(columns(), (std::vector<int>{0, 1, 2, 3, -1, 4, 5, 7}));
    // Moving columns onto themselves succeeds. A negative target or a source range that ends past
    // the last column, 7 + 2 = 9 of 8, is refused.
    EXPECT_TRUE(s->moveCols(3, 3, 2));
    EXPECT_FALSE(s->moveCols(-1, 0, 1));
    EXPECT_FALSE(s->moveCols(0, 7, 2));
}

TEST(Stores, PerThreadResults)
{
    auto s = makeStore<Scan2DataR>(4, 6);
    s->setDistance(1, 1, 5.0);
    const Pt* mine = &s->getScanPtRef(1, 1);
    // The other thread's pointer is only compared and not read, since its thread, and with it the
    // result it points to, may already be gone.
    const Pt* other = std::async(std::launch::async, [&] { return &s->getScanPtRef(1, 1); }).get();
    EXPECT_NE(mine, other);
    EXPECT_NEAR(mine->x * mine->x + mine->y * mine->y + mine->z * mine->z, 25.0, 1e-4);

    // Without per-thread storage both calls answer one shared zero point, although the cell holds
    // a distance of 5. The storage is switched on again before the checks so that later tests have
    // it.
    host::setThreadDataAvailable(false);
    const Pt& zero = s->getScanPtRef(1, 1);
    const Pt& again = s->getScanPtRef(s->hitTest(1L, 1L));
    host::setThreadDataAvailable(true);
    EXPECT_EQ(zero, Pt());
    EXPECT_NE(&zero, mine);
    EXPECT_EQ(&zero, &again);
}

TEST(Stores, ReflectionBoundsAndAutoContrast)
{
    auto s = makeStore<Scan2DataXYZ>(2, 2);
    EXPECT_EQ(s->getMaxReflection(), 0);
    // Bounds are widened to whole numbers, the upper one up and the lower one down: 812.3 gives
    // 813 and 10.7 gives 10, so no measured value falls outside.
    StatisticValLimits<double> stat(0.0, 10.7, 812.3);
    stat.upperLimit2 = 700.2;
    stat.lowerLimit2 = 20.8;
    s->setReflStat(stat, true, PointSet::REFL_STAT_NORMAL);
    EXPECT_EQ(s->getMaxReflection(), 813);
    EXPECT_EQ(s->getMinReflection(), 10);
    // With 3 the narrower second limits apply, 700.2 and 20.8 becoming 701 and 20; with 2 the full
    // range is back.
    s->adviseAutoContrast(3);
    EXPECT_EQ(s->requestAutoContrast(), 3);
    EXPECT_EQ(s->getMaxReflection(), 701);
    EXPECT_EQ(s->getMinReflection(), 20);
    s->adviseAutoContrast(2);
    EXPECT_EQ(s->getMaxReflection(), 813);

    // The advice is kept in this attribute of the scanner parameters: without it the answer is 0,
    // and without any parameters it is 2.
    s->scannerParam->removeAttribute(98);
    EXPECT_EQ(s->requestAutoContrast(), 0);
    s->scannerParam = nullptr;
    EXPECT_EQ(s->requestAutoContrast(), 2);
    s->adviseAutoContrast(3);  // nothing to write into

    auto d = makeStore<Scan2DataR>(2, 2);
    EXPECT_FALSE(d->getDistStat());
    StatisticValLimitsSetRounded<double> dist(0, 0, 0, 0, 0.5);
    dist.add(3.0);
    // The statistics are finished before they are converted, and the bin width must survive the
    // conversion together with the maximum.
    dist.finish();
    d->setDistStat(dist.toLimitsRounded(), true);
    ASSERT_TRUE(d->getDistStat());
    EXPECT_EQ(d->getDistStat()->binWidth, 0.5);
    EXPECT_EQ(d->getDistStat()->maximum, 3.0);
}

} // namespace
