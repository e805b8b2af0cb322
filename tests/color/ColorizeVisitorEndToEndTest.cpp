// One pass end to end: a room scan coloured from 25 rendered pictures of the same room by
// visitors through the host's runner, against the room's texture.
#include "support/RecordingColorizeAdapter.h"

#include "color/ColorizePointsVisitorV6.h"
#include "synthetic/CameraRoom.h"

#include "host/model/Colorizers.h"
#include "host/model/PtSetObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using Tz::ColorizePointsVisitorV6;
using State = Tz::ColorizePoinstVisitorSharedHelper;

// A one-pass run of n visitors over the scan (what the V6 colorizer's colorization does).
class OnePass : public Tz::IColorizer::Colorization {
public:
    // Every visitor shares the one state and the one adapter. The state arrives mutable because
    // finish() unloads its pictures, while the visitors get it as a pointer to const.
    OnePass(const Kr_1_1::SmartPtr<Tz::ScanDataInterf>& scan, const Kr_1_1::SmartPtr<State>& state, int n,
            bool blend, const Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>& adapter)
        : state_(state)
    {
        for (int i = 0; i < n; ++i) {
            // owned holds the visitors and visitors_ gets plain pointers to them, so an entry of
            // owned must not be dropped while the runner can still use the run.
            owned.push_back(std::make_unique<ColorizePointsVisitorV6>(scan, Kr_1_1::SmartPtr<const State>(state.get()),
                                                                      true, false, adapter));
            owned.back()->setBlendColours(blend);
            visitors_.push_back(owned.back().get());
        }
    }
    // The first call raises passes_ from 0 to 1, and 1 < 1 is false, so the runner is told at once
    // that no further pass follows. The visitors are still set to full resolution and moved to
    // their next phase on that call.
    bool nextPass() override
    {
        for (auto& v : owned) {
            v->setSubsampling({1, 1});
            v->nextPhase();
        }
        return ++passes_ < 1;
    }
    // Gives the first non-zero result in visitor order: results 0, 27, 5 give 27. The pictures are
    // unloaded whatever the results are, and a state that has been through here is not used for a
    // second run.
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
    // Instrumented builds colour a quarter of the cells (the same threads and paths).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int ROWS = 200, COLS = 400;
#else
    static constexpr int ROWS = 400, COLS = 800;
#endif
    // A state over every picture.
    Kr_1_1::SmartPtr<State> state() const
    {
        // A new state for each call, because a finished OnePass has unloaded the pictures of the
        // state it was given.
        Kr_1_1::SmartPtr<State> s(new State());
        // EXPECT and not ASSERT: a failing ASSERT leaves with a plain return, which does not
        // compile in a function that returns a value.
        for (const auto& p : pictures)
            EXPECT_EQ(s->addPicture(p), 0);
        return s;
    }

    // Members are built in this order: the settings scope stands before the camera room is made,
    // and options is complete when it is passed on. The references below are bound to members of
    // camera and so have to stay after it.
    host::testkit::AppSettingsScope settings;
    kelvo::test::RenderOptions options;
    kelvo::test::CameraRoom camera{ROWS, COLS, 480, 270, options};
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>& scan = camera.scan;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf>& interf = camera.interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>>& pictures = camera.pictures;
};

} // namespace

