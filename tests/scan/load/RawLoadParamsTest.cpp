// The reflectance cap the reader is set up with, and how a step's code joins a raw load's.
#include "host/model/AttrContainer.h"
#include "host/model/PtSetObject.h"
#include "host/model/Picture.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "color/ColorPictureListener.h"
#include "scan/Scan2DataBase.h"
#include "scan/load/RawLoadParams.h"
#include "support/RawScanFixture.h"
#include "support/TempFolder.h"
#include "synthetic/CameraStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace Tz {
namespace {

// Each row sets four attributes and names the cap expected from them. With 110 on and 209 at 2047,
// a 193 of 1500 gives the cap, and a 193 of 0 leaves it to 202, here 2046. A 209 of 1600 stands
// against both 1800 and 1500. With 110 off, the 1800 in 202 is not used and the cap is 2046.
TEST(RawLoadParams, ReflectanceCap)
{
    struct Case {
        bool on;
        int a202, a193, a209, cap;
    };
    for (const Case& k : {Case{true, 2046, 1500, 2047, 1500}, Case{true, 2046, 0, 2047, 2046},
                          Case{true, 1800, 1500, 1600, 1600}, Case{false, 1800, 0, 2047, 2046}}) {
        SCOPED_TRACE(testing::Message() << k.on << " " << k.a202 << " " << k.a193 << " " << k.a209);
        Kr_1_1::SmartPtr<SensorFieldPhaseShift> f(new SensorFieldPhaseShift());
        f->set<bool>(110, k.on);
        f->set<int32_t>(202, k.a202);
        f->set<int32_t>(193, k.a193);
        f->set<int32_t>(209, k.a209);
        EXPECT_EQ(computeReflectanceCap(f.get()), k.cap);
        // The call also writes the cap back to attribute 209, which is one of its own inputs, so
        // each row needs a new field.
        EXPECT_EQ(f->getAttrValue<int32_t>(209), k.cap);
    }
    // With no field there is nothing to read or write back, and the answer is 2047, one above the
    // 2046 of the rows that set no lower limit.
    EXPECT_EQ(computeReflectanceCap(nullptr), 2047);
}

// The merged code goes by rank, not by size or by which came last. Zero gives way to any other
// code on either side. In these rows 3 wins as the running code against 17 and as the next one
// against 34, while 34 wins over 23 and 24.
TEST(RawLoadParams, MergingCodes)
{
    struct Case {
        int running, next, merged;
    };
    for (const Case& k : {Case{0, 0, 0}, Case{0, 24, 24}, Case{24, 3, 3}, Case{23, 34, 34}, Case{34, 24, 34},
                          Case{3, 17, 3}, Case{34, 3, 3}, Case{24, 0, 24}})
        EXPECT_EQ(mergeLoaderResult(k.running, k.next), k.merged) << k.running << " " << k.next;
}

// Pictures of a load in HDR mode: brackets by exposure product, skipped pictures left out.
TEST(RawLoadPictures, BracketsAndSkips)
{
    kelvo::test::TempFolder folder;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), {});
    auto scan = kelvo::test::makeFixtureScan(f);
    Kr_1_1::SmartPtr<PtSetObject> container(new PtSetObject());
    // The pictures are looked up under this object after the load, so the scan has to be attached
    // to it before loadData runs.
    container->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
    // Attribute 52 switches HDR mode on, and the list in 49 names the picture ids to skip. Id 7 is
    // given to the last picture added below.
    if (AttrContainer* cam = scan->scannerParam->getContainer(ScannerParam::CAMERA_FIELD)) {
        cam->set<int32_t>(52, 1);
        cam->set<std::vector<int32_t>>(49, {7});
    }
    // The hook feeds pictures straight to the listener the load creates, so no camera data is
    // needed in the stream. The gain is 1, which makes each exposure product equal to its exposure
    // time.
    ColorPictureListener::setCreatedHook([](ColorPictureListener& l) {
        const double products[] = {1.0, 1.05, 2.0, 2.1};
        for (int i = 0; i < 4; ++i) {
            ColorPictureListener::PictureData p;
            p.exposureTime = products[i];
            p.gain = 1.0;
            p.pictureId = static_cast<uint32_t>(i);
            p.name = Kr_1_1::String(L"P") + Kr_1_1::String::number(i);
            l.addPicture(p);
        }
        // Three pictures that must not reach the folder, each for its own reason: a broken flag, a
        // raw flag and a skipped id. Seven are added in all and four are expected.
        ColorPictureListener::PictureData broken, raw;
        broken.broken = true;
        broken.pictureId = 5;
        broken.name = Kr_1_1::String(L"Picture_Broken004");
        l.addPicture(broken);
        raw.raw = true;
        raw.name = Kr_1_1::String(L"Picture_RAW");
        l.addPicture(raw);
        ColorPictureListener::PictureData left;
        left.pictureId = 7;
        l.addPicture(left);
    });
    host::testkit::AppSettingsScope settings;
    const int r = scan->loadData(0);
    // The hook is static and would act on later loads too. It is cleared before the first
    // assertion, because a failing ASSERT leaves the test at once.
    ColorPictureListener::setCreatedHook({});
    ASSERT_EQ(r, 0);
    const Kr_1_1::SmartPtr<Object> pictures = container->findPicturesFolder(false);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->getNumChildren(), 4u);
    // 1.0 and 1.05 lie within ten percent of each other, and so do 2.0 and 2.1, but the gap from
    // 1.05 to 2.0 opens a second bracket. The index starts again at 0 in each bracket.
    const int brackets[] = {0, 0, 1, 1}, indices[] = {0, 1, 0, 1};
    for (size_t i = 0; i < 4; ++i) {
        auto* p = dynamic_cast<Picture*>(pictures->getChild(i).get());
        ASSERT_TRUE(p);
        const Kr_1_1::SmartPtr<AttrContainer> hdr = p->getHdrParamField();
        ASSERT_TRUE(hdr);
        EXPECT_EQ(hdr->getAttrValue<int32_t>(HDRParameterField::BRACKET), brackets[i]);
        EXPECT_EQ(hdr->getAttrValue<int32_t>(HDRParameterField::INDEX_IN_BRACKET), indices[i]);
    }
    container->setPointSet(nullptr);
}

