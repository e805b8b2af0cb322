// Seam quality of the V6 colorizer on the generated room: pictures whose gains ramp by 10 %
// along their columns and rows meet with a step at every seam; the second pass, compensated
// from the seams the first pass sampled, must come nearer the room's texture there.
#include "support/RecordingColorizeAdapter.h"

#include "color/V6Colorizer.h"
#include "synthetic/CameraRoom.h"

#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/ScanDataInterf.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Adapter = kelvo::test::RecordingColorizeAdapter;
// Cells nearer a seam than this (columns of a vertical seam, rows of a horizontal one) are
// the seam's.
constexpr int NEAR = 20;

struct SeamError {
    bool vertical = false;
    int first = -1, second = -1;
    double onePass = 0.0, twoPasses = 0.0;  // mean absolute per channel
};

// The room of `kelvo colorize --generate` with 24 pictures (8 azimuths in 3 rings), coloured
// once in one pass and once in two; the texture error of both near every seam.
class Room {
public:
    Room(int rows, int cols, double ramp) : rows_(rows), cols_(cols), room_(rows, cols, 480, 270, options(ramp), layout())
    {
        const kelvo::test::AnalyticTexture texture;
        truth_.resize(size_t(rows) * size_t(cols));
        points_.resize(truth_.size());
        tbb::parallel_for(0, rows, [&](int r) {
            for (int c = 0; c < cols; ++c) {
                const auto p = room_.interf->getScanPt(r, c);
                points_[cell(c, r)] = Kr_1_1::Vec3d<double>(p.x, p.y, p.z);
                truth_[cell(c, r)] = texture.colour(points_[cell(c, r)]);
            }
        });
    }
    ~Room() { room_.object->setPointSet(nullptr); }

    std::vector<SeamError> seamErrors(int subsampling)
    {
        Tz::AttrContainer& app = *Tz::Models::getApplicationSettings();
        app.set<int32_t>(52, subsampling);
        app.set<bool>(45, false);
        const Kr_1_1::SmartPtr<Adapter> one = colour(nullptr);
        app.set<bool>(45, true);
        // The seams and what each picture covers, while the colorizer lives (its end leaves
        // the pictures unprepared).
        struct Seam {
            bool vertical;
            int first, second;
            Kr_1_1::SVec2d<int> point;
        };
        std::vector<Seam> seams;
        std::vector<std::vector<char>> cover;
        const Kr_1_1::SmartPtr<Adapter> two = colour([&](const Tz::V6Colorizer::Shared& state) {
            const auto& entries = state.getPictureEntries();
            cover.assign(entries.size(), std::vector<char>(truth_.size()));
            tbb::parallel_for(size_t(0), entries.size(), [&](size_t i) {
                for (size_t x = 0; x < truth_.size(); ++x) {
                    const Kr_1_1::Vec3d<double>& q = points_[x];
                    const double d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
                    cover[i][x] = entries[i].kelvo->inqPositionForScanPoint(q, d, nullptr, nullptr, nullptr, nullptr);
                }
            });
            for (const bool vertical : {true, false})
                for (const auto& [key, edge] : vertical ? state.getVerticalSeams() : state.getHorizontalSeams())
                    seams.push_back({vertical, key.first, key.second,
                                     entries[size_t(key.first)].kelvo->calcEdgePtToPicture(
                                         room_.interf.get(), *entries[size_t(key.second)].kelvo, vertical)});
        });
        const auto error = [&](const Adapter& a, size_t x) {
            const int c = int(x % size_t(cols_)), r = int(x / size_t(cols_));
            const Adapter::Colour& got = a.colour(c, r);
            const Kr_1_1::Vec3d<double>& t = truth_[x];
            return (std::fabs(got.r - t.x) + std::fabs(got.g - t.y) + std::fabs(got.b - t.z)) / 3.0;
        };

        std::vector<SeamError> out;
        for (const auto& [vertical, first, second, seam] : seams) {
            const auto& a = cover[size_t(first)];
            const auto& b = cover[size_t(second)];
            // Along the seam: where both pictures see the room.
            int low = 1 << 30, high = -1;
            for (size_t x = 0; x < truth_.size(); ++x)
                if (a[x] && b[x]) {
                    const int along = vertical ? int(x / size_t(cols_)) : int(x % size_t(cols_));
                    low = std::min(low, along);
                    high = std::max(high, along);
                }
            SeamError e{vertical, first, second};
            size_t n = 0;
            for (size_t x = 0; x < truth_.size(); ++x) {
                const int c = int(x % size_t(cols_)), r = int(x / size_t(cols_));
                const int along = vertical ? r : c;
                if (!(a[x] || b[x]) || along < low || along > high || !one->calls(c, r) || !two->calls(c, r))
                    continue;
                const int across = vertical ? std::abs(((c - seam.x) % cols_ + cols_ + cols_ / 2) % cols_ - cols_ / 2)
                                            : std::abs(r - seam.y);
                if (across > NEAR)
                    continue;
                e.onePass += error(*one, x);
                e.twoPasses += error(*two, x);
                ++n;
            }
            EXPECT_GT(n, 500u) << first << " - " << second;
            e.onePass /= double(std::max<size_t>(n, 1));
            e.twoPasses /= double(std::max<size_t>(n, 1));
            out.push_back(e);
        }
        return out;
    }

private:
    static kelvo::test::RenderOptions options(double ramp)
    {
        kelvo::test::RenderOptions o;
        o.gainRamp = ramp;
        o.rowGainRamp = ramp;
        return o;
    }
    static kelvo::test::CameraRoom::Layout layout()
    {
        kelvo::test::CameraRoom::Layout l;
        l.zenith = false;
        return l;
    }
    size_t cell(int c, int r) const { return size_t(r) * size_t(cols_) + size_t(c); }

