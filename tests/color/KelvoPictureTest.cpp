// The scanner-camera data of a picture: registration and access, filling a new picture, the
// corrected bitmap and the decoded picture, against OpenCV's own decoding and resizing.
#include "support/KelvoPictureFixture.h"

#include "color/KelvoPicture.h"
#include "host/base/MemBlock.h"
#include "host/model/AllocMain.h"
#include "host/model/BitmapPS.h"
#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/Observer.h"
#include "host/model/PointSet.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/FaultScope.h"
#include "host/testkit/LogCapture.h"
#include "scan/LoadExtensions.h"
#include "synthetic/CameraStream.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using kelvo::test::CameraModel;
using kelvo::test::PictureScene;
using Tz::KelvoPicture;
using Tz::Picture;

// Expected images are taken by decoding the same bytes with OpenCV, so no test needs to know the
// pixel content; the seed only picks it.
std::vector<uint8_t> jpeg(int w = 64, int h = 48, uint64_t seed = 5)
{
    return kelvo::test::CameraStream::makeJpeg(w, h, seed);
}

// Stands in for the project storage of pictures for a scope.
struct StorageLoader {
    // The loader is process-wide and the destructor clears it rather than putting back an earlier
    // one, so these scopes must follow each other and not nest.
    explicit StorageLoader(host::PictureStorageLoader loader) { host::setPictureStorageLoader(std::move(loader)); }
    ~StorageLoader() { host::setPictureStorageLoader(nullptr); }
};

// Every picture's bitmap is expected as OpenCV decodes the bytes, packed R | G << 8 | B << 16.
// A byte through the correction with a reference value of 0 (what a uniform reference
// picture gives): the tone table at the linear value, truncated.
unsigned flatReference(unsigned byte)
{
    // Two lookups: the byte picks a linear value l from the correction table, then l is
    // interpolated between two neighbouring tone entries. With l = 100.25, tone[100] = 80 and
    // tone[101] = 84 the result is 80 + 4 * 0.25 = 81.
    const auto& correction = KelvoPicture::referenceCorrectionTable();
    const auto& tone = KelvoPicture::referenceToneTable();
    const double l = correction[byte];
    const int i = static_cast<int>(l);
    // Any l below 1 becomes 0, so entries 0 and 1 are never interpolated between.
    if (i <= 0)
        return 0;
    // The cut at 254 keeps the index i + 1 at 255 or below. An l of 254.9 is still interpolated,
    // one of 255.0 is not.
    if (i > 254)
        return 255;
    return static_cast<unsigned>(tone[static_cast<size_t>(i)] + (tone[static_cast<size_t>(i) + 1] - tone[static_cast<size_t>(i)]) * (l - i));
}

// The default map, for bitmaps that carry no correction, or whose expected image has already been
// corrected by the caller.
unsigned asDecoded(unsigned byte) { return byte; }

// The map runs on each channel of the expected pixel, not on the bitmap. The ASSERTs leave only
// this function, so a size mismatch stops the comparison before a pixel is read out of range,
// while the calling test goes on.
void expectBitmapEquals(const Tz::BitmapPS& b, const cv::Mat& bgr, unsigned (*map)(unsigned) = asDecoded)
{
    ASSERT_EQ(b.getWidth(), bgr.cols);
    ASSERT_EQ(b.getHeight(), bgr.rows);
    int differ = 0;
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            // OpenCV stores blue first, so p[2] is red. A pixel of (10, 20, 30) in OpenCV order is
            // packed as 30 | 20 << 8 | 10 << 16 = 660510. Differences are counted, so a wrong
            // image gives one failure instead of one per pixel.
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            differ += b.getPixel(x, y) != Tz::BitmapPS::pack(map(p[2]), map(p[1]), map(p[0]));
        }
    EXPECT_EQ(differ, 0);
}

// Appends its own attribute index to a list shared with the other recorders, which turns separate
// notifications into one sequence. The pointer to the list is not checked, so it must be set
// before the observer is attached.
struct AttrRecorder : Tz::Observer {
    uint32_t index = 0;
    std::vector<std::string>* order = nullptr;
    Tz::Action::ExecReturn changedNotify(Tz::Observer*, Tz::Observer*) override
    {
        order->push_back(std::to_string(index));
        return Tz::Action::EXEC_OK;
    }
};

