// The APD determination on raw loads: the preset scene recorded through the scan data writer,
// loaded with and without a determination asked for; and the load's determination step with
// its progress, cancellation and the cases that leave the scan as it was.
#include "apd/ApdArtifactsCompSetup.h"
#include "apd/ApdArtifactsCompensationCreator.h"
#include "apd/ApdLoadHooks.h"
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "host/model/PtSetObject.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/LoadExtensions.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/TempFolder.h"
#include "synthetic/ApdSceneRecording.h"

#include "host/model/AttrValues.h"
#include "host/model/ProgressBar.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/SkipControl.h"
#include "support/RawScanFixture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <atomic>
#include <climits>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

// The size of the shared recording. The tests below compare images of repeated loads of it, so
// they depend on these staying fixed within a run.
constexpr int ROWS = 200;
constexpr int LINES = 600;

// The folder recorded once for all tests of this file.
struct Recorded {
    // The order of the members matters: folder is built from dir and rec is written into folder.
    // On destruction the temporary directory goes last.
    kelvo::test::TempFolder dir;
    std::filesystem::path folder;
    kelvo::test::ApdSceneRecording rec;
    Recorded() : folder(dir.path() / "scan"), rec(kelvo::test::recordApdScene(folder, ROWS, LINES, 1)) {}
};

// The recording is made when the first test asks for it and is then read by the others. A test
// that needs a different stored record writes it into a copy of its own, see copyWithRecord().
const Recorded& recorded()
{
    static const Recorded r;
    return r;
}

// The folder's scan as the host loads it, the record's copy adjusted first.
struct Loaded {
    SmartPtr<PtSetObject> container;
    SmartPtr<Scan2DataBase> scan;
    int result = -1;
    // Runs before the members are released, so the container lets go of the scan while both still
    // exist.
    ~Loaded()
    {
        if (container)
            container->setPointSet(nullptr);
    }
};

// Reads the record, replaces it by an edited copy, attaches the scan to a container and then loads
// the data. The edit has to come before loadData(), which acts on the record. The outcome is kept
// in result and not checked here, since a cancelled load is an expected case.
std::unique_ptr<Loaded> load(const std::filesystem::path& folder, int mode)
{
    auto l = std::make_unique<Loaded>();
    l->scan = SmartPtr<Scan2DataBase>(new Scan2DataXYZ());
    l->scan->fileInfo.stringPath = String(folder.string());
    // EXPECT and not ASSERT, because the fatal macros return without a value and this function has
    // to return one.
    EXPECT_EQ(l->scan->loadParamsOfScanData(), 0);
    SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(l->scan->scanDataParam->duplicate()));
    // With 1 the load determines the artifacts anew; with 0 it uses what the record already
    // stores, if anything. The folder's own record is not touched, as the edit goes into the
    // duplicate.
    copy->getContainer(ScannerParam::SENSOR_FIELD)->set<int32_t>(331, mode);
    copy->getContainer(ScannerParam::SENSOR_FIELD)->set<bool>(332, false);
    l->scan->setScannerParam(SmartPtr<const ScannerParam>(copy.get()));
    l->container = SmartPtr<PtSetObject>(new PtSetObject());
    l->container->setPointSet(SmartPtr<PointSet>(l->scan.get()));
    l->result = l->scan->loadData(0);
    return l;
}

const AttrContainer* sensorOf(const Scan2DataBase& s)
{
    return s.getScannerParam()->getContainer(ScannerParam::SENSOR_FIELD);
}

std::set<ApdArtifact> storedIn(const Scan2DataBase& s) { return ApdArtifact::readArtifactsFromSensorField(sensorOf(s)); }

// Empty as long as no determination has written its version, which the tests use to show that a
// record was left alone.
String versionIn(const Scan2DataBase& s) { return attrStringValue(sensorOf(s)->getAttribute(334)); }

// Null when the scan has no distance calibration or that holds no compensation of this type. The
// pointer does not own anything: the scan must outlive it and keep its calibration.
const ApdArtifactsCompensation* compensationOf(const Scan2DataBase& s)
{
    const auto d = s.getDistCalib();
    return d ? dynamic_cast<const ApdArtifactsCompensation*>(d->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION).get())
             : nullptr;
}

// A compensation that merely exists is not enough; the report of its last run must say that it was
// applied.
bool applied(const Scan2DataBase& s)
{
    const ApdArtifactsCompensation* c = compensationOf(s);
    return c && c->getLastApplyReport().applied;
}

