// Pixel weights: the shared tables, their keys and their lifetime, and concurrent readers.
#include "support/KelvoPictureFixture.h"

#include "synthetic/CameraScene.h"

#include "host/model/AllocMain.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using kelvo::test::CameraScene;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;

// Pictures prepared with CameraScene's field and hardware, at chosen mirror positions.
struct Pictures {
    // No scan object is needed here, because make() always passes both the field and the hardware.
    explicit Pictures(int width = 1920, int height = 1080) : record(CameraScene::record(0, width, height))
    {
        hardware = Kr_1_1::SmartPtr<Tz::ScannerHW>(new Tz::ScannerHW(record));
        field = record->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD, true);
    }
    // The tolerance is written into the one field that the pictures share, so it must be set
    // before the preparation reads it. Pictures made earlier keep the value they were prepared
    // with.
    Kr_1_1::SmartPtr<Tz::Picture> make(double theta, int tolerance = 4)
    {
        // If the attribute cannot be set as an integer, it is set as a double instead.
        if (!field->set<int32_t>(15, tolerance))
            field->set<double>(15, tolerance);
        const auto placement = CameraScene::placements(*hardware, 1, 1, false, theta, theta).front();
        Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
        p->init(0, static_cast<const Tz::Object*>(nullptr));
        Tz::PictureListener::PictureData d;
        d.horizontalEncoder = placement.horizontalEncoder;
        d.verticalEncoder = placement.mirrorEncoder;
        KelvoPicture::get(p.get())->setPicturesAttributesFromPictureData(d);
        // Throws because the ASSERT macros of GoogleTest work only in functions that return void.
        if (!KelvoPicture::get(p.get())->prepareForColorize(field.get(), hardware.get()))
            throw std::runtime_error("Pictures: not prepared");
        return p;
    }
    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    Kr_1_1::SmartPtr<Tz::ScannerHW> hardware;
    Kr_1_1::SmartPtr<Tz::CmosCameraField> field;
};

KelvoPicture& data(const Kr_1_1::SmartPtr<Tz::Picture>& p) { return *KelvoPicture::get(p.get()); }
// Null until a weight has been asked for. The pointer does not own the table, so it is good only
// as long as a use keeps the table alive.
const Tz::WeightCacheTable* table(const Kr_1_1::SmartPtr<Tz::Picture>& p)
{
    return data(p).getCachedV6Values().weightTable.get();
}

TEST(PictureWeights, CellsAndTheirValues)
{
    host::testkit::AppSettingsScope settings;
    // The counter is static and may already hold uses from elsewhere, so the tests compare with
    // this starting value and not with zero.
    const int users = KelvoPicture::weightCacheTablesUsingCounter.load();
    {
        Pictures s;
        auto p = s.make(0.3);
        KelvoPicture& k = data(p);
        // Cells are 8 pixels wide and high, so pixel (7, 7) still falls in cell (0, 0), while (8,
        // 0) is the first pixel of cell [1][0]. A 1920 by 1080 picture gives 240 columns of 135
        // cells.
        EXPECT_EQ(k.computeWeight(7, 7), k.computeWeight(0, 0));
        const auto& c = k.getCachedV6Values();
        ASSERT_TRUE(c.weightTable);
        EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users + 1);
        EXPECT_EQ(c.weightTable->weights.size(), 240u);
        EXPECT_EQ(c.weightTable->weights[0].size(), 135u);
        EXPECT_EQ(k.computeWeight(8, 0), c.weightTable->weights[1][0]);
        // Integer division takes -1 / 8 to 0, so a pixel left of the picture has to be turned away
        // before the cell is worked out.
        EXPECT_EQ(k.computeWeight(-1, 500), 0.0);
        EXPECT_EQ(k.computeWeight(500, 1080), 0.0);
        EXPECT_GT(k.computeWeight(960, 540), 0.99);
        // Twenty cells against the definition.
        const double spread = std::pow(1080.0 / c.basicOpticParams[12], 2.0);
        for (int n = 0; n < 20; ++n) {
            // 37 has no common factor with 240, nor 53 with 135, so the twenty samples hit
            // different columns and rows. For n = 1 the cell is (37, 53), its corner is pixel
            // (296, 424), and dx, dy are -664 and -116.
            const int i = (n * 37) % 240, j = (n * 53) % 135;
            const Kr_1_1::SVec2d<int> corner(32767 + 8 * i, 32767 + 8 * j);
            const double dx = 8.0 * i - 960.0, dy = 8.0 * j - 540.0;
            const double expected = std::exp(-(dx * dx + dy * dy) / spread) * c.shadowFreeRegion.weightOf(corner);
            // The pixel lies 3 and 5 past the corner but must give the corner's weight, since a
            // cell holds one value.
            EXPECT_NEAR(k.computeWeight(8 * i + 3, 8 * j + 5), expected, 1e-6) << i << " " << j;
        }
    }
    {  // Narrower than a cell: weight 0 everywhere.
        Pictures s(7, 7);
        auto p = s.make(0.3);
        // An index far from the usual ones keeps this picture from matching a table built for
        // another size.
        KelvoPictureTestAccess::values(data(p)).mirrorEncoderIndex = 77777;
        EXPECT_EQ(data(p).computeWeight(0, 0), 0.0);
        EXPECT_EQ(data(p).computeWeight(3, 3), 0.0);
        EXPECT_TRUE(table(p)->weights.empty());
    }
    {  // Never prepared: weight 0, nothing attached, nothing left in the list.
        Kr_1_1::SmartPtr<Tz::Picture> lone(new Tz::Picture());
        const size_t tables = KelvoPicture::weightCacheTables.size();
        EXPECT_EQ(data(lone).computeWeight(0, 0), 0.0);
        EXPECT_EQ(table(lone), nullptr);
        EXPECT_EQ(KelvoPicture::weightCacheTables.size(), tables);
    }
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users);
}

