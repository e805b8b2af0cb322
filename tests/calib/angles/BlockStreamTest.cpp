/*
 * Writes per-line angle records to a stream of named blocks, reads them back into another manager
 * and checks the result, both byte for byte and after the adjustments made on loading. A block is
 * a text head with name and record count, then a binary payload between braces. Small helpers fill
 * a manager, turn it into a string and read such a string, so most tests are one write, perhaps an
 * edit of the text, and one read. The options and sensor type must be set before the read, because
 * that is where angles are thinned out, mirrored, moved or replaced. The value returned by the
 * read tells a clean load from a damaged stream or from default angles.
 */
#include "../../support/SyntheticAngularScan.h"

#include "calib/angles/ScanLineDataInfosManager.h"

#include "host/scanner/ScannerViews.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Tz;
using Kr_1_1::SVec2d;
using Kr_1_1::SmartPtr;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * PI;

// The default sensor type is one whose angles are loaded as they stand; the corrections for older
// scanners are tested by passing a lower one.
SmartPtr<ScanLineDataInfosManager> manager(size_t columns, int sensorType = 10)
{
    return SmartPtr<ScanLineDataInfosManager>(new ScanLineDataInfosManager(columns, sensorType));
}

std::string bytes(std::initializer_list<unsigned> b)
{
    // Built byte by byte so that zero bytes count; a plain string literal would be cut at the
    // first of them.
    std::string s;
    for (unsigned v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

std::string written(const ScanLineDataInfosManager& m)
{
    std::ostringstream os;
    EXPECT_EQ(m.writeData(os, nullptr), 0);
    return os.str();
}

int readInto(ScanLineDataInfosManager& m, const std::string& stream, int oversample = 1,
             const ConstScanViewDef* view = nullptr)
{
    std::istringstream is(stream);
    return m.readData(is, oversample, view);
}

// Records with start angle angles[i], increment increments[i] and flags.
SmartPtr<ScanLineDataInfosManager> withAngles(const std::vector<double>& angles, const std::vector<double>& increments,
                                              uint8_t flags = 0)
{
    auto m = manager(angles.size());
    // The index pair starts with the record's own number, so after thinning a test can tell which
    // source record was kept.
    for (size_t i = 0; i < angles.size(); ++i)
        m->setHorAngleAndIndex(int(i), SVec2d<double>(angles[i], increments[i]), SVec2d<double>(double(i), 0.5), flags);
    return m;
}

std::vector<double> startAngles(const ScanLineDataInfosManager& m)
{
    std::vector<double> v;
    for (const auto& r : m.getAllScanLineDataInfo())
        v.push_back(r.horAngle.x);
    return v;
}

std::vector<double> increments(const ScanLineDataInfosManager& m)
{
    std::vector<double> v;
    for (const auto& r : m.getAllScanLineDataInfo())
        v.push_back(r.horAngle.y);
    return v;
}

bool sameBits(double a, double b)
{
    // Stricter than ==: it tells 0.0 from -0.0 and accepts a NaN that has the same bits.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void replaceOnce(std::string& s, const std::string& from, const std::string& to)
{
    const size_t at = s.find(from);
    // A pattern that isn't found is reported, so an edit can't quietly leave the stream unaltered.
    // The assertion leaves this helper but not the test that called it.
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
}

} // namespace

// Fixes the format byte by byte, so that a change in writer and reader alike can't pass unnoticed.
TEST(BlockStream, PayloadsByHand)
{
    auto m = manager(1);
    m->setHorAngleAndIndex(0, SVec2d<double>(1.0, -0.5), SVec2d<double>(0.0, 0.0), 1);
    m->setRefDistance(0, StaticVector<6, int32_t>{1, -2, 3, 4, 5, 6});
    m->validateRefDistances(true);
    // Numbers are little-endian: 1.0 ends in F0 3F, -0.5 in E0 BF, and -2 is FE FF FF FF. Of the
    // six reference distances set above, just the first three are written.
    const std::string expected = "HorCalibData 1 {\n" +
                                 bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0xE0, 0xBF}) +
                                 "\n}\nHorEncIndices 1 {\n" + std::string(16, '\0') + "\n}\nRefDistances 1 {\n" +
                                 bytes({1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0}) + "\n}\n";
    EXPECT_EQ(written(*m), expected);

    // Starts with no records; the count in the stream sets the size.
    auto back = manager(0);
    ASSERT_EQ(readInto(*back, expected), 0);
    ASSERT_EQ(back->getNumScanLines(), 1u);
    EXPECT_EQ(back->getScanLineDataInfo(0).horAngle, SVec2d<double>(1.0, -0.5));
    const auto& ref = back->getScanLineDataInfo(0).refDistances;
    EXPECT_EQ(ref[0], 1);
    EXPECT_EQ(ref[1], -2);
    EXPECT_EQ(ref[2], 3);
    EXPECT_TRUE(back->hasHorCalibDataAndRefDistances());
    EXPECT_TRUE(back->getEncoderIndicesPresent());
    EXPECT_FALSE(back->getDataContainer());
}

