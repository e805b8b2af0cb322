// The reference picture of a scan: where its bytes come from, the correction table decoded from
// them (checked against the formula over a known pixel array), caching and writing.
#include "StoredFixtures.h"

#include "../../support/BusMessages.h"
#include "bus/FileFromDataStreamParser.h"
#include "host/base/MemBlock.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "support/RawFolderBuilder.h"
#include "support/ReferencePictureTable.h"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Tz {
namespace {

using namespace storedtest;
using Kr_1_1::String;

// The element the scan folder is searched for first; another test stores the picture under a
// second name.
const wchar_t* const PICTURE = L"Scans\\1\\ReferencePicture";

// PNG is lossless, so the decoder gets back exactly the pixels of the matrix and the table can be
// checked against them.
std::vector<uchar> png(const cv::Mat& m)
{
    std::vector<uchar> out;
    EXPECT_TRUE(cv::imencode(".png", m, out));
    return out;
}

SmartPtr<MemBlock> block(const std::vector<uchar>& bytes) { return SmartPtr<MemBlock>(new MemBlock(bytes.data(), bytes.size())); }

// Writes the bytes as one element of the storage. The result of close is checked because a failed
// write would otherwise look like a scan without a picture.
void putPicture(const String& storage, const std::vector<uchar>& bytes, const wchar_t* element = PICTURE)
{
    ZipExtOStream os(storage, String(element));
    os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(os.close());
}

// A scan whose storage is the folder; the picture number in field 6, attribute 83.
struct PictureScan {
    // The folder is declared before the scan, so it is still there when the scan is destroyed.
    kelvo::test::TempFolder dir;
    SmartPtr<Scan2DataXYZ> scan = sceneXYZ(4, 6);
    PictureScan() { scan->fileInfo = FileInfo(dir.str()); }
    // The number picks the embedded file: with 7 the scan looks for ReferencePicture_7, and 0
    // turns that lookup off.
    void setPictureNumber(int n)
    {
        auto camera = scan->scannerParam->getField<AttrContainer>(6, true);
        ASSERT_TRUE(camera);
        camera->set<int>(83, n);
    }
    // The parser of the scan with finished files of these names.
    void embed(const std::map<std::string, std::vector<uchar>>& files)
    {
        // A new parser replaces the old one, so each call starts with only the files given to it.
        scan->fileParser = SmartPtr<FileFromDataStreamParser>(new FileFromDataStreamParser);
        for (const auto& [name, bytes] : files) {
            // Each file takes two messages. The first holds a 0 byte, the name, a terminating 0
            // and the content; the second holds a 1 byte and the same terminated name, and marks
            // the file as finished.
            std::vector<uint8_t> p = {0};
            p.insert(p.end(), name.begin(), name.end());
            p.push_back(0);
            p.insert(p.end(), bytes.begin(), bytes.end());
            scan->fileParser->process(kelvo::test::makeMessage("FIL", p));
            std::vector<uint8_t> end = {1};
            end.insert(end.end(), name.begin(), name.end());
            end.push_back(0);
            scan->fileParser->process(kelvo::test::makeMessage("FIL", end));
        }
    }
};

using kelvo::test::expectedReferenceTable;

// A scan without a picture still gets a usable table, 3 x 3 pixels with 3 channels, so 27 entries
// of 256. The byte getter returns null, which lets a caller tell this case from a real picture.
TEST(ReferencePicture, NoPictureGivesTheNeutralTable)
{
    PictureScan p;
    int w = 0, h = 0;
    auto t = p.scan->getReferencePicture(w, h);
    ASSERT_TRUE(t);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(*t, std::vector<short>(27, 256));
    EXPECT_FALSE(p.scan->getReferencePictureData());
}

// Each image is stored, decoded by the scan and compared with a table computed separately from the
// same pixels. The width and height must come from the image, not from the scan's 4 x 6 size.
TEST(ReferencePicture, TableFollowsTheFormula)
{
    struct Case {
        const char* name;
        cv::Mat image;
    };
    // Unequal sides and a different pattern per channel expose swapped axes or channels. The
    // largest values are 219, 219 and 239, so nothing wraps in a byte.
    cv::Mat known(61, 97, CV_8UC3);
    for (int y = 0; y < known.rows; ++y)
        for (int x = 0; x < known.cols; ++x)
            known.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(20 + (3 * x + y) % 200), uchar(40 + (x * y) % 180), uchar(10 + (7 * y) % 230));
    // A single zero in one channel forces a division by zero in the formula.
    cv::Mat zeroChannel(5, 7, CV_8UC3, cv::Scalar(90, 120, 150));
    zeroChannel.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 120, 150);
    const Case cases[] = {{"known 97 x 61", known},
                          {"uniform", cv::Mat(9, 11, CV_8UC3, cv::Scalar(77, 77, 77))},
                          {"a zero channel", zeroChannel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureScan p;
        putPicture(p.dir.str(), png(c.image));
        int w = 0, h = 0;
        auto t = p.scan->getReferencePicture(w, h);
        EXPECT_EQ(w, c.image.cols);
        EXPECT_EQ(h, c.image.rows);
        EXPECT_EQ(*t, expectedReferenceTable(c.image));
        // When each pixel equals the centre, the ratio is 1 throughout and 256 * (1 - 1) = 0 for
        // each entry.
        if (std::string(c.name) == "uniform") {
            EXPECT_EQ(*t, std::vector<short>(t->size(), 0));
        }
        if (std::string(c.name) == "a zero channel") {
            EXPECT_EQ((*t)[2], 32767);  // output channel 2 of (0, 0) is input channel 0
        }
    }
}