// Camera pictures carried between the lines of a raw stream: the good ones become host
// pictures in HDR order, with the exposure table's values; broken pieces and raw frames stay
// out with a warning each.
TEST(RawLoadPictures, PicturesOfTheStream)
{
    using kelvo::test::CameraShot;
    using kelvo::test::ShotKind;
    kelvo::test::CameraStreamConfig c;
    c.size = [](uint32_t k) { return std::pair<int, int>(64 + 8 * static_cast<int>(k), 48); };
    // One kind for each shot, looked up by shot number. The folder is built while this array and
    // the shot list are still alive, as the callbacks hold them by reference.
    const ShotKind kinds[] = {ShotKind::Good, ShotKind::Broken, ShotKind::Raw, ShotKind::Good, ShotKind::Good};
    c.kind = [&](uint32_t k) { return kinds[k]; };
    std::vector<CameraShot> shots;
    kelvo::test::RawScanFixtureOptions o;
    o.lines = 20;
    o.pointsPerHalfLine = 10;
    o.betweenLines = [&](uint32_t line) {
        std::vector<VarnelBusLiteMessage> out;
        if (line % 3 == 2 && shots.size() < 5) {
            const auto k = static_cast<uint32_t>(shots.size());
            shots.push_back(kelvo::test::CameraStream::makeShot(c, k, 1000 * line, 77, out));
        }
        return out;
    };
    kelvo::test::TempFolder folder;
    const kelvo::test::RawScanFixture f = kelvo::test::makeRawScanFolder(folder.str(), o);
    // The code below indexes up to shots[4], so a short list has to stop the test here.
    ASSERT_EQ(shots.size(), 5u);
    auto scan = kelvo::test::makeFixtureScan(f);
    Kr_1_1::SmartPtr<PtSetObject> container(new PtSetObject());
    container->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
    // The camera sensor kind the reader gives its listener, HDR mode, and the table's entry
    // for the fourth shot, which makes it the brightest.
    scan->scannerParam->getContainer(ScannerParam::SENSOR_FIELD)->set<int32_t>(51, 2);
    scan->scannerParam->getContainer(ScannerParam::CAMERA_FIELD)->set<int32_t>(52, 1);
    Kr_1_1::SmartPtr<AttrContainer> table(new AttrContainer);
    // The lists run in parallel: one picture id and, at the same position, its two exposure
    // values. Their product, 1e6 times 2.0, is the 2e6 expected for Picture003.
    table->set<std::vector<int32_t>>(1, {static_cast<int32_t>(shots[3].pictureId)});
    table->set<std::vector<double>>(2, {1e6});
    table->set<std::vector<double>>(3, {2.0});
    scan->scannerParam->setField(ScannerParam::EXPOSURE_TABLE_FIELD, table.get());

    // What the listener names them and the products the load sorts by.
    struct Expected {
        std::string name;
        double product;
    };
    // The broken shot is expected twice: as a left-out piece numbered 001 and as Picture002 with
    // the exposure of shots[1]. The raw shot uses up no number, so shots[3] is Picture003.
    std::vector<Expected> expected = {{"Picture003", 2e6},
                                      {"Picture000", shots[0].exposureTime * shots[0].gain},
                                      {"Picture002", shots[1].exposureTime * shots[1].gain},
                                      {"Picture004", shots[4].exposureTime * shots[4].gain}};
    // The load puts the highest product first. The table's entry already heads the list, so just
    // the rest is sorted, and equal products keep their stream order.
    std::stable_sort(expected.begin() + 1, expected.end(),
                     [](const Expected& a, const Expected& b) { return a.product > b.product; });
    host::testkit::AppSettingsScope settings;
    host::testkit::LogCapture capture;
    ASSERT_EQ(scan->loadData(0), 0);
    const Kr_1_1::SmartPtr<Object> pictures = container->findPicturesFolder(false);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->getNumChildren(), 4u);
    int bracket = 0, index = 0;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Each product is compared with its direct neighbour, not with the first of its bracket. A
        // step from 100 to 95 gives 0.05 and stays, while 100 to 80 gives 0.2 and opens the next
        // bracket.
        if (i > 0 && std::fabs(expected[i].product / expected[i - 1].product - 1.0) > 0.1) {
            ++bracket;
            index = 0;
        }
        auto* p = dynamic_cast<Picture*>(pictures->getChild(i).get());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->getName().toUtf8(), expected[i].name);
        const Kr_1_1::SmartPtr<AttrContainer> hdr = p->getHdrParamField();
        ASSERT_TRUE(hdr);
        EXPECT_EQ(hdr->getAttrValue<int32_t>(HDRParameterField::BRACKET), bracket);
        EXPECT_EQ(hdr->getAttrValue<int32_t>(HDRParameterField::INDEX_IN_BRACKET), index++);
    }
    EXPECT_TRUE(capture.find(Kr_1_1::String("Camera picture Picture_Broken001 left out: a broken piece of a JPEG")));
    EXPECT_TRUE(capture.find(Kr_1_1::String("Camera picture Picture_RAW left out: a raw frame, no JPEG")));
    container->setPointSet(nullptr);
}

} // namespace
} // namespace Tz
