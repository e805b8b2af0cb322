/*
 * These tests pin down what a Scan2DataCalib answers about angles, points, raw distances, cells
 * and times. Small calibrations are built by hand, with one mirror position for all rows and a few
 * line angles, so expected values can be worked out on paper; larger ones are filled by replaying
 * a synthetic scan with random model values. In both cases rows and lines go in first and the
 * cache is built afterwards, since most queries read it. Many tests go there and back, from cell
 * to point or time and back to the cell.
 */
#include "../../support/RowConverters.h"
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/Scan2DataCalib.h"
#include "core/ScanPolar.h"
#include "core/StoragePrecision.h"

#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

using namespace Tz;
using Kr_1_1::SVec2d;
using Kr_1_1::SmartPtr;
using Kr_1_1::Vec3d;

namespace {

constexpr double PI = std::numbers::pi;

// Opens the protected lookups.
class OpenCalib : public Scan2DataCalib {
public:
    using Scan2DataCalib::Scan2DataCalib;
    using Scan2DataCalib::getFractionalColToPhi;
    using Scan2DataCalib::getFractionalRowToTheta;
};

// A version-5 calibration of N = 10000 pulses whose rows all have mirror position `entry`;
// its hardware record may give other mirror pulses.
SmartPtr<OpenCalib> encoderCalib(int rows, size_t columns, double entry = 3750.0, int version = 5,
                                 int recordPulses = 10000)
{
    // The converter is always made for 10000 pulses, whatever the hardware record says. With them
    // the default entry 3750 comes out as a theta of PI / 4, which the theta test relies on.
    kelvo::test::RowSetup setup;
    setup.pulses = 10000;
    setup.first0 = 5000;
    setup.first1 = 5001;
    const auto conv = kelvo::test::makeRowToTheta(setup);
    SmartPtr<OpenCalib> c(new OpenCalib(*conv, 0, 10, columns));
    // The calibration version and the record's pulses enter here. Passing 0 for recordPulses gives
    // a record without mirror pulses while the row converter keeps its 10000.
    c->adjustParamTo(SmartPtr<const ScannerHW>(
        new ScannerHW(host::scanner::RecordBuilder::v6().calibVersion(version).encoderSteps(recordPulses, 1000).build())));
    // Each half gets its row count before its entries are written. Both halves hold the same
    // position in every row; tests that need distinct rows overwrite the entries before they build
    // the cache.
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        c->getRowAngles()->setNumberOfRows(h, static_cast<uint64_t>(rows));
        for (int j = 0; j < rows; ++j)
            c->getRowAngles()->setTableEntryFromRow(h, static_cast<uint64_t>(j), {entry, 0.0});
    }
    return c;
}

// Returns what setupCache returns, so a refused cache shows as false. The rows and columns passed
// here repeat the sizes the calibration was made with; call it after the line angles and row
// entries are set.
bool buildCache(Scan2DataCalib& c, int rows, int columns)
{
    Scan2DataCalib::ScanInfo info;
    info.sizeRows = rows;
    info.sizeCols = columns;
    info.polarPrototype = std::make_shared<ScanElevationPolar3d<double>>();
    const auto record = host::scanner::RecordBuilder::v6().build();
    return c.setupCache(SmartPtr<const ScanViewDef>(new ScanViewDef(record)), &info, info.loadSubsample);
}

// A calibration filled the way a scan fills it: replay the lines, evaluate the first half, then
// build the cache. The tests on it can query at once.
struct Loaded {
    explicit Loaded(const kelvo::test::SyntheticAngularScanSetup& setup) : scan(setup), calib(new OpenCalib(&scan.info))
    {
        scan.replay(*calib);
        calib->evaluateFirstHalf();
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor. A test therefore goes on even when the cache was not built.
        EXPECT_TRUE(calib->setupCache(scan.info.viewDef, &scan.info, scan.info.loadSubsample));
    }
    // Must stay declared before calib: members are initialised in this order, and calib is
    // constructed from the address of scan.info. It is also destroyed after this object's
    // reference to calib is released.
    kelvo::test::SyntheticAngularScan scan;
    SmartPtr<OpenCalib> calib;
};