TEST(BlockStream, EmptyManagerWritesEmptySizedBlocks)
{
    // Both angle blocks are written even with a count of 0, while the reference distances, never
    // marked valid here, have no block.
    EXPECT_EQ(written(*manager(0)), "HorCalibData 0 {\n\n}\nHorEncIndices 0 {\n\n}\n");
}

TEST(BlockStream, ThousandRecordsWithContainerRoundTripBitExactly)
{
    kelvo::test::SyntheticAngularScanSetup setup;
    setup.columnsPerHalf = 500;
    setup.lineIncrement = 0.3;
    const kelvo::test::SyntheticAngularScan scan(setup);
    Scan2DataCalib calib(&scan.info);
    scan.replay(calib);
    auto& m = *calib.getScanLineDataInfosManager();
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int32_t> ref(INT32_MIN, INT32_MAX);
    for (int k = 0; k < 1000; ++k) {
        // Takes the values as replayed, because the calls below change the same record.
        const auto r = m.getScanLineDataInfo(k);
        // Angles of every magnitude, also ones the text form would round.
        m.setHorAngleAndIndex(k, SVec2d<double>(r.horAngle.x * (1.0 + 1e-13 * k), std::nextafter(r.horAngle.y, 1.0)),
                              SVec2d<double>(r.horAngleIndex.x + 0.1 * k, -1.0 / (k + 3)), r.halfFlags);
        m.setRefDistance(k, StaticVector<6, int32_t>{ref(rng), ref(rng), ref(rng)});
    }
    m.validateRefDistances(true);
    // Comes after the last edit, so the container is filled from the final values.
    ASSERT_EQ(m.scanLineDataInfos_To_DataContainer(), 0);
    const std::string stream = written(m);

    auto back = manager(0);
    ASSERT_EQ(readInto(*back, stream), 0);
    ASSERT_EQ(back->getNumScanLines(), 1000u);
    for (int k = 0; k < 1000; ++k) {
        SCOPED_TRACE(k);
        const ScanLineDataInfo& a = m.getAllScanLineDataInfo()[k];
        const ScanLineDataInfo& b = back->getAllScanLineDataInfo()[k];
        EXPECT_TRUE(sameBits(a.horAngle.x, b.horAngle.x) && sameBits(a.horAngle.y, b.horAngle.y));
        EXPECT_TRUE(sameBits(a.horAngleIndex.x, b.horAngleIndex.x) && sameBits(a.horAngleIndex.y, b.horAngleIndex.y));
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(a.refDistances[i], b.refDistances[i]);
        EXPECT_EQ(a.dualColorReferenceData, b.dualColorReferenceData);
        EXPECT_EQ(a.automationTimeFrom, b.automationTimeFrom);
        EXPECT_EQ(a.automationTimeTo, b.automationTimeTo);
        EXPECT_EQ(a.halfFlags, b.halfFlags);
        EXPECT_EQ(a.referenceReflectance, b.referenceReflectance);
        EXPECT_TRUE(sameBits(a.referenceDistance, b.referenceDistance));
        // Asserted first because the comparison below follows the snapshot pointer of both
        // records.
        ASSERT_EQ(a.hasEncoderMeasures(), b.hasEncoderMeasures());
        if (a.hasEncoderMeasures()) {
            EXPECT_EQ(a.encoderSnapShots->encoderMeasures, b.encoderSnapShots->encoderMeasures);
            const auto fa = a.encoderSnapShots->horAngleFunction.extractValues();
            const auto fb = b.encoderSnapShots->horAngleFunction.extractValues();
            ASSERT_EQ(fa.size(), fb.size());
            for (size_t i = 0; i < fa.size(); ++i)
                EXPECT_TRUE(sameBits(fa[i].x, fb[i].x) && sameBits(fa[i].y, fb[i].y));
        }
    }
    // Five hundred columns per half make 499 the last one of the first half.
    EXPECT_EQ(back->getLastColumnFirstHalf(), 499);
    // And it writes the same stream again.
    EXPECT_EQ(written(*back), stream);
}

