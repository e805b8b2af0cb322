// Raw folders of known geometry through the stream reader and a line worker: numbered,
// calibrated sections per scan half, whatever the block size.
#include "support/RawDecodeHarness.h"
#include "support/TempFolder.h"
#include "synthetic/synthetic_stream.h"

#include "bus/HorizontalAngleConverter.h"
#include "bus/reader/ScanDataStreamReader.h"
#include "core/RawScanPaths.h"
#include "core/StoragePrecision.h"

#include "host/model/UiStubs.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace Tz;
using kelvo::test::PointForm;
using kelvo::test::RawDecodeHarness;
using kelvo::test::RawDecodeOptions;
using kelvo::test::RawScanSpec;
using kelvo::test::RecordedSection;
using kelvo::test::SyntheticStream;
using kelvo::test::SyntheticStreamConfig;

namespace {

constexpr double PI = std::numbers::pi;
constexpr uint32_t HOR_STEP = 1311;

// Distances within the scanner's range, smooth along a line; reflectances below saturation.
SyntheticStreamConfig mainRoadStream(uint32_t lines = 200)
{
    SyntheticStreamConfig c;
    c.pointsPerLine = 2000;
    c.lines = lines;
    c.form = PointForm::CSD;
    c.seed = 7;
    c.referenceHead = 60;
    c.referenceTail = 60;
    c.referenceDistance = 4000;
    c.startHorizontalCount = 1000;
    c.horizontalCount = [](uint32_t l) { return 1000 + (l + 1) * HOR_STEP; };
    c.distance = [](uint32_t l, uint32_t i) { return 2000 + (l * 37 + i * 53) % 120000; };
    c.reflectance = [](uint32_t l, uint32_t i) { return 200 + (l * 13 + i * 7) % 3800; };
    return c;
}

const SyntheticStream& mainRoad()
{
    static const SyntheticStream s(mainRoadStream());
    return s;
}

// The sections of one half in column order.
std::vector<const RecordedSection*> ofHalf(const std::vector<RecordedSection>& all, int half)
{
    std::vector<const RecordedSection*> out;
    for (const RecordedSection& r : all)
        if ((r.section->getScanHalf() != FIRST_SCAN_HALF) == (half != 0))
            out.push_back(&r);
    return out;
}

// Everything the worker recorded, for comparing runs.
void expectSameSections(const std::vector<RecordedSection>& a, const std::vector<RecordedSection>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        const ScanLineDistSection& x = *a[k].section;
        const ScanLineDistSection& y = *b[k].section;
        ASSERT_EQ(x.getProposedColumn(), y.getProposedColumn()) << k;
        ASSERT_EQ(x.getScanHalf(), y.getScanHalf()) << k;
        ASSERT_EQ(x.getHorAngles(), y.getHorAngles()) << k;
        ASSERT_EQ(x.getHorEncoderIndex(), y.getHorEncoderIndex()) << k;
        ASSERT_EQ(a[k].points.size(), b[k].points.size()) << k;
        for (size_t i = 0; i < a[k].points.size(); ++i) {
            const auto& p = a[k].points[i];
            const auto& q = b[k].points[i];
            ASSERT_TRUE(p.raw == q.raw && p.distance == q.distance && p.reflectance == q.reflectance &&
                        p.xyz == q.xyz)
                << "section " << k << " point " << i;
        }
    }
}

class StreamReaderMainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        RawScanSpec spec;
        harness = std::make_unique<RawDecodeHarness>(kelvo::test::makeRawScanRecord(spec));
        paths = *RawScanPaths::fromFormatNumber(2);
    }

    std::unique_ptr<RawDecodeHarness> harness;
    std::optional<RawScanPaths> paths;
};

} // namespace

