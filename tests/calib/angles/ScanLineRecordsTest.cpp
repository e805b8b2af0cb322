/*
 * Checks the per-column records a ScanLineDataInfosManager holds: range search, phi cache, moving,
 * resizing, copying, encoder snapshots and the exchange with a data container. Small managers are
 * filled by hand so that a column can be recognised by its values, while two tests replay a
 * synthetic scan through Scan2DataCalib. Data goes from records into the container with
 * scanLineDataInfos_To_DataContainer and back with dataContainer_To_ScanLineDataInfos, both of
 * which return 0 on success. Snapshots need a column's angle and half flags to be set before its
 * encoder measures, because the end points of the angle function are taken from them.
 */
#include "../../support/SyntheticAngularScan.h"

#include "bus/EncoderAngleMapper.h"
#include "bus/HorizontalAngleConverter.h"
#include "bus/RowAngleConverterStorage.h"
#include "calib/angles/ScanLineDataInfosManager.h"

#include "host/scanner/Scan2DataCalibData.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace Tz;
using Kr_1_1::SVec2d;
using Kr_1_1::SmartPtr;

namespace {

constexpr double PI = std::numbers::pi;
constexpr double TWO_PI = 2.0 * PI;

SmartPtr<ScanLineDataInfosManager> manager(size_t columns, int sensorType = 10)
{
    return SmartPtr<ScanLineDataInfosManager>(new ScanLineDataInfosManager(columns, sensorType));
}

// Columns 0..n-1 get horizontal angle (column, 0) with the given flags.
void numberColumns(ScanLineDataInfosManager& m, uint8_t flags)
{
    // The angle doubles as a label: after a move or copy, horAngle.x tells which column a record
    // came from. A cleared record also reads 0.0, so it can be told from column 0 by its flags.
    for (size_t i = 0; i < m.getNumScanLines(); ++i)
        m.setHorAngleAndIndex(static_cast<int>(i), SVec2d<double>(double(i), 0.0), SVec2d<double>(0, 0), flags);
}

SmartPtr<HorizontalAngleConverter> horizontalConverter(uint32_t pulses)
{
    return SmartPtr<HorizontalAngleConverter>(new HorizontalAngleConverter(
        SmartPtr<const EncoderAngleMapperInterface>(new EncoderAngleMapperHomogen(pulses))));
}

// A row table whose halves run from mirror position b (row 0) to c (last row).
SmartPtr<RowAngleConverterStorage> rowTable(double b0, double c0, double b1, double c1, uint64_t rows = 5)
{
    // Needs at least two rows, since the step divides by rows - 1. With b = 300, c = 100 and five
    // rows the entries are 300, 250, 200, 150, 100.
    SmartPtr<RowAngleConverterStorage> t(new RowAngleConverterStorage());
    for (ScanHalf h : {FIRST_SCAN_HALF, SECOND_SCAN_HALF}) {
        t->setNumberOfRows(h, rows);
        // Relies on FIRST_SCAN_HALF converting to zero, so the first half picks b0 and c0.
        const double b = h ? b1 : b0, c = h ? c1 : c0;
        for (uint64_t j = 0; j < rows; ++j)
            t->setTableEntryFromRow(h, j, {b + (c - b) * double(j) / double(rows - 1), 0.0});
    }
    return t;
}

double reduced(double v)
{
    // Brings an angle into one turn, so that a sum such as angle + pi can be compared with a
    // stored value that was wrapped the same way.
    return CyclicValue<double>(v, TWO_PI).getValue();
}

// The fields the model data container carries.
void expectContainerFieldsEqual(const ScanLineDataInfo& a, const ScanLineDataInfo& b, int column)
{
    SCOPED_TRACE(column);
    EXPECT_EQ(a.dualColorReferenceData, b.dualColorReferenceData);
    EXPECT_EQ(a.automationTimeFrom, b.automationTimeFrom);
    EXPECT_EQ(a.automationTimeTo, b.automationTimeTo);
    EXPECT_EQ(a.halfFlags, b.halfFlags);
    EXPECT_EQ(a.referenceReflectance, b.referenceReflectance);
    EXPECT_EQ(a.referenceDistance, b.referenceDistance);
    // Must stay an assertion that leaves the helper: if one side has a snapshot and the other does
    // not, the lines below would dereference a missing one. A failure here returns from the
    // helper, not from the calling test.
    ASSERT_EQ(a.hasEncoderMeasures(), b.hasEncoderMeasures());
    if (a.hasEncoderMeasures()) {
        EXPECT_EQ(a.encoderSnapShots->encoderMeasures, b.encoderSnapShots->encoderMeasures);
        EXPECT_EQ(a.encoderSnapShots->horAngleFunction.extractValues(), b.encoderSnapShots->horAngleFunction.extractValues());
    }
}

} // namespace