// The centre pixel is the reference for the others, so a zero in it could spoil the whole table.
// The picture is 200 everywhere except for a centre of 0, 50 and 100.
TEST(ReferencePicture, DarkCentreStaysFinite)
{
    PictureScan p;
    cv::Mat m(5, 5, CV_8UC3, cv::Scalar(200, 200, 200));
    m.at<cv::Vec3b>(2, 2) = cv::Vec3b(0, 50, 100);
    putPicture(p.dir.str(), png(m));
    int w, h;
    auto t = p.scan->getReferencePicture(w, h);
    // 5 x 5 pixels with 3 channels. An entry is found at (row * 5 + column) * 3 + channel, with
    // the channel order reversed against the input.
    ASSERT_EQ(t->size(), 75u);
    // Centre channel 0 counts as ratio 1; D = 200 / 50 = 4.
    EXPECT_EQ((*t)[(size_t(0) * 5 + 0) * 3 + 2], static_cast<short>(std::trunc(256.0 * (4.0 * 0 / 200 - 1.0))));
    // Index 38, the centre's input channel 0. Its pixel value is 0, so the entry is the largest
    // short instead of an undefined quotient.
    EXPECT_EQ((*t)[(size_t(2) * 5 + 2) * 3 + 2], 32767);
    // Index 37, input channel 1 of the centre: 256 * (4 * 50 / 50 - 1) = 768.
    EXPECT_EQ((*t)[(size_t(2) * 5 + 2) * 3 + 1], static_cast<short>(256 * (4.0 - 1.0)));
}