// The seed fixes the generator, so a failing test repeats with the same model values. The
// increment is the change of the horizontal angle along one line; 0 keeps phi constant over the
// rows.
kelvo::test::SyntheticAngularScanSetup randomSetup(uint64_t seed, double increment = 0.2)
{
    std::mt19937_64 rng(seed);
    kelvo::test::SyntheticAngularScanSetup setup;
    setup.lineIncrement = increment;
    setup.model = kelvo::test::randomAngularValues(rng, 0.005, 0.01);
    // The trigger offset is taken from the drawn model, so it has to be set after the model.
    setup.triggerOffset = setup.model.base[0];
    return setup;
}

} // namespace

// From version 5 theta is the mirror position over the mirror's pulses: a record without
// pulses gives no cache (every theta would be infinite), older versions do not divide by them.
TEST(CalibQueries, NoMirrorPulsesGiveNoCacheFromVersionFive)
{
    for (const int version : {4, 5}) {
        SCOPED_TRACE(version);
        // The control case: with 10000 pulses both versions build their cache, so a refusal below
        // can only come from the missing pulses.
        EXPECT_TRUE(buildCache(*encoderCalib(10, 2, 3750.0, version), 10, 2));
        auto without = encoderCalib(10, 2, 3750.0, version, 0);
        // Expects true for version 4 and false for version 5. The validity flag has to agree with
        // the returned value.
        EXPECT_EQ(buildCache(*without, 10, 2), version < 5);
        EXPECT_EQ(without->isCacheValid(), version < 5);
    }
}

TEST(CalibQueries, HorizontalEncoderAngle)
{
    auto c = encoderCalib(100, 4);
    // The last argument marks the half of the line: 1 for the first, 3 for the second. Columns 1
    // and 2 get no angle and are not queried.
    c->setHorAngleAndIndex(0, SVec2d<double>(1.0, 0.1), SVec2d<double>(0, 0), 1);
    c->setHorAngleAndIndex(3, SVec2d<double>(4.0, 0.1), SVec2d<double>(0, 0), 3);
    // Before the caches are built there are no rows to spread the increment over.
    EXPECT_EQ(c->getPhiNonAxisCompensated(50, 0, true, nullptr), 1.0);
    ASSERT_TRUE(buildCache(*c, 100, 4));
    // The increment is spread evenly over the rows: row 50 of 100 takes 50 / 100 * 0.1 = 0.05,
    // added to the start angle 1.0.
    EXPECT_DOUBLE_EQ(c->getPhiNonAxisCompensated(50, 0, true, nullptr), 1.05);
    EXPECT_DOUBLE_EQ(c->getPhiNonAxisCompensated(50, 3, false, nullptr), 4.05);
    // With the flag set, a second-half line is turned back by PI, here to about 0.908. The call
    // before it, without the flag, keeps the full 4.05.
    EXPECT_DOUBLE_EQ(c->getPhiNonAxisCompensated(50, 3, true, nullptr), 4.05 - PI);
    const ScanHalf first = FIRST_SCAN_HALF;
    // A half given by pointer overrides the line's own flag: column 3 belongs to the second half,
    // but asked as the first it keeps its PI.
    EXPECT_DOUBLE_EQ(c->getPhiNonAxisCompensated(50, 3, true, &first), 4.05);
    // Column 7 does not exist among the four; the answer is 0 and not an exception.
    EXPECT_EQ(c->getPhiNonAxisCompensated(50, 7, false, nullptr), 0.0);

    // Old versions never take pi off.
    auto old = encoderCalib(100, 4, 3750.0, 4);
    old->setHorAngleAndIndex(3, SVec2d<double>(4.0, 0.1), SVec2d<double>(0, 0), 3);
    // No cache is built for this one. Row 0 takes no share of the increment anyway, so the bare
    // start angle is expected.
    EXPECT_DOUBLE_EQ(old->getPhiNonAxisCompensated(0, 3, true, nullptr), 4.0);
}