TEST(ScanLineRecords, FirstHalfRange)
{
    auto m = manager(1000);
    // Before any record is set, the end of the first half is assumed at half the columns, 1000 / 2
    // - 1 = 499, while the start is still -1. The search finds no usable record and sets both to
    // -1.
    EXPECT_EQ(m->getLastColumnFirstHalf(), 499);
    EXPECT_EQ(m->getFirstColumnFirstHalf(), -1);
    m->findValidColumnRange();
    EXPECT_EQ(m->getFirstColumnFirstHalf(), -1);
    EXPECT_EQ(m->getLastColumnFirstHalf(), -1);
    EXPECT_TRUE(m->isColumnOutOfRange(0));

    auto h = manager(12);
    // Flag value 1 marks a first-half line and 3 a second-half line, so columns 0 to 4 form the
    // first half and 5 to 11 the second.
    for (int i = 0; i < 12; ++i)
        h->setHorAngleAndIndex(i, SVec2d<double>(0.1 * i, 0.0), SVec2d<double>(0, 0), i < 5 ? 1 : 3);
    h->findValidColumnRange();
    EXPECT_EQ(h->getFirstColumnFirstHalf(), 0);
    EXPECT_EQ(h->getLastColumnFirstHalf(), 4);
    EXPECT_EQ(h->getScanHalfFromColumn(4), FIRST_SCAN_HALF);
    EXPECT_EQ(h->getScanHalfFromColumn(5), SECOND_SCAN_HALF);

    // A first-half line arriving late raises the end; the range search keeps the first run.
    EXPECT_TRUE(h->setHorAngleAndIndex(7, SVec2d<double>(0.7, 0.0), SVec2d<double>(0, 0), 1));
    EXPECT_EQ(h->getLastColumnFirstHalf(), 7);
    h->findValidColumnRange();
    EXPECT_EQ(h->getLastColumnFirstHalf(), 4);

    // Column indices are valid from 0 to 11; -1 and 12 sit just outside and must be refused
    // through the return value.
    EXPECT_FALSE(h->setHorAngleAndIndex(-1, SVec2d<double>(0, 0), SVec2d<double>(0, 0), 1));
    EXPECT_FALSE(h->setHorAngleAndIndex(12, SVec2d<double>(0, 0), SVec2d<double>(0, 0), 1));
    EXPECT_FALSE(h->setRefDistance(12, StaticVector<6, int32_t>(6, 1)));
}

TEST(ScanLineRecords, UnknownHalfFollowsTheIncrement)
{
    auto m = manager(4);
    // Flags of 0 leave the half open, so the sign of the angle increment decides: negative counts
    // as first half, positive as second. Column 2 turns positive and ends the run at column 1; the
    // negative increment in column 3 does not reopen it.
    m->setHorAngleAndIndex(0, SVec2d<double>(0.0, -0.01), SVec2d<double>(0, 0), 0);
    m->setHorAngleAndIndex(1, SVec2d<double>(0.1, -0.01), SVec2d<double>(0, 0), 0);
    m->setHorAngleAndIndex(2, SVec2d<double>(0.2, 0.01), SVec2d<double>(0, 0), 0);
    m->setHorAngleAndIndex(3, SVec2d<double>(0.3, -0.01), SVec2d<double>(0, 0), 0);
    m->findValidColumnRange();
    EXPECT_EQ(m->getFirstColumnFirstHalf(), 0);
    EXPECT_EQ(m->getLastColumnFirstHalf(), 1);
}

