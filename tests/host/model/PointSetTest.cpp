/*
 * Checks a point set from its stored element to its state in memory. The storage tests save into a
 * temporary folder, compare the file text and load it into a second object, while the reader tests
 * feed keyword documents through a ReadFromScope whose current keyword shows where reading
 * stopped. The remaining tests cover loading state, statistics slots, scan properties, modified
 * flags and the access objects with their locks. Many checks rely on the call counts that a point
 * set keeps for itself, so totals include the calls made earlier in the same test.
 */
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/model/PointSet.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/ScanProperties.h"
#include "host/platform/Threads.h"
#include "host/storage/DataFormat.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/StgFile.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"

#include "../storage/StorageFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::PointSet;

// ---- own content: save, load, and what readInfo does with each keyword --------------------

class PointSetStorage : public storage_test::TempFolder {
protected:
    // The point set is stored as a folder named project below the temporary root; element gives
    // the path of a file inside it.
    Tz::FileInfo info() const { return Tz::FileInfo(String(path("project"))); }
    std::filesystem::path element(const std::string& name) const { return root() / "project" / name; }
};

TEST_F(PointSetStorage, OwnContentRoundTrip)
{
    // The values differ from each other and from those of a new point set, so a field that is lost
    // or swapped shows up after loading.
    auto ps = Kr_1_1::makeSmart<PointSet>(String("source"));
    ps->numRows = 3;
    ps->numCols = 1234567;
    ps->fileVersion = Tz::VersionNum(3, 1, 0, 2, 9);
    ps->fileFormatRevision = 5;
    ps->setModifiedInfo(true);
    // The last argument asks for the point data as well: saveData is counted once here, and not at
    // all in the later save that passes false.
    ASSERT_EQ(ps->save(info(), false, true), 0);

    // The whole text is compared, so the indentation, the quotes around the version and the empty
    // line before the closing brace are part of the expected format.
    EXPECT_EQ(readFile(element("PointSetInfo")),
              "PointSet {\n  NumRows 3\n  NumCols 1234567\n  FileVersion \"3.1.0.2.9\"\n  FormatRevision 5\n\n}\n");
    EXPECT_FALSE(std::filesystem::exists(element("~PointSetInfo"))) << "the temporary was renamed";
    EXPECT_EQ(ps->callCounts().saveData, 1u);
    EXPECT_FALSE(ps->isModifiedInfo());
    EXPECT_EQ(ps->fileInfo.stringPath, info().stringPath);

    auto back = Kr_1_1::makeSmart<PointSet>();
    // load takes a pointer because it writes to the file info: the failure test below finds the
    // element name filled in even when nothing could be loaded.
    Tz::FileInfo where = info();
    ASSERT_EQ(back->load(&where), 0);
    EXPECT_EQ(back->numRows, 3);
    EXPECT_EQ(back->numCols, 1234567);
    EXPECT_EQ(back->fileVersion, Tz::VersionNum(3, 1, 0, 2, 9));
    EXPECT_EQ(back->fileFormatRevision, 5);
    EXPECT_EQ(back->fileInfo.stringPath, where.stringPath);
    EXPECT_EQ(back->currentElementName, String("PointSetInfo"));

    // Without data: saveData is not called.
    ASSERT_EQ(back->save(info(), false, false), 0);
    // The counts belong to each object, so the saveData call made on ps does not appear here.
    EXPECT_EQ(back->callCounts().saveData, 0u);
}

TEST_F(PointSetStorage, LoadAndSaveFailuresAreReported)
{
    host::testkit::LogCapture log;
    PointSet ps;
    // A null file info gives 27, while a folder that does not exist and an empty file info both
    // give 17. Each of the three failures is expected to log at least one error.
    EXPECT_EQ(ps.load(nullptr), 27);
    Tz::FileInfo missing = info();
    EXPECT_EQ(ps.load(&missing), 17);
    EXPECT_EQ(missing.elementName, String("PointSetInfo"));
    EXPECT_EQ(ps.save(Tz::FileInfo(), false, true), 17);
    EXPECT_GE(log.count(host::log::Error), 3u);

    // An old element survives a failed rename or a failed write, and no temporary is left.
    ps.numRows = 7;
    ASSERT_EQ(ps.save(info(), false, false), 0);
    const std::string before = readFile(element("PointSetInfo"));
    // The value in memory now differs from the stored 7, so an overwritten element could not pass
    // the comparison with the old text.
    ps.numRows = 8;
    for (const char* fault : {"storage.rename", "storage.write"}) {
        SCOPED_TRACE(fault);
        // The fault is limited to one pass of the loop, so the rename fault is gone before the
        // write fault is tried.
        host::testkit::FaultScope scope(fault, {0, 1});
        EXPECT_EQ(ps.save(info(), false, true), 18);
        EXPECT_EQ(readFile(element("PointSetInfo")), before);
        EXPECT_FALSE(std::filesystem::exists(element("~PointSetInfo")));
    }
    // The failing saves did ask for data, so a count of 0 shows that save stops as soon as the
    // info element fails.
    EXPECT_EQ(ps.callCounts().saveData, 0u) << "no data is saved after the info failed";
}

