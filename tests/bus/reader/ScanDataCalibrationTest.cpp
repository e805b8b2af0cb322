// The calibration bundle of raw decoding, its polar point type and the geometry check of raw
// point word files.
#include "support/RawDecodeHarness.h"
#include "support/RowConverters.h"
#include "synthetic/synthetic_stream.h"

#include "bus/CheckScanGeometry.h"
#include "bus/reader/ScanDataCalibration.h"
#include "bus/ScanPolar3dXYZ.h"

#include "host/base/Exceptions.h"
#include "host/base/Polar3d.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>

#include <cmath>
#include <numbers>
#include <random>

using namespace Tz;
using kelvo::test::RawDecodeHarness;

namespace {

constexpr double PI = std::numbers::pi;

// A raw scan record with its harness and a calibration set up from it. The harness has to come
// first, because the constructor body reads its calibrations and mappers.
struct Bundle {
    explicit Bundle(int version = 5, double maxDistance = 100.0, int maxReflectance = 2047, uint32_t pulses = 4000)
        : harness(kelvo::test::makeRawScanRecord(spec(version, pulses)))
    {
        init(calibration, maxDistance, maxReflectance, harness.distCalib);
    }
    static kelvo::test::RawScanSpec spec(int version, uint32_t pulses)
    {
        kelvo::test::RawScanSpec s;
        s.calibVersion = version;
        s.pulses = pulses;
        return s;
    }
    // Sets up whichever calibration is passed in, not just the member. Tests use it to build a
    // second one on the same harness with another distance limit or another distance calibration.
    void init(ScanDataCalibration& c, double maxDistance, int maxReflectance,
              const Kr_1_1::SmartPtr<Scan2DataDistCalib>& dist) const
    {
        c.init(Kr_1_1::SmartPtr<const Scan2DataCalib>(harness.calib.get()),
               Kr_1_1::SmartPtr<const Scan2DataDistCalib>(dist.get()), harness.mappers->getHorAngleCoverter(),
               harness.mappers->getRowToTheta(), maxDistance, maxReflectance, 0.0);
    }

