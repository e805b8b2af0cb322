// The V6 point colouring visitor over hand-built pictures: each looks along an azimuth from a
// chosen position, shows one colour (or a gradient) and has a constant pixel weight.
#include "support/KelvoPictureFixture.h"
#include "support/RecordingColorizeAdapter.h"

#include "color/ColorizePointsVisitorV6.h"
#include "core/ScanPolar.h"
#include "synthetic/SceneScan.h"

#include "host/model/AllocMain.h"
#include "host/model/Colorizers.h"
#include "host/model/Models.h"
#include "host/model/PtDataAccessLock.h"
#include "host/model/PtDataScan.h"
#include "host/model/RootObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/testkit/FakeClock.h"
#include "host/testkit/RecordBuilder.h"
#include "host/testkit/SkipControl.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kr_1_1::SVec2d;
using Kr_1_1::Vec3d;
using Tz::ColorizePointsVisitorV6;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
using State = Tz::ColorizePoinstVisitorSharedHelper;
using Colour = Kr_1_1::Color4d<unsigned char>;

// Gives a point at a horizontal distance from the z axis, with the azimuth in radians turning from
// x towards y. With a z other than 0 its range from the origin is longer than distance.
Vec3d<double> along(double azimuth, double distance, double z = 0.0)
{
    return {distance * std::cos(azimuth), distance * std::sin(azimuth), z};
}

// A scan of 60 rows by 240 columns with its object, its interface and a growing list of pictures.
// Add the pictures first and call state() or visitor() afterwards: a state takes in the pictures
// present at that moment, so one added later is unknown to it.
struct Scene {
    static constexpr int ROWS = 60, COLS = 240;
    Scene()
    {
        Tz::Scan2DataBase::initStatics();
        // The scan's polar kind, which places points without coordinates.
        Tz::Scan2DataBase::registerPointSetType();
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        EXPECT_EQ(scan->setScannerParam(Tz::testsupport::sceneRecord(ROWS, COLS)), 0);
        Tz::testsupport::fillScene(*scan);
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setName(Kr_1_1::String("Scan001"));
        // The raw pointer is wrapped in a second SmartPtr while scan still holds the first, so the
        // reference count has to live in the object itself. The same pattern recurs throughout
        // these tests.
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
        interf = Kr_1_1::SmartPtr<Tz::ScanDataInterf>(new Tz::ScanDataInterf(scan.get()));
    }
    // A picture looking along the azimuth from position, with weight w everywhere and a bitmap
    // of one colour (none: no bitmap, no bytes, so its image cannot load; gradient: red = x / 4).
    KelvoPicture& add(double azimuth, uint32_t packed, float w, Vec3d<double> position = {}, bool image = true,
                      bool gradient = false)
    {
        Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
        p->setName(Kr_1_1::String("P" + std::to_string(pictures.size())));
        // The reference returned at the end stays valid as long as the pictures list holds the
        // picture; growth of the list moves the pointers, not the pictures.
        KelvoPicture& k = *KelvoPicture::get(p.get());
        kelvo::test::CameraModel m = kelvo::test::CameraModel::looking(0, azimuth, 0.0);
        m.position = position;
        KelvoPictureTestAccess::prepare(k, m);
        auto& v = KelvoPictureTestAccess::values(k);
        Kr_1_1::SmartPtr<Tz::WeightCacheTable> table(new Tz::WeightCacheTable(v.mirrorEncoderIndex));
        // One weight stands for a block of 8 by 8 pixels, indexed by column first and row second.
        // The value is the same everywhere, so a picture's rank does not depend on where in the
        // image the point falls.
        table->weights.assign(size_t(m.width / 8), std::vector<float>(size_t(m.height / 8), w));
        table->seal();
        v.weightTable = table;
        // The view is a plain pointer to the table that weightTable owns, so both have to be set
        // to the same table.
        v.weightTableView.store(table.get());
        // A picture without an image still has its camera and its weights, so it can win the
        // search for a point and then fail to deliver a colour.
        if (image) {
            Kr_1_1::SmartPtr<Tz::BitmapPS> b(new Tz::BitmapPS(m.width, m.height));
            // In the gradient four adjacent columns share one red value, so a pixel shift of less
            // than four columns may not show in the colour.
            for (int y = 0; y < m.height; ++y)
                for (int x = 0; x < m.width; ++x)
                    b->setPixel(x, y, gradient ? uint32_t(x / 4) : packed);
            p->setBitmap(b);
        }
        {
            // The inner block ends the hold as soon as the picture is in the tree.
            Tz::AllocMain hold(true);
            object->findPicturesFolder(true)->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48);
        }
        // The position in this list is also the index in the state and the number in the name: the
        // third picture is P2 and has index 2.
        pictures.push_back(p);
        return k;
    }
    ~Scene() { Tz::Scan2DataBase::unregisterPointSetType(); }
    // A copy would unregister the point set type a second time in its destructor.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    // Each call builds a new state with fresh load counters and replaces held. The caller gets a
    // const view for the visitor, while held lets a test look at the entries of the latest state.
    Kr_1_1::SmartPtr<const State> state()
    {
        Kr_1_1::SmartPtr<State> s(new State());
        for (const auto& p : pictures)
            EXPECT_EQ(s->addPicture(p), 0);
        held = s;
        return Kr_1_1::SmartPtr<const State>(s.get());
    }
    ColorizePointsVisitorV6 visitor(bool twoPass, const Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>& adapter = {})
    {
        return ColorizePointsVisitorV6(interf, state(), true, twoPass, adapter);
    }

    // Declared first, so the settings are in place before the other members are built and go away
    // after them.
    host::testkit::AppSettingsScope settings;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
    Kr_1_1::SmartPtr<State> held;
};