    Kr_1_1::SmartPtr<Adapter> colour(const std::function<void(const Tz::V6Colorizer::Shared&)>& after)
    {
        Kr_1_1::SmartPtr<Adapter> adapter(new Adapter(cols_, rows_));
        Tz::V6Colorizer colorizer(room_.object.get());
        EXPECT_EQ(colorizer.loadPictures(), 0);
        auto run = colorizer.createRectColorization(4, -1, true, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
        EXPECT_TRUE(run);
        if (run) {
            EXPECT_EQ(host::runColorization(*room_.scan, *run), 0);
        }
        if (after && colorizer.getSharedState())
            after(*colorizer.getSharedState());
        return adapter;
    }

    int rows_, cols_;
    host::testkit::AppSettingsScope settings_;
    kelvo::test::CameraRoom room_;
    std::vector<Kr_1_1::Vec3d<double>> truth_;
    std::vector<Kr_1_1::Vec3d<double>> points_;
};

// The ring of a picture of the layout (8 per ring).
int ring(int picture) { return picture / 8; }

} // namespace

// 10 % ramps, the first pass on every cell. Every horizontal seam and every vertical seam of
// the middle ring loses at least half its error (they lose 58-93 % and 70-74 %). The vertical
// seams of the outer rings lose 8-15 % only: their pictures' seam ranges run to the first
// and the last row of the scan, so that fewer than 6 of their 10 segments hold samples and
// the smoothing resets them on most channels. No seam gets worse by more than 2 grey levels.
// Without ramps two passes are nowhere worse than one by more than 1 grey level.
TEST(V6ColorizerSeamQuality, TwoPassesMeetAtTheSeams)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a full-size quality measurement";
#endif
    {
        Room room(1000, 2000, 0.1);
        const std::vector<SeamError> errors = room.seamErrors(1);
        ASSERT_EQ(errors.size(), 24u + 16u);
        double one[2] = {}, two[2] = {};
        for (const SeamError& e : errors) {
            SCOPED_TRACE(testing::Message() << (e.vertical ? "vertical " : "horizontal ") << e.first << " - " << e.second
                                            << ": one pass " << e.onePass << ", two " << e.twoPasses);
            EXPECT_LE(e.twoPasses, e.onePass + 2.0);
            if (!e.vertical || ring(e.first) == 1)
                EXPECT_LE(e.twoPasses, 0.5 * e.onePass);
            else
                EXPECT_LT(e.twoPasses, e.onePass);
            one[e.vertical] += e.onePass;
            two[e.vertical] += e.twoPasses;
        }
        std::printf("seam error, one pass -> two: vertical %.2f -> %.2f, horizontal %.2f -> %.2f\n", one[1] / 24,
                    two[1] / 24, one[0] / 16, two[0] / 16);
    }
    {
        Room room(500, 1000, 0.0);
        for (const SeamError& e : room.seamErrors(1)) {
            SCOPED_TRACE(testing::Message() << e.first << " - " << e.second);
            EXPECT_LE(e.twoPasses, e.onePass + 1.0);
        }
    }
}
