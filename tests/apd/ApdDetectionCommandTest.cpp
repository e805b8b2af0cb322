// The detection command through the host's runner, and the drawing of artifacts into a scan.
#include "apd/ApdArtifactsDetection.h"
#include "apd/ApdArtifactsDetectionCommand.h"

#include "host/model/Object.h"
#include "host/model/PtSetObject.h"
#include "host/model/StateContext.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/RunCommand.h"
#include "support/LockBlocker.h"
#include "support/TestStore.h"
#include "synthetic/ApdScene.h"

#include <gtest/gtest.h>

namespace {

using Color = Tz::Scan2DataBase::Color;
using kelvo::test::ApdScene;
using kelvo::test::ApdSceneOptions;

Kr_1_1::Module& testModule()
{
    // Built on the first call and then shared. The command below asks for the module while it is
    // being constructed, so the module is finished first and destroyed after the command.
    static Kr_1_1::Module module("ApdCommandTests");
    return module;
}

PtSetObjectCommand_DetectApdArtifacts& command()
{
    static PtSetObjectCommand_DetectApdArtifacts c(L"Test:ApdArtifactsDetection", testModule());
    return c;
}

Tz::StateContext selecting(const Kr_1_1::SmartPtr<Tz::Object>& object)
{
    Tz::StateContext state;
    // A null object leaves the selection unset, which is how the "nothing" case below is
    // expressed.
    if (object)
        state.setSelection({object});
    return state;
}

// The flags count as well as the three channels, so a pixel with the right colour but other flags
// is reported as different.
bool same(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.flags == b.flags; }

// Row by row, so pixel (r, c) sits at index r * size.x + c. Two snapshots can be compared index by
// index as long as the scan keeps its size between them.
std::vector<Color> colours(const Tz::Scan2DataBase& scan)
{
    std::vector<Color> v;
    const auto size = scan.sizeColRows();
    for (int r = 0; r < size.y; ++r)
        for (int c = 0; c < size.x; ++c)
            v.push_back(scan.getColor(r, c));
    return v;
}

// A scene of 100 rows per half, 160 lines, without artifacts.
std::unique_ptr<ApdScene> plainScene()
{
    ApdSceneOptions o = ApdScene::presetOptions(100, 160, 2);
    o.brightTargets.clear();
    o.sunBands.clear();
    return std::make_unique<ApdScene>(o);
}

// Has the calibration bit set but is given no point data, so a run gets as far as the detection
// and fails there.
struct LoadedWithoutData : Tz::testsupport::TestStore {
    LoadedWithoutData() { setCalibLoadedBit(true); }
};

const Color FIRST(0, 255, 0, 1), LAST(0, 0, 255, 1), ROW(0, 0, 0, 1), IGNORED(255, 0, 0, 1);

} // namespace

TEST(ApdDetectionCommand, AccessibilityAndDescription)
{
    host::testkit::AppSettingsScope app;
    const auto scene = plainScene();
    Kr_1_1::SmartPtr<Tz::PtSetObject> empty(new Tz::PtSetObject());
    Kr_1_1::SmartPtr<Tz::PtSetObject> uncalibrated(new Tz::PtSetObject());
    const Kr_1_1::SmartPtr<Tz::testsupport::TestStore> bare(new Tz::testsupport::TestStore());
    // This second smart pointer is made from the raw pointer of the first, so the tests rely on
    // the reference count living in the object itself.
    uncalibrated->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(bare.get()));
    const struct {
        const char* name;
        Kr_1_1::SmartPtr<Tz::Object> object;
        int want;
    } cases[] = {
        {"nothing", nullptr, 1},
        {"not a point set object", Kr_1_1::SmartPtr<Tz::Object>(new Tz::Object()), 1},
        {"no scan", Kr_1_1::SmartPtr<Tz::Object>(empty.get()), 2},
        {"no calibration loaded", Kr_1_1::SmartPtr<Tz::Object>(uncalibrated.get()), 2},
        {"a calibrated scan", Kr_1_1::SmartPtr<Tz::Object>(scene->object.get()), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first member of the result grades the selection: 1 for nothing usable, 2 for a point
        // set object without a calibrated scan, 3 when the command can run.
        EXPECT_EQ(command().evaluate(selecting(c.object)).first, c.want);
    }
    uncalibrated->setPointSet(nullptr);
    const auto description = command().getCommandInputDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->getInputKinds(), std::vector<int>{6});
}