TEST(PictureWeights, KeysToleranceAndLifetime)
{
    host::testkit::AppSettingsScope settings;
    const int users = KelvoPicture::weightCacheTablesUsingCounter.load();
    Pictures s;
    for (const auto& [tolerance, shared] : {std::pair{5, true}, {2, false}}) {
        auto a = s.make(0.3, tolerance), b = s.make(0.3, tolerance);
        // The indices are set before the first weight is asked for, because that request picks the
        // table. They lie 3 apart: within a tolerance of 5, outside one of 2.
        KelvoPictureTestAccess::values(data(a)).mirrorEncoderIndex = 1000;
        KelvoPictureTestAccess::values(data(b)).mirrorEncoderIndex = 1003;
        data(a).computeWeight(10, 10);
        data(b).computeWeight(10, 10);
        EXPECT_EQ(table(a) == table(b), shared) << tolerance;
        // A shared table keeps the index of the picture that built it, here a.
        EXPECT_EQ(table(a)->mirrorEncoderIndex, 1000);
    }
    // After the last user the list is empty; the next request builds a table anew.
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users);
    // The list is emptied only when the count reaches zero, so with uses held elsewhere nothing
    // can be said about it.
    if (users == 0) {
        EXPECT_TRUE(KelvoPicture::weightCacheTables.empty());
    }
    const Tz::WeightCacheTable* first = nullptr;
    {
        // Counts as a use of its own, so the tables outlast the pictures in this block. It also
        // makes comparing addresses meaningful: a freed table's address could be given to a new
        // one.
        const KelvoPicture::WeightCacheTablesUser keep;
        {
            auto p = s.make(0.3);
            data(p).computeWeight(1, 1);
            first = table(p);
        }
        // Kept by the scope object.
        EXPECT_FALSE(KelvoPicture::weightCacheTables.empty());
        auto q = s.make(0.3);
        data(q).computeWeight(1, 1);
        EXPECT_EQ(table(q), first);
        // Invalidation detaches and gives back the use; the table stays in the list.
        data(q).invalidatePrepareForColorize();
        EXPECT_EQ(table(q), nullptr);
        // The one use left belongs to keep.
        EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users + 1);
    }
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users);
    if (users == 0) {
        EXPECT_TRUE(KelvoPicture::weightCacheTables.empty());
    }
}

// Sixteen threads ask the weights of fifty pictures at three mirror positions: one table per
// position, each attached once per picture.
TEST(PictureWeights, ConcurrentRequestsShareOneTablePerMirrorPosition)
{
    host::testkit::AppSettingsScope settings;
    const int users = KelvoPicture::weightCacheTablesUsingCounter.load();
    Pictures s(640, 360);
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    // The angle cycles through 0, 0.2 and 0.4. Tolerance 0 lets only equal mirror positions share
    // a table.
    for (int n = 0; n < 50; ++n)
        pictures.push_back(s.make(0.2 * (n % 3), 0));
    const size_t before = KelvoPicture::weightCacheTables.size();
    {
        std::vector<std::thread> threads;
        // Each thread starts at another picture, so first requests for different pictures and
        // positions overlap. The number t is captured by value because the loop goes on changing
        // it.
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&pictures, t] {
                for (int r = 0; r < 20; ++r)
                    for (size_t n = 0; n < pictures.size(); ++n)
                        data(pictures[(n + t) % pictures.size()]).computeWeight(8 * (r + t), 8 * r);
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(KelvoPicture::weightCacheTables.size() - before, 3u);
    // One use per picture, however many of the 16 threads and 20 rounds asked for its weights.
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users + 50);
    for (size_t n = 3; n < pictures.size(); ++n)
        EXPECT_EQ(table(pictures[n]), table(pictures[n % 3]));
    pictures.clear();
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users);
}

// Eight readers while another thread detaches and attaches the picture's table again.
TEST(PictureWeights, ReadersWhileTheTableIsDetached)
{
    host::testkit::AppSettingsScope settings;
    const int users = KelvoPicture::weightCacheTablesUsingCounter.load();
    Pictures s(640, 360);
    auto p = s.make(0.1);
    KelvoPicture& k = data(p);
    const double centre = k.computeWeight(320, 180);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    {
        // Keeps the count above zero while the picture is detached, so the table stays in the list
        // and can be attached again.
        const KelvoPicture::WeightCacheTablesUser keep;
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                // A reader that runs between detaching and attaching must still get the full
                // weight, never 0. Exact comparison is right because the same cell is read each
                // time.
                while (!stop.load())
                    if (k.computeWeight(320, 180) != centre)
                        wrong.fetch_add(1);
            });
        for (int r = 0; r < 200; ++r) {
            k.invalidatePrepareForColorize();
            k.computeWeight(0, 0);
        }
        // Must come before the joins, as the readers loop until they see it.
        stop.store(true);
        for (auto& t : readers)
            t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    p = nullptr;
    EXPECT_EQ(KelvoPicture::weightCacheTablesUsingCounter.load(), users);
}

} // namespace
