// A raw scan folder loaded raw, saved in place into stored streams, and loaded back from them.
#include "StoredFixtures.h"

#include "bus/VBLMessageSaver.h"
#include "host/model/PtSetObject.h"
#include "host/storage/StgFile.h"
#include "host/testkit/FaultScope.h"
#include "scan/stores/Scan2DataR.h"
#include "support/RawScanFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace Tz {
namespace {

using namespace storedtest;
using Kr_1_1::String;
namespace fs = std::filesystem;

// A small recording keeps the element-by-element comparisons quick.
kelvo::test::RawScanFixtureOptions small()
{
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 40;
    o.pointsPerHalfLine = 60;
    return o;
}

// Serialises the bus messages a scan holds, so that two scans can be compared as plain bytes. A
// scan without a message saver gives an empty string, which is why the caller first checks that
// the raw scan's text is not empty.
std::string savedMessages(const Scan2DataBase& s)
{
    std::ostringstream os;
    if (s.messageSaver)
        s.messageSaver->writeTo(&os);
    return os.str();
}

// The first raw data stream stands for the whole recording: present means the folder still holds
// the raw layout.
bool hasRawStreams(const String& folder) { return StgFile::hasStreamDirect(folder, String(L"Scans\\1\\DataStream0")); }

// Covers the full round trip in one folder: load the raw streams, save over them, then let a fresh
// scan read the stored streams. The raw scan stays in memory as the reference, since its streams
// on disk are gone after the save.
TEST(RawToStored, SavedInPlaceAndLoadedBack)
{
    kelvo::test::TempFolder dir;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), small());
    auto raw = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(raw->loadData(0), 0);
    const std::string messages = savedMessages(*raw);
    ASSERT_FALSE(messages.empty());
    const auto rawDist = raw->getDistStat();
    ASSERT_TRUE(rawDist);
    // Remembers whether any point lies at distance 0, because the reflectance limits at the end
    // are compared only when there is none.
    bool zeroDistance = false;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c)
            zeroDistance |= raw->getDistance(r, c) == 0.0;

    // Checked before and after the save, so the later absence proves that the save removed the raw
    // streams and not that they were never there.
    ASSERT_TRUE(hasRawStreams(f.folder));
    FileInfo info(f.folder);
    info.setWriteAll(true);
    ASSERT_EQ(raw->save(info, false, true), 0);
    EXPECT_FALSE(hasRawStreams(f.folder));
    for (const wchar_t* e : {L"Scans\\1\\Dist0", L"Scans\\1\\Grey1", L"Scans\\1\\Messages", L"Scans\\1\\AngularCalib"})
        EXPECT_TRUE(StgFile::hasStreamDirect(f.folder, String(e))) << String(e).toUtf8();

    // A new object is used so that nothing can come from the memory of the raw scan. load reads
    // the description first, and loadData then fills the points.
    SmartPtr<Scan2DataBase> stored(new Scan2DataR);
    FileInfo again(f.folder);
    ASSERT_EQ(stored->load(&again), 0);
    ASSERT_EQ(stored->loadData(0), 0);
    ASSERT_EQ(stored->sizeRows(), raw->sizeRows());
    ASSERT_EQ(stored->sizeCols(), raw->sizeCols());
    // Distances are compared with a tolerance, not for equality, as they pass through the stored
    // form on the way.
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c)
            ASSERT_NEAR(stored->getDistance(r, c), raw->getDistance(r, c), 1e-5) << r << "," << c;
    // The messages must survive byte for byte, unlike the distances.
    EXPECT_EQ(savedMessages(*stored), messages);
    const auto storedDist = stored->getDistStat();
    ASSERT_TRUE(storedDist);
    EXPECT_NEAR(storedDist->minimum, rawDist->minimum, 1e-5);
    EXPECT_NEAR(storedDist->maximum, rawDist->maximum, 1e-5);
    EXPECT_NEAR(storedDist->mean, rawDist->mean, 1e-5);
    if (!zeroDistance) {
        const auto* a = raw->getReflStat(PointSet::REFL_STAT_NORMAL).as<StatisticValLimits<double>>();
        const auto* b = stored->getReflStat(PointSet::REFL_STAT_NORMAL).as<StatisticValLimits<double>>();
        // The cast result is checked before use, because both pointers are dereferenced below.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->minimum, b->minimum);
        EXPECT_EQ(a->maximum, b->maximum);
    }
}