// A copy of the recording whose stored record is `record`.
std::filesystem::path copyWithRecord(const std::filesystem::path& from, const std::filesystem::path& to,
                                     const ScannerParam& record)
{
    // The target must not hold the files yet, since a copy without an overwrite option treats
    // existing files as an error.
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    const String element = ModelStrings::key(1) + String(L"\\1\\") + ModelStrings::key(37);
    // Replaces just the element with the scanner record; the recorded point data stay those of the
    // source. The stream goes out of scope on return, before the caller loads the copy.
    ZipExtOStream os(StgName(String(to.string())), StgName(element), 1);
    WriteContextBase ctx;
    record.writeTo(os, ctx);
    return to;
}

// The determination of the load run with the test's progress and cancel info in place of the
// load's, as the installed hook would run it.
class CountingCancel : public ICancelInfo {
public:
    explicit CountingCancel(int after = INT_MAX) : after_(after) {}
    // fetch_add() returns the count before this query, so the first after_ queries are answered
    // with false and later ones with true. With after_ = 1 the first query passes and the second
    // cancels. The default lets a whole determination run and just counts.
    bool isCancelled() const override { return asked.fetch_add(1) >= after_; }
    // Mutable because the query is const, and atomic so that queries from several threads would be
    // counted correctly.
    mutable std::atomic<int> asked{0};

private:
    int after_;
};

// Makes the first progress report inside the determination fail as if memory had run out.
class ThrowingProgress : public IProgress {
public:
    void setProgress(double) override { throw std::bad_alloc(); }
    void advance(double) override { throw std::bad_alloc(); }
    double getProgress() const override { return 0.0; }
    void setText(const String&) override {}
    String getText() const override { return {}; }
};

// Keeps a trace of both kinds of report. An empty list means that the determination never got as
// far as reporting progress.
class CountingProgress : public IProgress {
public:
    void setProgress(double f) override { calls.push_back(f); }
    void advance(double d) override { calls.push_back(d); }
    double getProgress() const override { return 0.0; }
    void setText(const String&) override {}
    String getText() const override { return {}; }
    std::vector<double> calls;
};

// Wraps the creator that is installed at the time of the call, so the hooks must be in place
// already; SetUp() sees to that. A null argument leaves the load's own progress or cancel info in
// use.
LoadExtensions creatorWith(std::shared_ptr<IProgress> progress, std::shared_ptr<ICancelInfo> cancel)
{
    LoadExtensions e = loadExtensions();
    // Taken out before the member is overwritten, and captured by value, so the wrapper calls the
    // former creator and not itself.
    const auto real = e.apdCreator;
    e.apdCreator = [real, progress, cancel](const SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> p,
                                            std::shared_ptr<ICancelInfo> c) {
        return real(scan, progress ? progress : p, cancel ? cancel : c);
    };
    return e;
}

class ApdDeterminationLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scan's polar kind, which the angular calibration's caches are built with, as the
        // library registers it at attach.
        Scan2DataBase::registerPointSetType();
        installApdLoadHooks();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp().
        removeApdLoadHooks();
        Scan2DataBase::unregisterPointSetType();
    }
    // As a member it is in force before SetUp() and until after TearDown(), so the hooks are
    // installed and removed with settings present.
    host::testkit::AppSettingsScope app;
};

} // namespace

TEST_F(ApdDeterminationLoad, TheRecordingLoadsAsTheScene)
{
    const Recorded& r = recorded();
    ASSERT_TRUE(r.rec.failures.empty());
    const auto plain = load(r.folder, 0);
    ASSERT_EQ(plain->result, 0);
    // Compares the loaded distances with the scene the recording was made from. The other tests
    // measure changes against such a plain load, so this one secures their baseline.
    const cv::Mat image = r.rec.scene->imageOf(*plain->scan);
    cv::Mat diff;
    cv::absdiff(image, r.rec.scene->observed, diff);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
    // A difference of one unit of the 16-bit image is tolerated. On failure the message gives the
    // worst pixel and both of its values.
    EXPECT_LE(worst, 1.0) << at << " " << image.at<int16_t>(at) << " " << r.rec.scene->observed.at<int16_t>(at);
}


