// Writer pictures: the pictures folder of the scan's project-tree object, the reference
// picture entry read back by a loaded scan, the colour previews, and the map colour a
// recording holds.
#include "WriterFixture.h"

#include "support/ReferencePictureTable.h"

#include "host/base/MemBlock.h"
#include "host/model/MapColor.h"
#include "host/model/Picture.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "scan/stats/StatisticValLimits.h"
#include "scan/stores/Scan2DataR.h"

#include <cryptopp/sha.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>

using namespace Tz;
using namespace Tz::writertest;
using Kr_1_1::SmartPtr;
using Kr_1_1::String;

namespace {

SmartPtr<Picture> picture(int orientation)
{
    SmartPtr<Picture> p(new Picture(0, nullptr));
    p->setOrientationType(orientation);
    return p;
}

std::vector<unsigned char> jpeg()
{
    cv::Mat image(12, 20, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + 9 * x), static_cast<uchar>(200 - 7 * y),
                                                  static_cast<uchar>(90 + 3 * (x + y)));
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", image, bytes));
    return bytes;
}

bool recorded(const std::vector<String>& requests, const String& text)
{
    return std::find(requests.begin(), requests.end(), text) != requests.end();
}

} // namespace

TEST(WriterPictures, PicturesGoToTheFolderOfTheScansObject)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    SmartPtr<PtSetObject> object(new PtSetObject);
    object->setPointSet(SmartPtr<PointSet>(r.rs.scan.get()));
    SmartPtr<Picture> first = picture(100), second = picture(1);
    EXPECT_EQ(r.writer->addPicture(first.get()), 1);
    EXPECT_EQ(r.writer->addPicture(second.get()), 1);
    EXPECT_EQ(r.writer->getPtSetObject().get(), object.get());
    ASSERT_EQ(object->getChildList().getListSize(), 1u);
    const SmartPtr<Object> folder = object->getChildList().at(0);
    EXPECT_EQ(folder->getName(), ModelStrings::key(7));
    EXPECT_TRUE(folder->isKindOf(Transform::Class()));
    EXPECT_EQ(folder->getAddMode(), Object::ADD_CHILD_36);
    EXPECT_EQ(folder->getChildList().getListSize(), 2u);
    EXPECT_EQ(first->getAddMode(), Object::ADD_CHILD_48);
    EXPECT_EQ(first->getParent(), folder.get());

    // The scanner camera's picture got the writer's file description, the other none.
    EXPECT_EQ(first->fileInfoCalls(), (std::vector<std::string>{"setFileInfo", "fileInfoChanged"}));
    EXPECT_EQ(first->getFileInfo().stringPath, r.path());
    EXPECT_TRUE(second->fileInfoCalls().empty());
    SmartPtr<Picture> four = picture(4);
    EXPECT_EQ(r.writer->addPicture(four.get()), 1);
    EXPECT_EQ(four->fileInfoCalls().size(), 2u);

    // Refused by the host: 0.
    EXPECT_EQ(r.writer->addPicture(first.get()), 0);  // it has a parent already
    {
        host::testkit::FaultScope fault("object.addChild");
        EXPECT_EQ(r.writer->addPicture(picture(1).get()), 0);
    }
    // The object's file name is empty: close leaves its request alone.
    ASSERT_EQ(r.writer->close(), 0);
    EXPECT_FALSE(recorded(object->requestsSeen(), AttrStrings::key(49)));
    object->setPointSet(nullptr);
}

TEST(WriterPictures, AScanWithoutObjectGetsOneNamedByTheStorage)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.rs.scan->getContainer(), nullptr);
    EXPECT_EQ(r.writer->addPicture(picture(1).get()), 1);
    const SmartPtr<PtSetObject> object = r.writer->getPtSetObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->getFileName(), r.path());
    EXPECT_EQ(object->getPointSet().get(), r.rs.scan.get());
    EXPECT_EQ(r.rs.scan->getContainer(), object.get());
    ASSERT_TRUE(object->findPicturesFolder(false));
    EXPECT_EQ(object->findPicturesFolder(false)->getChildList().getListSize(), 1u);
    ASSERT_EQ(r.writer->close(), 0);
    EXPECT_EQ(object->requestsSeen().back(), AttrStrings::key(49));

    // Without a scan there is no object for it.
    Recording none;
    none.writer->setScanData(nullptr);
    EXPECT_EQ(none.writer->addPicture(picture(1).get()), 27);
}

