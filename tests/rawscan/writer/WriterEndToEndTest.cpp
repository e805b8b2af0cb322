// A whole recording: rows and the SCN frames of the same lines, side streams, closing entries;
// the folder is a format-1 raw scan whose frames read back as they were written.
#include "WriterFixture.h"

#include "bus/VarnelBusLiteProtocol.h"
#include "rawscan/RawScanFolder.h"
#include "synthetic/synthetic_stream.h"

using namespace Tz;
using namespace Tz::writertest;
using kelvo::test::ScanLineGenerator;

namespace {

// Receives the frames that the demarshaller decodes and stores a copy of each, in order, for
// comparison with the sent messages.
class Collect : public VarnelBusLiteMessageProcessor {
public:
    bool process(const VarnelBusLiteMessage& m) override
    {
        messages.push_back(m);
        return true;
    }
    std::vector<VarnelBusLiteMessage> messages;
};

} // namespace

TEST(WriterEndToEnd, RecordedFolderIsAFormatOneRawScan)
{
    constexpr int ROWS = 30, COLS = 40;
    Recording r(ROWS, COLS, 0);
    ScanLineGenerator gen(ROWS, COLS, 0);
    kelvo::test::SyntheticStreamConfig config;
    config.pointsPerLine = 2 * ROWS;
    config.lines = static_cast<uint32_t>(gen.lineCount());
    config.stamps = true;
    // The callback is given just a line and a point index, so it sets up its own generator with
    // the same dimensions. Frames and rows thereby carry the same distances.
    config.distance = [](uint32_t line, uint32_t i) {
        ScanLineGenerator g(ROWS, COLS, 0);
        g.setLine(static_cast<int>(line));
        return g.getPointDistance(static_cast<int>(i));
    };
    const kelvo::test::SyntheticStream stream(config);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    // Kept outside the row loop, so each row continues with the frame after the last one sent.
    size_t next = 0;
    for (int k = 0; k < gen.lineCount(); ++k) {
        gen.setLine(k);
        ASSERT_EQ(r.writer->append(gen), 0);
        // After a row, sends the frames up to and including the next MIF, which keeps the stream
        // in step with the rows.
        for (; next < stream.messages().size(); ++next) {
            ASSERT_EQ(r.writer->appendScanDataStream(stream.messages()[next]), 0);
            if (stream.messages()[next].isCMD("MIF")) {
                // The break skips the loop's own increment. Without this step the MIF frame would
                // be sent again with the next row.
                ++next;
                break;
            }
        }
        r.writer->appendRosBridgeMsg({static_cast<unsigned char>(k)});
    }
    // Sends whatever follows the last MIF, since the comparison below expects the complete stream.
    for (; next < stream.messages().size(); ++next)
        ASSERT_EQ(r.writer->appendScanDataStream(stream.messages()[next]), 0);
    ASSERT_EQ(r.writer->informScanCompleted(false), 0);
    ASSERT_EQ(r.writer->close(), 0);

    const auto files = listing(r.folder);
    for (const char* f : {"Scans/1/Grey0", "Scans/1/Grey1", "Scans/1/Dist0", "Scans/1/Dist1", "Scans/1/Grey0.hdr",
                          "Scans/1/Grey1.hdr", "Scans/1/Dist0.hdr", "Scans/1/Dist1.hdr", "Scans/1/DataStream0",
                          "Scans/1/ScanLog", "Scans/1/RosBridge", "Scans/1/ScanParam", "Scans/1/DistCalib",
                          "Scans/1/AngularCalib"})
        EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
    const auto paths = detectRawScanPaths(r.path().wstr());
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->getFormatNumber(), 1);

    // The frames read back as the messages, stamps included.
    Collect got;
    VarnelBusLiteDeMarshaller reader(got);
    const std::string bytes = r.read("DataStream0");
    reader.process(bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    // Stops the test on a count mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(got.messages.size(), stream.messages().size());
    for (size_t i = 0; i < got.messages.size(); ++i) {
        const auto& a = got.messages[i];
        const auto& b = stream.messages()[i];
        ASSERT_TRUE(a.isCMD(reinterpret_cast<const char*>(b.getCMD()))) << i;
        ASSERT_EQ(a.getTime(), b.getTime()) << i;
        // Built with explicit lengths, so payloads containing zero bytes are compared in full.
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(a.getData()), a.getLength()),
                  std::string(reinterpret_cast<const char*>(b.getData()), b.getLength()))
            << i;
    }
    // One message of a single byte was appended per line and takes 9 bytes in the file, so each
    // carries 8 bytes besides its payload. With n lines the size is 9 * n.
    EXPECT_EQ(std::filesystem::file_size(r.entry("RosBridge")), size_t(9 * gen.lineCount()));
}

TEST(WriterEndToEnd, APlacedScanWithoutObjectIsLevelledByItsInclinometer)
{
    constexpr int ROWS = 20, COLS = 16;
    Recording r(ROWS, COLS, 0);
    Scan2DataBase& scan = *r.rs.scan;
    // A small tilt about the x axis, set before open. Without a tilt the levelled placement could
    // equal the identity and the test would show nothing.
    scan.scannerStatus->setAxis(Kr_1_1::Vec3d<double>(1.0, 0.0, 0.0));
    scan.scannerStatus->setAngle(0.01);
    ASSERT_TRUE(scan.enableInclinometer(true));
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    ScanLineGenerator gen(ROWS, COLS, 0);
    for (int k = 0; k < gen.lineCount(); ++k) {
        gen.setLine(k);
        ASSERT_EQ(r.writer->append(gen), 0);
    }
    ASSERT_EQ(r.writer->informScanCompleted(true), 0);
    // Read before close, so the placement must already be in effect when informScanCompleted
    // returns.
    const Kr_1_1::Mat4d<double> placed = scan.getTrafoOut();
    EXPECT_EQ(placed, scan.adjustTrafoToSensors(Kr_1_1::Mat4d<double>::identity(), 27));
    EXPECT_NE(placed, Kr_1_1::Mat4d<double>::identity());
    // The tilted up direction ends vertical.
    const Kr_1_1::Vec3d<double> up = scan.getInclinometerAxis();
    // The third matrix row times the up vector is the z component of the rotated vector. For a
    // unit vector a value of 1 means that it points straight up.
    EXPECT_NEAR(placed(2, 0) * up.x + placed(2, 1) * up.y + placed(2, 2) * up.z, 1.0, 1e-12);
    ASSERT_EQ(r.writer->close(), 0);
}