TEST_F(ApdDeterminationLoad, ADeterminedLoadCorrectsTheArtifactsAndItsRecordReloadsTheSame)
{
    const Recorded& r = recorded();
    const auto plain = load(r.folder, 0);
    // Drops the calls of the plain load, so the list below belongs to the determined load alone.
    host::clearProgressCalls();
    const auto determined = load(r.folder, 1);
    ASSERT_EQ(plain->result, 0);
    ASSERT_EQ(determined->result, 0);

    // The load's bar: the determination ends at 80, the applied compensation at 100.
    bool at80 = false, at100 = false;
    for (const host::ProgressCall& c : host::progressCalls()) {
        // The checks ask whether both values were reported, not in which order.
        at80 |= c.op == "setProgress" && c.value == 80.0;
        at100 |= c.op == "setProgress" && c.value == 100.0;
    }
    EXPECT_TRUE(at80);
    EXPECT_TRUE(at100);

    // Stored, versioned and applied through a new calibration whose kind 128 holds them.
    EXPECT_TRUE(storedIn(*plain->scan).empty());
    const std::set<ApdArtifact> stored = storedIn(*determined->scan);
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(versionIn(*determined->scan), String(L"1.0"));
    EXPECT_FALSE(applied(*plain->scan));
    ASSERT_TRUE(applied(*determined->scan));
    const ApdArtifactsCompensation* comp = compensationOf(*determined->scan);
    const auto* setup = dynamic_cast<const ApdArtifactsCompSetup*>(comp->getCompSetup());
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->getOptimizedArtifacts().size(), stored.size());

    // The artifacts' spectral energy goes; nothing outside their blocks changes.
    std::vector<std::pair<int, int>> blocks, targets;
    // The end column is exclusive: a block from 100 to 110 covers columns 100 to 109, which is how
    // the test for inBlock below reads it.
    for (const auto& b : setup->getBlocks())
        blocks.emplace_back(b->startCol, b->endCol);
    for (const ApdArtifact& a : stored)
        for (const auto& [from, to] : a.targetRows)
            targets.emplace_back(from, to);
    const cv::Mat before = r.rec.scene->imageOf(*plain->scan), after = r.rec.scene->imageOf(*determined->scan);
    const double e0 = kelvo::test::ApdScene::spectralEnergy(before, blocks, targets);
    const double e1 = kelvo::test::ApdScene::spectralEnergy(after, blocks, targets);
    // Both energies are taken over the same blocks and target rows, so their ratio is meaningful.
    // Of an energy of 100 before, no more than 20 may remain.
    EXPECT_LE(e1, 0.2 * e0) << e0 << " -> " << e1;
    int outside = 0, changedInside = 0;
    for (int y = 0; y < before.rows; ++y)
        for (int x = 0; x < before.cols; ++x) {
            const bool inBlock = std::any_of(blocks.begin(), blocks.end(), [x](auto b) { return x >= b.first && x < b.second; });
            const bool same = before.at<int16_t>(y, x) == after.at<int16_t>(y, x);
            outside += !inBlock && !same;
            changedInside += inBlock && !same;
        }
    // No tolerance is needed here, since both images come from the same recording and differ just
    // by the compensation.
    EXPECT_EQ(outside, 0);
    // Guards against a correction that passes the check above by hardly doing anything.
    EXPECT_GT(changedInside, 1000);

    // The record of that load, stored in the folder, loads the same through the stored step.
    kelvo::test::TempFolder dir;
    const auto folder = copyWithRecord(r.folder, dir.path() / "stored", *determined->scan->getScannerParam());
    // Mode 0 asks for no determination, and the same mode applied nothing to the original folder.
    // A compensation found here must therefore come from the artifacts in the stored record.
    const auto reloaded = load(folder, 0);
    ASSERT_EQ(reloaded->result, 0);
    EXPECT_TRUE(applied(*reloaded->scan));
    cv::Mat diff;
    cv::absdiff(r.rec.scene->imageOf(*reloaded->scan), after, diff);
    double worst = 0.0;
    cv::minMaxLoc(diff, nullptr, &worst);
    EXPECT_LE(worst, 1.0);
}

