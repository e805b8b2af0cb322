// The whole detection and its command on the targets scene.
#include "targets/CBFit.h"
#include "targets/TargetCommands.h"

#include "synthetic/TargetScene.h"
#include "support/LockBlocker.h"

#include "core/LibraryModule.h"
#include "host/model/AllocMain.h"
#include "host/model/Checkerboard.h"
#include "host/model/Selections.h"
#include "host/model/StateContext.h"
#include "host/model/UiStubs.h"
#include "host/testkit/RecordBuilder.h"
#include "host/model/ProgressBar.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/RunCommand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using Kr_1_1::SmartPtr;

// Walks three levels: the features container, its groups, and the boards in each group. An object
// without a container gives an empty list. The returned pointers own nothing; they hold only while
// the boards stay in the object's tree.
std::vector<const Tz::Checkerboard*> boardsOf(Tz::PtSetObject& object)
{
    std::vector<const Tz::Checkerboard*> out;
    const SmartPtr<Tz::Object> features = object.findAutoFeaturesContainer(false);
    for (size_t i = 0; features && i < features->getNumChildren(); ++i) {
        const SmartPtr<Tz::Object> group = features->getChild(i);
        EXPECT_EQ(dynamic_cast<const Tz::Container*>(group.get())->getTypeClass(), Tz::Checkerboard::Class());
        for (size_t k = 0; k < group->getNumChildren(); ++k)
            out.push_back(dynamic_cast<const Tz::Checkerboard*>(group->getChild(k).get()));
    }
    return out;
}

// Boards pile up over repeated detections, so a test that counts them takes the whole container
// off first.
void clearBoards(Tz::PtSetObject& object)
{
    if (const SmartPtr<Tz::Object> f = object.findAutoFeaturesContainer(false))
        object.removeChild(f.get());
}

// The scene is built once per suite and shared, so a test that changes the scan must put it back.
// Boards, events and the thread setting are reset before each test instead.
class CheckerboardScene : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fixture's own settings are members of a test object, which does not exist yet during
        // suite setup, so the scene is built under a settings scope of its own.
        const host::testkit::AppSettingsScope settings;
        scene = new kelvo::test::TargetScene(kelvo::test::TargetSceneOptions());
    }
    static void TearDownTestSuite()
    {
        delete scene;
        scene = nullptr;
    }
    void SetUp() override
    {
        // Entry 1002 is what the tests below vary as the thread count; 4 is the value for tests
        // that leave it alone.
        settings_->set<int32_t>(1002, 4);
        clearBoards(*scene->scan->object);
        host::ui::clearEvents();
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> m;
        for (const auto& e : host::ui::events())
            if (e.kind == "inform")
                m.push_back(e.text.toUtf8());
        return m;
    }
    static kelvo::test::TargetScene* scene;
    // Declared before the scope, which is initialised from it and is destroyed first. Tests change
    // values through this pointer while the scope is active on the same object.
    SmartPtr<Tz::AppInterface> settings_ = host::testkit::makeAppSettings();
    host::testkit::AppSettingsScope scope{SmartPtr<Tz::AttrContainer>(settings_.get())};
};
kelvo::test::TargetScene* CheckerboardScene::scene = nullptr;

// Equal counts plus one-to-one matching prove both halves of the name: as many boards as
// crossings, and no crossing claimed twice, leave no room for a miss or an extra.
TEST_F(CheckerboardScene, FindsEveryCrossingAndNothingElse)
{
    std::vector<std::vector<double>> runs;
    for (const int threads : {1, 4, 8}) {
        settings_->set<int32_t>(1002, threads);
        clearBoards(*scene->scan->object);
        Tz::CBFit fit(scene->scan->object->getScanDataInterf());
        {
            // The 8-thread caller holds the model: workers take their own holds meanwhile (the
            // test main's deadlock watchdog ends a run that hangs).
            std::optional<Tz::AllocMain> hold;
            if (threads == 8)
                hold.emplace(true);
            fit.findCBs();
            EXPECT_TRUE(!hold || hold->isHeld());
        }
        EXPECT_TRUE(messages().empty());
        const auto boards = boardsOf(*scene->scan->object);
        ASSERT_EQ(boards.size(), scene->crossings.size()) << threads << " threads";
        std::vector<bool> seen(scene->crossings.size(), false);
        std::vector<double> values;
        for (const Tz::Checkerboard* b : boards) {
            size_t best = 0;
            double d = 1e300;
            for (size_t i = 0; i < scene->crossings.size(); ++i)
                if ((scene->crossings[i].centre - b->getPosition()).length() < d)
                    d = (scene->crossings[i].centre - b->getPosition()).length(), best = i;
            const auto& x = scene->crossings[best];
            EXPECT_FALSE(seen[best]);
            seen[best] = true;
            // Crossings farther away than 6 m may be off by 1.5 mm, nearer ones by 1 mm.
            EXPECT_LT(d, x.centre.length() > 6.0 ? 0.0015 : 0.001);
            // The absolute value leaves the sign of the normal open, and the min keeps a dot
            // product rounded above 1 from making acos return NaN.
            EXPECT_LT(std::acos(std::min(1.0, std::fabs(x.normal.dot(b->getNormal())))), M_PI / 180.0);
            EXPECT_LE(b->getDeviation(), 0.1);
            // The centre is the optimised one, not a grid point.
            const auto p = b->getPosition();
            values.insert(values.end(), {p.x, p.y, p.z});
        }
        runs.push_back(values);
    }
    // Doubles are compared exactly: neither the centres nor their order may depend on the thread
    // count.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
}