TEST(ScanLineRecords, PhiCacheUnwrapsAndFlattens)
{
    struct Case {
        std::vector<double> starts;
        std::vector<double> cached;
    };
    // Start angles are reduced to one turn and then kept from decreasing. A drop from 6.2 to 0.1
    // is a wrap and gains 2 pi, giving about 6.383. The small step back from 1.0 to 0.9 is held at
    // 1.0 instead. In the last case -0.5 becomes about 5.783, 0.0 becomes 2 pi, and 7.0 is reduced
    // to about 0.717 and raised again to 7.0.
    const Case cases[] = {
        {{6.2, 0.1, 0.2}, {6.2, TWO_PI + 0.1, TWO_PI + 0.2}},
        {{1.0, 0.9}, {1.0, 1.0}},
        {{-0.5, 0.0, 7.0}, {TWO_PI - 0.5, TWO_PI, TWO_PI + 7.0 - TWO_PI}},
    };
    for (const Case& c : cases) {
        auto m = manager(c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i)
            m->setHorAngleAndIndex(int(i), SVec2d<double>(c.starts[i], 0.0), SVec2d<double>(0, 0), 1);
        m->setupPhiCache();
        ASSERT_TRUE(m->isPhiCacheValid());
        const auto& got = m->getCachedPhi(FIRST_SCAN_HALF);
        ASSERT_EQ(got.size(), c.cached.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.cached[i], 1e-12) << i;
        // All columns carry flag 1, so the cache is valid even though the second half has no
        // entries.
        EXPECT_TRUE(m->getCachedPhi(SECOND_SCAN_HALF).empty());
        m->invalidatePhiCache();
        EXPECT_FALSE(m->isPhiCacheValid());
    }
}

TEST(ScanLineRecords, MoveAndResize)
{
    const int n = 6;
    auto m = manager(n);
    numberColumns(*m, 3);
    // The arguments are target, source and count: columns 1 to 5 move to 0 to 4. Column 5 is
    // vacated and must be reset, flags included, rather than keep a duplicate of what moved.
    EXPECT_TRUE(m->moveScanLineInfos(0, 1, n - 1));
    for (int i = 0; i < n - 1; ++i)
        EXPECT_EQ(m->getScanLineDataInfo(i).horAngle.x, double(i + 1));
    EXPECT_EQ(m->getScanLineDataInfo(n - 1).horAngle.x, 0.0);
    EXPECT_EQ(m->getScanLineDataInfo(n - 1).halfFlags, 0);

    numberColumns(*m, 3);
    EXPECT_FALSE(m->moveScanLineInfos(1, 0, n - 1));  // would end on the last record
    // Source columns 0 to 2 and target columns 2 to 4 overlap at column 2. Its old value has to
    // reach column 4 before it is overwritten, otherwise the 2 in the expected list would be lost.
    // Column 1 is cleared and column 5 is untouched.
    EXPECT_TRUE(m->moveScanLineInfos(2, 0, 3));
    const double expected[] = {0, 0, 0, 1, 2, 5};
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(m->getScanLineDataInfo(i).horAngle.x, expected[i]) << i;
    EXPECT_FALSE(m->moveScanLineInfos(-1, 0, 1));
    // Reading four records from column 3 would run to column 6, one past the last.
    EXPECT_FALSE(m->moveScanLineInfos(0, 3, 4));

    EXPECT_TRUE(m->resizeScanLineInfos(8));
    EXPECT_EQ(m->getNumScanLines(), 8u);
    EXPECT_EQ(m->getScanLineDataInfo(7).dualColorReferenceData.floatValue, -1.0f);
    // A count this large cannot be allocated. The call has to report that and leave the eight
    // existing records in place.
    EXPECT_FALSE(m->resizeScanLineInfos(uint64_t(1) << 62));
    EXPECT_EQ(m->getNumScanLines(), 8u);
}

