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

#include <gtest/gtest.h>

namespace Tz {
namespace {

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
        EXPECT_EQ(f->getAttrValue<int32_t>(209), k.cap);
    }
    EXPECT_EQ(computeReflectanceCap(nullptr), 2047);
}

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
    container->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
    if (AttrContainer* cam = scan->scannerParam->getContainer(ScannerParam::CAMERA_FIELD)) {
        cam->set<int32_t>(52, 1);
        cam->set<std::vector<int32_t>>(49, {7});
    }
    ColorPictureListener::setCreatedHook([](ColorPictureListener& l) {
        const double products[] = {1.0, 1.05, 2.0, 2.1};
        for (int i = 0; i < 4; ++i) {
            ColorPictureListener::PictureData p;
            p.exposureTime = products[i];
            p.pictureId = i;
            p.name = Kr_1_1::String(L"P") + Kr_1_1::String::number(i);
            l.addPicture(p);
        }
        ColorPictureListener::PictureData bad;
        bad.invalid = true;
        bad.pictureId = 5;
        l.addPicture(bad);
        ColorPictureListener::PictureData left;
        left.pictureId = 7;
        l.addPicture(left);
    });
    host::testkit::AppSettingsScope settings;
    const int r = scan->loadData(0);
    ColorPictureListener::setCreatedHook({});
    ASSERT_EQ(r, 0);
    const Kr_1_1::SmartPtr<Object> pictures = container->findPicturesFolder(false);
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->getNumChildren(), 4u);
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

} // namespace
} // namespace Tz