TEST_F(CheckerboardScene, SearchEqualsDirectRingReads)
{
    // The search's row cache against every ring sample read through the hit test, on every
    // fourth odd row (each pass of the search sees all of them); instrumented builds check
    // every sixteenth.
#ifdef KELVO_SANITIZER
    constexpr int ROW_STEP = 32;
#else
    constexpr int ROW_STEP = 8;
#endif
    const Tz::Scan2DataXYZ& s = *scene->scan->scan;
    std::vector<std::pair<int, int>> expected;
    // Built only for its ring offsets; it visits no point here.
    const Tz::CBCandidateFinderVisitor ring(scene->scan->object->getScanDataInterf(), 0.0, 1000.0, 0.0, 2 * M_PI);
    // Rows and columns start at 21, the first odd cell with 20 cells before it, and stop where
    // cell + 20 would pass the last index.
    for (int r = 21; r + 20 < s.sizeRows(); r += ROW_STEP)
        for (int c = 21; c + 20 < s.sizeCols(); c += 2) {
            if (s.hitTest(r, c).index < 0)
                continue;
            int lo = 0xFFFF, hi = 0;
            for (const auto& o : ring.ringOffsets) {
                const int g = Tz::pointGreyValue(s.getScanPt(s.hitTest(r + o.y, c + o.x)));
                lo = std::min(lo, g), hi = std::max(hi, g);
            }
            // The span must exceed 130: lowest 870 with highest 1000 is no candidate, lowest 869
            // is one.
            if (hi - lo > 130)
                expected.emplace_back(c, r);
        }
    // Keeps the comparison from passing on an empty result: at step 8 more than 1000 candidates
    // are needed, at step 32 more than 250.
    ASSERT_GT(expected.size(), 8000u / ROW_STEP);
    for (const int threads : {1, 3}) {
        settings_->set<int32_t>(1002, threads);
        std::vector<Tz::CBFit::CB1> out;
        Tz::CBFit(scene->scan->object->getScanDataInterf()).findCandidates(0.0, 1000.0, 0.0, 2 * M_PI, out);
        std::vector<std::pair<int, int>> got;
        // The search covers the other odd rows too, so its result is thinned to the rows checked
        // above. The vectors are then compared in order, which needs candidates row by row and by
        // rising column.
        for (const auto& cb : out)
            if ((static_cast<int>(cb.row) - 21) % ROW_STEP == 0)
                got.emplace_back(static_cast<int>(cb.col), static_cast<int>(cb.row));
        EXPECT_EQ(got, expected) << threads << " threads";
    }
}

TEST_F(CheckerboardScene, DriverErrorsShowAMessageAndCreateNothing)
{
    // Clears the event log first, so the text returned is this run's first message, or empty when
    // there was none.
    const auto run = [&](SmartPtr<Tz::ScanDataInterf> interf) {
        host::ui::clearEvents();
        Tz::CBFit(interf).findCBs();
        const auto m = messages();
        return m.empty() ? std::string() : m.front();
    };
    EXPECT_EQ(run(nullptr), "Error: Tz::CBFit::findCBs (CheckerboardFinder:0): No scan data interface given.");
    SmartPtr<Tz::PointSet> other(new Tz::PointSet());
    EXPECT_NE(run(new Tz::ScanDataInterf(other.get())).find("Only works with scan2data scans"), std::string::npos);
    {
        // The exclusive lock must end with this block, or the following runs would stop at the
        // same message.
        Tz::testsupport::LockBlocker blocker(scene->scan->scan->scan(), Tz::PtDataAccess::LOCK_EXCLUSIVE);
        EXPECT_NE(run(scene->scan->object->getScanDataInterf()).find("Could not lock the scan's points."),
                  std::string::npos);
    }
    EXPECT_TRUE(boardsOf(*scene->scan->object).empty());
    // The calibration is kept in a local pointer and put back below, because the other tests of
    // the suite share the scan.
    const SmartPtr<Tz::Scan2DataDistCalib> dist = scene->scan->scan->getDistCalib();
    scene->scan->scan->setDistCalib(nullptr);
    EXPECT_NE(run(scene->scan->object->getScanDataInterf()).find("No dist calib object."), std::string::npos);
    scene->scan->scan->setDistCalib(dist);
    EXPECT_TRUE(boardsOf(*scene->scan->object).empty());
    // The first plane fit runs in a worker of the planarity stage; its bad_alloc reaches the
    // caller as a message, and nothing is filed.
    {
        const host::testkit::FaultScope fault("planefit.fit");
        EXPECT_EQ(run(scene->scan->object->getScanDataInterf()).rfind("Error: Tz::CBFit::findCBs (CheckerboardFinder:0): ", 0),
                  0u);
    }
    EXPECT_TRUE(boardsOf(*scene->scan->object).empty());
    // No worker threads: no candidates, no message, no targets.
    settings_->set<int32_t>(1002, 0);
    EXPECT_EQ(run(scene->scan->object->getScanDataInterf()), "");
    EXPECT_TRUE(boardsOf(*scene->scan->object).empty());
}

