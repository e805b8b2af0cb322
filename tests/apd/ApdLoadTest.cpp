// Stored artifacts on a raw load: a folder whose scanner record holds artifacts loads with
// them applied, as an evaluator written here computes it from the same folder loaded without.
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "apd/ApdLoadHooks.h"
#include "calib/distance/ColRowConverter.h"

#include "calib/distance/IntensityCompensation.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "scan/LoadExtensions.h"
#include "scan/Scan2DataBase.h"
#include "support/LoadFakes.h"
#include "support/RawScanFixture.h"
#include "support/SigningFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// Hand-made artifacts for the fixture's 200 lines (about 2 x 250 rows).
std::set<ApdArtifact> handMade()
{
    // Columns are half-open, so 20 to 32 is twelve lines. A PerColumn artifact holds one value per
    // line at each interpolation row, hence the 1 x 12 matrices; every key in variables must also
    // be in rows, because the evaluator looks the values up by row.
    ApdArtifact pc(20, 32, ApdArtifactOrigin::Sun, ApdArtifactType::PerColumn, {100, 400});
    pc.variables[100] = Eigen::MatrixXd(1, 12);
    pc.variables[400] = Eigen::MatrixXd(1, 12);
    for (int d = 0; d < 12; ++d) {
        pc.variables[100](0, d) = -20.0 - d;
        pc.variables[400](0, d) = -5.5 + 0.25 * d;
    }
    // A Uniform artifact holds a single total per row, shared out over its width: 250 at row 50
    // over ten lines adds 25 to each pixel.
    ApdArtifact un(100, 110, ApdArtifactOrigin::HighReflectivity, ApdArtifactType::Uniform, {50, 300, 450});
    un.variables[50] = Eigen::MatrixXd::Constant(1, 1, 250.0);
    un.variables[300] = Eigen::MatrixXd::Constant(1, 1, 130.0);
    un.variables[450] = Eigen::MatrixXd::Constant(1, 1, 400.0);
    un.rowsToIgnore = {7};
    return {pc, un};
}

// The correction of image pixel (y, x): the artifacts' variables interpolated between the two
// interpolation rows around y (extrapolated beyond), times an impulse or a box.
double evaluator(const std::set<ApdArtifact>& artifacts, int y, int x)
{
    double sum = 0.0;
    for (const ApdArtifact& a : artifacts) {
        if (x < a.firstCol || x >= a.lastCol)
            continue;
        // The set gives the rows in ascending order, which the segment search needs. At least two
        // rows are required, since rows[1] is read unconditionally.
        std::vector<int> rows(a.rows.begin(), a.rows.end());
        size_t u = 1;
        // Stops at the last segment, so rows outside the range reuse the nearest one. With rows
        // 50, 300, 450, y = 300 gives the segment 300 to 450 with weight 0. For y = 0 the segment
        // is 50 to 300 and w = -0.2, so v = 1.2 * 250 - 0.2 * 130 = 274, or 27.4 per line.
        while (u + 1 < rows.size() && rows[u] <= y)
            ++u;
        const int lo = rows[u - 1], hi = rows[u];
        const double w = double(y - lo) / double(hi - lo);
        const int k = a.type == ApdArtifactType::Uniform ? 0 : x - a.firstCol;
        const double v = w * a.variables.at(hi)(0, k) + (1.0 - w) * a.variables.at(lo)(0, k);
        sum += a.type == ApdArtifactType::Uniform ? v / a.width() : v;
    }
    return sum;
}

void writeRecord(const kelvo::test::RawScanFixture& f)
{
    const String element = ModelStrings::key(1) + String(L"\\1\\") + ModelStrings::key(37);
    ZipExtOStream os(StgName(f.folder), StgName(element), 1);
    WriteContextBase ctx;
    f.record->writeTo(os, ctx);
}

// Flattens row by row: pixel (r, c) lands at r * sizeCols() + c, the index the comparison uses.
std::vector<int> reflectances(const Scan2DataBase& s)
{
    std::vector<int> out;
    for (int r = 0; r < s.sizeRows(); ++r)
        for (int c = 0; c < s.sizeCols(); ++c)
            out.push_back(s.getReflection(r, c));
    return out;
}

// Every test gets its own folder and hooks; TearDown removes the hooks again so that they do not
// reach other tests.
class ApdLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        installApdLoadHooks();
        fixture = kelvo::test::makeRawScanFolder(folder.str(), {});
    }
    void TearDown() override { removeApdLoadHooks(); }

    // Builds a new scan on the same fixture at each call, so artifacts stored between two calls
    // affect only the later one. EXPECT is used because ASSERT cannot return from a function that
    // yields a value.
    SmartPtr<Scan2DataBase> load()
    {
        SmartPtr<Scan2DataBase> s = kelvo::test::makeFixtureScan(fixture);
        EXPECT_EQ(s->loadData(0), 0);
        return s;
    }

    kelvo::test::TempFolder folder;
    kelvo::test::RawScanFixture fixture;
};

} // namespace