// One document for readInfo, with the result, the sizes, the skipped keywords and the reader's
// position expected afterwards.
struct ReadCase {
    const char* name;
    const char* document;
    int result;
    int rows, cols;               // afterwards (the point set starts at 1 x 2)
    std::vector<const char*> skipped;
    const char* currentAfter;     // the keyword current when readInfo returns
};

// Values take effect only when the whole block was read: in the bad version case NumRows 5 comes
// first, yet the rows stay at 1. Malformed content gives 22 and input that ends inside a block
// gives 18. One call handles one item, so after the top-level value Foo the following PointSet
// block is left unread and the size stays 1 x 2.
const ReadCase readCases[] = {
    {"own block", "PointSet {\n NumRows 3\n NumCols 4\n FileVersion \"3.1.0.0.0\"\n}\nNext 1\n", 0, 3, 4, {}, "}"},
    {"unknown values and blocks inside",
     "PointSet {\n Extra 1 2 3\n NumRows 3\n Nested {\n a 1\n b {\n }\n }\n NumCols 4\n}\n", 0, 3, 4,
     {"Extra", "Nested"}, "}"},
    {"top-level value", "Foo 1 \"two words\" 3\nPointSet {\n NumRows 9\n}\n", 0, 1, 2, {"Foo"}, "Foo"},
    {"top-level unsized block", "Foo {\n x 1\n y {\n }\n}\nBar 2\n", 0, 1, 2, {"Foo"}, "}"},
    {"empty stream", "", 0, 1, 2, {}, ""},
    {"at a block end", "}\n", 0, 1, 2, {}, "}"},
    {"bad number", "PointSet {\n NumRows three\n NumCols 4\n}\n", 22, 1, 2, {}, "NumRows"},
    {"negative size", "PointSet {\n NumCols -4\n}\n", 22, 1, 2, {}, "NumCols"},
    {"bad version", "PointSet {\n NumRows 5\n FileVersion \"a.b\"\n}\n", 22, 1, 2, {}, "FileVersion"},
    {"truncated block", "PointSet {\n NumRows 3\n", 18, 1, 2, {}, ""},
    {"not a block", "PointSet 5\n", 22, 1, 2, {}, "5"},
    {"unterminated unknown block", "PointSet {\n X {\n a 1\n", 18, 1, 2, {"X"}, ""},
};

// Each case gets a new point set and stream, so skipped keywords and sizes cannot carry over from
// the case before.
TEST(PointSetReadInfo, EachKeywordAsTheTableSays)
{
    for (const ReadCase& c : readCases) {
        SCOPED_TRACE(c.name);
        PointSet ps;
        ps.numRows = 1;
        ps.numCols = 2;
        std::istringstream is(c.document);
        Tz::ReadContextBase ctx;
        // The scope must exist before readInfo is called, since readInfo works from the keyword
        // that the scope has made current.
        Tz::ReadFromScope scope(is, &ctx);
        EXPECT_EQ(ps.readInfo(is, &ctx), c.result);
        EXPECT_EQ(ps.numRows, c.rows);
        EXPECT_EQ(ps.numCols, c.cols);
        // Skipped keywords are listed in reading order, and a skipped block counts once: Nested
        // appears, but the a and b inside it do not.
        const auto skipped = ps.skippedKeywords();
        ASSERT_EQ(skipped.size(), c.skipped.size());
        for (size_t i = 0; i < skipped.size(); ++i)
            EXPECT_EQ(skipped[i], String(c.skipped[i]));
        EXPECT_EQ(scope->keywordText(), c.currentAfter);
    }
}