// Each group of f records is represented by its middle one. For f = 3 these are 1, 4, 7 and so on,
// ten of 30; for f = 2 the middle rounds down to 0, 2, 4, which leaves 15. Factors 0 and 1 keep
// every record.
TEST(BlockStream, OversampledBlocksUseTheMiddleRecord)
{
    std::vector<double> a(30), s(30, 0.001);
    for (int i = 0; i < 30; ++i)
        a[i] = 0.01 * i;
    const std::string stream = written(*withAngles(a, s, 1));
    struct Case {
        int f;
        std::vector<int> used;
    };
    std::vector<int> every2, every3, all;
    for (int i = 0; i < 30; i += 2)
        every2.push_back(i);
    for (int i = 1; i < 30; i += 3)
        every3.push_back(i);
    for (int i = 0; i < 30; ++i)
        all.push_back(i);
    for (const Case& c : {Case{3, every3}, Case{2, every2}, Case{0, all}, Case{1, all}}) {
        SCOPED_TRACE(c.f);
        auto m = manager(0);
        ASSERT_EQ(readInto(*m, stream, c.f), 0);
        ASSERT_EQ(m->getNumScanLines(), c.used.size());
        for (size_t k = 0; k < c.used.size(); ++k) {
            EXPECT_DOUBLE_EQ(m->getScanLineDataInfo(int(k)).horAngle.x, 0.01 * c.used[k]);
            EXPECT_EQ(m->getScanLineDataInfo(int(k)).horAngleIndex.x, double(c.used[k]));
        }
    }
}

TEST(BlockStream, LoadSubsamplePicksColumns)
{
    std::vector<double> a(10), s(10, 0.0);
    for (int i = 0; i < 10; ++i)
        a[i] = 0.1 * i;
    const std::string stream = written(*withAngles(a, s, 1));
    auto m = manager(0);
    m->setLoadSubsample(SVec2d<int>(3, 1));
    ASSERT_EQ(readInto(*m, stream), 0);
    // Ten columns hold three full groups of three, and column 9 on its own adds no record.
    ASSERT_EQ(m->getNumScanLines(), 3u);  // columns 1, 4, 7
    for (int k = 0; k < 3; ++k)
        EXPECT_DOUBLE_EQ(m->getScanLineDataInfo(k).horAngle.x, 0.1 * (3 * k + 1));
    EXPECT_EQ(m->getLoadSubsample(), SVec2d<int>(3, 1));
}

TEST(BlockStream, NegativeFirstAngleMovesTheBlockOneTurnUp)
{
    auto m = manager(0);
    ASSERT_EQ(readInto(*m, written(*withAngles({-0.2, -0.05, 0.3}, {0.01, 0.01, 0.01}, 1))), 0);
    const std::vector<double> got = startAngles(*m);
    // The first angle decides for the whole block: at -0.2 every angle gains 2 pi, even the
    // positive 0.3, so the distances between lines stay the same.
    EXPECT_DOUBLE_EQ(got[0], TWO_PI - 0.2);
    EXPECT_DOUBLE_EQ(got[1], TWO_PI - 0.05);
    EXPECT_DOUBLE_EQ(got[2], TWO_PI + 0.3);

    auto kept = manager(0);
    // A first angle of -0.05 is close enough to 0 to be left alone.
    ASSERT_EQ(readInto(*kept, written(*withAngles({-0.05, 0.1}, {0.01, 0.01}, 1))), 0);
    EXPECT_EQ(startAngles(*kept), (std::vector<double>{-0.05, 0.1}));
}