// Red sits in the lowest byte, then green, then blue: C1 is (10, 21, 30) and C2 is (201, 100, 51).
// Weighted 0.3 to 0.7 they give 143.7 for red and 44.7 for blue, where rounding would yield 144
// and 45, so truncation can be told apart.
const uint32_t C1 = 10u | 21u << 8 | 30u << 16;
const uint32_t C2 = 201u | 100u << 8 | 51u << 16;

} // namespace

// Two pictures of weights 0.3 and 0.7 see the point: the better one's colour, or the
// weighted mean truncated; the fourth byte is 1.
TEST(ColorizeVisitorV6, BestWeightOrBlend)
{
    Scene s;
    s.add(0.0, C1, 0.3f);
    s.add(0.2, C2, 0.7f);
    auto state = s.state();
    ColorizePointsVisitorV6 v(s.interf, state, true, false);
    EXPECT_FALSE(v.isBlendColours()) << "setting 44 is off by default";
    // Halfway between the two viewing azimuths, so both pictures see the point and the weights
    // alone decide.
    const Vec3d<double> p = along(0.1, 5.0);
    Colour c(1, 2, 3, 0);
    SVec2d<int> pixel(-7, -7);
    ASSERT_EQ(v.colorizePoint(p, c, pixel), 0);
    EXPECT_EQ(c, Colour(201, 100, 51, 1));
    EXPECT_NE(pixel, SVec2d<int>(-7, -7));
    v.setBlendColours(true);
    ASSERT_EQ(v.colorizePoint(p, c, pixel), 0);
    // 0.3 c1 + 0.7 c2, truncated: 143.7, 76.3, 44.7.
    EXPECT_EQ(c, Colour(143, 76, 44, 1));

    // Only the first picture sees azimuth -0.45; nothing sees the back.
    ASSERT_EQ(v.colorizePoint(along(-0.45, 5.0), c, pixel), 0);
    // With blending on, a lone picture of weight 0.3 still gives its full colour, so the sum has
    // to be divided by the total weight seen; otherwise red would be 3 instead of 10.
    EXPECT_EQ(c, Colour(10, 21, 30, 1));
    c = Colour(9, 9, 9, 0);
    EXPECT_EQ(v.colorizePoint(along(3.0, 5.0), c, pixel), 1);
    EXPECT_EQ(c, Colour(9, 9, 9, 0));

    // The largest weight wins; on equal weights the later picture.
    int index = 5;
    EXPECT_EQ(v.getImageIdxAndPixelPos(p, index, pixel), 0);
    EXPECT_EQ(index, 1);
    // The same unseen point gives 27 here but 1 from colorizePoint, and the index is reset to -1
    // rather than left at 0.
    EXPECT_EQ(v.getImageIdxAndPixelPos(along(3.0, 5.0), index, pixel), 27);
    EXPECT_EQ(index, -1);
    Scene e;
    e.add(0.0, C1, 0.5f);
    e.add(0.2, C2, 0.5f);
    e.add(0.1, C1, 0.5f);
    auto u = e.visitor(false);
    EXPECT_EQ(u.getImageIdxAndPixelPos(p, index, pixel), 0);
    EXPECT_EQ(index, 2);

    // Setting 44 on: blending from the start.
    Kr_1_1::SmartPtr<Tz::AttrContainer> app = Tz::Models::getApplicationSettings();
    app->set<bool>(44, true);
    EXPECT_TRUE(e.visitor(false).isBlendColours());
}