TEST(CalibQueries, SnapshotsGiveTheAngleOfTheRow)
{
    auto c = encoderCalib(3, 2);
    // The three rows get the positions 3000, 2900 and 2800, so the measure at 2900 below falls
    // exactly on row 1.
    for (uint64_t j = 0; j < 3; ++j)
        c->getRowAngles()->setTableEntryFromRow(FIRST_SCAN_HALF, j, {3000.0 - 100.0 * j, 0.0});
    const double x = 2.0 * PI + 1.0;  // one turn up
    c->setHorAngleAndIndex(0, SVec2d<double>(x, 0.2), SVec2d<double>(0, 0), 1);
    const SmartPtr<HorizontalAngleConverter> conv(new HorizontalAngleConverter(
        SmartPtr<const EncoderAngleMapperInterface>(new EncoderAngleMapperHomogen(1000))));
    // A measure at the middle row that bends the line.
    const uint32_t h = static_cast<uint32_t>(conv->encoderIndexFromAngle(1.3));
    ASSERT_TRUE(c->setEncoderMeasures(0, {{h, 2900}}, conv.get()));
    ASSERT_TRUE(buildCache(*c, 3, 2));
    EXPECT_NEAR(c->getPhiNonAxisCompensated(0, 0, true, nullptr), x, 1e-12);
    // The measured angle of about 1.3 lies within one turn and has to be lifted by the turn of the
    // line start. A straight line would give 2 * PI + 1.1 here, so this fails if the snapshot is
    // ignored. The ends stay at x and x + 0.2.
    EXPECT_NEAR(c->getPhiNonAxisCompensated(1, 0, true, nullptr), 2.0 * PI + conv->angleFromEncoderIndex(h), 1e-12);
    EXPECT_NEAR(c->getPhiNonAxisCompensated(2, 0, true, nullptr), x + 0.2, 1e-12);
}

TEST(CalibQueries, ThetaOfTheEncoderModel)
{
    auto c = encoderCalib(4, 2);
    c->setHorAngleAndIndex(0, SVec2d<double>(0.3, 0.0), SVec2d<double>(0, 0), 1);
    ASSERT_TRUE(buildCache(*c, 4, 2));
    EXPECT_NEAR(c->getCachedTheta(FIRST_SCAN_HALF, 2), PI / 4, 1e-15);
    // At distance zero theta takes another path, the approximate local theta of the cached value,
    // and must match it exactly. At 5 m the full model answers, hence the looser tolerance below.
    EXPECT_EQ(c->getTheta(2, 0, 0.0), c->calcApproximateLocalTheta(PI / 4));
    EXPECT_NEAR(c->getTheta(2, 0, 5.0), PI / 4, 1e-6);
    // Column 5 lies outside the two columns and gives 0.
    EXPECT_EQ(c->getTheta(2, 5, 5.0), 0.0);
    EXPECT_NEAR(c->getPhi(2, 0, 5.0), 0.3, 1e-6);
    // A zero distance asks at 1e4 m.
    EXPECT_EQ(c->getPhi(2, 0, 0.0), c->getPhi(2, 0, 1e4));
    const Polar3d<double> p = c->getPolar(1, 0, 7.0);
    EXPECT_NEAR(p.r(), 7.0, 1e-12);
    EXPECT_DOUBLE_EQ(p.phi(), c->getPhi(1, 0, 7.0));
    EXPECT_DOUBLE_EQ(p.theta(), c->getTheta(1, 0, 7.0));
    // Row indices are checked by exception: row 4 of 4 and row -1 both throw out_of_range, unlike
    // the missing column above, which gave 0.
    EXPECT_THROW(c->getPhi(4, 0, 1.0), std::out_of_range);
    Vec3d<float> out;
    EXPECT_THROW(c->getCartPointFromRowColAndDistance(-1, 0, 1.0, out), std::out_of_range);
}

