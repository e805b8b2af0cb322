// One pass end to end: a room scan coloured from 25 rendered pictures of the same room by
// visitors through the host's runner, against the room's texture.
#include "support/RecordingColorizeAdapter.h"

#include "color/ColorizePointsVisitorV6.h"
#include "synthetic/CameraScene.h"
#include "synthetic/SceneScan.h"

#include "host/model/Colorizers.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Tz::ColorizePointsVisitorV6;
using State = Tz::ColorizePoinstVisitorSharedHelper;

// A one-pass run of n visitors over the scan (what the V6 colorizer's colorization does).
class OnePass : public Tz::IColorizer::Colorization {
public:
    OnePass(const Kr_1_1::SmartPtr<Tz::ScanDataInterf>& scan, const Kr_1_1::SmartPtr<State>& state, int n,
            bool blend, const Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>& adapter)
        : state_(state)
    {
        for (int i = 0; i < n; ++i) {
            owned.push_back(std::make_unique<ColorizePointsVisitorV6>(scan, Kr_1_1::SmartPtr<const State>(state.get()),
                                                                      true, false, adapter));
            owned.back()->setBlendColours(blend);
            visitors_.push_back(owned.back().get());
        }
    }
    bool nextPass() override
    {
        for (auto& v : owned) {
            v->setSubsampling({1, 1});
            v->nextPhase();
        }
        return ++passes_ < 1;
    }
    int finish() override
    {
        state_->unloadPictures();
        int result = 0;
        for (auto& v : owned)
            if (result == 0)
                result = v->getResult();
        return result;
    }
    int getFlags() const override { return 16; }
    std::vector<std::unique_ptr<ColorizePointsVisitorV6>> owned;

private:
    Kr_1_1::SmartPtr<State> state_;
    int passes_ = 0;
};

struct Room {
    static constexpr int ROWS = 400, COLS = 800;
    Room()
    {
        Tz::Scan2DataBase::initStatics();
        auto record = Tz::testsupport::sceneRecord(ROWS, COLS);
        kelvo::test::CameraScene::setNominalCameraField(*record, 0, 480, 270);
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        EXPECT_EQ(scan->setScannerParam(record), 0);
        Tz::testsupport::fillScene(*scan);
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        interf = Kr_1_1::SmartPtr<Tz::ScanDataInterf>(new Tz::ScanDataInterf(scan.get()));
        auto* field = scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
        Tz::ScannerHW* hardware = scan->getHardwareNonConst().get();
        // 8 azimuths in 3 rings, and one looking up.
        const auto placements = kelvo::test::CameraScene::placements(*hardware, 24, 3, true, -0.45, 0.75);
        EXPECT_EQ(placements.size(), 25u);
        pictures = kelvo::test::CameraScene::addPictures(*object, placements, field, hardware, options);
    }
    // A state over every picture.
    Kr_1_1::SmartPtr<State> state() const
    {
        Kr_1_1::SmartPtr<State> s(new State());
        for (const auto& p : pictures)
            EXPECT_EQ(s->addPicture(p), 0);
        return s;
    }

    host::testkit::AppSettingsScope settings;
    kelvo::test::RenderOptions options;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

} // namespace

TEST(ColorizeOnePass, RoomScanFromItsPicturesWithOneAndFourVisitors)
{
    Room room;
    ASSERT_EQ(room.pictures.size(), 25u);
    for (const bool blend : {false, true}) {
        SCOPED_TRACE(blend ? "blend" : "best weight");
        std::vector<Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter>> runs;
        for (const int n : {1, 4}) {
            SCOPED_TRACE(n);
            const auto state = room.state();
            Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
                new kelvo::test::RecordingColorizeAdapter(Room::COLS, Room::ROWS));
            OnePass run(room.interf, state, n, blend, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
            EXPECT_EQ(host::runColorization(*room.scan, run), 0);
            EXPECT_EQ(adapter->outside(), 0);
            EXPECT_TRUE(state->isUnloaded());

            // Against the texture, over the cells some picture covers.
            int64_t covered = 0, coloured = 0, other = 0;
            double error[3] = {0, 0, 0};
            for (int row = 0; row < Room::ROWS; ++row)
                for (int col = 0; col < Room::COLS; ++col) {
                    const auto p = room.interf->getScanPt(row, col);
                    const Kr_1_1::Vec3d<double> q(p.x, p.y, p.z);
                    const double r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
                    bool inside = false;
                    for (const auto& e : state->getPictureEntries())
                        inside = inside || e.kelvo->inqPositionForScanPoint(q, r, nullptr, nullptr, nullptr, nullptr);
                    const int calls = adapter->calls(col, row);
                    EXPECT_LE(calls, 1);
                    if (!inside) {
                        other += calls;
                        continue;
                    }
                    ++covered;
                    if (calls == 0)
                        continue;
                    ++coloured;
                    const auto c = adapter->colour(col, row);
                    EXPECT_EQ(c.flags, 1);
                    const Kr_1_1::Vec3d<double> t = room.options.texture.colour(q);
                    error[0] += std::fabs(c.r - t.x);
                    error[1] += std::fabs(c.g - t.y);
                    error[2] += std::fabs(c.b - t.z);
                }
            EXPECT_EQ(other, 0) << "only covered cells get a colour";
            ASSERT_GT(covered, Room::ROWS * Room::COLS / 2);
            EXPECT_GE(double(coloured), 0.99 * double(covered));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_LT(error[ch] / double(coloured), 3.0) << "channel " << ch;
            runs.push_back(adapter);
        }
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_TRUE(runs[0]->colours() == runs[1]->colours()) << "1 and 4 visitors colour alike";
    }
}

// Without an adapter the colours go into the scan's points, coordinates unchanged.
TEST(ColorizeOnePass, WithoutAnAdapterThePointsTakeTheColour)
{
    Room room;
    const auto state = room.state();
    const Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
        new kelvo::test::RecordingColorizeAdapter(Room::COLS, Room::ROWS));
    {
        OnePass run(room.interf, state, 2, false, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
        ASSERT_EQ(host::runColorization(*room.scan, run), 0);
    }
    std::vector<Tz::PointSet::ScanPt> before;
    for (int row = 0; row < Room::ROWS; ++row)
        for (int col = 0; col < Room::COLS; ++col)
            before.push_back(room.interf->getScanPt(row, col));
    OnePass run(room.interf, room.state(), 3, false, {});
    ASSERT_EQ(host::runColorization(*room.scan, run), 0);
    int64_t changed = 0;
    for (int row = 0; row < Room::ROWS; ++row)
        for (int col = 0; col < Room::COLS; ++col) {
            const auto p = room.interf->getScanPt(row, col);
            const auto& b = before[size_t(row) * Room::COLS + size_t(col)];
            ASSERT_EQ(p.x, b.x);
            ASSERT_EQ(p.z, b.z);
            if (adapter->calls(col, row) == 1) {
                ++changed;
                EXPECT_EQ(p.color, adapter->colour(col, row));
            } else {
                EXPECT_EQ(p.color, b.color) << "an uncovered point keeps its colour";
            }
        }
    EXPECT_GT(changed, 0);
}