// The raw streams may go only once the stored ones are written. When a write fails, the save must
// report it and leave the recording and its parameters in place, or the data would be lost.
TEST(RawToStored, FailingWriteKeepsTheRecording)
{
    kelvo::test::TempFolder dir;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), small());
    auto raw = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(raw->loadData(0), 0);
    FileInfo info(f.folder);
    info.setWriteAll(true);
    {
        // The fault is limited to the save by the inner block, so the checks after it read the
        // storage undisturbed.
        host::testkit::FaultScope fault("storage.write", {64, 0});
        EXPECT_NE(raw->saveData(&info), 0);
    }
    EXPECT_TRUE(hasRawStreams(f.folder));
    EXPECT_TRUE(StgFile::hasStreamDirect(f.folder, String(L"Scans\\1\\ScanParam")));
}

// A scan whose file info names another file than the storage its container keeps the data
// in: the load the save needs reads the container's storage, and the file info is the scan's
// own again afterwards.
TEST(RawToStored, TheSavesLoadReadsTheContainersStorage)
{
    // Three folders keep the roles apart: the recording, the place the scan's file info points to,
    // and the target of the save.
    kelvo::test::TempFolder dir, elsewhere, target;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(dir.str(), small());
    auto scan = kelvo::test::makeFixtureScan(f);
    SmartPtr<PtSetObject> container(new PtSetObject());
    container->setPointSet(SmartPtr<PointSet>(scan.get()));
    // The container names the recording as its data storage, while the scan's own path below leads
    // to a folder entry that is never created. Loading through the scan's own path would therefore
    // find nothing.
    container->setDataPaths(f.folder, f.folder);
    const String own = String(elsewhere.path().string()) + String(L"/moved");
    scan->fileInfo.stringPath = own;
    scan->fileInfo.givenPath = String(L"as given");

    FileInfo info(target.str());
    info.setWriteAll(true);
    // The scan has not been loaded yet, so this save has to load it first. Success shows that the
    // load went through the container's storage.
    ASSERT_EQ(scan->saveData(&info), 0);
    // Both paths are compared, since the load has to switch the file info for a while and must put
    // back each part of it.
    EXPECT_EQ(scan->fileInfo.stringPath, own);
    EXPECT_EQ(scan->fileInfo.givenPath, String(L"as given"));
    EXPECT_TRUE(StgFile::hasStreamDirect(target.str(), String(L"Scans\\1\\Dist0")));
    // The description beside the data, for the load below.
    ASSERT_EQ(scan->save(info, false, false), 0);

    SmartPtr<Scan2DataBase> stored(new Scan2DataR);
    FileInfo again(target.str());
    ASSERT_EQ(stored->load(&again), 0);
    ASSERT_EQ(stored->loadData(0), 0);
    // A second raw load gives reference values that do not depend on the scan that was saved.
    auto raw = kelvo::test::makeFixtureScan(f);
    ASSERT_EQ(raw->loadData(0), 0);
    ASSERT_EQ(stored->sizeCols(), raw->sizeCols());
    // A sample is enough here: the middle row, every seventh column.
    for (int c = 0; c < f.cols; c += 7)
        EXPECT_NEAR(stored->getDistance(f.rows / 2, c), raw->getDistance(f.rows / 2, c), 1e-5) << c;
    container->setPointSet(nullptr);
}

} // namespace
} // namespace Tz