TEST(CalibQueries, ThetaShiftOfOldVersions)
{
    auto c = encoderCalib(4, 2, 3750.0, 4);
    // Flag 3 puts column 1 in the second half, so the cached theta below is read from that half.
    c->setHorAngleAndIndex(1, SVec2d<double>(0.3, 0.0), SVec2d<double>(0, 0), 3);
    c->setReferenceData(1, 2000.0, 5);
    ASSERT_TRUE(buildCache(*c, 4, 2));
    const double theta = c->getCachedTheta(SECOND_SCAN_HALF, 1);
    // No shift parameter is set yet, so theta is just the cached value held within a quarter turn
    // up or down.
    EXPECT_DOUBLE_EQ(c->getTheta(1, 1, 3.0), std::clamp(theta, -PI / 2, PI / 2));
    // The setters are called after the cache was built and still change getTheta: the shift is
    // worked out at query time and is not part of the cached value.
    c->setThetaShiftPeriod(0.5);
    c->setThetaShiftStep(0.01);
    c->setThetaShiftScale(2.0);
    c->setThetaShiftPhase(0.05);
    c->setThetaShiftDistOffset(0.1);
    c->setThetaShiftDistFactor(0.3);
    // Reference distance 2000 gives 2000 * 0.001 * 0.3 = 0.6, and the terms add up to 0.6 - 0.1 +
    // 0.25 + 0.05 + 3.0 = 3.8. The final 3.0 is the distance asked for, so the shift varies with
    // distance.
    const double phase = 2000.0 * 0.001 * 0.3 - 0.1 + 0.25 + 0.05 + 3.0;
    // A falling sawtooth over the period: fmod(3.8, 0.5) = 0.3, which is 0.6 of a period, so 0.4
    // remains and the shift is 0.4 * 2 * 0.01 = 0.008.
    const double shift = (1.0 - std::fmod(phase, 0.5) / 0.5) * 2.0 * 0.01;
    EXPECT_NEAR(c->getTheta(1, 1, 3.0), std::clamp(theta + shift, -PI / 2, PI / 2), 1e-15);
    // With step 10 the shift grows to 0.4 * 2 * 10 = 8 rad, and the result must stop at the upper
    // limit.
    c->setThetaShiftStep(10.0);
    EXPECT_EQ(c->getTheta(1, 1, 3.0), PI / 2);
}

TEST(CalibQueries, PointsOfOldVersionsAreSpherical)
{
    auto c = encoderCalib(4, 2, 3750.0, 3);
    c->setHorAngleAndIndex(0, SVec2d<double>(0.3, 0.0), SVec2d<double>(0, 0), 1);
    ASSERT_TRUE(buildCache(*c, 4, 2));
    Vec3d<float> p;
    c->getCartPointFromRowColAndDistance(2, 0, 4.0, p);
    // The angles are asked at the same distance as the point, since both may depend on it.
    const double phi = c->getPhi(2, 0, 4.0), theta = c->getTheta(2, 0, 4.0);
    EXPECT_FLOAT_EQ(p.x, static_cast<float>(std::cos(phi) * 4.0 * std::cos(theta)));
    // The minus sign belongs to the scan's convention: phi grows from x towards negative y.
    // Without it the points would come out mirrored.
    EXPECT_FLOAT_EQ(p.y, static_cast<float>(-std::sin(phi) * 4.0 * std::cos(theta)));
    EXPECT_FLOAT_EQ(p.z, static_cast<float>(std::sin(theta) * 4.0));
    // For this version the raw distance is the plain length of the point, with no offset on top.
    EXPECT_FLOAT_EQ(static_cast<float>(c->getRawDistance(2, 0, p)), std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
}

TEST(CalibQueries, RawDistances)
{
    Loaded l(randomSetup(21));
    const Scan2DataCalib& c = *l.calib;
    Vec3d<float> p;
    c.getCartPointFromRowColAndRawDistance(100, 40, 12.34567, p);
    // Floats near 12 are about 1e-6 apart, so agreement to 1e-12 asks for more than the length of
    // p: the lookup has to land on the very value that went in.
    EXPECT_NEAR(c.getRawDistance(100, 40, p), 12.34567, 1e-12);
    // The distance point of the same cell lies off the raw distance by the model's offset.
    c.getCartPointFromRowColAndDistance(100, 40, 12.34567, p);
    // Each factor is widened to double before it is multiplied, so the tolerance covers the
    // rounding of the float coordinates and not that of the squares too.
    EXPECT_NEAR(std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z), 12.34567, 2e-6);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Coordinates that are not finite give 0, the same answer as for no distance, and do not
    // spread NaN into the caller.
    EXPECT_EQ(c.getRawDistance(100, 40, Vec3d<float>(nan, 1.0f, 1.0f)), 0.0);
    EXPECT_EQ(c.getRawDistance(100, 40, Vec3d<float>(1.0f, std::numeric_limits<float>::infinity(), 1.0f)), 0.0);

    // Distance zero gives the dummy point, and the dummy point reads back as distance zero. A raw
    // distance as small as 0.000004 is treated as zero as well.
    c.getCartPointFromRowColAndDistance(100, 40, 0.0, p);
    EXPECT_EQ(p, Scan2DataCalib::dummy2());
    EXPECT_EQ(c.getRawDistance(100, 40, p), 0.0);
    c.getCartPointFromRowColAndRawDistance(100, 40, 0.000004, p);
    EXPECT_EQ(p, Scan2DataCalib::dummy2());

    // A point far off the beam still ends: the search steps at most a thousand times.
    const double far = c.getRawDistance(100, 40, Vec3d<float>(-3.0f, 4.0f, 500.0f));
    EXPECT_TRUE(std::isfinite(far));
}

