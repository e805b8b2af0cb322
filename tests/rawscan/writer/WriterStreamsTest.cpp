// The numbered scan data streams: rollover at 8 MiB, the free-space stop at open and at a
// rollover, raw and framed appends around it, and appends without a stream.
#include "WriterFixture.h"

#include "bus/VarnelBusLiteMessage.h"

#include "host/services/ChannelActivityTracker.h"
#include "host/testkit/FreeSpace.h"
#include "host/testkit/LogCapture.h"

#include <sys/mount.h>
#include <unistd.h>

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::String;

namespace {

constexpr uint64_t MiB = 1048576;

// Appends n equal bytes and checks the written count along with the result. The count has to be n
// for 221 as well as for 0, because an append that meets the free-space stop is still written
// whole.
int appendBytes(Scan2DataWriteInterf& w, uint64_t n, uint8_t fill = 0x5A)
{
    const std::vector<uint8_t> bytes(n, fill);
    // Starting at 7 makes a count that was never set visible.
    uint64_t written = 7;
    const int r = w.appendScanDataStream(bytes.data(), n, &written);
    // With 18 there is no stream, so nothing was written and the count is left to the caller's own
    // checks.
    if (r != 18) {
        EXPECT_EQ(written, n);
    }
    return r;
}

VarnelBusLiteMessage message(uint16_t length, uint8_t fill)
{
    VarnelBusLiteMessage m("PAD", length);
    // The payload counts up from fill and wraps at 256. Two payload bytes make a frame of 16 bytes
    // in the tests below.
    for (uint16_t i = 0; i < length; ++i)
        m.getData()[i] = static_cast<uint8_t>(fill + i);
    m.setSelectionByte(1);
    m.setTime(1000);
    return m;
}

} // namespace

TEST(WriterStreams, RollsOverFromEightMiBOn)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    auto tracker = std::make_shared<ChannelActivityTracker>();
    r.writer->setIoActivityTracker(tracker);
    host::testkit::LogCapture log;
    EXPECT_EQ(appendBytes(*r.writer, 4194304), 0);
    // The total is now 8388607, one byte short of 8 MiB, so the first stream stays in use.
    EXPECT_EQ(appendBytes(*r.writer, 4194303), 0);
    EXPECT_EQ(r.writer->getScanDataStreamsOpened(), 1);
    // This byte brings the total to exactly 8388608. It still goes into DataStream0, and the next
    // stream is opened after it, not before.
    EXPECT_EQ(appendBytes(*r.writer, 1, 0x11), 0);
    EXPECT_EQ(r.writer->getScanDataStreamsOpened(), 2);
    EXPECT_TRUE(log.expectOne(7, String(L"Scan2DataWriteInterf::openNextScanDataStream(): DataStream1"), String(L"Tz::Scan2DataWriteInterf::openNextScanDataStream")));
    // One append stays whole, however large.
    EXPECT_EQ(appendBytes(*r.writer, 9000000, 0x22), 0);
    // The 9000000 bytes passed the limit in DataStream1, so these three start DataStream2.
    EXPECT_EQ(appendBytes(*r.writer, 3, 0x33), 0);
    // Without a written count the tracker is not told.
    const uint8_t b = 0x44;
    EXPECT_EQ(r.writer->appendScanDataStream(&b, 1, nullptr), 0);
    // The final single byte is missing from the sum because its append passed no count.
    EXPECT_EQ(tracker->getTotalBytes(), double(4194304 + 4194303 + 1 + 9000000 + 3));
    ASSERT_EQ(r.writer->close(), 0);
    EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream0")), 8388608u);
    EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream1")), 9000000u);
    EXPECT_EQ(r.read("DataStream2"), "\x33\x33\x33\x44");
    EXPECT_EQ(r.read("DataStream0").back(), '\x11');
}

TEST(WriterStreams, FreeSpaceBelowTheLimitAtOpen)
{
    Recording r;
    host::testkit::LogCapture log;
    {
        // 13107200 / 1048576 = 12.5, the figure in the log text below.
        host::testkit::FreeSpaceScope space(13107200);
        EXPECT_EQ(r.open(), 221);
    }
    EXPECT_TRUE(log.expectOne(5, String(L"Free space is 12.5. This is below limit. Scan file interface stopped."), String(L"Tz::Scan2DataWriteInterf::openNextScanDataStream")));
    // What exists shows the order within open: the grey entries come before the space check, the
    // distance entries after it.
    EXPECT_TRUE(std::filesystem::exists(r.entry("Grey0")));
    EXPECT_TRUE(std::filesystem::exists(r.entry("Grey1")));
    EXPECT_FALSE(std::filesystem::exists(r.entry("DataStream0")));
    EXPECT_FALSE(std::filesystem::exists(r.entry("Dist0")));
    // The failed open already closed the streams and wrote the closing entries.
    EXPECT_TRUE(std::filesystem::exists(r.entry("ScanParam")));
    EXPECT_TRUE(std::filesystem::exists(r.entry("Grey1.hdr")));
    // Closing after a failed open is allowed and gives 0, although the closing entries are already
    // there.
    EXPECT_EQ(r.writer->close(), 0);
}