TEST(BlockStream, MirroredAnglesOfOldScanners)
{
    std::vector<double> a, s;
    for (int i = 0; i < 12; ++i) {
        a.push_back(6.0 - 0.1 * i);
        s.push_back(0.002);
    }
    const std::string stream = written(*withAngles(a, s));
    for (int sensorType : {9, 10}) {
        SCOPED_TRACE(sensorType);
        auto m = manager(0, sensorType);
        ASSERT_EQ(readInto(*m, stream), 0);
        const auto got = startAngles(*m);
        const auto inc = increments(*m);
        for (int i = 0; i < 12; ++i) {
            // Sensor type 9 has its angles mirrored to 2 pi - a and the increments change sign
            // with them; type 10 keeps both.
            EXPECT_DOUBLE_EQ(got[i], sensorType == 9 ? TWO_PI - a[i] : a[i]);
            EXPECT_DOUBLE_EQ(inc[i], sensorType == 9 ? -0.002 : 0.002);
        }
    }
    // Once the first or second angle is negative, negative angles are mirrored about 0.
    auto n = manager(0, 9);
    std::vector<double> b;
    for (int i = 0; i < 12; ++i)
        b.push_back(0.05 - 0.1 * i);
    ASSERT_EQ(readInto(*n, written(*withAngles(b, s))), 0);
    // The list starts at 0.05 and is negative from the second angle on. The first becomes 2 pi -
    // 0.05, while the last, -1.05, becomes 1.05 rather than 2 pi + 1.05.
    EXPECT_DOUBLE_EQ(startAngles(*n)[0], TWO_PI - 0.05);
    EXPECT_DOUBLE_EQ(startAngles(*n)[11], 1.05);
}

TEST(BlockStream, MissingLinesOfTheOldestScanners)
{
    const double t = TWO_PI / 200;
    const auto layout = [&](int shift) {
        std::vector<double> a, s(200, 0.002);
        for (int i = 0; i < 200; ++i)
            a.push_back((i < 100 ? i : i + shift) * t);
        return written(*withAngles(a, s));
    };
    auto m = manager(0, 1);
    ASSERT_EQ(readInto(*m, layout(5)), 0);
    const auto got = startAngles(*m);
    for (int j = 1; j <= 5; ++j)
        EXPECT_NEAR(got[99 + j], 99 * t + 1.05 * t * j, 1e-12) << j;
    EXPECT_NEAR(got[105], 105 * t, 1e-12);
    EXPECT_NEAR(got[150], 150 * t, 1e-12);
    EXPECT_NEAR(got[199], 199.05 * t, 1e-12);
    EXPECT_NEAR(increments(*m)[102], 0.002, 1e-15);

    // A drop is no gap: the shift would be negative.
    auto d = manager(0, 1);
    ASSERT_EQ(readInto(*d, layout(-6)), 0);
    const auto dropped = startAngles(*d);
    for (int i = 0; i < 200; ++i)
        EXPECT_DOUBLE_EQ(dropped[i], (i < 100 ? i : i - 6) * t) << i;

    // Newer scanners keep their angles.
    auto n = manager(0, 2);
    ASSERT_EQ(readInto(*n, layout(5)), 0);
    EXPECT_DOUBLE_EQ(startAngles(*n)[102], 107 * t);
}

TEST(BlockStream, DefaultAnglesForLinesWithoutAngles)
{
    const double t = TWO_PI / 200;
    std::vector<double> a(200), s(200);
    // The first 20 lines keep angle and increment 0, which stands for lines without angles.
    for (int i = 20; i < 200; ++i) {
        a[i] = i * t;
        s[i] = 0.001;
    }
    const std::string stream = written(*withAngles(a, s));

    auto grid = manager(0);
    // The value 43 says that default angles were used, yet the records are there. The defaults
    // replace all 200 lines, including the 180 that had angles.
    ASSERT_EQ(readInto(*grid, stream), 43);
    const double u = t * 0.4722222222222222;
    for (int i = 0; i < 200; ++i) {
        EXPECT_DOUBLE_EQ(grid->getScanLineDataInfo(i).horAngle.x, i * t);
        EXPECT_DOUBLE_EQ(grid->getScanLineDataInfo(i).horAngle.y, i < 100 ? -u : u);
    }
    EXPECT_EQ(grid->getFirstColumnFirstHalf(), 0);
    EXPECT_EQ(grid->getLastColumnFirstHalf(), 99);

    const auto record = host::scanner::RecordBuilder::v6().colAngles(1.0, 1.0).build();
    const ConstScanViewDef sameColumns(Kr_1_1::SmartPtr<const ScannerParam>(record.get()));
    auto halves = manager(0);
    ASSERT_EQ(readInto(*halves, stream, 1, &sameColumns), 43);
    for (int i : {0, 99, 100, 199}) {
        const auto r = halves->getScanLineDataInfo(i);
        // Equal start and end columns mean the head doesn't turn, so each half stays at one angle,
        // 0 or pi, with no increment. The lines picked are the first and last of either half.
        EXPECT_EQ(r.horAngle, SVec2d<double>(i < 100 ? 0.0 : PI, 0.0));
        EXPECT_EQ(r.halfFlags, i < 100 ? 1 : 3);
    }

    const auto rows = host::scanner::RecordBuilder::v6().rowAngles(1.0, -0.5).build();
    const ConstScanViewDef view(Kr_1_1::SmartPtr<const ScannerParam>(rows.get()));
    auto byView = manager(0);
    ASSERT_EQ(readInto(*byView, stream, 1, &view), 43);
    // With a view the increment follows its row span: from 1.0 to -0.5 is 1.5 of a full turn of 2
    // pi, so a line covers that share of t.
    EXPECT_DOUBLE_EQ(byView->getScanLineDataInfo(150).horAngle.y, t * 1.5 / TWO_PI);

    // A run of equal angles before the middle of an old scan calls for defaults too.
    std::vector<double> flat(200);
    // The first 30 lines share the angle 0.5 and the rest rise evenly. Sensor type 9 treats that
    // as unusable and gets defaults; type 10 loads it as it is.
    for (int i = 0; i < 200; ++i)
        flat[i] = (i < 30 ? 0.5 : 0.5 + (i - 30) * t);
    const std::string flatStream = written(*withAngles(flat, std::vector<double>(200, 0.001)));
    auto old = manager(0, 9);
    EXPECT_EQ(readInto(*old, flatStream), 43);
    auto newer = manager(0, 10);
    EXPECT_EQ(readInto(*newer, flatStream), 0);
}