TEST_F(CheckerboardScene, ProgressTexts)
{
    Tz::CBFit(scene->scan->object->getScanDataInterf()).findCBs();
    bool search = false, filtering = false, optimizing = false, at80 = false;
    for (const auto& c : host::progressCalls()) {
        // Only the start of the search text is compared. The flags gather over all calls, so
        // neither order nor repetition is checked.
        search = search || c.text.toUtf8().rfind("Finding candidates \n", 0) == 0;
        filtering = filtering || c.text == Kr_1_1::String(L"Filtering candidates");
        optimizing = optimizing || c.text == Kr_1_1::String(L"Optimizing candidates");
        at80 = at80 || (c.op == "setProgress" && c.value == 80.0);
    }
    EXPECT_TRUE(search);
    EXPECT_TRUE(filtering);
    EXPECT_TRUE(optimizing);
    EXPECT_TRUE(at80);
}

using ChessboardCommand = CheckerboardScene;

// gtest treats the alias as a suite of its own, so the scene is built a second time for it.
TEST_F(ChessboardCommand, EvaluateAndExecute)
{
    Commands::Chessboard2DetectionCommand command(L"Chessboard2:Detect:test", theModule());
    const SmartPtr<Tz::Object> object(scene->scan->object.get());
    Tz::StateContext state;
    // Nothing selected, no viewer: not offered.
    EXPECT_EQ(command.evaluate(state).first, Tz::CommandInterf::ACCESSIBILITY_2);
    state.setActiveViewer(SmartPtr<Tz::Viewer>(new Tz::Viewer(6, object)));
    EXPECT_EQ(command.evaluate(state).first, Tz::CommandInterf::ACCESSIBLE);
    // Without a selected object execute is the host's default: nothing found.
    EXPECT_FALSE(command.execute(state));
    EXPECT_TRUE(boardsOf(*scene->scan->object).empty());
    // A point selection: offered when its scan object is below the first selected object.
    {
        Tz::StateContext picked;
        picked.setSelectionEntry(SmartPtr<Tz::SelectionEntry>(new Tz::RectSelection(scene->scan->scan.get(), 0, 0, 8, 8)));
        // This fresh object does not contain the scan, so the point selection alone does not make
        // the command fully accessible.
        picked.setSelection({SmartPtr<Tz::Object>(new Tz::Object())});
        EXPECT_EQ(command.evaluate(picked).first, Tz::CommandInterf::ACCESSIBILITY_1);
        picked.setSelection({object});
        EXPECT_EQ(command.evaluate(picked).first, Tz::CommandInterf::ACCESSIBLE);
    }
    state.setSelection({object});
    // The second run adds to the first: with n crossings there are n boards after run 1 and 2n
    // after run 2. executed tells that the command ran, although its result is false.
    for (int run = 1; run <= 2; ++run) {
        const host::testkit::CommandRun r = host::testkit::runCommand(&command, state);
        EXPECT_TRUE(r.executed);
        EXPECT_FALSE(r.result);
        EXPECT_EQ(boardsOf(*scene->scan->object).size(), run * scene->crossings.size());
    }
    bool cursor = false;
    for (const auto& e : host::ui::events())
        cursor = cursor || (e.kind == "cursor" && e.a == 0x7F02);
    EXPECT_TRUE(cursor);
    const auto description = command.getCommandInputDescription();
    ASSERT_TRUE(description);
    // Vector equality fixes the order of the entries as well as their values.
    EXPECT_EQ(description->getInputKinds(), (std::vector<int>{1, 34}));
    EXPECT_EQ(description->getAllowedViewers(), (std::vector<int>{6, 8, 4}));
}

} // namespace