// Reads a JPEG made by an outside program, so the picture does not come from the same library that
// decodes it. The test skips itself when the tool is absent or cannot write JPEG.
TEST(ReferencePicture, JpegFromImageMagick)
{
    if (std::system("command -v convert > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick convert is not installed";
    kelvo::test::TempFolder tmp;
    const std::string file = (tmp.path() / "p.jpg").string();
    if (std::system(("convert -size 40x30 gradient:red-blue '" + file + "' 2> /dev/null").c_str()) != 0)
        GTEST_SKIP() << "convert cannot make a JPEG here";
    std::ifstream in(file, std::ios::binary);
    const std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PictureScan p;
    putPicture(p.dir.str(), bytes);
    int w, h;
    auto t = p.scan->getReferencePicture(w, h);
    // JPEG is lossy, so only the dimensions and the table size are checked, 40 * 30 * 3 = 3600
    // entries.
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(t->size(), 40u * 30u * 3u);
}

// The embedded file of the picture number comes first, then the elements of the scan folder. Each
// block puts pictures in place and checks which bytes are returned.
TEST(ReferencePicture, SourcesInTheirOrder)
{
    // Different sizes and colours make the two PNGs differ, so the returned bytes identify their
    // source.
    const cv::Mat a(3, 4, CV_8UC3, cv::Scalar(10, 20, 30)), b(2, 5, CV_8UC3, cv::Scalar(40, 50, 60));
    {
        SCOPED_TRACE("the embedded file of the picture number");
        PictureScan p;
        putPicture(p.dir.str(), png(a));
        p.setPictureNumber(7);
        p.embed({{"ReferencePicture_7", png(b)}});
        auto bytes = p.scan->getReferencePictureData();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::vector<uchar>(bytes->data(), bytes->data() + bytes->length()), png(b));
    }
    {
        SCOPED_TRACE("picture number 0 skips the embedded files");
        PictureScan p;
        putPicture(p.dir.str(), png(a));
        p.setPictureNumber(0);
        // A file with the matching name is embedded on purpose; it must be ignored because the
        // number is 0, and the folder's picture is returned.
        p.embed({{"ReferencePicture_0", png(b)}});
        auto bytes = p.scan->getReferencePictureData();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::vector<uchar>(bytes->data(), bytes->data() + bytes->length()), png(a));
    }
    {
        SCOPED_TRACE("the second scan folder element");
        PictureScan p;
        // Only the second element name exists here, so a result proves that the search goes on
        // after the first name is missing.
        putPicture(p.dir.str(), png(b), L"Scans\\1\\RefPicture");
        ASSERT_TRUE(p.scan->getReferencePictureData());
    }
    {
        SCOPED_TRACE("a raw layout without picture paths: the scan folder is not tried");
        PictureScan p;
        // The added raw stream and version make the folder a raw layout. The picture stored next
        // to them would be found in a plain storage but must not be used here.
        kelvo::test::RawFolderBuilder(p.dir.path()).dataStream(2, 0, "x").version("2.5");
        putPicture(p.dir.str(), png(a));
        EXPECT_FALSE(p.scan->getReferencePictureData());
    }
}

// A failed decode must not be cached, while a good table must be. The test goes through both in
// order on one scan: bad bytes, then a valid picture, then changed sources.
TEST(ReferencePicture, CachedAndRetriedAfterBadBytes)
{
    PictureScan p;
    const std::vector<uchar> bad = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    putPicture(p.dir.str(), bad);
    int w, h;
    {
        host::testkit::LogCapture log;
        auto t = p.scan->getReferencePicture(w, h);
        // Undecodable bytes give the same neutral table as no picture at all, with one log entry.
        EXPECT_EQ(*t, std::vector<short>(27, 256));
        EXPECT_EQ(w, 3);
        EXPECT_EQ(log.count(1), 1u);
        EXPECT_TRUE(log.find(String(L"")).has_value());
    }
    const cv::Mat m(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
    putPicture(p.dir.str(), png(m));
    auto first = p.scan->getReferencePicture(w, h);
    EXPECT_EQ(w, 4);  // tried again
    // Cached: the same table, also after the bytes were replaced.
    p.setPictureNumber(3);
    // The embedded bytes are bad and the block set next is a valid 8 x 8 picture. The getter must
    // return the block, so bytes set by hand win over the embedded file.
    p.embed({{"ReferencePicture_3", bad}});
    p.scan->setReferencePictureData(block(png(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)))));
    auto bytes = p.scan->getReferencePictureData();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->length(), png(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3))).size());
    // Comparing the pointers shows that the table was not decoded again. The width is still 4, so
    // the size comes from the cached table and not from the 8 x 8 bytes.
    EXPECT_EQ(p.scan->getReferencePicture(w, h).get(), first.get());
    EXPECT_EQ(w, 4);
}

// The bytes are written as they are, without being decoded, so five arbitrary values will do.
TEST(ReferencePicture, WritingTheBytes)
{
    PictureScan p;
    const std::vector<uchar> bytes = {1, 2, 3, 4, 5};
    EXPECT_TRUE(p.scan->writeReferencePictureData(block(bytes), 51));
    std::ifstream in(p.dir.path() / "Scans/1/ReferencePicture", std::ios::binary);
    EXPECT_EQ(std::vector<uchar>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);
    {
        // A write error must come back as false rather than go unnoticed.
        host::testkit::FaultScope fault("storage.write", {2, 0});
        EXPECT_FALSE(p.scan->writeReferencePictureData(block(bytes), 51));
    }
    // An empty file info leaves the scan without a storage to write into, which also gives false.
    p.scan->fileInfo = FileInfo();
    EXPECT_FALSE(p.scan->writeReferencePictureData(block(bytes), 51));
}

} // namespace
} // namespace Tz