    RawDecodeHarness harness;
    ScanDataCalibration calibration;
};

ScanPtHwStage1 rawPoint(int32_t distance, uint16_t reflectance)
{
    ScanPtHwStage1 p;
    p.distance = distance;
    p.reflectance = reflectance;
    return p;
}

// Unit vector for a horizontal angle phi and an elevation theta. The minus sign on y makes phi run
// clockwise seen from above: phi = PI / 2 with theta = 0 gives (0, -1, 0).
Kr_1_1::Vec3d<double> direction(double phi, double theta)
{
    return {std::cos(theta) * std::cos(phi), -std::cos(theta) * std::sin(phi), std::sin(theta)};
}

// Point words held in memory.
class WordReader : public AbstractFileBufferReaderInterf {
public:
    // Copies the bytes, so a temporary vector may be passed in.
    explicit WordReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    bool next(uint32_t& word) override
    {
        // A tail shorter than four bytes ends the reading like a true end, and word keeps its old
        // value.
        if (pos_ + 4 > bytes_.size())
            return false;
        // The low byte comes first: 78 56 34 12 reads as 0x12345678. The casts come before the
        // shifts because a byte would otherwise be promoted to int, and shifting by 24 could reach
        // the sign bit.
        word = uint32_t(bytes_[pos_]) | uint32_t(bytes_[pos_ + 1]) << 8 | uint32_t(bytes_[pos_ + 2]) << 16 |
               uint32_t(bytes_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
};

} // namespace

TEST(ScanDataCalibrationDistance, LimitsOfThePoint)
{
    Bundle b(5, 100.0, 1000);
    ScanDataCalibration& c = b.calibration;
    // Values no call should return, so that both outputs are seen to be written.
    double d = -1.0;
    int r = -1;
    // Above the reflectance limit: no conversion.
    c.calibDistance(rawPoint(2500, 1500), 0, d, r, 0.0);
    // A refused point is reported as distance 0, and its reflectance of 1500 comes through
    // unconverted.
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(r, 1500);

    // The expected pair comes straight from the distance calibration, so the bundle must add
    // nothing of its own when the limits are kept.
    std::pair<double, int> real(2500.0, 900);
    b.harness.distCalib->convertRaw2Real(real, -1, 0, 0.0);
    c.calibDistance(rawPoint(2500, 900), 0, d, r, 0.0);
    EXPECT_EQ(d, real.first);
    EXPECT_EQ(r, real.second);

    // A real distance equal to the maximum is invalid.
    ScanDataCalibration atLimit;
    // Using the distance just computed as the maximum hits the limit to the last bit, which a
    // rounded literal could not do.
    b.init(atLimit, real.first, 1000, b.harness.distCalib);
    atLimit.calibDistance(rawPoint(2500, 900), 0, d, r, 0.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(r, 900);

    double back = real.first;
    int backRefl = real.second;
    // Works in place: both arguments enter as real values and come back as the raw ones, 2500 and
    // 900.
    c.inverseCalibDistanceAndRefl(back, backRefl, 0);
    EXPECT_NEAR(back, 2500.0, 1e-6);
    EXPECT_EQ(backRefl, 900);
}

TEST(ScanDataCalibrationAngles, CacheLookupRounding)
{
    AngleCompensationCache cache;
    cache.resize(40);
    // The value stored in each entry names its index and its half, so a lookup result shows which
    // entry was read. Entry 21 holds 21 and -21 for the first half, 121 and -121 for the second.
    for (uint64_t j = 0; j < 40; ++j) {
        cache.entry(j).theta[0] = double(j);
        cache.entry(j).theta[1] = 100.0 + j;
        cache.entry(j).phiCorr[0] = -double(j);
        cache.entry(j).phiCorr[1] = -100.0 - j;
    }
    // Two entries for each encoder step, so the 40 entries cover positions 0 to 19.5.
    EXPECT_EQ(cache.getStepsPerIndex(), 2.0);
    struct Case {
        double encV;
        uint64_t index;
    };
    // The position is doubled and rounded to the nearest entry: 10.25 gives 20.5 and so 21, 10.2
    // gives 20.4 and so 20. Results outside the table are held at 0 or 39, and NaN goes to 0.
    for (const Case& c : {Case{10.25, 21}, Case{10.2, 20}, Case{-3.0, 0}, Case{19.5, 39}, Case{1e12, 39},
                          Case{std::nan(""), 0}})
        EXPECT_EQ(cache.indexOf(c.encV), c.index) << c.encV;
    double theta = 0.0, phi = 0.0;
    cache.lookup(10.25, SECOND_SCAN_HALF, theta, phi);
    EXPECT_EQ(theta, 121.0);
    EXPECT_EQ(phi, -121.0);
    cache.lookup(10.25, FIRST_SCAN_HALF, theta, phi);
    EXPECT_EQ(theta, 21.0);
    EXPECT_EQ(phi, -21.0);
    AngleCompensationCache empty;
    // An empty table has no entry to clamp to, so the lookup gives 0 in place of the 21 left from
    // before.
    empty.lookup(3.0, FIRST_SCAN_HALF, theta, phi);
    EXPECT_EQ(theta, 0.0);
}

TEST(ScanDataCalibrationAngles, Version5ThetaFollowsTheDataChangedFlag)
{
    Bundle b;
    ScanDataCalibration& c = b.calibration;
    // The flag decides the branch: unchanged data gives theta 0, changed data gives the
    // approximate local theta.
    ASSERT_FALSE(b.harness.distCalib->isDataChanged());
    EXPECT_TRUE(c.getAngularCalib());
    EXPECT_FALSE(c.getAngleCompensationCache());
    double theta = 5.0, phiCorr = 7.0;
    EXPECT_TRUE(c.getThetaAndPhiCorrFromVertEnc(1000.0, FIRST_SCAN_HALF, theta, phiCorr));
    EXPECT_EQ(theta, 0.0);
    // The correction is not written for this version although the call returns true, so a caller
    // has to initialise it.
    EXPECT_EQ(phiCorr, 7.0);

    // A distance calibration not yet prepared counts as changed.
    Kr_1_1::SmartPtr<Scan2DataDistCalib> fresh(new Scan2DataDistCalib());
    ASSERT_TRUE(fresh->isDataChanged());
    ScanDataCalibration changed;
    b.init(changed, 100.0, 2047, fresh);
    changed.getThetaAndPhiCorrFromVertEnc(1000.0, FIRST_SCAN_HALF, theta, phiCorr);
    // Encoder position 1000 of 4000 is a quarter turn, and taking off PI / 2 leaves an angle of 0,
    // apart from rounding, as the input of the approximation.
    EXPECT_EQ(theta, b.harness.calib->calcApproximateLocalTheta(1000.0 / 4000.0 * 2.0 * PI - 0.5 * PI));
    EXPECT_EQ(phiCorr, 7.0);
}

TEST(ScanDataCalibrationAngles, Version5CartesianPoints)
{
    Bundle b;
    ScanDataCalibration::ScanPoint p;
    // Distances of 0.000004 in either sign count as no distance. The preset position shows that it
    // is really cleared, while the reflectance is still stored.
    for (double d : {0.0, 0.000004, -0.000004}) {
        p.setPosition({1.0f, 2.0f, 3.0f});
        b.calibration.evaluateCartesian(d, 500, 0.3, 1200.0, FIRST_SCAN_HALF, p);
        EXPECT_TRUE(p.isNullPosition()) << d;
        EXPECT_EQ(p.color.rawReflectance(), 500);
    }
    b.calibration.evaluateCartesian(2.0, 600, 0.3, 1200.0, FIRST_SCAN_HALF, p);
    // 1200 / 4000 of a turn is 0.6 PI, which leaves an elevation of 0.1 PI, or 18 degrees.
    const Kr_1_1::Vec3d<double> e = direction(0.3, 1200.0 / 4000.0 * 2.0 * PI - 0.5 * PI);
    EXPECT_NEAR(p.x, 2.0 * e.x, 1e-6);
    EXPECT_NEAR(p.y, 2.0 * e.y, 1e-6);
    EXPECT_NEAR(p.z, 2.0 * e.z, 1e-6);
    EXPECT_EQ(p.color.rawReflectance(), 600);

    double phi = 0.0;
    // The angle is set after the bundle was initialised, so the bundle must read the shared
    // calibration object and not a copy taken earlier.
    b.harness.calib->setHorAngleAndIndex(3, {0.25, 0.0}, {0.0, 0.0}, 1);
    ASSERT_TRUE(b.calibration.getPhiFromRowCol(10, 3, FIRST_SCAN_HALF, phi));
    EXPECT_DOUBLE_EQ(phi, 0.25);
    // Two encoder steps make one scan line and the odd one is dropped: 1201 / 2 gives 600.
    EXPECT_EQ(b.calibration.getScanLineIndexFromVEncoder(1201), 600u);
    EXPECT_EQ(b.calibration.getEncoderAngleAlphaFromHEncoder(1000),
              b.harness.mappers->getHorAngleCoverter()->angleFromEncoderIndex(1000));
}

TEST(ScanDataCalibrationAngles, OldVersionsTabulateTheCompensation)
{
    Bundle b(4);
    const ScanDataCalibration& c = b.calibration;
    EXPECT_FALSE(c.getAngularCalib());
    ASSERT_TRUE(c.getAxisCompensation());
    ASSERT_TRUE(c.getAngleCompensationCache());
    const AngleCompensationCache& cache = *c.getAngleCompensationCache();
    EXPECT_TRUE(cache.isValid());
    // 4000 mirror pulses at two entries each.
    EXPECT_EQ(cache.size(), 8000u);
    // With zero adjustments every entry of both halves points where the mirror looks.
    for (uint64_t j = 0; j < cache.size(); j += 37) {
        const double x = j / 2.0;
        const Kr_1_1::Vec3d<double> expected = direction(0.3, c.thetaAtEncoderPosition(x, FIRST_SCAN_HALF));
        for (int h = 0; h < 2; ++h) {
            const auto& e = cache.entry(j);
            // Directions are compared and not angles, because phi + PI with PI - theta points the
            // same way as phi with theta.
            const Kr_1_1::Vec3d<double> got = direction(0.3 + e.phiCorr[h], e.theta[h]);
            ASSERT_NEAR(got.x, expected.x, 1e-9) << j << " " << h;
            ASSERT_NEAR(got.y, expected.y, 1e-9) << j << " " << h;
            ASSERT_NEAR(got.z, expected.z, 1e-9) << j << " " << h;
        }
    }
    // Cartesian points through the table.
    ScanDataCalibration::ScanPoint p;
    c.evaluateCartesian(3.0, 100, 0.3, 1000.0, SECOND_SCAN_HALF, p);
    // Encoder position 1000 lies at entry 2000, and the second half is index 1.
    const auto& e = cache.entry(2000);
    const Kr_1_1::Vec3d<double> d = direction(0.3 + e.phiCorr[1], e.theta[1]);
    EXPECT_NEAR(p.x, 3.0 * d.x, 1e-6);
    EXPECT_NEAR(p.y, 3.0 * d.y, 1e-6);
    EXPECT_NEAR(p.z, 3.0 * d.z, 1e-6);
    double phi = 0.0;
    // Without an angular calibration there is no stored angle for a column, so the call reports
    // failure.
    EXPECT_FALSE(c.getPhiFromRowCol(0, 0, FIRST_SCAN_HALF, phi));
}

// The table is built in parallel, on the threads of the caller's arena: the same bits on one
// and on eight.
TEST(ScanDataCalibrationAngles, TableOnOneAndOnEightThreads)
{
#ifdef KELVO_SANITIZER
    // A quarter of the mirror pulses: the instrumented table builds take minutes otherwise.
    const Bundle b(4, 100.0, 2047, 1000);
#else
    const Bundle b(4);
#endif
    const auto built = [&b](int threads) {
        ScanDataCalibration c;
        // The arena caps the threads available to the parallel build inside init.
        tbb::task_arena(threads).execute([&] { b.init(c, 100.0, 2047, b.harness.distCalib); });
        // The calibration is destroyed on return, so the pointer handed out must keep the table
        // alive by itself.
        return c.getAngleCompensationCache();
    };
    const auto one = built(1), eight = built(8);
    ASSERT_TRUE(one && eight);
    ASSERT_EQ(one->size(), eight->size());
    for (uint64_t j = 0; j < one->size(); ++j)
        for (int h = 0; h < 2; ++h) {
            // Comparing bit patterns is stricter than comparing doubles, which would let 0.0 pass
            // for -0.0.
            ASSERT_EQ(std::bit_cast<uint64_t>(one->entry(j).theta[h]), std::bit_cast<uint64_t>(eight->entry(j).theta[h]))
                << j << " " << h;
            ASSERT_EQ(std::bit_cast<uint64_t>(one->entry(j).phiCorr[h]),
                      std::bit_cast<uint64_t>(eight->entry(j).phiCorr[h]))
                << j << " " << h;
        }
}

TEST(ScanDataCalibrationAngles, RefusedInputs)
{
    ScanDataCalibration c;
    kelvo::test::RowSetup big;
    // One above the limit, the smallest count that must be refused. The other arguments are null
    // here too, but the last call below shows that nulls in those places are accepted.
    big.pulses = ScanDataCalibration::MAX_MIRROR_PULSES + 1;
    big.first0 = 1000;
    big.first1 = 1001;
    EXPECT_THROW(c.init(nullptr, nullptr, nullptr, kelvo::test::makeRowToTheta(big), 100.0, 2047, 0.0),
                 InternalErrorException);
    // The failed call leaves no table behind.
    EXPECT_FALSE(c.getAngleCompensationCache());
    // The row converter is the one pointer that is required.
    EXPECT_THROW(c.init(nullptr, nullptr, nullptr, nullptr, 100.0, 2047, 0.0), InternalErrorException);
    // Without an angular calibration the table of the compensation's own values.
    kelvo::test::RowSetup small;
    c.init(nullptr, nullptr, nullptr, kelvo::test::makeRowToTheta(small), 100.0, 2047, 0.0);
    EXPECT_EQ(c.getAngleCompensationCache()->size(), 2000u);
}

TEST(ScanPolar3dXYZ, CartesianToScanPolar)
{
    using P = ScanDataXYZ::ScanPolar3d<double>;
    struct Case {
        double x, y, z;
        double r, phi, theta;
    };
    // The angle phi lies between 0 and 2 PI and is 0 on the vertical axis, where it has no
    // meaning. For (1, -1, sqrt 2) the length is sqrt(1 + 1 + 2) = 2, phi is PI / 4 because y is
    // negated, and theta is asin(sqrt 2 / 2) = PI / 4.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},
        {0, 0, 5, 5, 0, 0.5 * PI},
        {0, 0, -2, 2, 0, -0.5 * PI},
        {0, 1, 0, 1, 1.5 * PI, 0},
        {0, -1, 0, 1, 0.5 * PI, 0},
        {1, 0, 0, 1, 0, 0},
        {-1, 0, 0, 1, PI, 0},
        {1, -1, std::sqrt(2.0), 2, 0.25 * PI, 0.25 * PI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.z);
        P p;
        p.setFromCartesian(c.x, c.y, c.z);
        // The inherited names x, y and z hold the distance, phi and theta here.
        EXPECT_NEAR(p.x, c.r, 1e-12);
        EXPECT_NEAR(p.y, c.phi, 1e-12);
        EXPECT_NEAR(p.z, c.theta, 1e-12);
        const Kr_1_1::Vec3d<double> back = p.toCartesian();
        EXPECT_NEAR(back.x, c.x, 1e-12);
        EXPECT_NEAR(back.y, c.y, 1e-12);
        EXPECT_NEAR(back.z, c.z, 1e-12);
    }
    // The empty object must have the same dynamic type, not that of a base class.
    EXPECT_TRUE(dynamic_cast<P*>(P().createEmpty().get()));
}

TEST(ScanPolar3dXYZ, HostPolarAgreesWithTheHostsConversion)
{
    using P = ScanDataXYZ::ScanPolar3d<double>;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 1000; ++k) {
        const double x = u(rng), y = u(rng), z = u(rng);
        P p;
        p.setFromCartesian(x, y, z);
        // Replaces the distance and keeps both angles, so the Cartesian vector has length 3 and
        // dividing it by 3 below gives a unit vector.
        p.x = 3.0;
        const Polar3d<double> host = p.toHostPolar();
        // The qualified name calls this class's own conversion without virtual dispatch.
        const Kr_1_1::Vec3d<double> c = p.P::toCartesian();
        Polar3d<double> expected;
        expected.setFromCartesian(c.x / 3.0, c.y / 3.0, c.z / 3.0);
        ASSERT_NEAR(host.y, expected.y, 1e-12) << k;
        ASSERT_NEAR(host.z, expected.z, 1e-12) << k;
        ASSERT_EQ(host.x, 3.0);
        EXPECT_EQ(p.toPolar3d(), host);
        // And back.
        P q;
        q.setFromHostPolar(host);
        ASSERT_NEAR(q.y, p.y, 1e-9) << k;
        ASSERT_NEAR(q.z, p.z, 1e-9) << k;
        ASSERT_EQ(q.x, 3.0);
    }
}

TEST(CheckScanGeometry, LinesOfEqualLength)
{
    kelvo::test::SyntheticStreamConfig c;
    c.pointsPerLine = 50;
    c.lines = 5;
    const kelvo::test::SyntheticStream s(c);
    WordReader reader(s.pointWordFile());
    ScanGeometry g;
    ScanStats st;
    ASSERT_TRUE(CheckScanGeometry::check(&reader, g, st));
    // Lines end at the next line's sync point: the last one is not complete.
    EXPECT_EQ(g.numLines, 4u);
    EXPECT_EQ(g.pointsPerLine, 50u);
    // Points are counted as they are read: 5 lines of 50 give 250, including those of the last
    // line, which numLines leaves out.
    EXPECT_EQ(st.numPoints, 250u);
    EXPECT_EQ(st.firstHorEncoder, static_cast<uint32_t>(s.truth()[0].horEncoderTo));
    // Index 3 is the fourth line, the last one that was completed.
    EXPECT_EQ(st.lastHorEncoder, static_cast<uint32_t>(s.truth()[3].horEncoderTo));
    uint64_t lo = 0x0FFFFFFF, hi = 0;
    // The reflectance limits also take in the points of the unfinished line.
    for (const auto& t : s.truth())
        for (const auto& p : t.points) {
            lo = std::min<uint64_t>(lo, p.getReflection());
            hi = std::max<uint64_t>(hi, p.getReflection());
        }
    EXPECT_EQ(st.minRefl, lo);
    EXPECT_EQ(st.maxRefl, hi);
}

TEST(CheckScanGeometry, DifferingLineAndNoSync)
{
    kelvo::test::SyntheticStreamConfig c;
    c.pointsPerLine = 50;
    c.lines = 5;
    // The event makes one line differ from the others, which is enough for the check to fail.
    c.events = {{kelvo::test::StreamEvent::MISSING, 2, 10, 3}};
    const kelvo::test::SyntheticStream s(c);
    WordReader reader(s.pointWordFile());
    // The 77s show that a failed check writes neither result.
    ScanGeometry g{77, 77};
    ScanStats st;
    st.numPoints = 77;
    EXPECT_FALSE(CheckScanGeometry::check(&reader, g, st));
    EXPECT_EQ(g.numLines, 77u);
    EXPECT_EQ(st.numPoints, 77u);

    std::vector<uint8_t> words;
    for (int k = 0; k < 20; ++k) {
        const ScanPtHwStage0 p = kelvo::test::makePoint(1000, 200, 0, false);
        // A point goes in as four words in the order 2, 3, 0, 1, each with its low byte first as
        // WordReader expects.
        for (int w : {2, 3, 0, 1})
            for (int b = 0; b < 4; ++b)
                words.push_back(uint8_t(p.getWord(w) >> (8 * b)));
    }
    WordReader plain(words);
    // A file without any sync point is no failure: the check succeeds with 0 lines, and the 20
    // points are still counted.
    ASSERT_TRUE(CheckScanGeometry::check(&plain, g, st));
    EXPECT_EQ(g.numLines, 0u);
    EXPECT_EQ(g.pointsPerLine, 0u);
    EXPECT_EQ(st.numPoints, 20u);
}