TEST(ScanLineRecords, CopyCroppedAndSubsampled)
{
    struct Case {
        int factor;
        std::vector<double> sources;  // relative to the rectangle's left
    };
    // The number of columns taken is the width divided by the factor, rounded down, and the sample
    // sits inside its group: factor 3 on ten columns gives 10 / 3 = 3 columns at 1, 4 and 7. A
    // factor above the width leaves nothing, and 0 acts like 1.
    const Case cases[] = {{1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {2, {0, 2, 4, 6, 8}}, {3, {1, 4, 7}}, {11, {}}, {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    auto source = manager(20);
    numberColumns(*source, 1);
    source->validateRefDistances(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        // Starts with no columns and sensor type 0, so the 10 read back below can only have come
        // from the source.
        auto m = manager(0, 0);
        // The right edge is exclusive: columns 4 to 13 are taken, ten in total.
        const CRect rect(4, 0, 14, 10);
        m->copyParamFrom(source.get(), &rect, c.factor);
        ASSERT_EQ(m->getNumScanLines(), c.sources.size());
        for (size_t t = 0; t < c.sources.size(); ++t)
            EXPECT_EQ(m->getScanLineDataInfo(int(t)).horAngle.x, 4 + c.sources[t]);
        EXPECT_EQ(m->getSensorType(), 10);
        EXPECT_EQ(m->getStoredBlocks(), ScanLineDataInfosManager::STORED_REF_DISTANCES);
    }
    auto whole = manager(0, 0);
    // Without a rectangle the factor is not applied, so all 20 columns arrive instead of 10.
    whole->copyParamFrom(source.get(), nullptr, 2);
    EXPECT_EQ(whole->getNumScanLines(), 20u);
    EXPECT_EQ(whole->getLastColumnFirstHalf(), 19);
}

TEST(ScanLineRecords, CopyTakesColumnFieldsOfTheColumnsTaken)
{
    auto source = manager(10);
    numberColumns(*source, 1);
    const auto table = rowTable(100, 80, 120, 140);
    const auto conv = horizontalConverter(1000);
    // The encoder index is ten times the column, which lets a copied field reveal its source
    // column.
    for (int k : {2, 3, 6})
        source->setEncoderMeasures(k, {{10u * k, 90u}}, conv.get(), table.get());
    ASSERT_EQ(source->scanLineDataInfos_To_DataContainer(), 0);

    auto m = manager(0);
    const CRect rect(0, 0, 10, 5);
    m->copyParamFrom(source.get(), &rect, 2);  // takes 0, 2, 4, 6, 8
    const auto& c = m->getDataContainer();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->findField(Kr_1_1::String(L"Column_1")));
    EXPECT_TRUE(c->findField(Kr_1_1::String(L"Column_3")));
    // The source has its own Column_2, but target column 2 is taken from source column 4, which
    // has no measures. Source column 3 is skipped altogether.
    EXPECT_FALSE(c->findField(Kr_1_1::String(L"Column_2")));
    EXPECT_FALSE(c->findField(Kr_1_1::String(L"Column_6")));
    auto* f = static_cast<AttrContainer*>(c->findField(Kr_1_1::String(L"Column_3")));
    EXPECT_EQ(f->getAttrValue<int32_t>(1), 3);
    // Target column 3 comes from source column 6, hence 60. A value of 30 would mean the source's
    // Column_3 was carried over under its old name without renumbering.
    EXPECT_EQ(f->getAttrValue<UInt32PairVector>(2), (UInt32PairVector{{60u, 90u}}));
    // The arrays come along.
    EXPECT_EQ(c->getAttrValue<std::vector<uint8_t>>(7).size(), 10u);
}

TEST(ScanLineRecords, EncoderSnapshotsFollowTheHalf)
{
    const auto conv = horizontalConverter(1000);
    // The mirror position falls from row 0 to the last row in the first half and rises in the
    // second, so the start angle x belongs to the highest position in one half and to the lowest
    // in the other.
    const auto table = rowTable(/*b0*/ 300, /*c0*/ 100, /*b1*/ 600, /*c1*/ 800);
    const ScanLineDataInfosManager::EncoderMeasures measures = {{100, 200}, {150, 250}};
    auto m = manager(2);
    const double x = 1.0, s = 0.05;
    m->setHorAngleAndIndex(0, SVec2d<double>(x, -s), SVec2d<double>(0, 0), 1);
    m->setHorAngleAndIndex(1, SVec2d<double>(x, s), SVec2d<double>(0, 0), 3);
    ASSERT_TRUE(m->setEncoderMeasures(0, measures, conv.get(), table.get()));
    ASSERT_TRUE(m->setEncoderMeasures(1, {{100, 700}, {150, 650}}, conv.get(), table.get()));

    const auto angle = [&](uint32_t h) { return conv->angleFromEncoderIndex(h); };
    // First half: (c, x + s), measures, (b, x); positions sorted.
    const auto first = m->getScanLineDataInfo(0).encoderSnapShots->horAngleFunction.extractValues();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0].x, 100.0);
    // The increment is negative in this column, so the last row lies at 1.0 - 0.05 = 0.95.
    EXPECT_NEAR(first[0].y, x - s, 1e-12);
    EXPECT_EQ(first[1].x, 200.0);
    EXPECT_NEAR(first[1].y, angle(100), 1e-12);
    EXPECT_EQ(first[2].x, 250.0);
    EXPECT_NEAR(first[2].y, angle(150), 1e-12);
    EXPECT_EQ(first[3].x, 300.0);
    EXPECT_NEAR(first[3].y, x, 1e-12);
    EXPECT_EQ(m->getScanLineDataInfo(0).encoderSnapShots->encoderMeasures,
              (std::vector<std::pair<uint32_t, uint32_t>>{{100, 200}, {150, 250}}));
    // Second half: (b, x), measures + pi, (c, x + s).
    const auto second = m->getScanLineDataInfo(1).encoderSnapShots->horAngleFunction.extractValues();
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[0].x, 600.0);
    EXPECT_NEAR(second[0].y, x, 1e-12);
    // The measures were passed with position 700 first. The function is ordered by position, so
    // the pair with index 150 comes before the one with index 100.
    EXPECT_EQ(second[1].x, 650.0);
    // Lines of the second half look the opposite way from the encoder's angle, so half a turn is
    // added and the sum reduced to one turn.
    EXPECT_NEAR(second[1].y, reduced(angle(150) + PI), 1e-12);
    EXPECT_EQ(second[2].x, 700.0);
    EXPECT_NEAR(second[2].y, reduced(angle(100) + PI), 1e-12);
    EXPECT_EQ(second[3].x, 800.0);
    EXPECT_NEAR(second[3].y, x + s, 1e-12);

    // An empty list changes nothing; a column outside the records and a missing converter fail.
    const auto before = m->getScanLineDataInfo(0).encoderSnapShots;
    EXPECT_TRUE(m->setEncoderMeasures(0, {}, conv.get(), table.get()));
    // Comparing the pointers shows that the snapshot was not even rebuilt with equal content.
    EXPECT_EQ(m->getScanLineDataInfo(0).encoderSnapShots, before);
    EXPECT_FALSE(m->setEncoderMeasures(2, measures, conv.get(), table.get()));
    EXPECT_FALSE(m->setEncoderMeasures(0, measures, nullptr, table.get()));
    EXPECT_EQ(m->getScanLineDataInfo(0).encoderSnapShots, before);
}