// The caller's loop: one readInfo per item, one nextKeyword after it, as a scan's reader
// hands the host the keywords it does not know.
TEST(PointSetReadInfo, HostReaderServesTheCallersLoopAndItsHook)
{
    PointSet ps;
    // The hook decides what readInfo returns for a keyword it does not know: 23 for Warned and 0
    // for the others.
    ps.setUnknownKeywordResult([](const String& keyword) { return keyword == String("Warned") ? 23 : 0; });
    std::istringstream is("DataRect 0 0 10 20\nWarned 1\nPointSet {\n NumRows 6\n NumCols 8\n}\n"
                          "Table {\n 1 2\n 3 4\n}\nMine 5\n}\n");
    Tz::ReadFromScope scope(is);
    std::vector<int> results;
    // The document ends with the brace of an enclosing block, which stops the loop before the
    // input runs out.
    while (scope->hasKeyword() && !scope->isEndOfBlock()) {
        if (scope->keywordText() == "Mine") {
            int v = 0;
            // The caller reads this value itself, so the keyword never reaches the point set.
            // Adding 1000 tells it apart from a result of readInfo: 5 becomes 1005.
            Tz::DataInFormat<int>::get(is, v);
            results.push_back(1000 + v);
        } else {
            results.push_back(ps.readInfo(is, nullptr));
        }
        // readInfo stops on the last keyword of its item. Without this step a plain value would be
        // handled again, and the closing brace of PointSet would end the loop too early.
        scope->nextKeyword();
    }
    EXPECT_EQ(results, (std::vector<int>{0, 23, 0, 0, 1005}));
    EXPECT_EQ(ps.numRows, 6);
    EXPECT_EQ(ps.numCols, 8);
    EXPECT_TRUE(scope->isEndOfBlock()) << "the enclosing block's end is left to the caller";
    // The three are DataRect, Warned and Table; PointSet is known and Mine was taken by the
    // caller.
    EXPECT_EQ(ps.callCounts().unknownKeywords, 3u);

    // readData skips the same way.
    std::istringstream data("DistDataFormat 3\nNext 1\n");
    Tz::ReadFromScope dataScope(data);
    EXPECT_EQ(ps.readData(data, nullptr), 0);
    // readData also leaves the skipped keyword current, so the caller has to advance before it
    // sees Next.
    dataScope->nextKeyword();
    EXPECT_EQ(dataScope->keywordText(), "Next");
}

// ---- loading state ------------------------------------------------------------------------

TEST(PointSetLoading, HandleLoadingStateMarksTheLoadAndItsThread)
{
    // The point set is held by a smart pointer because the loading state adds a reference of its
    // own: one here and one there make the 2 checked below.
    auto ps = Kr_1_1::makeSmart<PointSet>();
    EXPECT_FALSE(ps->isLoading());
    EXPECT_FALSE(ps->hasValidData());
    {
        auto outer = std::make_unique<PointSet::HandleLoadingState>(ps);
        EXPECT_TRUE(ps->isLoading());
        EXPECT_EQ(ps->loadingThreadId, GetCurrentThreadId());
        EXPECT_TRUE(ps->hasValidData()) << "a point set being loaded holds data";
        EXPECT_EQ(ps->getRefCount(), 2u) << "the state keeps a reference";
        { PointSet::HandleLoadingState nested(ps); }
        // Loading states nest: the end of the inner one must not clear the mark while the outer
        // one still needs it.
        EXPECT_TRUE(ps->isLoading()) << "the outer state still lives";
    }
    EXPECT_FALSE(ps->isLoading());
    // The thread id goes back to 0 together with the mark.
    EXPECT_EQ(ps->loadingThreadId, 0u);
    // The mark can also be set without a state object, and then it stays until it is cleared by
    // hand.
    ps->setLoading(true);
    EXPECT_TRUE(ps->isLoading());
    ps->setLoading(false);
}