TEST(CalibQueries, FractionalCellsInterpolate)
{
    Loaded l(randomSetup(22));
    const Scan2DataCalib& c = *l.calib;
    Vec3d<float> a, b, f;
    c.getCartPointFromRowColAndDistance(200, 50, 10.0, a);
    c.getCartPointFromFractRowColAndDistance(200.0, 50.0, 10.0, f);
    // Whole-number indices must give the cell itself; the small tolerance leaves room for rounding
    // in the interpolation.
    EXPECT_NEAR((a - f).length(), 0.0, 1e-5);
    c.getCartPointFromFractRowColAndDistance(200.5, 50.5, 10.0, f);
    c.getCartPointFromRowColAndDistance(201, 51, 10.0, b);
    // Half a cell in both directions must lie between the diagonal neighbours, so it is nearer to
    // each than they are to one another. Neither check alone would show this.
    EXPECT_LT((a - f).length(), (a - b).length());
    EXPECT_LT((b - f).length(), (a - b).length());
    // The last row has no neighbour: the cell itself.
    c.getCartPointFromFractRowColAndDistance(599.5, 50.0, 10.0, f);
    c.getCartPointFromRowColAndDistance(599, 50, 10.0, a);
    EXPECT_EQ(a, f);
}

TEST(CalibQueries, RowLookup)
{
    auto c = encoderCalib(5, 2);
    // The positions fall with the row in the first half and rise in the second, so the lookup has
    // to cope with a separate table for each half.
    for (uint64_t j = 0; j < 5; ++j) {
        c->getRowAngles()->setTableEntryFromRow(FIRST_SCAN_HALF, j, {4000.0 - 10.0 * j, 0.0});
        c->getRowAngles()->setTableEntryFromRow(SECOND_SCAN_HALF, j, {6000.0 + 10.0 * j, 0.0});
    }
    ASSERT_TRUE(buildCache(*c, 5, 2));
    const auto& t0 = c->getThetaCache(FIRST_SCAN_HALF);
    const auto& t1 = c->getThetaCache(SECOND_SCAN_HALF);
    // A signed step, the difference from row 1 to row 0. Every case offset is a multiple of it, so
    // the cases need no knowledge of the angle's size.
    const double step = t0[0] - t0[1];
    struct Case {
        ScanHalf half;
        double theta;
        bool found;
        double row;
    };
    // A miss still reports the nearest end row. The ends differ: 0.4 of a step before row 0 is
    // accepted and held at 0, while 0.1 of a step past row 4 is refused.
    const Case cases[] = {
        {FIRST_SCAN_HALF, t0[2], true, 2.0},
        {FIRST_SCAN_HALF, t0[1] - 0.25 * step, true, 1.25},
        {FIRST_SCAN_HALF, t0[0] + 0.4 * step, true, 0.0},   // within half a row step of row 0
        {FIRST_SCAN_HALF, t0[0] + 2.0 * step, false, 0.0},  // two row steps above
        {FIRST_SCAN_HALF, t0[4] - 0.1 * step, false, 4.0},
        {SECOND_SCAN_HALF, t1[3] + 0.5 * step, true, 3.5},
        {SECOND_SCAN_HALF, t1[4] + step, false, 4.0},
    };
    for (const Case& k : cases) {
        // A value no lookup returns, so the check on row also proves that it is written when the
        // result is false.
        double row = -7.0;
        EXPECT_EQ(c->getFractionalRowToTheta(k.theta, k.half, row), k.found) << k.theta;
        EXPECT_NEAR(row, k.row, 1e-9) << k.theta;
    }
}