TEST_F(StreamReaderMainRoad, NumberedCalibratedSectionsPerHalf)
{
    const SyntheticStream& s = mainRoad();
    kelvo::test::TempFolder folder;
    ASSERT_EQ(s.writeStreams(folder.str(), *paths, (s.bytes().size() + 2) / 3), 3u);

    host::testkit::LogCapture log;
    harness->run(folder.str(), *paths);
    EXPECT_TRUE(log.records().empty()) << log.records().front().text.toUtf8();

    ScanDataStreamReader& reader = harness->reader();
    EXPECT_EQ(reader.getColumnsCount(), 400u);
    EXPECT_EQ(reader.getNumErrors(), 0u);
    EXPECT_EQ(reader.getSignatureRevision(), 5u);
    ASSERT_EQ(harness->sections.size(), 400u);

    const auto rowToTheta = harness->mappers->getRowToTheta();
    const auto horConverter = harness->mappers->getHorAngleCoverter();
    const uint32_t rows = harness->lastRow - harness->firstRow + 1;
    const double mirrorStep = 2.0 * PI / 4000.0;
    for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(h);
        const ScanHalf half = h == 0 ? FIRST_SCAN_HALF : SECOND_SCAN_HALF;
        const auto sections = ofHalf(harness->sections, h);
        ASSERT_EQ(sections.size(), 200u);
        for (uint32_t l = 0; l < 200; ++l) {
            const ScanLineDistSection& sec = *sections[l]->section;
            const kelvo::test::LineTruth& truth = s.truth()[l];
            ASSERT_EQ(sec.getProposedColumn(), (h == 0 ? 0u : 200u) + l);
            ASSERT_EQ(sec.size(), rows);

            // Row i of the section is the hardware point of row firstRow + i; the first half
            // runs backwards through the line.
            const uint32_t firstIndex = rowToTheta->scanLineIndexFromRow(harness->firstRow, half);
            EXPECT_EQ(sec.getFirstHwIndex(), static_cast<int32_t>(firstIndex));
            EXPECT_EQ(sec.getHwIndexStep(), h == 0 ? -1 : 1);
            EXPECT_DOUBLE_EQ(sec.getEncVStep(), h == 0 ? -2.0 : 2.0);
            EXPECT_DOUBLE_EQ(sec.getEncVStart(), 2.0 * firstIndex);

            double o1, o2, o3, o4, o5, o6;
            horConverter->computeScanHalfAngles(truth.horEncoderFrom, truth.horEncoderTo,
                                                harness->view->getOffsetOfFirstSavedRow(), rows, *rowToTheta, o1, o2,
                                                o3, o4, o5, o6);
            Kr_1_1::SVec2d<double> angles = h == 0 ? Kr_1_1::SVec2d<double>(o4, -o6) : Kr_1_1::SVec2d<double>(o5 + PI, o6);
            if (h == 0 && !(angles.y < 0.0))
                angles.y = -1e-6;
            if (h == 1 && !(angles.y > 0.0))
                angles.y = 1e-6;
            EXPECT_EQ(sec.getHorAngles(), angles) << l;
            EXPECT_EQ(sec.getHorEncoderIndex(),
                      (h == 0 ? Kr_1_1::SVec2d<double>(o1, -o3) : Kr_1_1::SVec2d<double>(o2, o3)));

            for (uint32_t i = 0; i < rows; ++i) {
                const kelvo::test::RecordedPoint& p = sections[l]->points[i];
                const ScanPtHwStage0& t = truth.points[rowToTheta->scanLineIndexFromRow(harness->firstRow + i, half)];
                ASSERT_EQ(p.raw.distance, t.getDistance()) << l << " " << i;
                ASSERT_EQ(p.raw.reflectance, t.getReflection()) << l << " " << i;
                ASSERT_EQ(p.rawReflectance, t.getReflection());
                if (p.raw.reflectance == 2047) {
                    ASSERT_FALSE(p.valid);
                    ASSERT_EQ(p.distance, 0.0);
                    continue;
                }
                ASSERT_TRUE(p.valid);
                ASSERT_DOUBLE_EQ(p.distance, roundToStoragePrecision(0.001 * t.getDistance()));

                // Independent geometry: the length is the calibrated distance, the direction
                // that of the mirror angle and the point's horizontal angle.
                const double encV = sec.getEncVStart() + i * sec.getEncVStep();
                const double alpha = encV * mirrorStep - 0.5 * PI;
                const double phi = angles.x + i * angles.y / rows - (h == 0 ? 0.0 : PI);
                const Kr_1_1::Vec3d<double> xyz(p.xyz.x, p.xyz.y, p.xyz.z);
                const double length = std::sqrt(xyz.x * xyz.x + xyz.y * xyz.y + xyz.z * xyz.z);
                ASSERT_NEAR(length, p.distance, 1e-6 * p.distance) << l << " " << i;
                ASSERT_NEAR(xyz.x / length, std::cos(alpha) * std::cos(phi), 1e-6) << l << " " << i;
                ASSERT_NEAR(xyz.y / length, -std::cos(alpha) * std::sin(phi), 1e-6) << l << " " << i;
                ASSERT_NEAR(xyz.z / length, std::sin(alpha), 1e-6) << l << " " << i;
            }
        }
    }
}

TEST_F(StreamReaderMainRoad, AnyBlockSizeGivesTheSameSections)
{
    const SyntheticStream s(mainRoadStream(20));
    kelvo::test::TempFolder folder;
    ASSERT_EQ(s.writeStreams(folder.str(), *paths, (s.bytes().size() + 1) / 2), 2u);
    harness->run(folder.str(), *paths);
    const std::vector<RecordedSection> reference = harness->sections;
    ASSERT_EQ(reference.size(), 40u);
    for (uint64_t block : {uint64_t{4096}, uint64_t{1}}) {
        SCOPED_TRACE(block);
        RawDecodeOptions o;
        o.blockSize = block;
        harness->run(folder.str(), *paths, o);
        expectSameSections(harness->sections, reference);
    }
    RawDecodeOptions whole;
    whole.blockSize = 0;
    whole.threaded = false;
    EXPECT_EQ(harness->run(s.bytes(), whole), 1u);
    expectSameSections(harness->sections, reference);
}

TEST_F(StreamReaderMainRoad, SharedSectionsReadFromEightThreads)
{
    harness->run(SyntheticStream(mainRoadStream(16)).bytes());
    const std::vector<RecordedSection>& sections = harness->sections;
    ASSERT_EQ(sections.size(), 32u);

    struct Result {
        bool valid;
        double distance;
        int reflectance, raw;
        float x, y, z;
        bool operator==(const Result&) const = default;
    };
    const auto readAll = [&] {
        std::vector<Result> out;
        for (const RecordedSection& r : sections) {
            const ScanLineDistSection& s = *r.section;
            for (uint64_t i = 0; i < s.size(); ++i) {
                Result x{};
                double d = 0.0;
                int refl = 0, raw = 0;
                x.valid = s.getCalibratedDistanceAndRefl(i, d, refl, raw, 0.0);
                const auto& p = s.getScanPt(i, x.distance, x.reflectance, x.raw);
                x.x = p.x;
                x.y = p.y;
                x.z = p.z;
                out.push_back(x);
            }
        }
        return out;
    };
    const std::vector<Result> reference = readAll();
    std::vector<std::vector<Result>> results(8);
    {
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back([&r, &readAll] { r = readAll(); });
        for (auto& t : threads)
            t.join();
    }
    for (const auto& r : results)
        EXPECT_TRUE(r == reference);
}