TEST(PointSetLoading, LoadingThreadsAreCountedPerThread)
{
    PointSet ps;
    ps.addLoadingThread();
    ps.addLoadingThread();
    bool elsewhere = true;
    // The thread is joined before its result is read, so a plain bool is enough.
    std::thread([&] {
        elsewhere = ps.isALoadingThread();
        // This removal has no matching registration on its own thread. It is counted as unmatched
        // and leaves the two registrations of the main thread in place.
        ps.removeLoadingThread();  // not registered there
    }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(ps.isALoadingThread());
    ps.removeLoadingThread();
    EXPECT_TRUE(ps.isALoadingThread()) << "registered twice, removed once";
    ps.removeLoadingThread();
    EXPECT_FALSE(ps.isALoadingThread());
    // The totals cover both threads: three removals are one over there and two here, and four
    // queries are one over there and three here.
    const auto counts = ps.callCounts();
    EXPECT_EQ(counts.addLoadingThread, 2u);
    EXPECT_EQ(counts.removeLoadingThread, 3u);
    EXPECT_EQ(counts.unmatchedRemoveLoadingThread, 1u);
    EXPECT_EQ(counts.isALoadingThread, 4u);
}

// Overrides the release hook to count how often unloadData asks for the points to be dropped.
class CountingStore : public PointSet {
public:
    int released = 0;

protected:
    void releasePointData() override { ++released; }
};

TEST(PointSetLoading, UnloadDropsPointsAndLoadFlagsButKeepsSizes)
{
    CountingStore ps;
    ps.resize(4, 6);
    ps.validateData();
    // Two flags belong to loading and must be cleared by unloadData; the rendering flag is set as
    // well to show that unrelated flags survive.
    ps.pointSetFlags |= PointSet::PS_LOAD_STARTED | PointSet::PS_UNLOAD_REQUESTED | PointSet::PS_RENDERING;
    // All 4 x 6 points count as loaded. After unloading the sizes are still 4 and 6 but the number
    // is 0, so it does not follow from the sizes alone.
    EXPECT_EQ(ps.getNumLoadedPoints(), 24u);
    EXPECT_EQ(ps.unloadData(), 0);
    EXPECT_EQ(ps.released, 1);
    EXPECT_FALSE(ps.hasValidData());
    EXPECT_EQ(ps.pointSetFlags.load(), PointSet::PS_RENDERING);
    EXPECT_EQ(ps.numRows, 4);
    EXPECT_EQ(ps.numCols, 6);
    EXPECT_EQ(ps.getNumLoadedPoints(), 0u);
    // A negative size is refused through the return value, not by an exception.
    EXPECT_FALSE(ps.resize(-1, 3));
}

// ---- statistics ---------------------------------------------------------------------------

// Stand-ins for the library's record types: nodes, copied, read back through a base.
struct Limits : Kr_1_1::BaseNode {
    double lower = 0, upper = 0;
};
struct Rounded : Limits {
    double binWidth = 1.0;
};
// Shares only the node base with the stored records, so asking a slot for it must give null.
struct Other : Kr_1_1::BaseNode {};

TEST(PointSetStatistics, SlotsKeepCopiesByKindAndHandThemBackByType)
{
    PointSet ps;
    EXPECT_TRUE(ps.getReflStat(PointSet::REFL_STAT_NORMAL).empty());

    Rounded r;
    r.lower = 10;
    r.upper = 900;
    r.binWidth = 0.5;
    // The flag passed with the record comes back as the flag of the slot; the brightened record
    // below passes false and is checked the same way.
    ps.setReflStat(r, true, PointSet::REFL_STAT_NORMAL);
    r.lower = -1;  // the slot has its own copy
    Limits brightened;
    brightened.upper = 4000;
    // This slot holds a plain Limits, so it can be read as Limits but not as the derived Rounded.
    ps.setReflStat(brightened, false, PointSet::REFL_STAT_BRIGHTENED);
    ps.setDistStat(std::vector<double>{1.5, 2.5}, true);  // not a node: boxed

    const Tz::StatisticsSlot normal = ps.getReflStat(PointSet::REFL_STAT_NORMAL);
    ASSERT_NE(normal.as<Limits>(), nullptr) << "a base of the stored type";
    EXPECT_EQ(normal.as<Limits>()->lower, 10);
    EXPECT_EQ(normal.as<Rounded>()->binWidth, 0.5);
    EXPECT_EQ(normal.as<Other>(), nullptr);
    EXPECT_TRUE(normal.flag);
    // The reference keeps this record alive on its own, which the end of the test needs once
    // another record has been set.
    SmartPtr<const Limits> held = normal.ref<Limits>();
    EXPECT_EQ(held->upper, 900);

    EXPECT_EQ(ps.getReflStat(PointSet::REFL_STAT_BRIGHTENED).as<Rounded>(), nullptr);
    EXPECT_EQ(ps.getReflStat(PointSet::REFL_STAT_BRIGHTENED).as<Limits>()->upper, 4000);
    EXPECT_FALSE(ps.getReflStat(PointSet::REFL_STAT_BRIGHTENED).flag);
    ASSERT_NE(ps.getDistStat().as<std::vector<double>>(), nullptr);
    EXPECT_EQ(ps.getDistStat().as<std::vector<double>>()->at(1), 2.5);

    // Replacing leaves earlier handed-out records alone.
    Rounded second;
    second.lower = 20;
    // The kind is left out both here and in the last read, so the two use the same default slot.
    ps.setReflStat(second, true);
    EXPECT_EQ(held->lower, 10);
    EXPECT_EQ(ps.getReflStat().as<Limits>()->lower, 20);
}

TEST(PointSetStatistics, ScanPropertiesHoldBinWidthAndValidity)
{
    PointSet ps;
    SmartPtr<Tz::ScanProperties> props = ps.getScanProperties();
    ASSERT_NE(props, nullptr);
    // The library reads attribute 21 directly through the accessor.
    EXPECT_EQ(Tz::attrDoubleValue(props->getAttribute(21)), 0.1);
    EXPECT_FALSE(props->checkReflStatValid());
    EXPECT_FALSE(props->checkDistStatValid());
    EXPECT_FALSE(props->checkReflBrightenedStatValid());

    props->setDistStatPrecision(0.005);
    props->setDistStatValid(true);
    props->setReflBrightenedStatValid(true);
    EXPECT_EQ(Tz::attrDoubleValue(props->getAttribute(21)), 0.005);
    EXPECT_TRUE(props->checkDistStatValid());
    EXPECT_FALSE(props->checkReflStatValid()) << "each statistics has its own flag";
    EXPECT_TRUE(props->checkReflBrightenedStatValid());

    // duplicate is received as the container base, so the cast checks that the copy is still a
    // ScanProperties. It is made before attribute 21 is removed below and therefore carries 0.005.
    SmartPtr<Tz::AttrContainer> copy(props->duplicate());
    auto* dup = dynamic_cast<Tz::ScanProperties*>(copy.get());
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->getDistStatPrecision(), 0.005);
    EXPECT_TRUE(dup->checkDistStatValid());

    props->removeAttribute(21);
    EXPECT_EQ(props->getDistStatPrecision(), 0.0) << "a missing attribute reads as 0.0";
    ps.setScanProperties(nullptr);
    // The properties may be taken away completely, so a caller of getScanProperties can get null.
    EXPECT_EQ(ps.getScanProperties(), nullptr);
}