// A picture that records its renaming and counts its destruction.
struct RecordingPicture : Picture {
    // May stay null, in which case renaming is not recorded; the lifetime test uses the type that
    // way.
    std::vector<std::string>* order = nullptr;
    // Shared by all instances in the process, so a test that reads it must first set it to 0.
    static inline std::atomic<int> destroyed{0};
    ~RecordingPicture() override { ++destroyed; }
    // The entry is added before the base class runs, so it stands ahead of anything the base call
    // itself triggers.
    void setName(const Kr_1_1::String& name, int flags) override
    {
        if (order)
            order->push_back("name");
        Picture::setName(name, flags);
    }
};

} // namespace

TEST(KelvoPictureAccess, RegistrationAndGet)
{
    auto& generators = Picture::CustomData::customDataGenerator;
    // A generator that yields null already sits under key 100. The cast below can only succeed if
    // registration replaces this entry instead of keeping it.
    generators[100] = [](Picture*) -> Picture::CustomData* { return nullptr; };
    KelvoPicture::registerCustomData();
    Kr_1_1::SmartPtr<Picture> typed(new Picture);
    typed->setOrientationType(100);
    EXPECT_NE(dynamic_cast<KelvoPicture*>(typed->createCustomData()), nullptr);
    // The second call finds no entry and must do nothing. The count of 0 also shows that the
    // earlier null generator is not put back.
    KelvoPicture::unregisterCustomData();
    KelvoPicture::unregisterCustomData();
    EXPECT_EQ(generators.count(100), 0u);

    // get makes the data of a bare picture; the const form never does.
    Kr_1_1::SmartPtr<Picture> bare(new Picture);
    // The const form has to be asked first: after the non-const call the data exists, and a null
    // result could no longer be observed.
    EXPECT_EQ(KelvoPicture::get(static_cast<const Picture*>(bare.get())), nullptr);
    EXPECT_EQ(bare->getCustomData(), nullptr);
    KelvoPicture* k = KelvoPicture::get(bare.get());
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(KelvoPicture::get(bare.get()), k);
    EXPECT_EQ(KelvoPicture::get(static_cast<const Picture*>(bare.get())), k);
    EXPECT_EQ(k->getPicture(), bare);

    // Foreign data stays.
    struct Foreign : Picture::CustomData {
        std::pair<int, Kr_1_1::SmartPtr<Tz::BitmapPS>> loadData(Kr_1_1::SVec2d<int>, bool) override { return {0, {}}; }
        std::unique_ptr<Tz::IColorizer> createPictureColorizer(Tz::PointSet*) override { return nullptr; }
    };
    Kr_1_1::SmartPtr<Picture> other(new Picture);
    auto* foreign = new Foreign;
    other->setCustomData(foreign);
    EXPECT_EQ(KelvoPicture::get(other.get()), nullptr);
    EXPECT_EQ(other->getCustomData(), foreign);
}