TEST(CalibQueries, ColumnLookup)
{
    auto c = encoderCalib(2, 6);
    // Three lines for each half with no increment, so phi is the same in all rows. The halves lie
    // far apart, which shows at once if a lookup searches the wrong one.
    const double starts[] = {0.1, 0.2, 0.3, 3.3, 3.4, 3.5};
    for (int k = 0; k < 6; ++k)
        c->setHorAngleAndIndex(k, SVec2d<double>(starts[k], 0.0), SVec2d<double>(0, 0), k < 3 ? 1 : 3);
    double column = -1.0;
    // Without built caches nothing is found.
    EXPECT_FALSE(c->getFractionalColToPhi(0.15, 0, FIRST_SCAN_HALF, column, -1));
    ASSERT_TRUE(buildCache(*c, 2, 6));
    // The last argument is a column hint and -1 means none. 0.15 lies midway between 0.1 and 0.2,
    // hence column 0.5.
    EXPECT_TRUE(c->getFractionalColToPhi(0.15, 0, FIRST_SCAN_HALF, column, -1));
    EXPECT_NEAR(column, 0.5, 1e-12);
    // The last column of a half still counts as found when phi hits it exactly, although no
    // neighbour follows it in that half.
    EXPECT_TRUE(c->getFractionalColToPhi(0.3, 0, FIRST_SCAN_HALF, column, -1));
    EXPECT_EQ(column, 2.0);
    EXPECT_TRUE(c->getFractionalColToPhi(3.5, 0, SECOND_SCAN_HALF, column, -1));
    EXPECT_EQ(column, 5.0);
    EXPECT_TRUE(c->getFractionalColToPhi(3.45, 0, SECOND_SCAN_HALF, column, -1));
    EXPECT_NEAR(column, 4.5, 1e-12);
    // 0.5 lies past the last line of the first half. The lookup fails but leaves that half's last
    // column, 2, in the output.
    EXPECT_FALSE(c->getFractionalColToPhi(0.5, 0, FIRST_SCAN_HALF, column, -1));
    EXPECT_EQ(column, 2.0);
    // Hints outside their half.
    EXPECT_FALSE(c->getFractionalColToPhi(0.15, 0, FIRST_SCAN_HALF, column, 3));
    EXPECT_FALSE(c->getFractionalColToPhi(3.45, 0, SECOND_SCAN_HALF, column, 1));
    // A hint inside the right half gives the same column as the search without one.
    EXPECT_TRUE(c->getFractionalColToPhi(3.45, 0, SECOND_SCAN_HALF, column, 3));
    EXPECT_NEAR(column, 4.5, 1e-12);
}

TEST(CalibQueries, DirectionsOutsideTheScan)
{
    Loaded l(randomSetup(23));
    const Scan2DataCalib& c = *l.calib;
    // Straight down lies below every row of both halves.
    const Kr_1_1::SVec2d<double> none = c.getColRow(ScanElevationPolar3d<float>(10.0f, 1.0f, -1.5f), false);
    EXPECT_EQ(none, SVec2d<double>(-1.0, -1.0));
    SVec2d<double> out;
    EXPECT_FALSE(c.getFractionalColRowInScanHalf(ScanElevationPolar3d<float>(0.000001f, 1.0f, 0.2f), FIRST_SCAN_HALF,
                                                 out, -1));
    // With nearest, the half whose cell lies closer in phi.
    const Kr_1_1::SVec2d<double> near = c.getColRow(ScanElevationPolar3d<float>(10.0f, 1.0f, -1.5f), true);
    EXPECT_GE(near.x, 0.0);
}