TEST(WriterPictures, ReferencePictureEntry)
{
    const std::vector<unsigned char> bytes = jpeg();
    Recording r;
    EXPECT_EQ(r.writer->addReferencePicture(bytes.data(), static_cast<unsigned>(bytes.size()), ModelStrings::key(51)), 27);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->addReferencePicture(bytes.data(), static_cast<unsigned>(bytes.size()), ModelStrings::key(51)), 0);
    EXPECT_EQ(r.writer->getOpenModeFlags(), 8u);
    EXPECT_EQ(r.read("ReferencePicture"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(r.writer->addReferencePicture(nullptr, 0, String(L"Empty")), 0);
    EXPECT_TRUE(std::filesystem::exists(r.entry("Empty")));
    EXPECT_EQ(std::filesystem::file_size(r.entry("Empty")), 0u);

    // A name that leaves the scan folder is refused by the storage.
    EXPECT_EQ(r.writer->addReferencePicture(bytes.data(), 4, String(L"..\\..\\x")), 17);
    EXPECT_EQ(r.writer->getFileInfo().elementName, String(L"..\\..\\x"));
    EXPECT_FALSE(std::filesystem::exists(r.folder / "x"));
    EXPECT_FALSE(std::filesystem::exists(r.tmp.path() / "x"));
    const String absolute((r.tmp.path() / "abs").string());
    EXPECT_EQ(r.writer->addReferencePicture(bytes.data(), 4, absolute), 17);
    EXPECT_FALSE(std::filesystem::exists(r.tmp.path() / "abs"));
    // A name like a hashed stream's leaves the running digest of the data stream alone.
    const unsigned char frame[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(r.writer->appendScanDataStream(frame, sizeof frame, nullptr), 0);
    EXPECT_EQ(r.writer->addReferencePicture(bytes.data(), 4, ModelStrings::key(33) + L"Preview"), 0);
    ASSERT_EQ(r.writer->appendScanDataStream(frame, sizeof frame, nullptr), 0);
    ASSERT_EQ(r.writer->close(), 0);
    const std::string stream = r.read("DataStream0");
    ASSERT_EQ(stream.size(), 2 * sizeof frame);
    Scan2DataWriteInterf::Digest expected{};
    CryptoPP::SHA256().CalculateDigest(expected.data(), reinterpret_cast<const CryptoPP::byte*>(stream.data()), stream.size());
    ASSERT_EQ(r.writer->getDigestCache().count(String(L"Scans\\1\\DataStream0")), 1u);
    EXPECT_TRUE(r.writer->getDigestCache().at(String(L"Scans\\1\\DataStream0")) == expected);
    EXPECT_EQ(r.writer->getDigestCache().count(String(L"Scans\\1\\DataStreamPreview")), 0u);

    // A scan of the closed folder gives the bytes back, and the table of the decoded picture:
    // three values a pixel in the order red, green, blue, column by column.
    SmartPtr<Scan2DataBase> loaded(new Scan2DataR());
    loaded->fileInfo.stringPath = r.path();
    const SmartPtr<const MemBlock> back = loaded->getReferencePictureData();
    ASSERT_TRUE(back);
    ASSERT_EQ(back->length(), bytes.size());
    EXPECT_EQ(std::memcmp(back->data(), bytes.data(), bytes.size()), 0);
    int w = 0, h = 0;
    const auto table = loaded->getReferencePicture(w, h);
    const cv::Mat image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    ASSERT_EQ(w, image.cols);
    ASSERT_EQ(h, image.rows);
    EXPECT_TRUE(*table == kelvo::test::expectedReferenceTable(image));
}

TEST(WriterPictures, ColorPreviewsAreCopiedBesideTheScan)
{
    Recording r;
    ASSERT_EQ(r.open(), 0);
    const std::filesystem::path source = r.tmp.path() / "previews";
    std::filesystem::create_directories(source / "level2");
    std::ofstream(source / "a.jpg") << "A";
    std::ofstream(source / "level2" / "b.jpg") << "B";
    host::testkit::LogCapture log;

    r.writer->copyColorPreviews(String(source.string()), String(L"\\Previews"));
    const std::filesystem::path target = r.folder / "Previews";
    EXPECT_EQ(std::system(("diff -r '" + source.string() + "' '" + target.string() + "'").c_str()), 0);
    EXPECT_EQ(log.count(1), 0u);

    // An existing target is no failure; without a separator the target sits beside the folder.
    r.writer->copyColorPreviews(String(source.string()), String(L"\\Previews"));
    r.writer->copyColorPreviews(String(source.string()), String(L"Previews"));
    EXPECT_TRUE(std::filesystem::exists(r.folder.string() + "Previews/level2/b.jpg"));
    EXPECT_EQ(log.count(1), 0u);

    // A missing source: the copy fails and says so; the target is made all the same.
    r.writer->copyColorPreviews(String((r.tmp.path() / "missing").string()), String(L"\\Other"));
    EXPECT_TRUE(log.find(String(L"Failed to copy color previews from ")));
    EXPECT_TRUE(std::filesystem::is_directory(r.folder / "Other"));
    {
        host::testkit::FaultScope fault("platform.mkdir");
        r.writer->copyColorPreviews(String(source.string()), String(L"\\Third"));
        EXPECT_TRUE(log.find(String(L"Failed to create directory: ") + String((r.folder / "Third").string())));
    }

    // Targets outside the scan folder are refused before anything is made.
    log.clear();
    for (const wchar_t* bad : {L"\\..\\evil", L"..", L"\\a\\..\\..\\evil", L"C:\\evil", L"\\\\server\\evil"}) {
        r.writer->copyColorPreviews(String(source.string()), String(bad));
        EXPECT_TRUE(log.find(String(L"Invalid color preview target: ") + String(bad))) << String(bad).toUtf8();
    }
    EXPECT_FALSE(std::filesystem::exists(r.tmp.path() / "evil"));
    EXPECT_FALSE(std::filesystem::exists("/evil"));
    ASSERT_EQ(r.writer->close(), 0);
}

namespace {

// A recording scan that counts its map colour requests.
class CountingMapScan : public Scan2DataR {
public:
    Kr_1_1::SmartPtr<MapReflectionColor> getMapColor(ReflStatType kind) const override
    {
        ++calls;
        EXPECT_EQ(kind, REFL_STAT_NORMAL);
        return map;
    }
    mutable int calls = 0;
    Kr_1_1::SmartPtr<MapReflectionColor> map{new MapReflectionColor()};
};

} // namespace

TEST(WriterPictures, ARecordingHoldsTheMapColourUntilClose)
{
    Recording r;
    SmartPtr<CountingMapScan> scan(new CountingMapScan);
    ASSERT_EQ(scan->setScannerParam(r.rs.scan->getScannerParam()), 0);
    StatisticValLimits<double> stat(10.0, 0.0, 20.0);
    stat.lowerFraction1 = stat.upperFraction1 = 0.3;
    scan->setReflStat(stat, true, PointSet::REFL_STAT_NORMAL);
    r.writer->setScanData(scan.get());
    const uint32_t alone = scan->map->getRefCount();

    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    EXPECT_EQ(scan->calls, 1);
    EXPECT_EQ(r.writer->getMapColor().get(), scan->map.get());
    // The quantile pairs went into the scan's statistics once, with the map.
    const StatisticsSlot slot = scan->getReflStat(PointSet::REFL_STAT_NORMAL);
    EXPECT_DOUBLE_EQ(slot.as<StatisticValLimits<double>>()->lowerFraction1, 0.01);
    EXPECT_DOUBLE_EQ(slot.as<StatisticValLimits<double>>()->upperFraction2, 0.05);
    r.writer->close();
    EXPECT_FALSE(r.writer->getMapColor());
    EXPECT_EQ(scan->map->getRefCount(), alone);

    // The next recording takes it again; destroying the writer lets it go.
    ASSERT_EQ(r.writer->open(Kr_1_1::String((r.tmp.path() / "second.qsx").string()), false), 0);
    ASSERT_EQ(r.writer->startAppend(-1, -1), 0);
    EXPECT_EQ(scan->calls, 2);
    EXPECT_GT(scan->map->getRefCount(), alone);
    r.writer = nullptr;
    EXPECT_EQ(scan->map->getRefCount(), alone);
}