TEST_F(ApdLoad, StoredArtifactsAreAppliedAfterTheDecode)
{
    const SmartPtr<Scan2DataBase> plain = load();
    const std::vector<int> before = reflectances(*plain);
    // The reference must be uncorrected, otherwise the evaluator's correction would be counted
    // twice.
    EXPECT_FALSE(dynamic_cast<ApdArtifactsCompensation&>(
                     *plain->getDistCalib()->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION))
                     .getLastApplyReport()
                     .applied);

    const std::set<ApdArtifact> artifacts = handMade();
    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(fixture.record, artifacts));
    writeRecord(fixture);
    const SmartPtr<Scan2DataBase> corrected = load();
    const std::vector<int> after = reflectances(*corrected);

    // e is the number of columns in one scan half. The size checks below guard the index
    // arithmetic into before and after.
    const int n = fixture.rows, e = corrected->getIndexEndFirstHalf() + 1;
    ASSERT_EQ(plain->sizeRows(), n);
    ASSERT_EQ(plain->sizeCols(), 2 * e);
    ASSERT_EQ(e, 200);
    const ColRowConverter cv(0, n, 2 * e, e - 1);
    int changed = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < 2 * e; ++c) {
            // Artifacts live in image coordinates, where x is the line and y runs over both
            // halves, so scan row and column are converted before evaluating.
            const cv::Point p = cv.toCoordinate({c >= e ? SECOND_SCAN_HALF : FIRST_SCAN_HALF, r, c});
            const double k = evaluator(artifacts, p.y, p.x);
            const int ref = before[size_t(r) * 2 * e + c];
            // The sum is rounded once, after adding, and then limited to 0 .. 2047: a reflectance
            // of 10 with a correction of -20 becomes 0. A zero correction leaves the value
            // untouched, without limiting.
            const int expected = k == 0.0 ? ref : int(std::clamp(std::round(ref + k), 0.0, 2047.0));
            ASSERT_EQ(after[size_t(r) * 2 * e + c], expected) << r << " " << c;
            changed += expected != ref ? 1 : 0;
        }
    // Guards against a comparison that passes because nothing was corrected. The artifacts cover
    // 22 lines of 2 * n pixels; asking for more than 20 lines' worth leaves room for corrections
    // that round to nothing, as where the extrapolation beyond row 400 crosses zero.
    EXPECT_GT(changed, 2 * n * 20);

    // The calibration the step installed holds the model; the load's switches are back on.
    const SmartPtr<Scan2DataDistCalib> d = corrected->getDistCalib();
    const auto& comp = dynamic_cast<ApdArtifactsCompensation&>(*d->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION));
    EXPECT_TRUE(comp.isActive());
    EXPECT_TRUE(comp.getLastApplyReport().applied);
    EXPECT_EQ(comp.getLastApplyReport().blocks, 2);
    EXPECT_EQ(d->getAngularCalib().get(), corrected->getCalib().get());
    EXPECT_TRUE(dynamic_cast<IntensityCompensation&>(*d->getCompensation(CompensationBase::INTENSITY_COMPENSATION)).isActive());

    // raw-load reports it.
    kelvo::test::TempFolder out;
    const std::string json = (out.path() / "out.json").string();
    // The tool runs as its own process and sees only what is on disk, not the objects of this
    // test.
    ASSERT_EQ(kelvo::test::shell(std::string(KELVO_TOOL_FILE) + " raw-load " + kelvo::test::quote(folder.path()) +
                                 " --json > " + kelvo::test::quote(json) + " 2>/dev/null"),
              0);
    std::ifstream in(json);
    Json::Value doc;
    in >> doc;
    const Json::Value& apd = doc["result"]["apd"];
    EXPECT_TRUE(apd["applied"].asBool()) << doc;
    EXPECT_EQ(apd["storedArtifacts"].asInt(), 2);
}

TEST_F(ApdLoad, TheStepAskedOfTheHooks)
{
    kelvo::test::LoadFakes fakes;
    // Declared after the fakes, the scope is destroyed before them.
    const auto scope = fakes.install();
    load();
    EXPECT_EQ(fakes.apdApplyCalls, 0) << "nothing stored, nothing to determine";

    ASSERT_TRUE(ApdArtifact::writeArtifactsToScannerParam(fixture.record, handMade()));
    const SmartPtr<Scan2DataBase> s = load();
    // Stored artifacts are applied as they are: no determination runs and nothing is written back
    // to the record.
    EXPECT_EQ(fakes.apdCreatorRuns, 0);
    EXPECT_EQ(fakes.apdSetToScannerParam, 0);
    EXPECT_EQ(fakes.apdApplyCalls, 1);

    // A determination asked for takes the determination's road.
    fakes.apdNecessary = true;
    // The artifacts are still stored here, yet the determination runs. The counters add up over
    // the loads, so the second apply call belongs to this one.
    load();
    EXPECT_EQ(fakes.apdCreatorRuns, 1);
    EXPECT_FALSE(fakes.apdActiveDuringLoad);
    EXPECT_FALSE(fakes.intensityActiveDuringLoad);
    EXPECT_EQ(fakes.apdApplyCalls, 2);

    // An error of the compensation is logged and the load goes on.
    fakes.apdNecessary = false;
    fakes.apdApplyThrows = "broken";
    // The capture has to exist before the load that logs. load() itself checks for the return
    // value 0, which shows that the error did not fail the load.
    host::testkit::LogCapture log;
    load();
    EXPECT_TRUE(log.expectOne(host::log::Warning, String(L"APD artifacts compensation applying error: broken"),
                              String(L"Tz::Scan2DataBase::loadData")));
}