TEST(ScanLineRecords, AnglesToEncoderValuesAndBack)
{
    kelvo::test::SyntheticAngularScanSetup setup;
    setup.lineIncrement = 0.2;
    const kelvo::test::SyntheticAngularScan scan(setup);
    Scan2DataCalib calib(&scan.info);
    scan.replay(calib);
    auto& m = *calib.getScanLineDataInfosManager();
    const std::vector<ScanLineDataInfo> original = m.getAllScanLineDataInfo();
    // Overwrites the encoder indices with -1 while keeping angles and flags, so the indices used
    // afterwards must come from the fill below.
    for (int k = 0; k < scan.columns(); ++k)
        m.setHorAngleAndIndex(k, original[k].horAngle, SVec2d<double>(-1, -1), original[k].halfFlags);

    // The fill has to run first, because the update derives the angles from the indices it writes.
    m.fillEncoderIndicesFromAngles(scan.horConverter.get());
    EXPECT_TRUE(m.getEncoderIndicesPresent());
    m.updateAnglesFromEncoderIndices(scan.horConverter.get(), calib.getRowAngles().get());
    const double step = scan.horConverter->getAngleStep();
    for (int k = 0; k < scan.columns(); ++k) {
        const auto& r = m.getAllScanLineDataInfo()[k];
        // Going through whole encoder indices costs precision: one step is allowed for the start
        // angle, and two for the end angle, which is a sum of two stored values.
        EXPECT_NEAR(r.horAngle.x, original[k].horAngle.x, step) << k;
        EXPECT_NEAR(r.horAngle.x + r.horAngle.y, original[k].horAngle.x + original[k].horAngle.y, 2 * step) << k;
        // The snapshots are rebuilt from the same measures.
        if (scan.hasSnapshots(k)) {
            ASSERT_TRUE(r.hasEncoderMeasures());
            EXPECT_EQ(r.encoderSnapShots->encoderMeasures, original[k].encoderSnapShots->encoderMeasures);
            // The measures are equal but the object must be a new one, since its angle function
            // depends on the updated angles.
            EXPECT_NE(r.encoderSnapShots, original[k].encoderSnapShots);
        }
    }
}