// ---- other members ------------------------------------------------------------------------

TEST(PointSetMembers, DefaultsCountersAndConstants)
{
    auto ps = Kr_1_1::makeSmart<PointSet>(String("Scan 7"));
    EXPECT_EQ(ps->getId(), String("Scan 7"));
    EXPECT_EQ(ps->saveState, 2);
    EXPECT_EQ(ps->fileVersion, PointSet::currentFileVersion());
    EXPECT_EQ(ps->fileFormatRevision, PointSet::CURRENT_FORMAT_REVISION);
    EXPECT_EQ(&Tz::PointContainer::nullScanPt, &Tz::PointContainer::ScanPt::nullReference());
    // With no columns there is nothing to divide by, and the result is 0.0. With 8 columns the
    // full circle gives 2 pi / 8, which is pi / 4.
    EXPECT_EQ(ps->getPhiPerCol(), 0.0);
    ps->numCols = 8;
    EXPECT_DOUBLE_EQ(ps->getPhiPerCol(), std::numbers::pi / 4);
    EXPECT_EQ(PointSet::getDefaultStreamHeaderExtension(), String(".hdr"));
    // The old name has the shorter extension: Dist0.hdr becomes Dist0.h.
    EXPECT_EQ(PointSet::getOldStreamHeaderName(String("Dist0.hdr")), String("Dist0.h"));

    Tz::AllocMain hold(true, nullptr);
    Tz::FileInfo foreign(String("/somewhere/else.e57"));
    // The import returns 17 but is counted all the same, as the counts record calls and not
    // successes.
    EXPECT_EQ(ps->import(&foreign, hold), 17);
    ps->updateScanReferences(true);
    ps->updateScanReferences(false);
    ps->determineEffectiveNumPoints();
    EXPECT_EQ(ps->updatePreviewImage(), 0);
    const auto counts = ps->callCounts();
    EXPECT_EQ(counts.import, 1u);
    EXPECT_EQ(counts.updateScanReferences, 2u);
    EXPECT_EQ(counts.determineEffectiveNumPoints, 1u);
    EXPECT_EQ(counts.updatePreviewImage, 1u);

    EXPECT_STREQ(PointSet::Class()->getName().toUtf8().c_str(), "PointSet");
    EXPECT_TRUE(ps->isKindOf(Tz::PointContainer::Class()));
    EXPECT_TRUE(ps->scan()->isKindOf(Tz::PtDataScan::Class()));
}

