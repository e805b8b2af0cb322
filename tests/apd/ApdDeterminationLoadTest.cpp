// The APD determination on raw loads: the preset scene recorded through the scan data writer,
// loaded with and without a determination asked for; and the load's determination step with
// its progress, cancellation and the cases that leave the scan as it was.
#include "apd/ApdArtifactsCompensationCreator.h"
#include "apd/ApdLoadHooks.h"
#include "calib/distance/ApdArtifact.h"
#include "calib/distance/ApdArtifactsCompensation.h"
#include "host/model/PtSetObject.h"
#include "host/storage/ModelFormat.h"
#include "host/storage/ModelStrings.h"
#include "host/storage/ZipExtStream.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/LoadExtensions.h"
#include "scan/stores/Scan2DataXYZ.h"
#include "support/TempFolder.h"
#include "synthetic/ApdSceneRecording.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using namespace Tz;

namespace {

constexpr int ROWS = 200;
constexpr int LINES = 600;

// The folder recorded once for all tests of this file.
struct Recorded {
    kelvo::test::TempFolder dir;
    std::filesystem::path folder;
    kelvo::test::ApdSceneRecording rec;
    Recorded() : folder(dir.path() / "scan"), rec(kelvo::test::recordApdScene(folder, ROWS, LINES, 1)) {}
};

const Recorded& recorded()
{
    static const Recorded r;
    return r;
}

// The folder's scan as the host loads it, the record's copy adjusted first.
struct Loaded {
    SmartPtr<PtSetObject> container;
    SmartPtr<Scan2DataBase> scan;
    int result = -1;
    ~Loaded()
    {
        if (container)
            container->setPointSet(nullptr);
    }
};

std::unique_ptr<Loaded> load(const std::filesystem::path& folder, int mode)
{
    auto l = std::make_unique<Loaded>();
    l->scan = SmartPtr<Scan2DataBase>(new Scan2DataXYZ());
    l->scan->fileInfo.stringPath = String(folder.string());
    EXPECT_EQ(l->scan->loadParamsOfScanData(), 0);
    SmartPtr<ScannerParam> copy(static_cast<ScannerParam*>(l->scan->scanDataParam->duplicate()));
    copy->getContainer(ScannerParam::SENSOR_FIELD)->set<int32_t>(331, mode);
    l->scan->setScannerParam(SmartPtr<const ScannerParam>(copy.get()));
    l->container = SmartPtr<PtSetObject>(new PtSetObject());
    l->container->setPointSet(SmartPtr<PointSet>(l->scan.get()));
    l->result = l->scan->loadData(0);
    return l;
}

class ApdDeterminationLoad : public ::testing::Test {
protected:
    void SetUp() override { installApdLoadHooks(); }
    void TearDown() override { removeApdLoadHooks(); }
    host::testkit::AppSettingsScope app;
};

} // namespace

TEST_F(ApdDeterminationLoad, TheRecordingLoadsAsTheScene)
{
    const Recorded& r = recorded();
    ASSERT_TRUE(r.rec.failures.empty());
    const auto plain = load(r.folder, 0);
    ASSERT_EQ(plain->result, 0);
    const cv::Mat image = r.rec.scene->imageOf(*plain->scan);
    cv::Mat diff;
    cv::absdiff(image, r.rec.scene->observed, diff);
    double worst = 0;
    cv::Point at;
    cv::minMaxLoc(diff, nullptr, &worst, nullptr, &at);
    EXPECT_LE(worst, 1.0) << at << " " << image.at<int16_t>(at) << " " << r.rec.scene->observed.at<int16_t>(at);
}

#include "apd/ApdArtifactsDetection.h"
TEST_F(ApdDeterminationLoad, Probe)
{
    const Recorded& r = recorded();
    const auto plain = load(r.folder, 0);
    ApdArtifactsDetection a(SmartPtr<const Scan2DataBase>(plain->scan.get()), nullptr, nullptr);
    ApdArtifactsDetection b(SmartPtr<const Scan2DataBase>(r.rec.scene->scan.get()), nullptr, nullptr);
    std::cout << "tpp " << a.timePerScanPoint() << " " << b.timePerScanPoint() << "\n";
    std::cout << "irt " << a.internalReferenceTime() << " " << b.internalReferenceTime() << "\n";
    for (int x : {0, 100, 150, 155, 300, 320, 599})
        std::cout << "ref " << x << " " << a.getRefRefls()[x] << " " << b.getRefRefls()[x] << "\n";
    cv::Mat da = a.getDistanceImage() > 0, db = b.getDistanceImage() > 0;
    std::cout << "dist nonzero " << cv::countNonZero(da) << " " << cv::countNonZero(db) << " differ " << cv::countNonZero(da != db) << "\n";
    std::cout << "sky " << cv::countNonZero(a.getSkyMask()) << " " << cv::countNonZero(b.getSkyMask()) << "\n";
    std::cout << "found " << a.getHighReflArtifacts().size() << " " << b.getHighReflArtifacts().size() << "\n";
}