TEST(ScanLineRecords, RecordsThroughTheContainerAndBack)
{
    const kelvo::test::SyntheticAngularScan scan({});
    Scan2DataCalib calib(&scan.info);
    scan.replay(calib);
    auto& m = *calib.getScanLineDataInfosManager();
    const std::vector<ScanLineDataInfo> original = m.getAllScanLineDataInfo();
    ASSERT_EQ(m.scanLineDataInfos_To_DataContainer(), 0);
    ASSERT_TRUE(m.getDataContainer()->isKindOf(Scan2DataCalibData::Class()));
    // Shrinking to zero and growing again discards the record contents, so whatever matches
    // afterwards was read from the container.
    m.resizeScanLineInfos(0);
    m.resizeScanLineInfos(static_cast<uint64_t>(scan.columns()));

    ASSERT_EQ(m.dataContainer_To_ScanLineDataInfos(), 0);
    for (int k = 0; k < scan.columns(); ++k)
        expectContainerFieldsEqual(m.getAllScanLineDataInfo()[k], original[k], k);
}

TEST(ScanLineRecords, RemovedColumnsKeepTheirOwnSnapshots)
{
    const auto conv = horizontalConverter(1000);
    const auto table = rowTable(300, 100, 600, 800);
    auto m = manager(5);
    numberColumns(*m, 1);
    // Columns 0, 3 and 4 get indices 10, 40 and 50, so a snapshot attached to the wrong column
    // shows up in the comparison.
    for (int k : {0, 3, 4})
        m->setEncoderMeasures(k, {{10u * (k + 1), 200}}, conv.get(), table.get());
    ASSERT_EQ(m->scanLineDataInfos_To_DataContainer(), 0);

    // The predicate names the columns to drop. Old columns 2, 3 and 4 become 0, 1 and 2, so the
    // first survivor has no snapshot and the other two keep theirs.
    ASSERT_EQ(m->removeScanLineInfos([](int c) { return c < 2; }), 0);
    const std::vector<ScanLineDataInfo> after = m->getAllScanLineDataInfo();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_FALSE(after[0].hasEncoderMeasures());

    // What a save and a load do with the container.
    ASSERT_EQ(m->scanLineDataInfos_To_DataContainer(), 0);
    ASSERT_EQ(m->dataContainer_To_ScanLineDataInfos(), 0);
    for (int k = 0; k < 3; ++k)
        expectContainerFieldsEqual(m->getAllScanLineDataInfo()[k], after[k], k);
    // The container held Column_0, Column_3 and Column_4 before the removal. A count of two shows
    // that no field under an old name was left behind.
    EXPECT_EQ(m->getDataContainer()->getFieldIndices().size(), 2u);
}