TEST(ApdDetectionCommand, NoArtifactsOnlySwitchTheColourMode)
{
    host::testkit::AppSettingsScope app;
    const auto scene = plainScene();
    const std::vector<Color> before = colours(*scene->scan);
    const auto run = host::testkit::runCommand(&command(), selecting(Kr_1_1::SmartPtr<Tz::Object>(scene->object.get())));
    EXPECT_TRUE(run.executed);
    EXPECT_FALSE(run.threw) << run.what;
    // The mode is switched although nothing was found; the next check shows that the point colours
    // themselves stay as they were.
    EXPECT_EQ(scene->scan->getColorMode(), 2);
    const std::vector<Color> after = colours(*scene->scan);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), same));
}

TEST(ApdDetectionCommand, ADetectionFailureIsReportedAndChangesNothing)
{
    host::testkit::AppSettingsScope app;
    const Kr_1_1::SmartPtr<LoadedWithoutData> scan(new LoadedWithoutData());
    Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    // Read before the run, because the failure must leave this value in place. Together with the
    // test above it shows that the mode changes only once the detection has come through.
    const int mode = scan->getColorMode();
    const auto run = host::testkit::runCommand(&command(), selecting(Kr_1_1::SmartPtr<Tz::Object>(object.get())));
    EXPECT_TRUE(run.threw);
    EXPECT_NE(run.what.find("Scan data not loaded."), std::string::npos) << run.what;
    EXPECT_EQ(scan->getColorMode(), mode);
    object->setPointSet(nullptr);
}

TEST(ApdDetectionCommand, MarksOfAnArtifact)
{
    host::testkit::AppSettingsScope app;
    const auto scene = plainScene();
    Tz::Scan2DataBase& scan = *scene->scan;
    // The halves have 160 columns each, so the first ends at column 159 and the second starts at e
    // + 1 = 160. Artifact column 20 is therefore column 20 in the first half and e + 21 = 180 in
    // the second.
    const int n = 100, e = 159;  // rows, end of the first half
    Tz::ApdArtifact a(20, 30);
    a.rows = {0, 150};
    a.rowsToIgnore = {120};
    a.targetRows = {{150, 190}, {190, 200}};  // the second ends at the image's bottom
    const std::vector<Color> before = colours(scan);
    Tz::ApdArtifactsDetection::colorizeArtifactsInScan(&scan, {a});

    int borders[4] = {0, 0, 0, 0};
    for (int r = 0; r < n; ++r) {
        const bool marked = r % 8 == 0;
        // The first two entries are the artifact's first column in both halves, the last two its
        // last column; hence k < 2 selects the FIRST colour and the others LAST.
        const int cols[4] = {20, e + 21, 30, e + 31};
        for (int k = 0; k < 4; ++k)
            if (same(scan.getColor(r, cols[k]), k < 2 ? FIRST : LAST))
                ++borders[k];
            else if (marked && !(r == 50 && k < 2) && !(r == 40 && k < 2))
                ADD_FAILURE() << r << " " << k;
    }
    // 13 marks per border and half, the first-column ones that the rows and the ignored rows
    // paint over excepted.
    EXPECT_EQ(borders[2], 13);
    // Marks sit on rows 0, 8, ..., 96, which makes 13 in a half of 100 rows.
    EXPECT_EQ(borders[3], 13);
    // One mark fewer is accepted here, since row marks and ignored marks may cover the first
    // column.
    EXPECT_GE(borders[0], 12);
    EXPECT_GE(borders[1], 12);
    // Artifact rows run through both halves, 0 to 199, while getColor() wants a row of one half.
    // The converter turns (x, y) such as (25, 150) into the half's row and column.
    const Tz::ColRowConverter cv(0, n, 320, e);
    const auto at = [&](int x, int y) {
        const auto h = cv.toScanHalfCoordinate({x, y});
        return scan.getColor(h.row, h.col);
    };
    // Starts behind column 20, where a border mark may lie, and stops before the last column 30,
    // which has its own colour.
    for (int x = 21; x < 30; ++x) {
        EXPECT_TRUE(same(at(x, 0), ROW)) << x;    // interpolation row 0
        EXPECT_TRUE(same(at(x, 150), ROW)) << x;  // row 150 and the target start
        EXPECT_TRUE(same(at(x, 190), ROW)) << x;  // a target's end and the next's start
    }
    // An ignored row is marked just at the two border columns, which gives the 2 in the sum below.
    EXPECT_TRUE(same(at(20, 120), IGNORED));
    EXPECT_TRUE(same(at(30, 120), IGNORED));
    // Nothing else changed: no point beyond the artifact's columns and the borders.
    const std::vector<Color> after = colours(scan);
    int changed = 0;
    for (size_t k = 0; k < after.size(); ++k)
        changed += !same(after[k], before[k]);
    // Borders 4 x 13, rows 0, 150, 190 over 10 columns (the end column 200 is outside), ignored 2.
    EXPECT_LE(changed, 4 * 13 + 3 * 10 + 2);
    // The bounds are 52 + 30 + 2 = 84 and 52 + 30 - 4 = 78. A pixel painted twice counts once, so
    // overlapping marks push the number below the maximum.
    EXPECT_GE(changed, 4 * 13 + 3 * 10 - 4);
}