TEST_F(ApdDeterminationLoad, LoadsThatLeaveTheScanAsItWas)
{
    const Recorded& r = recorded();
    const auto plain = load(r.folder, 0);
    const cv::Mat before = r.rec.scene->imageOf(*plain->scan);
    // The comparison yields a mask that is nonzero where pixels differ, so a count of zero means
    // identical images.
    const auto unchanged = [&](const Loaded& l) {
        return cv::countNonZero(r.rec.scene->imageOf(*l.scan) != before) == 0;
    };

    // Stored artifacts, a determination asked for but switched off in the settings: the
    // stored compensation is off for the determination, nothing applies, the record keeps them.
    {
        // Has to run before the settings are replaced below, because it needs the determination
        // switched on to obtain a record with artifacts.
        const auto first = load(r.folder, 1);
        const std::set<ApdArtifact> stored = storedIn(*first->scan);
        ASSERT_FALSE(stored.empty());
        kelvo::test::TempFolder dir;
        const auto folder = copyWithRecord(r.folder, dir.path() / "stored", *first->scan->getScannerParam());
        const SmartPtr<AppInterface> settings = host::testkit::makeAppSettings();
        settings->getContainer(AppInterface::SCAN_SETTINGS_FIELD)
            ->getContainer(ScanSettings::APD_ARTIFACT_COMPENSATION_FIELD)
            ->set<bool>(22, false);
        // Takes the place of the fixture's settings for the rest of this block, with the
        // determination switched off by attribute 22.
        host::testkit::AppSettingsScope off(SmartPtr<AttrContainer>(settings.get()));
        host::testkit::LogCapture log;
        const auto l = load(folder, 1);
        EXPECT_EQ(l->result, 0);
        EXPECT_FALSE(applied(*l->scan));
        EXPECT_EQ(storedIn(*l->scan).size(), stored.size());
        EXPECT_TRUE(unchanged(*l));
        // Being switched off is no error, so nothing may be logged about it.
        EXPECT_FALSE(log.find(String(L"Error when determining")));
    }

    // A cancel during the determination: 24, nothing written.
    {
        LoadExtensions e = loadExtensions();
        const auto real = e.apdCreator;
        e.apdCreator = [real](const SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> p,
                              std::shared_ptr<ICancelInfo> c) {
            // Set from within the hook, so the earlier steps of the load run undisturbed and the
            // cancel meets the determination.
            host::testkit::skipAfter(0);
            return real(scan, std::move(p), std::move(c));
        };
        const ScopedLoadExtensions scope(e);
        const auto l = load(r.folder, 1);
        // The skip is set outside this block's objects and would otherwise still be active for the
        // load that follows.
        host::testkit::clearSkip();
        EXPECT_EQ(l->result, 24);
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_TRUE(versionIn(*l->scan).isEmpty());
    }

    // A scene without artifacts: the optimisation has no block; nothing written or applied.
    {
        kelvo::test::ApdSceneOptions o = kelvo::test::ApdScene::presetOptions(ROWS, 300, 2);
        o.sunBands.clear();
        o.brightTargets.clear();
        o.artifacts.clear();
        kelvo::test::TempFolder dir;
        const auto rec = kelvo::test::recordApdScene(dir.path() / "clean", o);
        host::testkit::LogCapture log;
        const auto l = load(dir.path() / "clean", 1);
        // The load succeeds although the determination failed; the failure shows just as a warning
        // in the log.
        EXPECT_EQ(l->result, 0);
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_TRUE(versionIn(*l->scan).isEmpty());
        EXPECT_FALSE(applied(*l->scan));
        EXPECT_TRUE(log.expectOne(host::log::Warning,
                                  String(L"Error when determining APD artifact compensation parameters: Failed to run "
                                         L"the optimization step."),
                                  String(L"Tz::ApdArtifactsCompensationCreator::ApdArtifactsCompensationCreator")));
    }
}