// Builds one table entry by pasting the name onto the accessors: Info gives setModifiedInfo and
// isModifiedInfo. The lambdas capture nothing, so they convert to the plain function pointers of
// Flag.
#define MODIFIED_FLAG(name) \
    { #name, [](PointSet& p, bool on) { p.setModified##name(on); }, [](const PointSet& p) { return p.isModified##name(); } }

TEST(PointSetMembers, ModifiedFlagsAreIndependent)
{
    struct Flag {
        const char* name;
        void (*set)(PointSet&, bool);
        bool (*is)(const PointSet&);
    };
    const std::vector<Flag> flags = {
        MODIFIED_FLAG(ScanData), MODIFIED_FLAG(Image), MODIFIED_FLAG(Calib),      MODIFIED_FLAG(Info),
        MODIFIED_FLAG(Data),     MODIFIED_FLAG(NormalData), MODIFIED_FLAG(ByCalibOnly),
    };
    PointSet ps;
    // Each flag is set alone and all of them are read back, so two flags sharing a bit would show
    // up as a second true.
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.name);
        f.set(ps, true);
        for (const Flag& g : flags)
            EXPECT_EQ(g.is(ps), &g == &f) << g.name;
        EXPECT_EQ(ps.isModified(), std::string(f.name) != "ByCalibOnly")
            << "by calibration only is no modification by itself";
        f.set(ps, false);
        // Clearing the flag must leave no bit behind, which also gives the next pass a clean
        // start.
        EXPECT_EQ(ps.modifiedFlags(), 0u);
    }
    // The general mark makes the point set modified without claiming that its data changed.
    ps.setModified(true);
    EXPECT_TRUE(ps.isModified());
    EXPECT_FALSE(ps.isModifiedData());
}
#undef MODIFIED_FLAG

TEST(PointSetMembers, AccessObjectsBelongToThePointSetAndOutliveIt)
{
    auto ps = Kr_1_1::makeSmart<PointSet>();
    // Both accessors give the same object, while scanInfos has its own and therefore its own lock
    // state.
    EXPECT_EQ(ps->scan().get(), ps->const_scan().get());
    EXPECT_NE(ps->scan().get(), ps->scanInfos().get());
    EXPECT_EQ(ps->scan()->getPointSet(), ps.get());

    ps->lockScanInfos(Tz::PtDataAccess::LOCK_READ);
    EXPECT_TRUE(ps->areScanInfosReadLocked());
    EXPECT_FALSE(ps->scan()->areScanInfosReadLocked()) << "the two objects lock separately";
    // The read lock is given back first, so the exclusive attempt meets a free lock.
    ps->releaseScanInfos(Tz::PtDataAccess::LOCK_READ);
    EXPECT_TRUE(ps->tryLockScanInfos(Tz::PtDataAccess::LOCK_EXCLUSIVE));
    EXPECT_TRUE(ps->areScanInfosWriteLocked());
    ps->releaseScanInfos(Tz::PtDataAccess::LOCK_EXCLUSIVE);

    // The lock lives on the heap so that the test can choose when it is released, which here is
    // after the point set has gone.
    auto lock = std::make_unique<Tz::PtDataAccessLock>(ps->const_scan(), Tz::PtDataAccess::LOCK_WRITE, 2);
    ASSERT_TRUE(lock->isLocked());
    SmartPtr<Tz::PtDataScan> access = ps->scan();
    ps = nullptr;  // the point set goes while the lock holds its access object
    // The access object survives through the remaining references, but its link to the point set
    // is now null, so holders have to check for that.
    EXPECT_EQ(access->getPointSet(), nullptr);
    // Dropping this reference first leaves the lock as the last holder, so the release and the
    // freeing both happen in the reset below.
    access = nullptr;
    lock.reset();  // releases on the orphaned object, then frees it (ASan checks)
}

} // namespace
