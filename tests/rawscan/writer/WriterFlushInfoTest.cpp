// Flushing the streams and the volume, and saving the scan's node data through the host.
#include "WriterFixture.h"

#include "scan/stores/Scan2DataR.h"

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::String;

namespace {

// Shows what the host's save receives.
class SavingScan : public Scan2DataR {
public:
    int save(FileInfo info, bool writeInfoFlag, bool withData) override
    {
        // The state is copied during the call because writeInfo changes the scan only for the time
        // of the save: once it returns, the data flag is set again and these values could no
        // longer be observed.
        ++saves;
        seen = info;
        flag = writeInfoFlag;
        data = withData;
        modeSeen = getDataMode();
        modifiedDataSeen = isModifiedData();
        modifiedInfoSeen = isModifiedInfo();
        return 0;
    }
    int saves = 0;
    FileInfo seen;
    // Each start value differs from what the test expects, so a save that never ran cannot pass
    // for a correct one.
    bool flag = false, data = false, modifiedDataSeen = true, modifiedInfoSeen = false;
    int modeSeen = -1;
};

} // namespace

TEST(WriterFlush, StreamsAndVolume)
{
    Recording r;
    EXPECT_EQ(r.writer->flush(true), 15) << "no storage yet";
    ASSERT_EQ(r.open(), 0);
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_EQ(r.writer->appendScanDataStream(bytes, 3, nullptr), 0);
    EXPECT_EQ(r.writer->flush(false), 0);
    // The recording is still open here, so the bytes can only be in the file because flush(false)
    // pushed them out.
    EXPECT_EQ(r.read("DataStream0"), std::string("\x01\x02\x03"));
    EXPECT_EQ(r.writer->flush(true), 0);
    // With the folder gone under the open recording, flush(true) reports 15, the same code as
    // before any storage existed.
    std::filesystem::remove_all(r.folder);
    EXPECT_EQ(r.writer->flush(true), 15);
    r.writer->close();
}

TEST(WriterInfo, SavesThroughTheHostWithTheRecordingsFlags)
{
    for (const bool a : {false, true}) {
        Recording r;
        Kr_1_1::SmartPtr<SavingScan> scan(new SavingScan());
        ASSERT_EQ(scan->setScannerParam(r.rs.scan->getScannerParam()), 0);
        // The two parts combine to 0x39. The save must see 0x21, so the 0x18 bits are taken off
        // before the host is called.
        scan->setDataMode(0x18 | 0x21);
        scan->setModifiedData(true);
        r.writer->setScanData(scan.get());
        ASSERT_EQ(r.open(), 0);
        ASSERT_EQ(r.writer->close(), 0);
        // close has already written this entry. Removing it makes the existence check at the end
        // prove that writeInfo creates it by itself.
        std::filesystem::remove(r.entry("DistCalib"));
        EXPECT_EQ(r.writer->writeInfo(a, true), 0);
        ASSERT_EQ(scan->saves, 1);
        EXPECT_EQ(scan->seen.writeAll, 0);
        // The first argument of writeInfo arrives as flag2, which is why the loop runs with both
        // values.
        EXPECT_EQ(scan->seen.flag2, a ? 1 : 0);
        EXPECT_EQ(scan->seen.stringPath, r.path());
        EXPECT_TRUE(scan->flag);
        EXPECT_TRUE(scan->data);
        EXPECT_EQ(scan->modeSeen, 0x21);
        EXPECT_FALSE(scan->modifiedDataSeen);
        EXPECT_TRUE(scan->modifiedInfoSeen);
        EXPECT_TRUE(scan->isModifiedData()) << "restored";
        EXPECT_EQ(scan->fileInfo.stringPath, r.path());
        EXPECT_TRUE(std::filesystem::exists(r.entry("DistCalib"))) << "with a distance calibration";
    }
    // Without a distance calibration no element is made.
    Recording r;
    Kr_1_1::SmartPtr<SavingScan> scan(new SavingScan());
    r.writer->setDistCalib(nullptr);
    r.writer->setScanData(scan.get());
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->close(), 0);
    EXPECT_FALSE(std::filesystem::exists(r.entry("DistCalib")));
    EXPECT_EQ(r.writer->writeInfo(false, false), 0);
    EXPECT_FALSE(std::filesystem::exists(r.entry("DistCalib")));
}