TEST(ColorizeOnePass, RoomScanFromItsPicturesWithOneAndFourVisitors)
{
    Room room;
    ASSERT_EQ(room.pictures.size(), 25u);
    // Which cells some picture covers, and the texture there.
    std::vector<char> inside(size_t(Room::ROWS) * Room::COLS, 0);
    std::vector<Kr_1_1::Vec3d<double>> texture(inside.size());
    {
        // This state serves just the coverage question and ends with the block; the runs below
        // make their own.
        const auto state = room.state();
        for (int row = 0; row < Room::ROWS; ++row)
            for (int col = 0; col < Room::COLS; ++col) {
                const auto p = room.interf->getScanPt(row, col);
                const Kr_1_1::Vec3d<double> q(p.x, p.y, p.z);
                const double r = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
                // Row by row index, used for inside and texture alike: with 800 columns, row 2 and
                // column 5 give 1605.
                const size_t i = size_t(row) * Room::COLS + size_t(col);
                // The null arguments drop the detailed outputs, as just the yes or no counts here.
                // Once a picture covers the cell, the || skips the projection into the remaining
                // ones.
                for (const auto& e : state->getPictureEntries())
                    inside[i] = inside[i] || e.kelvo->inqPositionForScanPoint(q, r, nullptr, nullptr, nullptr, nullptr);
                texture[i] = room.options.texture.colour(q);
            }
    }
    for (const bool blend : {false, true}) {
        SCOPED_TRACE(blend ? "blend" : "best weight");
        std::vector<Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter>> runs;
        for (const int n : {1, 4}) {
            SCOPED_TRACE(n);
            // Kept in a variable besides the copy inside the run, so that isUnloaded() can be
            // asked after the run is over.
            const auto state = room.state();
            Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
                new kelvo::test::RecordingColorizeAdapter(Room::COLS, Room::ROWS));
            OnePass run(room.interf, state, n, blend, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
            EXPECT_EQ(host::runColorization(*room.scan, run), 0);
            EXPECT_EQ(adapter->outside(), 0);
            EXPECT_TRUE(state->isUnloaded());

            // Against the texture, over the cells some picture covers.
            int64_t covered = 0, coloured = 0, other = 0, repeated = 0;
            double error[3] = {0, 0, 0};
            for (int row = 0; row < Room::ROWS; ++row)
                for (int col = 0; col < Room::COLS; ++col) {
                    const size_t i = size_t(row) * Room::COLS + size_t(col);
                    // The adapter takes column before row, the other way round from getScanPt(row,
                    // col).
                    const int calls = adapter->calls(col, row);
                    // Counts cells and not calls: a cell coloured three times adds 1. For
                    // uncovered cells, other adds up the calls themselves.
                    repeated += calls > 1 ? 1 : 0;
                    if (!inside[i]) {
                        other += calls;
                        continue;
                    }
                    ++covered;
                    // A covered cell without a colour is no failure by itself. It stays out of the
                    // error sums and lowers coloured against covered, which is checked after the
                    // loop.
                    if (calls == 0)
                        continue;
                    ++coloured;
                    const auto c = adapter->colour(col, row);
                    EXPECT_EQ(c.flags, 1);
                    error[0] += std::fabs(c.r - texture[i].x);
                    error[1] += std::fabs(c.g - texture[i].y);
                    error[2] += std::fabs(c.b - texture[i].z);
                }
            EXPECT_EQ(repeated, 0) << "each cell once";
            EXPECT_EQ(other, 0) << "only covered cells get a colour";
            // Must come before the share below: with covered at 0, the 99 percent check would hold
            // for a run that coloured nothing. At 400 by 800 cells more than 160000 have to be
            // covered.
            ASSERT_GT(covered, Room::ROWS * Room::COLS / 2);
            // Leaves room for one covered cell in a hundred to stay without colour: of 200000
            // covered, at least 198000 need one.
            EXPECT_GE(double(coloured), 0.99 * double(covered));
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_LT(error[ch] / double(coloured), 3.0) << "channel " << ch;
            runs.push_back(adapter);
        }
        ASSERT_EQ(runs.size(), 2u);
        // Exact equality without a tolerance, so the way the cells are shared out among the
        // visitors must not change even the last digit of a colour.
        EXPECT_TRUE(runs[0]->colours() == runs[1]->colours()) << "1 and 4 visitors colour alike";
    }
}