TEST(ScanLineRecords, ColumnFieldsFollowTheLoadSubsample)
{
    // The pair is the load factor and its offset. Stored column 7 stays at 7 for (1, 0) and lands
    // on (7 - 1) / 2 = 3 for (2, 1).
    for (const auto& [subsample, column] : {std::pair{SVec2d<int>(1, 0), 7}, std::pair{SVec2d<int>(2, 1), 3}}) {
        auto m = manager(8);
        SmartPtr<AttrContainer> c(new Scan2DataCalibData());
        c->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        SmartPtr<AttrContainer> field(new Scan2DataCalibDataColumn());
        field->init(Kr_1_1::CREATE_DEFAULT, nullptr);
        // Attribute 1 is the column index, 2 the encoder measures and 3 the sample points of the
        // angle function.
        field->set<int32_t>(1, 7);
        field->set<UInt32PairVector>(2, {{5, 6}});
        field->set<std::vector<SVec2d<double>>>(3, {{0.0, 0.5}, {10.0, 0.6}});
        c->addField(field.get(), Kr_1_1::String(L"Column_7"), 16);
        m->setDataContainer(c);
        // Has to be set before the conversion, which uses it to map stored columns to records.
        m->setLoadSubsample(subsample);
        ASSERT_EQ(m->dataContainer_To_ScanLineDataInfos(), 0);
        const Kr_1_1::String name = ScanLineDataInfosManager::columnFieldName(column);
        auto* f = static_cast<AttrContainer*>(c->findField(name));
        ASSERT_TRUE(f) << name;
        // The index inside the field must change together with the field's name. The count of one
        // below shows that the field was renamed, not duplicated.
        EXPECT_EQ(f->getAttrValue<int32_t>(1), column);
        EXPECT_EQ(c->getFieldIndices().size(), 1u);
        ASSERT_TRUE(m->getScanLineDataInfo(column).hasEncoderMeasures());
        EXPECT_EQ(m->getScanLineDataInfo(column).encoderSnapShots->horAngleFunction.getNumSamples(), 2u);
    }
}

TEST(ScanLineRecords, StoredColumnBeyondTheRecordsIsLogged)
{
    auto m = manager(3);
    SmartPtr<AttrContainer> c(new Scan2DataCalibData());
    c->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    SmartPtr<AttrContainer> field(new Scan2DataCalibDataColumn());
    field->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    field->set<int32_t>(1, 5);
    c->addField(field.get(), Kr_1_1::String(L"Column_5"), 16);
    m->setDataContainer(c);
    host::testkit::LogCapture log;
    // A column without a record is logged and skipped; it does not make the load fail, and its
    // field stays in the container.
    EXPECT_EQ(m->dataContainer_To_ScanLineDataInfos(), 0);
    EXPECT_TRUE(log.find(Kr_1_1::String(
        L"Scan2DataCalib::dataContainer_To_ScanLineDataInfos: Found out of range column index: 5 with a range of [0,3]")));
    EXPECT_TRUE(c->findField(Kr_1_1::String(L"Column_5")));
}

TEST(ScanLineRecords, RefusedFieldAddIsReported)
{
    const auto conv = horizontalConverter(1000);
    const auto table = rowTable(300, 100, 600, 800);
    auto m = manager(4);
    numberColumns(*m, 1);
    // One column with a snapshot means one column field to add, so the refused add and its message
    // can be tied to Column_2.
    m->setEncoderMeasures(2, {{10, 200}}, conv.get(), table.get());
    host::testkit::LogCapture log;
    // Set up after the records are filled, so that the fault meets the conversion alone; it stays
    // active until the end of the test.
    host::testkit::FaultScope fault("container.addField");
    // A refused add is passed on as the non-zero result 3, besides being logged.
    EXPECT_EQ(m->scanLineDataInfos_To_DataContainer(), 3);
    const auto r = log.find(Kr_1_1::String(L"Scan2DataCalib::scanLineDataInfos_To_DataContainer: Failed to add field Column_2"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->level, 5);
}