// The two-pass mode: pass 0 colours nothing and files seam samples under the edge's key order;
// pass 1 colours; after the passes only progress counts.
TEST(ColorizeVisitorV6, PassesSamplesAndProgressOnly)
{
    Scene s;
    // The azimuths are 2, 3, 0, 5 and 0.2 for indices 0 to 4. Only pictures 2 and 4 look near 0.1;
    // 5 radians is about -1.28, well off to the side.
    for (int i = 0; i < 5; ++i)
        s.add(i == 2 ? 0.0 : i == 4 ? 0.2 : 2.0 + i, i == 2 ? C1 : C2, 0.5f);
    Kr_1_1::SmartPtr<State> state(new State());
    for (const auto& p : s.pictures)
        ASSERT_EQ(state->addPicture(p), 0);
    State::PictureEdge edge;
    edge.firstIndex = 2;
    edge.secondIndex = 4;
    // The edge is entered by hand, without prepareColorization. The key has to repeat firstIndex
    // and secondIndex in the same order.
    state->getVerticalSeams()[{2, 4}] = edge;
    const Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
        new kelvo::test::RecordingColorizeAdapter(Scene::COLS, Scene::ROWS));
    ColorizePointsVisitorV6 v(s.interf, Kr_1_1::SmartPtr<const State>(state.get()), true, true,
                              Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
    const Tz::ScanPtVisitor::FloatPoint point(Kr_1_1::Vec3d<float>(float(5 * std::cos(0.1)), float(5 * std::sin(0.1)), 0.f));
    // setCurrent takes the column first, hitTest the row first. The sample below is filed under
    // (column, row), that is (17, 9).
    v.setCurrent(17, 9, s.scan->hitTest(9, 17));
    EXPECT_EQ(v.visit(point), 0);
    EXPECT_EQ(adapter->total(), 0) << "pass 0 colours nothing";
    Colour c;
    SVec2d<int> pixel;
    // In pass 0 the result is 1, as for an unseen point, although two pictures see this one.
    EXPECT_EQ(v.colorizePoint(along(0.1, 5.0), c, pixel), 1);
    const auto& samples = v.getVerticalSeams().at({2, 4}).samples;
    ASSERT_EQ(samples.size(), 1u) << "colorizePoint files nothing";
    const auto& sample = samples.at(SVec2d<int>(17, 9));
    EXPECT_EQ(sample.first, Vec3d<double>(10, 21, 30)) << "picture 2 first";
    EXPECT_EQ(sample.second, Vec3d<double>(201, 100, 51));
    // The visitor collects samples in its own copy of the seams, so the state it shares with other
    // visitors is not written during a pass.
    EXPECT_TRUE(state->getVerticalSeams().at({2, 4}).samples.empty()) << "the shared seams stay";

    v.nextPhase();
    EXPECT_EQ(v.visit(point), 0);
    EXPECT_EQ(adapter->calls(17, 9), 1);
    EXPECT_EQ(v.colorizePoint(along(0.1, 5.0), c, pixel), 0);

    v.nextPhase();
    ColorizePointsVisitorV6 one(s.interf, Kr_1_1::SmartPtr<const State>(state.get()), true, false,
                                Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
    // The single-pass visitor is past its only pass after one step, where the two-pass visitor
    // needed two.
    one.nextPhase();
    for (ColorizePointsVisitorV6* w : {&v, &one}) {
        // A cell not visited before, so the zero calls checked at the end cover both visitors.
        w->setCurrent(18, 9, s.scan->hitTest(9, 18));
        EXPECT_EQ(w->visit(point), 0);
        host::testkit::SkipScope skip(0);
        // The progress step alone: it asks at the end of its countdown.
        int k = 1;
        while (k < 400 && w->visit(point) != 2)
            ++k;
        // k is the number of the loop's call that returned 2. For 60 * 240 cells the limit is
        // 14401 / 50 + 1 = 289 calls; the 400 in the loop only keeps it finite if 2 never comes.
        EXPECT_LE(k, (Scene::ROWS * Scene::COLS + 1) / 50 + 1);
    }
    EXPECT_EQ(adapter->calls(18, 9), 0);
}

// A point without coordinates is placed by the scan's angles of its cell and the guessed
// distance: 120 m before any point with coordinates, then that point's distance. The camera
// sits off the origin, so the distance moves the pixel.
TEST(ColorizeVisitorV6, PointWithoutCoordinatesByDistanceGuess)
{
    Scene s;
    const int col = 60, row = 30;
    const double phi = s.scan->getPhi(row, col), theta = s.scan->getTheta(row, col, 1.0);
    const Vec3d<double> direction = Tz::scanCartesianFromPolar(1.0, phi, theta);
    const double azimuth = std::atan2(direction.y, direction.x);
    // The camera is moved 0.4 sideways, at a right angle to its view. For a level ray the point
    // then appears about atan(0.4 / 3) = 0.13 radians off the axis at distance 3, but only 0.003
    // at 120, which lands on another part of the gradient.
    KelvoPicture& k = s.add(azimuth, 0, 1.0f, {-0.4 * std::sin(azimuth), 0.4 * std::cos(azimuth), 0.0}, true, true);
    const Kr_1_1::SmartPtr<kelvo::test::RecordingColorizeAdapter> adapter(
        new kelvo::test::RecordingColorizeAdapter(Scene::COLS, Scene::ROWS));
    auto v = s.visitor(false, Kr_1_1::SmartPtr<Tz::ColorizePointsAdapter>(adapter.get()));
    // Projects the cell's direction at the given distance through the picture itself and reads the
    // gradient there, so the expectation follows the camera model instead of fixed numbers.
    const auto expected = [&](double distance) {
        Vec3d<double> q;
        const Vec3d<double> p = Tz::scanCartesianFromPolar(distance, phi, theta);
        EXPECT_TRUE(k.inqPositionForScanPoint(p, distance, &q, nullptr, nullptr, nullptr));
        return Colour(static_cast<unsigned char>(s.pictures[0]->getBitmap()->getColorAt(q.x, q.y) & 0xFF), 0, 0, 1);
    };
    const Colour far = expected(120.0), near = expected(3.0);
    // If both distances gave the same colour, the checks below could not tell which guess was
    // used.
    ASSERT_NE(far, near);
    // z is 0.01, not 0, and the point still has to count as one without coordinates; a comparison
    // with the exact zero vector would miss it.
    const Tz::ScanPtVisitor::FloatPoint none(Kr_1_1::Vec3d<float>(0.f, 0.f, 0.01f));
    v.setCurrent(col, row, s.scan->hitTest(row, col));
    EXPECT_EQ(v.visit(none), 0);
    EXPECT_EQ(adapter->colour(col, row), far);
    // The point with coordinates goes to the neighbouring cell, so it supplies only its distance
    // and leaves the recorded colour of the tested cell alone.
    v.setCurrent(col + 1, row, s.scan->hitTest(row, col + 1));
    v.visit(Tz::ScanPtVisitor::FloatPoint(Kr_1_1::Vec3d<float>(3.f, 0.f, 0.f)));
    v.setCurrent(col, row, s.scan->hitTest(row, col));
    v.visit(none);
    EXPECT_EQ(adapter->colour(col, row), near);
}

// An image that cannot load: its points keep their colour, one exception record, no retry;
// getImagesList names the first failure.
TEST(ColorizeVisitorV6, ImageThatCannotLoadAndTheImagesList)
{
    Scene s;
    // The picture without an image has the larger weight, so it wins wherever both see the point.
    s.add(0.0, C1, 0.9f, {}, false);
    s.add(0.2, C2, 0.1f);
    const Kr_1_1::SmartPtr<Tz::RootObject> previousRoot = Tz::Models::theRoot();
    const Kr_1_1::SmartPtr<Tz::RootObject> root(new Tz::RootObject);
    Tz::Models::setTheRoot(root);
    // Puts the previous root back even when a failed ASSERT leaves the test early.
    struct Restore {
        Kr_1_1::SmartPtr<Tz::RootObject> previous;
        ~Restore() { Tz::Models::setTheRoot(previous); }
    } restore{previousRoot};
    auto v = s.visitor(false);
    Colour c(7, 8, 9, 0);
    SVec2d<int> pixel;
    // The result is 0 although no colour was written: a picture was found, unlike the 1 for a
    // point that nothing sees.
    EXPECT_EQ(v.colorizePoint(along(0.1, 5.0), c, pixel), 0);
    EXPECT_EQ(c, Colour(7, 8, 9, 0)) << "the search stops at the picture without image";
    EXPECT_EQ(v.colorizePoint(along(0.1, 5.0), c, pixel), 0);
    EXPECT_EQ(root->getExceptions().size(), 1u);
    EXPECT_EQ(s.held->getPictureEntries()[0].loadCount, 1) << "not tried again";
    // This azimuth is 0.45 from the second picture's view but 0.65 from the first one's, which is
    // outside its image.
    ASSERT_EQ(v.colorizePoint(along(0.65, 5.0), c, pixel), 0) << "the other picture alone";
    EXPECT_EQ(c, Colour(201, 100, 51, 1));

    std::vector<cv::Mat> images{cv::Mat(1, 1, CV_8UC1)};
    EXPECT_EQ(v.getImagesList(images), 3) << "no encoded bytes";
    // The list is brought to one entry per picture; appending to the matrix already there would
    // give 3.
    EXPECT_EQ(images.size(), 2u);
    Kr_1_1::SmartPtr<Tz::Picture> other(new Tz::Picture());
    Kr_1_1::SmartPtr<State> bare(new State());
    // A picture whose custom data is of another kind has no scanner-camera data.
    struct Foreign : Tz::Picture::CustomData {
        std::pair<int, Kr_1_1::SmartPtr<Tz::BitmapPS>> loadData(Kr_1_1::SVec2d<int>, bool) override { return {3, {}}; }
        std::unique_ptr<Tz::IColorizer> createPictureColorizer(Tz::PointSet*) override { return nullptr; }
    };
    other->setCustomData(new Foreign);
    State::PictureEntry entry;
    entry.picture = other;
    std::vector<State::PictureEntry> entries{entry};
    Kr_1_1::SmartPtr<State> copy(new State(entries));
    ColorizePointsVisitorV6 w(s.interf, Kr_1_1::SmartPtr<const State>(copy.get()), true, false);
    EXPECT_EQ(w.getImagesList(images), 27);
}

// Through the runner with yielding: a thread waiting for the whole point set gets it within
// two yield periods of the clock.
TEST(ColorizeVisitorV6, AWaiterGetsThePointsWhileTheVisitorColours)
{
    Scene s;
    s.add(0.0, C1, 0.5f);
    host::testkit::FakeClock clock;
    struct Run : Tz::IColorizer::Colorization {
        bool nextPass() override { return false; }
        int finish() override { return 0; }
        int getFlags() const override { return 16; }
        void add(Tz::ColorizePointsVisitorBase* v) { visitors_.push_back(v); }
    } run;
    // Calls onPoint after each visited point. It has to be set before the run, since calling an
    // empty std::function throws.
    class Watched : public ColorizePointsVisitorV6 {
    public:
        using ColorizePointsVisitorV6::ColorizePointsVisitorV6;
        using ColorizePointsVisitorV6::visit;
        int visit(const FloatPoint& p) override
        {
            const int r = ColorizePointsVisitorV6::visit(p);
            onPoint();
            return r;
        }
        std::function<void()> onPoint;
    };
    Watched v(s.interf, s.state(), true, false);
    // The -1 stays if the waiter never gets the lock, which the check for more than 0 would then
    // show.
    std::atomic<int> visited{0}, visitedWhenIn{-1};
    std::thread waiter;
    v.onPoint = [&] {
        if (++visited == 1) {
            waiter = std::thread([&] {
                // Blocks until the colouring gives up its access, then notes how many points were
                // done. The lock ends with the lambda, so the colouring can go on.
                Tz::PtDataAccessLock edit(s.scan->scan().get(), Tz::PtDataAccess::LOCK_EXCLUSIVE, 0);
                visitedWhenIn = visited.load();
            });
            // The clock may move only once the waiter is queued; otherwise the yield could come
            // due with nobody waiting for it.
            while (!s.scan->scan()->hasWaiters())
                std::this_thread::yield();
            clock.advanceSeconds(0.6);
        }
    };
    run.add(&v);
    EXPECT_EQ(host::runColorization(*s.scan, run), 0);
    waiter.join();
    EXPECT_GT(visitedWhenIn.load(), 0);
    // 512 points at most, out of 60 * 240 = 14400 cells, so the waiter got in during the run and
    // not after its end.
    EXPECT_LE(visitedWhenIn.load(), 2 * 256);
    // The clock is advanced just once, at the first point, so one yield is due.
    EXPECT_EQ(v.yieldCount(), 1u);
}