// The gathering pass of the two-pass mode with subsampling 3: the seam samples, merged over
// the visitors, are the same for 1 and 4 visitors, all on the subsampling grid, and no point
// is coloured.
TEST(ColorizeOnePass, SeamSamplesDoNotDependOnTheNumberOfVisitors)
{
    Room room;
    using Key = std::pair<int, State::EdgeKey>;  // (0 vertical, 1 horizontal; the edge)
    std::vector<std::map<Key, State::SampleMap>> merged;
    for (const int n : {1, 4}) {
        SCOPED_TRACE(n);
        Kr_1_1::SmartPtr<State> state = room.state();
        state->prepareColorization(room.interf.get());
        ASSERT_FALSE(state->getVerticalSeams().empty());
        const Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
            new kelvo::test::RecordingColorizeAdapter(Room::COLS, Room::ROWS));
        // Unlike OnePass, nextPass() here leaves the visitors alone: it neither sets the
        // subsampling back to 1 nor calls nextPhase(), so they stay in the gathering phase on the
        // grid of 3. The visitors live in run, whose samples are read after the runner returns.
        struct Gather : Tz::IColorizer::Colorization {
            bool nextPass() override { return false; }
            int finish() override { return 0; }
            int getFlags() const override { return 16; }
            std::vector<std::unique_ptr<ColorizePointsVisitorV6>> owned;
        } run;
        for (int i = 0; i < n; ++i) {
            // The fourth argument is true here and false in OnePass.
            run.owned.push_back(std::make_unique<ColorizePointsVisitorV6>(
                room.interf, Kr_1_1::SmartPtr<const State>(state.get()), true, true,
                Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get())));
            run.owned.back()->setSubsampling({3, 3});
            run.getVisitors().push_back(run.owned.back().get());
        }
        ASSERT_EQ(host::runColorization(*room.scan, run), 0);
        EXPECT_EQ(adapter->total(), 0);
        std::map<Key, State::SampleMap> all;
        // The kind is part of the merged key, so a vertical and a horizontal seam with equal edge
        // keys stay apart.
        for (const auto& v : run.owned)
            for (const int kind : {0, 1})
                for (const auto& [key, edge] : kind == 0 ? v->getVerticalSeams() : v->getHorizontalSeams())
                    for (const auto& [at, sample] : edge.samples) {
                        EXPECT_EQ(at.x % 3, 0);
                        EXPECT_EQ(at.y % 3, 0);
                        // emplace() reports false for a position already present, so two visitors
                        // that sampled the same position of the same edge fail here instead of one
                        // silently hiding the other.
                        EXPECT_TRUE(all[Key(kind, key)].emplace(at, sample).second) << "one visitor per position";
                    }
        // Two empty maps would compare equal below, so a run that gathered nothing has to fail
        // here.
        EXPECT_FALSE(all.empty());
        merged.push_back(std::move(all));
    }
    ASSERT_EQ(merged.size(), 2u);
    ASSERT_EQ(merged[0].size(), merged[1].size());
    // Equal sizes and every key of the first found in the second make the key sets equal. A
    // missing key makes at() throw, which ends the test as a failure.
    for (const auto& [key, samples] : merged[0]) {
        const auto& other = merged[1].at(key);
        ASSERT_EQ(samples.size(), other.size());
        for (const auto& [at, sample] : samples) {
            EXPECT_EQ(sample.first, other.at(at).first);
            EXPECT_EQ(sample.second, other.at(at).second);
        }
    }
}

// Without an adapter the colours go into the scan's points, coordinates unchanged.
TEST(ColorizeOnePass, WithoutAnAdapterThePointsTakeTheColour)
{
    Room room;
    const auto state = room.state();
    // The first run, with an adapter, supplies the expected colours. The second run has none and
    // must put the same colours into the points.
    const Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
        new kelvo::test::RecordingColorizeAdapter(Room::COLS, Room::ROWS));
    {
        OnePass run(room.interf, state, 2, false, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
        ASSERT_EQ(host::runColorization(*room.scan, run), 0);
    }
    // Taken between the two runs, so any difference found later comes from the run without an
    // adapter.
    std::vector<Tz::PointSet::ScanPt> before;
    for (int row = 0; row < Room::ROWS; ++row)
        for (int col = 0; col < Room::COLS; ++col)
            before.push_back(room.interf->getScanPt(row, col));
    // Needs a new state, since the first run unloaded the pictures of the other one. Three
    // visitors against two before is no obstacle: the colours do not depend on their number.
    OnePass run(room.interf, room.state(), 3, false, {});
    ASSERT_EQ(host::runColorization(*room.scan, run), 0);
    int64_t changed = 0;
    for (int row = 0; row < Room::ROWS; ++row)
        for (int col = 0; col < Room::COLS; ++col) {
            const auto p = room.interf->getScanPt(row, col);
            const auto& b = before[size_t(row) * Room::COLS + size_t(col)];
            // The point record is packed: its fields are read into locals, not bound by reference.
            const float px = p.x, pz = p.z, bx = b.x, bz = b.z;
            const auto pColour = p.color, bColour = b.color;
            ASSERT_EQ(px, bx);
            ASSERT_EQ(pz, bz);
            // One call in the first run marks a cell that got a colour, and the point must now
            // hold exactly that colour.
            if (adapter->calls(col, row) == 1) {
                ++changed;
                EXPECT_EQ(pColour, adapter->colour(col, row));
            } else {
                EXPECT_EQ(pColour, bColour) << "an uncovered point keeps its colour";
            }
        }
    // Without this the loop would also pass if neither run had coloured a single point.
    EXPECT_GT(changed, 0);
}