TEST_F(ApdDeterminationLoad, CancelsFailuresAndPartialViewsInsideTheDetermination)
{
    const Recorded& r = recorded();
    // How often a whole determination asks.
    auto counter = std::make_shared<CountingCancel>();
    {
        const ScopedLoadExtensions scope(creatorWith(nullptr, counter));
        // An undisturbed run that has to find artifacts; otherwise the count would not cover the
        // optimisation.
        ASSERT_FALSE(storedIn(*load(r.folder, 1)->scan).empty());
    }
    const int asked = counter->asked.load();
    // The case further down cancels after asked - 3 queries. The minimum makes sure that at least
    // two queries pass before that.
    ASSERT_GE(asked, 5);
    const String prefix(L"Error when determining APD artifact compensation parameters: ");
    const String ctor(L"Tz::ApdArtifactsCompensationCreator::ApdArtifactsCompensationCreator");

    // During the detection: nothing found, nothing logged.
    {
        // The second query is the first to be answered with true. Unlike the cancel during the
        // optimisation below, this one leaves no warning.
        const ScopedLoadExtensions scope(creatorWith(nullptr, std::make_shared<CountingCancel>(1)));
        host::testkit::LogCapture log;
        const auto l = load(r.folder, 1);
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_FALSE(log.find(prefix));
    }
    // While the block results are collected (the last queries: one after the blocks were
    // determined, one per block (two) while collecting, one at the end).
    {
        // With 12 queries in total, 9 pass and the tenth cancels. The last four are number 9 after
        // the blocks were determined, 10 and 11 for the two blocks and 12 at the end, so the
        // cancel hits the first block being collected. This relies on each run asking equally
        // often; a new query near the end shifts the point.
        const ScopedLoadExtensions scope(creatorWith(nullptr, std::make_shared<CountingCancel>(asked - 3)));
        host::testkit::LogCapture log;
        const auto l = load(r.folder, 1);
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_TRUE(log.expectOne(host::log::Warning, prefix + String(L"Failed to run the optimization step."), ctor));
    }
    // A bad_alloc inside: logged like the determination's own errors, the load goes on.
    {
        const ScopedLoadExtensions scope(creatorWith(std::make_shared<ThrowingProgress>(), nullptr));
        host::testkit::LogCapture log;
        const auto l = load(r.folder, 1);
        EXPECT_EQ(l->result, 0);
        EXPECT_TRUE(storedIn(*l->scan).empty());
        // The text after the prefix is the exception's what(), whose wording the standard leaves
        // to the library.
        EXPECT_TRUE(log.expectOne(host::log::Warning, prefix + String(L"std::bad_alloc"), ctor));
    }
    // The artifacts cannot be written: logged, and the version goes in all the same.
    {
        // Passes both calls on to the real creator, so the determination itself runs normally and
        // just the writing is disturbed.
        class FailingWrite : public ApdCompensationCreator {
        public:
            explicit FailingWrite(std::unique_ptr<ApdCompensationCreator> c) : c_(std::move(c)) {}
            bool isNecessary() const override { return c_->isNecessary(); }
            void setToScannerParam(SmartPtr<ScannerParam> record) override
            {
                // Armed for the duration of this one call, so fields added elsewhere in the load
                // are not affected.
                host::testkit::FaultScope fail("container.addField");
                c_->setToScannerParam(std::move(record));
            }

        private:
            std::unique_ptr<ApdCompensationCreator> c_;
        };
        LoadExtensions e = loadExtensions();
        const auto real = e.apdCreator;
        e.apdCreator = [real](const SmartPtr<const Scan2DataBase>& scan, std::shared_ptr<IProgress> p,
                              std::shared_ptr<ICancelInfo> c) -> std::unique_ptr<ApdCompensationCreator> {
            return std::make_unique<FailingWrite>(real(scan, std::move(p), std::move(c)));
        };
        const ScopedLoadExtensions scope(e);
        host::testkit::LogCapture log;
        const auto l = load(r.folder, 1);
        EXPECT_EQ(l->result, 0);
        EXPECT_TRUE(log.expectOne(host::log::Error,
                                  String(L"ApdArtifactsCompensationCreator: Failed to write artifacts to parameter file."),
                                  String(L"Tz::ApdArtifactsCompensationCreator::setToScannerParam")));
        // A version in the record is therefore no proof that artifacts are stored with it; a
        // reader has to look at the artifacts themselves.
        EXPECT_EQ(versionIn(*l->scan), String(L"1.0"));
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_FALSE(applied(*l->scan));
    }
    // A view that is no full turn from +90 to -60 degrees: no detection at all.
    {
        kelvo::test::TempFolder dir;
        const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), {});
        // Handed to the creator alone, so the load's own progress reports do not end up in this
        // list.
        auto progress = std::make_shared<CountingProgress>();
        const ScopedLoadExtensions scope(creatorWith(progress, nullptr));
        host::testkit::LogCapture log;
        const auto l = load(dir.path(), 1);
        EXPECT_EQ(l->result, 0);
        // No report at all shows that the determination stopped before its first step, and the
        // missing log entry below that this does not count as a failure.
        EXPECT_TRUE(progress->calls.empty());
        EXPECT_TRUE(storedIn(*l->scan).empty());
        EXPECT_FALSE(log.find(prefix));
    }
}