TEST(ApdDetectionCommand, ALockedScanIsNotColoured)
{
    host::testkit::AppSettingsScope app;
    host::testkit::LogCapture log;
    const auto scene = plainScene();
    const std::vector<Color> before = colours(*scene->scan);
    {
        const Tz::testsupport::LockBlocker blocker(scene->scan->scan());
        // The artifact has columns but no rows. Its border marks alone would change colours if
        // drawing took place, so equal snapshots prove that it was skipped.
        Tz::ApdArtifactsDetection::colorizeArtifactsInScan(scene->scan.get(), {Tz::ApdArtifact(20, 30)});
    }
    const std::vector<Color> after = colours(*scene->scan);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), same));
    const auto record = log.find(Kr_1_1::String(L"APD artifact colouring skipped: point data locked."));
    // An ASSERT, because the record is dereferenced on the next line.
    ASSERT_TRUE(record);
    EXPECT_EQ(record->level, 3);
}

TEST(ApdDetectionCommand, ThePresetSceneIsMarked)
{
    host::testkit::AppSettingsScope app;
    const auto scene = ApdScene::preset(240, 400, 3);
    const std::vector<Color> before = colours(*scene->scan);
    const auto run = host::testkit::runCommand(&command(), selecting(Kr_1_1::SmartPtr<Tz::Object>(scene->object.get())));
    ASSERT_TRUE(run.executed);
    EXPECT_FALSE(run.threw) << run.what;
    // The bright target's first column 200 carries first-column marks in both halves (where
    // no row mark covers them).
    int first = 0, second = 0;
    for (int r = 0; r < 240; r += 8) {
        first += same(scene->scan->getColor(r, 200), FIRST);
        // The second half begins 400 columns further on, so the same artifact column is found at
        // 600.
        second += same(scene->scan->getColor(r, 200 + 400), FIRST);
    }
    // The loop visits 240 / 8 = 30 rows, so up to ten marks per half may be hidden under row
    // marks.
    EXPECT_GE(first, 20);
    EXPECT_GE(second, 20);
    const std::vector<Color> after = colours(*scene->scan);
    int changed = 0;
    for (size_t k = 0; k < after.size(); ++k)
        changed += !same(after[k], before[k]);
    // The first column's marks in both halves come to 60 at most on the rows sampled above, so
    // more than 100 changed points means that other marks were drawn too.
    EXPECT_GT(changed, 100);
}
