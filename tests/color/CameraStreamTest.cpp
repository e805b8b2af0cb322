// Camera streams of seeded JPEGs through the frame writer and reader into the colour picture
// listener: every picture comes back byte for byte with its encoders, identifier, exposure and
// gain, in each payload form; broken pieces, raw frames and aborts where they were sent.
#include "ListenerTestSupport.h"

#include "color/ColorPictureListener.h"
#include "synthetic/CameraStream.h"

#include "host/imaging/OpenCVHelpers.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Tz {
namespace {

using kelvo::test::bytesOf;
using kelvo::test::CameraPayload;
using kelvo::test::CameraShot;
using kelvo::test::CameraStream;
using kelvo::test::CameraStreamConfig;
using kelvo::test::ShotKind;

const char* formName(CameraPayload p)
{
    return p == CameraPayload::COO ? "COO" : p == CameraPayload::COL ? "COL" : "COR";
}

// The shell's command -v returns 0 only if the program is found, so the test runs on machines
// without it and just leaves out the extra check.
bool haveDjpeg() { return std::system("command -v djpeg >/dev/null 2>&1") == 0; }

// djpeg's verdict on the bytes.
bool djpegDecodes(const std::vector<uint8_t>& bytes)
{
    kelvo::test::TempFolder dir;
    const std::filesystem::path file = dir.path() / "p.jpg";
    // The stream is a temporary that ends with this statement, which flushes and closes the file
    // before djpeg opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    // The quotes keep a folder name with spaces in one argument. An exit status of 0 counts as
    // decoded.
    return std::system(("djpeg -outfile /dev/null '" + file.string() + "' 2>/dev/null").c_str()) == 0;
}

TEST(CameraStream, RoundTripInEveryForm)
{
    const bool djpeg = haveDjpeg();
    for (const CameraPayload form : {CameraPayload::COO, CameraPayload::COL, CameraPayload::COR}) {
        for (const uint32_t sensor : {2u, 1u}) {
            // Sensor type 1 is covered with COO payloads only.
            if (sensor == 1 && form != CameraPayload::COO)
                continue;
            SCOPED_TRACE(testing::Message() << formName(form) << " sensor " << sensor);
            CameraStreamConfig c;
            c.payload = form;
            c.cameraType = sensor;
            c.pictures = 20;
            c.seed = 7 + static_cast<uint64_t>(form);
            c.noise = true;
            c.garbage = true;
            c.imageNoise = 255;
            // From about 10 KB to about 2 MB.
            c.size = [](uint32_t k) {
                // The sizes grow by a constant factor: k = 0 gives a side of 80 and 106 by 80
                // pixels, k = 19 gives 80 * 15.4 = 1232 and 1642 by 1232 pixels.
                const int side = static_cast<int>(std::lround(80.0 * std::pow(15.4, k / 19.0)));
                return std::pair<int, int>(side * 4 / 3, side);
            };
            const CameraStream stream(c);
            ColorPictureListener l(sensor);
            // Blocks that cut frames anywhere.
            kelvo::test::throughFrames(stream.frames(true), l, 40009);
            EXPECT_EQ(l.getNumPicturesReceived(), 20u);
            EXPECT_EQ(l.getNumErrorPics(), 0u);
            // This stops the test if pictures are missing, since the loop takes one picture per
            // shot and popFront on an empty list returns an empty record.
            ASSERT_EQ(l.getNumPictures(), 20u);
            size_t smallest = SIZE_MAX, largest = 0;
            for (uint32_t k = 0; k < 20; ++k) {
                SCOPED_TRACE(k);
                const CameraShot& shot = stream.shots()[k];
                // Pictures leave the list in the order they were sent, so the k-th one belongs to
                // shot k.
                const PictureListener::PictureData p = l.popFront();
                smallest = std::min(smallest, shot.bytes.size());
                largest = std::max(largest, shot.bytes.size());
                EXPECT_TRUE(bytesOf(p.data) == shot.bytes);
                EXPECT_EQ(p.horizontalEncoder, shot.horizontalEncoder);
                EXPECT_EQ(p.verticalEncoder, shot.verticalEncoder);
                EXPECT_EQ(p.pictureId, shot.pictureId);
                EXPECT_EQ(p.exposureTime, shot.exposureTime);
                EXPECT_EQ(p.gain, shot.gain);
                // Exposure and gain are 0 when no camera register was seen, and the two
                // comparisons above would also pass if both sides were 0.
                EXPECT_GT(p.exposureTime * p.gain, 0.0);
                EXPECT_FALSE(p.broken || p.raw);
                const cv::Mat image = OpenCVHelpers::createImageFrom(p.data->data(), static_cast<int64_t>(p.data->length()));
                EXPECT_EQ(image.cols, shot.width);
                EXPECT_EQ(image.rows, shot.height);
                // Starting a process for each picture is slow, so only the smallest and the
                // largest go through djpeg.
                if (djpeg && (k == 0 || k == 19)) {
                    EXPECT_TRUE(djpegDecodes(bytesOf(p.data)));
                }
            }
            // These limits check the generator, not the listener: if its pictures shrank, the test
            // would no longer reach the large sizes it is meant to cover.
            EXPECT_GE(smallest, 9000u);
            EXPECT_LE(smallest, 12000u);
            EXPECT_GE(largest, 1800000u);
            EXPECT_LE(largest, 2200000u);
        }
    }
}

TEST(CameraStream, BrokenRawAndAbortedShots)
{
    for (const CameraPayload form : {CameraPayload::COO, CameraPayload::COL, CameraPayload::COR}) {
        for (const bool framed : {false, true}) {
            // COR payloads are tested in the unframed form only.
            if (framed && form == CameraPayload::COR)
                continue;
            SCOPED_TRACE(testing::Message() << formName(form) << (framed ? " framed" : ""));
            CameraStreamConfig c;
            c.payload = form;
            c.framed = framed;
            c.pictures = 8;
            c.size = [](uint32_t) { return std::pair<int, int>(96, 64); };
            const ShotKind kinds[] = {ShotKind::Good,    ShotKind::Broken, ShotKind::Raw,  ShotKind::Aborted,
                                      ShotKind::Good,    ShotKind::Aborted, ShotKind::Broken, ShotKind::Good};
            // The lambda keeps a reference to kinds and indexes it with the shot number, so the
            // array must outlive the stream and hold at least c.pictures entries.
            c.kind = [&](uint32_t k) { return kinds[k]; };
            c.garbage = !framed;
            c.maxChunk = 700;
            const CameraStream stream(c);
            ColorPictureListener l(2);
            kelvo::test::throughFrames(stream.frames(false), l, 999);
            std::vector<std::string> names;
            std::vector<std::vector<uint8_t>> expected, got;
            // Good and broken records draw their numbers from one counter, while raw ones do not
            // advance it. The eight shots give Picture000, Picture_Broken001, Picture002,
            // Picture_RAW, Picture003, Picture_Broken004, Picture005 and Picture006.
            uint32_t counter = 0;
            for (const CameraShot& s : stream.shots()) {
                char name[32];
                // A broken shot gives two records: first the piece that was cut off, then, through
                // the last branch below, the whole picture that followed it.
                if (s.kind == ShotKind::Broken) {
                    std::snprintf(name, sizeof name, "Picture_Broken%03u", counter++);
                    names.push_back(name);
                    expected.push_back(s.piece);
                }
                if (s.kind == ShotKind::Raw) {
                    names.push_back("Picture_RAW");
                    expected.push_back(s.bytes);
                } else if (s.kind != ShotKind::Aborted) {
                    std::snprintf(name, sizeof name, "Picture%03u", counter++);
                    names.push_back(name);
                    expected.push_back(s.bytes);
                }
            }
            std::vector<std::string> gotNames;
            // The list is emptied first and compared as a whole, so a missing, extra or misplaced
            // record fails as well.
            while (l.getNumPictures() > 0) {
                const auto p = l.popFront();
                gotNames.push_back(p.name.toUtf8());
                got.push_back(bytesOf(p.data));
            }
            EXPECT_EQ(gotNames, names);
            EXPECT_TRUE(got == expected);
            // Good, broken (whose whole picture counts) and raw shots; broken and aborted ones.
            EXPECT_EQ(l.getNumPicturesReceived(), 6u);
            // Two broken and two aborted shots make four. The received count is three good, two
            // broken and one raw.
            EXPECT_EQ(l.getNumErrorPics(), 4u);
        }
    }
}

} // namespace
} // namespace Tz