TEST(WriterStreams, SpaceDroppingMidRecording)
{
    // Raw appends: the crossing append is written whole and gives 221, later ones write on.
    {
        Recording r;
        ASSERT_EQ(r.open(), 0);
        EXPECT_EQ(appendBytes(*r.writer, 8388607), 0);
        host::testkit::FreeSpaceScope space(12 * MiB);
        // 8388607 + 2 passes 8 MiB, so a new stream is due, and that is where the free space is
        // looked at.
        EXPECT_EQ(appendBytes(*r.writer, 2), 221);
        EXPECT_EQ(r.writer->getLastAppendResult(), 221);
        EXPECT_EQ(appendBytes(*r.writer, 5), 221);
        EXPECT_EQ(r.writer->getScanDataStreamsOpened(), 1);
        r.writer->closeScanDataStream();
        // 8388607 + 2 + 5 = 8388614: both appends that gave 221 are in the file.
        EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream0")), 8388614u);
        const uint8_t one = 1;
        uint64_t written = 9;
        EXPECT_EQ(r.writer->appendScanDataStream(&one, 1, &written), 18) << "no stream after closeScanDataStream";
        // The count is reset from 9 to 0 when there is no stream.
        EXPECT_EQ(written, 0u);
        r.writer->close();
    }
    // Framed messages: the crossing frame is written and gives 221; later ones write nothing.
    {
        Recording r;
        ASSERT_EQ(r.open(), 0);
        EXPECT_EQ(appendBytes(*r.writer, 8388600), 0);
        {
            // The first frame brings the stream to 8388600 + 16 = 8388616, past the limit.
            host::testkit::FreeSpaceScope space(12 * MiB);
            EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 221);
            EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 221);
        }
        // The space is back by now, yet the result stays 221: the stop holds until the recording
        // is opened again.
        EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 221) << "closed for the recording";
        // One frame of the three is counted.
        EXPECT_EQ(r.writer->getBytesInScanDataStream(), 8388600u + 16u);
        r.writer->close();
        EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream0")), 8388616u);
        // A new recording frames again.
        ASSERT_EQ(r.open(), 0);
        EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 0);
        r.writer->close();
        // The file holds just the new frame, so opening started it afresh instead of appending to
        // the old one.
        EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream0")), 16u);
    }
}

TEST(WriterStreams, AppendsWithoutAStream)
{
    Recording r;
    // Even an append of zero bytes reports the absent stream.
    EXPECT_EQ(appendBytes(*r.writer, 0), 18) << "never opened";
    EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 18);
    EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 18) << "sticky within the recording";
    ASSERT_EQ(r.open(), 0);
    EXPECT_EQ(r.writer->appendScanDataStream(message(2, 1)), 0) << "open frames again";
    // A message whose length has no payload is not framed, and says so.
    VarnelBusLiteMessage bad;
    bad.setCMD("BAD");
    // The length is set without any payload behind it.
    bad.setLength(4);
    EXPECT_EQ(r.writer->appendScanDataStream(bad), 18);
    r.writer->close();
    // The 16 bytes are the one good frame; the refused message left nothing behind.
    EXPECT_EQ(std::filesystem::file_size(r.entry("DataStream0")), 16u);
}

TEST(WriterStreams, FullTmpfsStopsWithoutAWriteError)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    kelvo::test::TempFolder mnt;
    if (::mount("tmpfs", mnt.path().c_str(), "tmpfs", 0, "size=20m") != 0)
        GTEST_SKIP() << "tmpfs mount refused";
    {
        // The recording lives in an inner block so that its files are closed before the unmount,
        // which fails while a file is in use.
        Recording r;
        r.folder = mnt.path() / "scan.qsx";
        ASSERT_EQ(r.open(), 0);
        int result = 0;
        // The loop could append 40 MiB, twice what the file system holds. After eight appends the
        // first rollover finds at most 20 - 8 = 12 MiB free, below the limit, so the stop comes
        // before a write can fail.
        for (int i = 0; i < 40 && result == 0; ++i)
            result = appendBytes(*r.writer, MiB);
        EXPECT_EQ(result, 221);
        r.writer->close();
    }
    ::umount(mnt.path().c_str());
}