TEST(BlockStream, MalformedStreams)
{
    std::vector<double> a(5, 0.5), s(5, 0.01);
    const auto source = withAngles(a, s, 1);
    // Needed so that the stream has a reference distance block for the later cases to damage.
    source->validateRefDistances(true);
    const std::string good = written(*source);
    // A read that fails in the first block must leave the manager's three records with their angle
    // of 7.0.
    const auto unchanged = [](const ScanLineDataInfosManager& m) {
        ASSERT_EQ(m.getNumScanLines(), 3u);
        for (const auto& r : m.getAllScanLineDataInfo())
            EXPECT_EQ(r.horAngle, SVec2d<double>(7.0, 0.0));
    };
    const auto prepared = [] {
        auto m = manager(3);
        for (int i = 0; i < 3; ++i)
            m->setHorAngleAndIndex(i, SVec2d<double>(7.0, 0.0), SVec2d<double>(0, 0), 1);
        return m;
    };

    {
        std::string patched = good;
        replaceOnce(patched, "HorCalibData", "Scan2DataCalib");
        auto m = prepared();
        // An unexpected block name has its own value, 22; damaged sizes and cut streams give 18.
        EXPECT_EQ(readInto(*m, patched), 22);
        unchanged(*m);
    }
    // A negative count, one that is 2^20 + 1, and one that is no number.
    for (const char* size : {"-1", "1048577", "x"}) {
        SCOPED_TRACE(size);
        std::string patched = good;
        replaceOnce(patched, "HorCalibData 5 {", std::string("HorCalibData ") + size + " {");
        auto m = prepared();
        EXPECT_EQ(readInto(*m, patched), 18);
        unchanged(*m);
    }
    {
        std::string patched = good;
        replaceOnce(patched, "RefDistances 5 {", "RefDistances -7 {");
        auto m = prepared();
        EXPECT_EQ(readInto(*m, patched), 18);
    }
    // The cuts fall inside a payload each time: 3 bytes into the first block, 12 bytes into the
    // second, and 7 bytes before the end of the last.
    for (size_t cut : {size_t(20), good.find("HorEncIndices") + 30, good.size() - 10}) {
        SCOPED_TRACE(cut);
        auto m = manager(0);
        EXPECT_EQ(readInto(*m, good.substr(0, cut)), 18);
    }
    {
        // A size larger than the payload runs into the stream's end.
        std::string patched = good;
        replaceOnce(patched, "HorEncIndices 5 {", "HorEncIndices 900000 {");
        auto m = manager(0);
        EXPECT_EQ(readInto(*m, patched), 18);
    }
    // A block without "{" after its size.
    std::string patched = good;
    replaceOnce(patched, "HorCalibData 5 {", "HorCalibData 5 (");
    auto m = manager(0);
    EXPECT_EQ(readInto(*m, patched), 18);
}