// Nearest between the halves compares signed circular differences.
TEST(CalibQueries, NearestHalfByCircularDifference)
{
    // Takes both halves out of play: each lookup fails but names a candidate, column 0 or 1, and
    // the point of that column is put at a chosen phi offset from the query. What getColRow picks
    // then depends on the offsets alone.
    class Candidates : public OpenCalib {
    public:
        using OpenCalib::OpenCalib;
        // Has to match the phi of q below, because the offsets count from it.
        double query = 0.05;
        double offsets[2] = {-0.001, 0.5};
        bool getFractionalColRowInScanHalf(const Polar3d<float>&, ScanHalf half, SVec2d<double>& out, int) const override
        {
            out = SVec2d<double>(half == FIRST_SCAN_HALF ? 0.0 : 1.0, 0.0);
            // The miss is what sends getColRow on to compare the candidates.
            return false;
        }
        void getCartPointFromFractRowColAndDistance(double, double column, double distance,
                                                    Vec3d<float>& out) const override
        {
            const double phi = query + offsets[column == 0.0 ? 0 : 1];
            const Vec3d<double> p = scanCartesianFromPolar(distance, phi, 0.1);
            out = Vec3d<float>(float(p.x), float(p.y), float(p.z));
        }
    };
    kelvo::test::RowSetup setup;
    const auto conv = kelvo::test::makeRowToTheta(setup);
    Candidates c(*conv, 0, 10, 2);
    const ScanElevationPolar3d<float> q(10.0f, 0.05f, 0.1f);
    // The first half is off by -0.001 and the second by 0.5. If the negative difference were
    // wrapped to nearly a full turn, the second would win. The swapped offsets then show that the
    // order of the halves does not decide.
    EXPECT_EQ(c.getColRow(q, true), SVec2d<double>(0.0, 0.0));
    c.offsets[0] = 0.5;
    c.offsets[1] = -0.001;
    EXPECT_EQ(c.getColRow(q, true), SVec2d<double>(1.0, 0.0));
    // With nearest off the candidates do not count, however close one lies.
    EXPECT_EQ(c.getColRow(q, false), SVec2d<double>(-1.0, -1.0));
}

TEST(CalibQueries, OldVersionCellsThroughTheirAngles)
{
    // No increment and no snapshots: each line keeps one horizontal angle.
    kelvo::test::SyntheticAngularScanSetup setup = randomSetup(24, 0.0);
    setup.calibVersion = 4;
    setup.snapshotEvery = 0;
    Loaded l(setup);
    const Scan2DataCalib& c = *l.calib;
    for (int k = 1; k < l.scan.columns() - 1; k += 11)
        for (int i = 1; i < l.scan.rows() - 1; i += 17) {
            if (k == 299 || k == 300)
                continue;
            Vec3d<float> p;
            c.getCartPointFromRowColAndDistance(i, k, 10.0, p);
            // The point is turned into a direction and looked up with nearest off, so the cell has
            // to be truly found; a miss would return -1. In the result x is the column and y the
            // row.
            const SVec2d<double> cr = c.getColRow(scanPolarFromCartesian(p), false);
            EXPECT_NEAR(cr.y, i, 0.01) << i << ", " << k;
            EXPECT_NEAR(cr.x, k, 0.01) << i << ", " << k;
        }
}

TEST(CalibQueries, NearestScanPointOfATime)
{
    Loaded l(randomSetup(25));
    const Scan2DataCalib& c = *l.calib;
    int row = -1, column = -1;
    ULARGE_INTEGER t{};
    // One tick before the first line starts.
    t.QuadPart = l.scan.timeFrom(0).QuadPart - 1;
    EXPECT_FALSE(c.getNearestScanPoint(t, &row, &column));
    // The time of a point comes back to its cell.
    for (const auto& [i, k] : {std::pair{37, 12}, std::pair{401, 450}, std::pair{1, 3}}) {
        ULARGE_INTEGER when{};
        ASSERT_TRUE(c.getTimeOfScanPoint(i, k, &when));
        ASSERT_TRUE(c.getNearestScanPoint(when, &row, &column));
        EXPECT_EQ(column, k);
        // The column must come back exactly, while the row may be off by one.
        EXPECT_NEAR(row, i, 1);
    }
    // Between two lines there is no point.
    t.QuadPart = l.scan.timeTo(5).QuadPart + 1;
    EXPECT_FALSE(c.getNearestScanPoint(t, &row, &column));
}