TEST(KelvoPictureAccess, AttributesArriveInOrderThenNameThenBytes)
{
    std::vector<std::string> order;
    Kr_1_1::SmartPtr<RecordingPicture> p(new RecordingPicture);
    p->init(0, static_cast<const Tz::Object*>(nullptr));
    // Each attribute gets a value that differs from the one filled in later. This makes the
    // attribute exist, so that an observer can be attached to it, and makes every later write a
    // real change.
    p->set<int32_t>(26, -1);
    p->set<int32_t>(27, -1);
    p->set<double>(33, -1.0);
    p->set<double>(34, -1.0);
    p->set<Kr_1_1::String>(11, Kr_1_1::String(L"-"));
    p->set<int32_t>(12, -1);
    p->set<int32_t>(15, -1);
    p->set<int32_t>(10, -1);
    std::vector<Kr_1_1::SmartPtr<AttrRecorder>> recorders;
    // The order of attaching does not decide the result; the list follows the order in which the
    // attributes are written.
    for (uint32_t i : {26u, 27u, 33u, 34u, 11u, 12u, 15u, 10u}) {
        Kr_1_1::SmartPtr<AttrRecorder> r(new AttrRecorder);
        r->index = i;
        r->order = &order;
        Tz::Observer::addObserver(p->getAttribute(i), r.get());
        recorders.push_back(r);
    }
    // Set only after init and the placeholder values, so the list starts with the filling itself.
    p->order = &order;

    const std::vector<uint8_t> bytes = jpeg();
    Tz::PictureListener::PictureData d;
    d.horizontalEncoder = 123456;
    d.verticalEncoder = 7890;
    d.exposureTime = 1500.5;
    d.gain = 3.25;
    d.name = Kr_1_1::String(L"Picture007");
    d.data = Kr_1_1::SmartPtr<Tz::MemBlock>(new Tz::MemBlock(bytes.data(), bytes.size()));
    KelvoPicture::get(p.get())->setPicturesAttributesFromPictureData(d);

    // The entry "name" comes from the setName override, the numbers from the recorders. Index 10,
    // the byte length, comes last: whoever reacts to it finds the other attributes and the name
    // already in place.
    EXPECT_EQ(order, (std::vector<std::string>{"26", "27", "33", "34", "11", "12", "15", "name", "10"}));
    EXPECT_EQ(p->getAttrValue<int32_t>(26), 123456);
    EXPECT_EQ(p->getAttrValue<int32_t>(27), 7890);
    EXPECT_EQ(p->getAttrValue<double>(33), 1500.5);
    EXPECT_EQ(p->getAttrValue<double>(34), 3.25);
    // The values of 11, 12 and 15 are not in the picture data; the filling supplies them itself.
    EXPECT_EQ(p->getAttrValue<Kr_1_1::String>(11), Kr_1_1::String(L"jpg"));
    EXPECT_EQ(p->getAttrValue<int32_t>(12), 1);
    EXPECT_EQ(p->getOrientationType(), 100);
    EXPECT_EQ(p->getName(), Kr_1_1::String(L"Picture007"));
    const auto held = p->getEncodedData();
    ASSERT_TRUE(held);
    ASSERT_EQ(held->length(), bytes.size());
    EXPECT_EQ(std::memcmp(held->data(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(p->getAttrValue<int32_t>(10), static_cast<int32_t>(bytes.size()));

    // Without a data block: no bytes.
    d.data = Kr_1_1::SmartPtr<Tz::MemBlock>();
    KelvoPicture::get(p.get())->setPicturesAttributesFromPictureData(d);
    EXPECT_FALSE(p->getEncodedData());
    EXPECT_EQ(p->getAttrValue<int32_t>(10), 0);
    // The observers write into a local list, so they are detached before that list and the
    // recorders go out of scope.
    for (const auto& r : recorders)
        Tz::Observer::removeObserver(p->getAttribute(r->index), r.get());
}

TEST(KelvoPictureLoad, ResultsOverTheFixture)
{
    CameraModel model;
    model.width = 64;
    model.height = 48;

    {  // An existing bitmap with reload false: that bitmap, nothing decoded.
        // The encoded bytes are removed too, and the 2 x 2 bitmap does not fit the 64 x 48 camera,
        // so a result of 0 with this pointer can only come from returning the bitmap as it is.
        PictureScene s(model, jpeg());
        Kr_1_1::SmartPtr<Tz::BitmapPS> existing(new Tz::BitmapPS(2, 2));
        s.picture->setBitmap(existing);
        s.picture->setEncodedData(nullptr, 0);
        const auto r = s.data->loadData({1, 0}, false);
        EXPECT_EQ(r.first, 0);
        EXPECT_EQ(r.second, existing);
    }
    // One answer of the storage hook and the code loadData makes of it. Code 17 is passed on
    // unchanged; without bytes, 0 becomes 3 and 5 becomes 1.
    struct LoadCase {
        const char* what;
        int hookCode;
        bool hookGivesBytes;
        int expected;
    };
    for (const LoadCase& c : {LoadCase{"load error", 17, false, 17}, LoadCase{"0 without bytes", 0, false, 3},
                              LoadCase{"warning without bytes", 5, false, 1}, LoadCase{"bytes loaded", 0, true, 0}}) {
        SCOPED_TRACE(c.what);
        PictureScene s(model, jpeg());
        Tz::KelvoPictureTestAccess::prepare(*s.data, model);
        // With the held bytes gone, the storage hook is the only source. The loader is declared
        // after the scene it captures by reference, so it is removed first.
        s.picture->setEncodedData(nullptr, 0);
        StorageLoader loader([&](Picture& p) {
            if (c.hookGivesBytes)
                p.setEncodedData(s.jpeg.data(), s.jpeg.size());
            return c.hookCode;
        });
        const auto r = s.data->loadData({1, 0}, false);
        EXPECT_EQ(r.first, c.expected);
        // Failures return the shared empty bitmap rather than a null pointer, so callers can use
        // the second member without a check.
        if (c.expected != 0) {
            EXPECT_EQ(r.second, Tz::BitmapPS::empty());
        }
    }
    {  // No scan object above the picture, or a point set that is no scan: 222, 31/32 untouched.
        Kr_1_1::SmartPtr<Picture> lone(new Picture);
        // The two calls make separate temporaries that live until the end of the statement;
        // pointer and length fit together because equal arguments give equal bytes.
        lone->setEncodedData(jpeg().data(), jpeg().size());
        EXPECT_EQ(KelvoPicture::get(lone.get())->loadData({1, 0}, false).first, 222);
        EXPECT_EQ(lone->getAttrValue<int32_t>(31), 0);

        PictureScene s(model, jpeg());
        Kr_1_1::SmartPtr<Tz::PointSet> plain(new Tz::PointSet);
        s.object->setPointSet(plain);
        EXPECT_EQ(s.data->loadData({1, 0}, false).first, 222);
        EXPECT_EQ(s.picture->getAttribute(31), nullptr);
        EXPECT_EQ(s.picture->getAttribute(32), nullptr);
    }
    {  // Bitmap creation fails.
        PictureScene s(model, jpeg());
        Tz::KelvoPictureTestAccess::prepare(*s.data, model);
        // Set up after the scene is built and prepared, so the fault can only hit the bitmap that
        // loadData creates.
        host::testkit::FaultScope fault("bitmap.create");
        EXPECT_EQ(s.data->loadData({1, 0}, false).first, 26);
    }
    {  // A camera field of an impossible size: 26, and nothing allocated for it.
        CameraModel huge = model;
        // 100000 * 100000 is 10,000,000,000 pixels, more than a 32-bit int can hold, so the size
        // must be refused before it is multiplied out in one.
        huge.width = 100000;
        huge.height = 100000;
        PictureScene s(huge, jpeg());
        Tz::KelvoPictureTestAccess::prepare(*s.data, huge);
        host::testkit::LogCapture log;
        EXPECT_EQ(s.data->loadData({1, 0}, false).first, 26);
        EXPECT_EQ(log.count(host::log::Error), 1u);
    }
    {  // Preparation fails (not a scanner-camera picture any more): 1, and again 1 without
       // decoding (the bytes would not decode now).
        PictureScene s(model, jpeg());
        // Nothing is prepared by hand here, so loadData has to do it and meets type 7 instead of
        // 100.
        s.picture->setOrientationType(7);
        EXPECT_EQ(s.data->loadData({1, 0}, false), std::make_pair(1, Tz::BitmapPS::empty()));
        EXPECT_TRUE(s.data->getCachedV6Values().prepareFailed);
        // If decoding were tried, these bytes would give 18 and an error entry, as in the next
        // block. The result 1 with an empty log shows that the remembered failure ends the call
        // early, even with reload true.
        const uint8_t junk[] = {1, 2, 3, 4};
        s.picture->setEncodedData(junk, sizeof junk);
        host::testkit::LogCapture log;
        EXPECT_EQ(s.data->loadData({1, 0}, true), std::make_pair(1, Tz::BitmapPS::empty()));
        EXPECT_EQ(log.count(host::log::Error), 0u);
    }
    {  // An exception inside: 18 and the level-1 entry.
        PictureScene s(model, jpeg());
        Tz::KelvoPictureTestAccess::prepare(*s.data, model);
        const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
        s.picture->setEncodedData(junk, sizeof junk);
        host::testkit::LogCapture log;
        // The exception does not reach the caller; it becomes code 18, and the log entry names the
        // method that caught it.
        EXPECT_EQ(s.data->loadData({1, 0}, false).first, 18);
        EXPECT_TRUE(log.find([](const host::LogRecord& r) {
            return r.level == host::log::Error && r.function == Kr_1_1::String(L"Tz::KelvoPicture::loadData");
        }));
    }
}

TEST(KelvoPictureLoad, TheBitmapIsTheDecodeResizedToTheCameraField)
{
    CameraModel model;
    model.width = 1920;
    model.height = 1080;
    // The source is 4:3 and the camera field 16:9, so the scale is 3 across and 2.25 down; a
    // resize that kept the aspect ratio would fail.
    PictureScene s(model, jpeg(640, 480, 9));
    Tz::KelvoPictureTestAccess::prepare(*s.data, model);
    // Only 31 gets a value beforehand. The checks below show that each of the two size attributes
    // is filled on its own, and only if it was still 0.
    s.picture->set<int32_t>(31, 77);
    EXPECT_FALSE(s.picture->isDataLoaded());
    const auto r = s.data->loadData({1, 0}, false);
    ASSERT_EQ(r.first, 0);
    cv::Mat decoded = cv::imdecode(s.jpeg, cv::IMREAD_COLOR), resized;
    // Resizing comes first and the correction after it. The correction is not linear and
    // truncates, so the other order would give different pixels.
    cv::resize(decoded, resized, cv::Size(1920, 1080), 0, 0, cv::INTER_LINEAR);
    // The scan's reference picture is uniform.
    expectBitmapEquals(*r.second, resized, flatReference);
    EXPECT_TRUE(s.picture->isDataLoaded());
    // 31 was set already, 32 was 0.
    EXPECT_EQ(s.picture->getAttrValue<int32_t>(31), 77);
    EXPECT_EQ(s.picture->getAttrValue<int32_t>(32), 1080);
    // The scan's reference picture is 8 x 6.
    EXPECT_EQ(s.data->getCachedV6Values().referenceWidth, 8);
    EXPECT_EQ(s.data->getCachedV6Values().referenceHeight, 6);
    // The host keeps it as the picture's current bitmap.
    EXPECT_EQ(s.picture->getImage(true).first, 0);
    // The pointers are compared, not the pixels: asking without reload must hand out the stored
    // bitmap and not build a second one.
    EXPECT_EQ(s.picture->getImage(false).second.get(), s.picture->getBitmap().get());
}

TEST(KelvoPictureLoad, AScanWithoutReferenceDataIsNotRefused)
{
    CameraModel model;
    model.width = 64;
    model.height = 48;
    PictureScene s(model, jpeg(), /*referencePicture=*/false);
    Tz::KelvoPictureTestAccess::prepare(*s.data, model);
    const auto r = s.data->loadData({1, 0}, false);
    ASSERT_EQ(r.first, 0);
    // Without a reference picture the decoded colours stay uncorrected, so the default map
    // applies.
    expectBitmapEquals(*r.second, cv::imdecode(s.jpeg, cv::IMREAD_COLOR));
    // Element 14 is the last of the 15 and the only one that is not zero, so the angle must come
    // from it: 90 * 0.017453292519943295 is about 1.5708.
    Tz::KelvoPictureTestAccess::values(*s.data).basicOpticParams.assign(15, 0.0);
    Tz::KelvoPictureTestAccess::values(*s.data).basicOpticParams[14] = 90.0;
    EXPECT_DOUBLE_EQ(s.data->getFixedChipRotation(), 90.0 * 0.017453292519943295);
}

TEST(KelvoPictureLoad, AReducedRequestSubsamples)
{
    CameraModel model;
    model.width = 64;
    model.height = 48;
    PictureScene s(model, jpeg(64, 48, 3));
    Tz::KelvoPictureTestAccess::prepare(*s.data, model);
    const Kr_1_1::SVec2d<int> step(2, 0);
    const auto r = s.data->loadData(step, false);
    ASSERT_EQ(r.first, 0);
    const Kr_1_1::SVec2d<int> size = Tz::PointSet::evaluateSize(step, {64, 48});
    ASSERT_EQ(r.second->getSize(), size);
    const cv::Mat decoded = cv::imdecode(s.jpeg, cv::IMREAD_COLOR);
    // Starts black, so a target that no source pixel reaches stays 0.
    cv::Mat expected(size.y, size.x, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 64; ++j) {
            // Every source pixel is asked for its target. A negative coordinate means it has no
            // place in the reduced grid and is skipped; if several share a target, the last in row
            // order stays.
            const Kr_1_1::SVec2d<int> t = Tz::PointSet::evaluateColRow({j, i}, step);
            if (t.x >= 0 && t.y >= 0)
                expected.at<cv::Vec3b>(t.y, t.x) = decoded.at<cv::Vec3b>(i, j);
        }
    // The correction is applied to the reduced image, black targets included. The comparison below
    // therefore uses the default map, or the correction would run twice.
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols; ++x)
            for (int k = 0; k < 3; ++k)
                expected.at<cv::Vec3b>(y, x)[k] = static_cast<uint8_t>(flatReference(expected.at<cv::Vec3b>(y, x)[k]));
    expectBitmapEquals(*r.second, expected);
}

TEST(KelvoPictureLoad, AnAnnouncedLengthBeyondTheBytesDecodesWhatIsHeld)
{
    CameraModel model;
    model.width = 64;
    model.height = 48;
    PictureScene s(model, jpeg());
    Tz::KelvoPictureTestAccess::prepare(*s.data, model);
    // Only the length attribute is raised; the held bytes stay as they are. Reading by the
    // attribute would run 1000 bytes past their end.
    s.picture->set<int32_t>(10, static_cast<int32_t>(s.jpeg.size() + 1000));
    host::testkit::LogCapture log;
    cv::Mat image;
    EXPECT_EQ(s.data->getOpencvImg(image), 0);
    EXPECT_EQ(image.cols, 64);
    const auto r = s.data->loadData({1, 0}, false);
    ASSERT_EQ(r.first, 0);
    expectBitmapEquals(*r.second, cv::imdecode(s.jpeg, cv::IMREAD_COLOR), flatReference);
    // The capture covers both calls above, so the warning, found by the picture name in its text,
    // may come from either of them.
    const auto warning = log.find(Kr_1_1::String(L"Picture000"));
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, host::log::Warning);
}

TEST(KelvoPictureLoad, GetOpencvImg)
{
    CameraModel model;
    // The picture comes back in its own 40 x 30 size: the camera field plays no part here, and no
    // preparation is needed first.
    PictureScene s(model, jpeg(40, 30));
    cv::Mat image;
    ASSERT_EQ(s.data->getOpencvImg(image), 0);
    EXPECT_EQ(cv::norm(image, cv::imdecode(s.jpeg, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);

    s.picture->setEncodedData(nullptr, 0);
    EXPECT_EQ(s.data->getOpencvImg(image), 3);
    {
        StorageLoader loader([](Picture&) { return 17; });
        EXPECT_EQ(s.data->getOpencvImg(image), 17);
    }
    {
        // The same hook code 5 gives 1 from loadData but 3 here, so the two methods must not be
        // assumed to share their codes.
        StorageLoader loader([](Picture&) { return 5; });
        EXPECT_EQ(s.data->getOpencvImg(image), 3);
    }
    // The bytes begin with the JPEG start marker FF D8 but hold no picture, so a check of the
    // marker alone would not catch them.
    const uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3};
    s.picture->setEncodedData(junk, sizeof junk);
    host::testkit::LogCapture log;
    EXPECT_EQ(s.data->getOpencvImg(image), 18);
    EXPECT_TRUE(log.find([](const host::LogRecord& r) {
        return r.level == host::log::Error && r.function == Kr_1_1::String(L"Tz::KelvoPicture::getOpencvImg");
    }));
}

TEST(KelvoPictureLife, LoadedPicturesGoWithTheirScanObject)
{
    // Pictures destroyed by earlier tests have already been counted.
    RecordingPicture::destroyed = 0;
    CameraModel model;
    model.width = 64;
    model.height = 48;
    {
        PictureScene s(model, jpeg());
        Kr_1_1::SmartPtr<Tz::Object> folder = s.object->findPicturesFolder(false);
        ASSERT_TRUE(folder);
        for (int k = 0; k < 10; ++k) {
            Kr_1_1::SmartPtr<RecordingPicture> p(new RecordingPicture);
            p->init(0, static_cast<const Tz::Object*>(nullptr));
            Tz::PictureListener::PictureData d;
            d.name = Kr_1_1::String("P" + std::to_string(k));
            d.data = Kr_1_1::SmartPtr<Tz::MemBlock>(new Tz::MemBlock(s.jpeg.data(), s.jpeg.size()));
            KelvoPicture* data = KelvoPicture::get(p.get());
            data->setPicturesAttributesFromPictureData(d);
            Tz::KelvoPictureTestAccess::prepare(*data, model);
            {
                // The hold covers only the insertion into the folder and has ended before the
                // picture loads.
                Tz::AllocMain hold(true);
                ASSERT_TRUE(folder->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48));
            }
            // The pictures are loaded so that they hold a bitmap and camera data when they go. The
            // data knows its picture; if it counted that reference, the two would keep each other
            // alive and the count would stay below 10.
            ASSERT_EQ(p->loadData(), 0);
        }
        s.object->setPointSet(nullptr);
        s.object = Kr_1_1::SmartPtr<Tz::PtSetObject>();
    }
    // Checked outside the block because the local folder pointer still holds the pictures until
    // the block ends.
    EXPECT_EQ(RecordingPicture::destroyed.load(), 10);
}

TEST(KelvoPictureLoad, ARawLoadFillsThePictures)
{
    // The hook as the plug-in installs it at attach, and as it leaves a foreign one alone.
    Tz::ScopedLoadExtensions scope(Tz::LoadExtensions{});
    Tz::installPictureFilling();
    ASSERT_TRUE(Tz::loadExtensions().fillPicture);
    Kr_1_1::SmartPtr<Picture> p(new Picture);
    Tz::PictureListener::PictureData d;
    d.horizontalEncoder = 5;
    d.name = Kr_1_1::String(L"X");
    Tz::loadExtensions().fillPicture(*p, d);
    EXPECT_EQ(p->getOrientationType(), 100);
    EXPECT_EQ(p->getAttrValue<int32_t>(26), 5);
    // The const form never creates data, so a result here proves that the hook itself made it.
    EXPECT_NE(KelvoPicture::get(static_cast<const Picture*>(p.get())), nullptr);
    Tz::removePictureFilling();
    EXPECT_FALSE(Tz::loadExtensions().fillPicture);

    Tz::LoadExtensions other;
    // A hook that does nothing, installed from elsewhere. Removal must recognise that it is not
    // its own and leave it, or unloading would switch off somebody else's filling.
    other.fillPicture = [](Picture&, const Tz::PictureListener::PictureData&) {};
    Tz::setLoadExtensions(other);
    Tz::removePictureFilling();
    EXPECT_TRUE(Tz::loadExtensions().fillPicture);
}

TEST(KelvoPictureAccess, ThreadsAskingAtOnceGetOneObject)
{
    // A race shows up only now and then, so it is given twenty fresh pictures.
    for (int round = 0; round < 20; ++round) {
        Kr_1_1::SmartPtr<Picture> p(new Picture);
        std::vector<KelvoPicture*> got(8, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] {
                // The threads wait here until all of them exist, so that their first calls to get
                // overlap instead of following one another.
                while (!go.load())
                    std::this_thread::yield();
                // Each thread writes only its own element of a vector that no longer changes size,
                // so no lock is needed.
                got[i] = KelvoPicture::get(p.get());
            });
        go = true;
        for (auto& t : threads)
            t.join();
        // Compared after all threads have been joined, so a failing ASSERT can leave the test
        // without a running thread behind it.
        for (KelvoPicture* k : got)
            ASSERT_EQ(k, p->getCustomData());
    }
}
