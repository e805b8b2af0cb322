// The shared state of a colouring: adding pictures and their groups, the seam graph over
// hand-placed pictures, the verbose banner, and image loading from several threads.
#include "support/KelvoPictureFixture.h"

#include "color/ColorizePoinstVisitorSharedHelper.h"

#include "host/model/AllocMain.h"
#include "host/model/RootObject.h"
#include "host/model/ScanDataInterf.h"
#include "host/storage/ModelStrings.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

using Kr_1_1::SVec2d;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
using State = Tz::ColorizePoinstVisitorSharedHelper;
using StatePtr = Kr_1_1::SmartPtr<State>;
using EdgeKey = State::EdgeKey;

Kr_1_1::SmartPtr<Tz::Picture> namedPicture(const std::string& name)
{
    Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
    p->setName(Kr_1_1::String(name));
    return p;
}

// Pictures placed by hand in a scan of 400 rows and 1000 columns, one turn: each is prepared
// and looks at the centre of its cell.
struct Layout {
    Layout() : scan(kelvo::test::turnScan(400, 1000)), interf(new Tz::ScanDataInterf(scan.get())) {}

    KelvoPicture& add(int col, int row, bool up = false)
    {
        auto p = namedPicture("P" + std::to_string(pictures.size()));
        KelvoPicture& k = *KelvoPicture::get(p.get());
        KelvoPictureTestAccess::prepare(k, kelvo::test::CameraModel{});
        auto& v = KelvoPictureTestAccess::values(k);
        v.viewDirection = kelvo::test::cellDirection(*scan, row, col);
        v.verticalAngle = up ? std::numbers::pi / 2 + 0.005 : 0.3;
        v.compensationEntryCount = 4;
        pictures.push_back(p);
        return k;
    }
    KelvoPicture& at(size_t i) { return *KelvoPicture::get(pictures[i].get()); }
    // A state over every picture, prepared.
    StatePtr prepare(const Tz::ScanDataInterf* over = nullptr)
    {
        StatePtr s(new State);
        for (const auto& p : pictures)
            EXPECT_EQ(s->addPicture(p), 0);
        s->prepareColorization(over ? over : interf.get());
        return s;
    }

    Kr_1_1::SmartPtr<kelvo::test::TurnScan> scan;
    Kr_1_1::SmartPtr<Tz::ScanDataInterf> interf;
    std::vector<Kr_1_1::SmartPtr<Tz::Picture>> pictures;
};

void setGroup(Tz::Picture& p, int group)
{
    Kr_1_1::SmartPtr<Tz::AttrContainer> field(new Tz::HDRParameterField());
    field->set<int32_t>(Tz::HDRParameterField::BRACKET, group);
    ASSERT_TRUE(p.setHdrParamField(field));
}

TEST(ColorizeSharedState, AddingPicturesAndTheirGroups)
{
    State::verboseColorizationLog = true;
    Layout l;
    StatePtr s(new State);
    EXPECT_FALSE(State::verboseColorizationLog);

    EXPECT_EQ(s->addPicture(nullptr), 27);
    l.add(100, 200);
    l.add(200, 200);
    l.add(300, 200);
    l.add(400, 200);
    setGroup(*l.pictures[1], 25);
    setGroup(*l.pictures[2], 3);
    setGroup(*l.pictures[3], 0);
    for (const auto& p : l.pictures)
        EXPECT_EQ(s->addPicture(p), 0);
    EXPECT_EQ(s->addPicture(l.pictures[2]), 95);
    ASSERT_EQ(s->getPictureCount(), 4u);

    const auto& e = s->getPictureEntries();
    EXPECT_EQ(e[0].group, 0);  // no HDR field: group 0
    EXPECT_EQ(e[1].group, -1);
    EXPECT_EQ(e[2].group, 3);
    EXPECT_EQ(e[3].group, 0);
    for (const auto& entry : e) {
        EXPECT_EQ(entry.loadCount, 0);
        EXPECT_FALSE(entry.image);
        EXPECT_FALSE(entry.loading || entry.loadFailed);
        EXPECT_EQ(entry.kelvo, KelvoPicture::get(entry.picture.get()));
    }
    const auto& g = s->getGroups();
    ASSERT_EQ(g.size(), 4u);
    ASSERT_EQ(g[0].size(), 2u);
    EXPECT_EQ(g[0][0].picture, l.pictures[0]);
    EXPECT_EQ(g[0][1].picture, l.pictures[3]);
    EXPECT_TRUE(g[1].empty() && g[2].empty());
    ASSERT_EQ(g[3].size(), 1u);
    EXPECT_EQ(g[3][0].picture, l.pictures[2]);

    // A state over a group's copies keeps their order and group.
    StatePtr copy(new State(g[0]));
    ASSERT_EQ(copy->getPictureCount(), 2u);
    EXPECT_EQ(copy->getPictureEntries()[1].picture, l.pictures[3]);
    ASSERT_EQ(copy->getGroups().size(), 1u);
    EXPECT_EQ(copy->getGroups()[0].size(), 2u);
}

TEST(ColorizeSharedState, APictureThatCannotBePreparedStaysButCoversNothing)
{
    Layout l;
    l.add(100, 200);
    // No scan above it: no camera field.
    auto bare = namedPicture("Bare");
    StatePtr s(new State);
    EXPECT_EQ(s->addPicture(l.pictures[0]), 0);
    host::testkit::LogCapture log;
    EXPECT_EQ(s->addPicture(bare), 0);
    EXPECT_TRUE(log.find([](const host::LogRecord& r) {
        return r.level == host::log::Warning && r.text.toUtf8().find("Picture Bare cannot be prepared") != std::string::npos;
    }));
    ASSERT_EQ(s->getPictureCount(), 2u);
    const KelvoPicture* k = s->getPictureEntries()[1].kelvo;
    ASSERT_TRUE(k);
    const Kr_1_1::Vec3d<double> p(3.0, 0.0, 0.0);
    double weight = 1.0;
    EXPECT_FALSE(k->inqPositionForScanPoint(p, 3.0, nullptr, nullptr, &weight, nullptr));
    s->prepareColorization(l.interf.get());
    EXPECT_EQ(s->getRightNeighbour(0), -1);
    EXPECT_EQ(s->getRightNeighbour(1), -1);
    EXPECT_TRUE(s->getVerticalSeams().empty());
}

// Among pictures 0 .. 5, picture 3 takes only 2 and 4: 1 and 5 are two apart, 0 three, however
// near they are.
TEST(ColorizeSharedState, NeighboursAreNeverTwoOrThreeApart)
{
    Layout l;
    l.add(510, 200);  // 0: right of 3, nearest
    l.add(505, 150);  // 1: above 3, nearest
    l.add(500, 100);  // 2: above 3
    l.add(500, 200);  // 3
    l.add(600, 200);  // 4: right of 3
    l.add(502, 195);  // 5: right of 3, nearest
    const StatePtr s = l.prepare();
    for (size_t i = 0; i < 6; ++i)
        ASSERT_EQ(l.at(i).getPictureMidPtInScan(), SVec2d<int>(std::vector<int>{510, 505, 500, 500, 600, 502}[i],
                                                            std::vector<int>{200, 150, 100, 200, 200, 195}[i]));
    EXPECT_EQ(s->getRightNeighbour(3), 4);
    EXPECT_EQ(s->getUpperNeighbour(3), 2);
    for (size_t i = 0; i < 6; ++i) {
        for (const int n : {s->getRightNeighbour(i), s->getUpperNeighbour(i)}) {
            if (n < 0)
                continue;
            const int apart = std::abs(n - static_cast<int>(i));
            EXPECT_TRUE(apart != 2 && apart != 3) << i << " -> " << n;
        }
    }
    ASSERT_TRUE(s->getVerticalSeams().count(EdgeKey(3, 4)));
    const auto& edge = s->getVerticalSeams().at(EdgeKey(3, 4));
    EXPECT_EQ(edge.firstIndex, 3);
    EXPECT_EQ(edge.secondIndex, 4);
    EXPECT_EQ(edge.first, l.pictures[3]);
    EXPECT_EQ(edge.second, l.pictures[4]);
    EXPECT_TRUE(edge.samples.empty());
    EXPECT_TRUE(s->getHorizontalSeams().count(EdgeKey(3, 2)));
    // Every edge names its own pictures under its key.
    for (const auto* seams : {&s->getVerticalSeams(), &s->getHorizontalSeams()})
        for (const auto& [key, e] : *seams) {
            EXPECT_EQ(key, EdgeKey(e.firstIndex, e.secondIndex));
            EXPECT_EQ(e.first, l.pictures[static_cast<size_t>(e.firstIndex)]);
        }
}

// Seam fields of two pictures side by side and one above, without runs to align; samples
// filed under an edge are gone after the next preparation.
TEST(ColorizeSharedState, SeamFieldsAndEdges)
{
    Layout l;
    l.add(500, 200);  // 0
    l.add(600, 200);  // 1
    l.add(995, 200);  // 2: 3 is its right neighbour across the end of the turn
    l.add(0, 200);    // 3
    l.add(40, 60);    // 4: above 3
    StatePtr s = l.prepare();
    EXPECT_EQ(s->getRightNeighbour(0), 1);
    EXPECT_EQ(l.at(0).getVerticalEnd(), 550);
    EXPECT_EQ(l.at(1).getVerticalStart(), 550);
    // 2 -> 3 across the turn: the seam at 997 (1000 + 995) / 2 wraps to -3 for picture 3.
    EXPECT_EQ(s->getRightNeighbour(2), 3);
    EXPECT_EQ(l.at(2).getVerticalEnd(), 997);
    EXPECT_EQ(l.at(3).getVerticalStart(), -3);
    EXPECT_EQ(s->getUpperNeighbour(3), 4);
    EXPECT_EQ(l.at(3).getHorizontalStart(), 130);
    EXPECT_EQ(l.at(4).getHorizontalEnd(), 130);
    // No picture below 3: the row count.
    EXPECT_EQ(l.at(3).getHorizontalEnd(), 400);

    s->getVerticalSeams()[EdgeKey(0, 1)].samples[SVec2d<int>(550, 200)] = State::EdgeSample{{1, 2, 3}, {4, 5, 6}};
    s->getHorizontalSeams()[EdgeKey(7, 8)];
    s->prepareColorization(l.interf.get());
    EXPECT_TRUE(s->getVerticalSeams().at(EdgeKey(0, 1)).samples.empty());
    EXPECT_FALSE(s->getHorizontalSeams().count(EdgeKey(7, 8)));
}

// A topmost picture: no neighbours of its own, the upper neighbour of the pictures without one,
// and the row vector over their seams.
TEST(ColorizeSharedState, TopmostPicture)
{
    Layout l;
    l.add(100, 300);
    l.add(450, 300);
    l.add(800, 300);
    l.add(450, 10, true);
    // Set before: no picture's seam reaches them.
    l.at(0).setVerticalStart(-75);
    l.at(2).setVerticalEnd(975);
    const StatePtr s = l.prepare();
    EXPECT_EQ(s->getTopmostPictureIndex(), 3);
    EXPECT_TRUE(l.at(3).isTopmostPicture());
    EXPECT_FALSE(l.at(0).isTopmostPicture());
    EXPECT_EQ(s->getRightNeighbour(3), -1);
    EXPECT_EQ(s->getUpperNeighbour(3), -1);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(s->getUpperNeighbour(i), 3);
    EXPECT_EQ(s->getTopmostNeighbourCount(), 3);
    EXPECT_EQ(s->getRightNeighbour(0), 1);
    EXPECT_EQ(s->getRightNeighbour(1), 2);
    EXPECT_EQ(s->getRightNeighbour(2), -1);  // 0 is two apart
    EXPECT_EQ(l.at(1).getVerticalStart(), 275);
    EXPECT_EQ(l.at(1).getVerticalEnd(), 625);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.at(i).getHorizontalStart(), 155);
        EXPECT_EQ(l.at(i).getHorizontalEnd(), 400);
    }
    EXPECT_EQ(l.at(3).getHorizontalEnd(), 155);
    // Start: the leftmost picture's seam; end: start + 350 + 350 + 350; three shares of 4.
    const auto& top = KelvoPictureTestAccess::values(l.at(3));
    EXPECT_EQ(top.verticalStart, -75);
    EXPECT_EQ(top.verticalEnd, 975);
    EXPECT_EQ(top.rowGainsHigh.size(), 12u);

    // The topmost picture is never beside one, however near.
    {
        Layout near;
        near.add(450, 20, true);
        near.add(400, 40);
        near.add(600, 40);
        const StatePtr t = near.prepare();
        EXPECT_EQ(t->getRightNeighbour(1), 2);
        EXPECT_EQ(t->getUpperNeighbour(1), 0);
    }

    // The last picture within 0.01 of straight up is the topmost one. (A state's end makes
    // its pictures unprepared: a new layout each.)
    for (const auto& [tilt, topmost] : {std::pair{-0.0099, 2}, std::pair{-0.0101, 1}}) {
        Layout two;
        two.add(100, 300);
        two.add(450, 10, true);
        two.add(800, 10, true);
        KelvoPictureTestAccess::values(two.at(2)).verticalAngle = std::numbers::pi / 2 + tilt;
        EXPECT_EQ(two.prepare()->getTopmostPictureIndex(), topmost);
    }
}

// Pictures taken one above the other share their vertical seams: the lower pictures of
// consecutive upper seams form runs while each lies within a quarter turn of the previous one
// and within a quarter of the previous one's own seam range. Side by side pictures of a ring
// keep their own ranges (a quarter turn alone would give a whole ring one range).
TEST(ColorizeSharedState, ColumnAlignmentByRuns)
{
    Layout l;
    for (const int row : {300, 100})
        for (const int col : {100, 200, 600, 700})
            l.add(col, row);
    const StatePtr s = l.prepare();
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(s->getUpperNeighbour(i), static_cast<int>(i) + 4);
    EXPECT_EQ(s->getRightNeighbour(7), 0);
    EXPECT_EQ(s->getRightNeighbour(3), 4);
    // Ranges of 250 columns, mid points 100, 500 and 100 apart: no run joins two.
    const int start[] = {-100, 150, 400, 650}, end[] = {150, 400, 650, 900};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(l.at(i).getVerticalStart(), start[i]);
        EXPECT_EQ(l.at(i).getVerticalEnd(), end[i]);
        EXPECT_EQ(l.at(i).getHorizontalStart(), 200);
        EXPECT_EQ(l.at(i).getHorizontalEnd(), 400);
        EXPECT_EQ(l.at(i + 4).getHorizontalEnd(), 200);
    }
    // The upper row has no upper seams: its columns stay.
    EXPECT_EQ(l.at(5).getVerticalStart(), 150);
    EXPECT_EQ(l.at(5).getVerticalEnd(), 400);

    // Mid points 40 apart within ranges of 250 join; 460 apart break the run.
    Layout near;
    for (const int row : {300, 100})
        for (const int col : {100, 140, 600, 640})
            near.add(col, row);
    near.prepare();
    const int joinedStart[] = {-5, -5, 495, 495}, joinedEnd[] = {245, 245, 745, 745};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(near.at(i).getVerticalStart(), joinedStart[i]);
        EXPECT_EQ(near.at(i).getVerticalEnd(), joinedEnd[i]);
    }
}

// On a scan interface without a point set no picture has a place: seam points are (-1, -1),
// no edge is made and the seam fields stay.
TEST(ColorizeSharedState, NoPlaceMakesNoSeam)
{
    Layout l;
    l.add(100, 300);
    l.add(450, 10, true);
    l.at(0).setHorizontalStart(11);
    l.at(1).setHorizontalEnd(12);
    const Kr_1_1::SmartPtr<Tz::ScanDataInterf> none(new Tz::ScanDataInterf());
    const StatePtr s = l.prepare(none.get());
    EXPECT_EQ(l.at(0).getPictureMidPtInScan(), SVec2d<int>(-1, -1));
    EXPECT_EQ(s->getUpperNeighbour(0), 1);
    EXPECT_TRUE(s->getHorizontalSeams().empty());
    EXPECT_TRUE(s->getVerticalSeams().empty());
    EXPECT_EQ(l.at(0).getHorizontalStart(), 11);
    EXPECT_EQ(l.at(1).getHorizontalEnd(), 12);
    EXPECT_TRUE(KelvoPictureTestAccess::values(l.at(1)).rowGainsHigh.empty());
}

TEST(ColorizeSharedState, VerboseBannerOnlyWithTheSetting)
{
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        auto app = host::testkit::makeAppSettings();
        app->set<bool>(46, verbose);
        host::testkit::AppSettingsScope scope(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        Layout l;
        l.add(100, 300);
        host::testkit::LogCapture log;
        l.prepare();
        EXPECT_EQ(State::verboseColorizationLog, verbose);
        const auto banner = log.find(
            Kr_1_1::String(L"############# Starting new colorization process ##################"));
        ASSERT_EQ(banner.has_value(), verbose);
        EXPECT_EQ(log.count(host::log::State), verbose ? 2u : 0u);
        if (verbose) {
            EXPECT_EQ(banner->level, host::log::State);
            EXPECT_TRUE(banner->function.isNull() || banner->function.isEmpty());
            EXPECT_EQ(log.records().front().text.toUtf8(), std::string(66, '#'));
        }
    }
}

TEST(ColorizeSharedState, ATurnlessScanIsOneWarning)
{
    Layout l;
    l.scan->phiRange = 0.0;
    l.add(100, 300);
    l.add(200, 300);
    host::testkit::LogCapture log;
    l.prepare();
    EXPECT_EQ(log.count(host::log::Warning), 1u);
    EXPECT_TRUE(log.find(Kr_1_1::String(L"no angle range, its 1000 columns taken as one turn")));
}

// ---- images ----------------------------------------------------------------------------------

std::vector<uint8_t> jpegOf(int width, int height)
{
    const cv::Mat m(height, width, CV_8UC3, cv::Scalar(40, 90, 160));
    std::vector<uint8_t> out;
    EXPECT_TRUE(cv::imencode(".jpg", m, out));
    return out;
}

// A picture under a scan object whose bytes come from the project storage when asked for
// (the loader counts and may hold the load back).
struct StoredPicture {
    StoredPicture() : scene(kelvo::test::CameraModel{}, jpegOf(640, 480))
    {
        previousRoot = Tz::Models::theRoot();
        root = Kr_1_1::SmartPtr<Tz::RootObject>(new Tz::RootObject);
        Tz::Models::setTheRoot(root);
        scene.object->setName(Kr_1_1::String(L"Scan007"));
        scene.picture->setName(Kr_1_1::String(L"Picture000"));
        scene.picture->setEncodedData(nullptr, 0);
        host::setPictureStorageLoader([this](Tz::Picture& p) {
            ++loads;
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return open; });
            if (giveBytes)
                p.setEncodedData(scene.jpeg.data(), scene.jpeg.size());
            return 0;
        });
    }
    ~StoredPicture()
    {
        host::setPictureStorageLoader({});
        Tz::Models::setTheRoot(previousRoot);
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }

    host::testkit::AppSettingsScope settings;
    kelvo::test::PictureScene scene;
    Kr_1_1::SmartPtr<Tz::RootObject> root, previousRoot;
    std::atomic<int> loads{0};
    std::mutex mutex;
    std::condition_variable released;
    bool open = true;
    bool giveBytes = true;
};

TEST(ColorizeSharedStateImages, TwoThreadsShareOneLoad)
{
    StoredPicture sp;
    sp.open = false;
    StatePtr s(new State);
    ASSERT_EQ(s->addPicture(sp.scene.picture), 0);
    const State& shared = *s;
    Kr_1_1::SmartPtr<Tz::BitmapPS> a, b;
    int ca = -1, cb = -1;
    std::thread first([&] { ca = shared.loadPictureImage(0, a); });
    while (sp.loads.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The second waits for the first, without the model context: the first's load needs it.
    std::thread second([&] { cb = shared.loadPictureImage(shared.getPictureEntries()[0], b); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sp.release();
    first.join();
    second.join();
    EXPECT_EQ(ca, 0);
    EXPECT_EQ(cb, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getSize(), SVec2d<int>(640, 480));
    EXPECT_EQ(sp.loads.load(), 1);
    EXPECT_EQ(s->getPictureEntries()[0].loadCount, 1);
    EXPECT_FALSE(s->isUnloaded());
    // Cached: no second load.
    Kr_1_1::SmartPtr<Tz::BitmapPS> c;
    EXPECT_EQ(shared.loadPictureImage(0, c), 0);
    EXPECT_EQ(c, a);
    EXPECT_EQ(s->getPictureEntries()[0].loadCount, 1);
    EXPECT_TRUE(sp.root->getExceptions().empty());

    // Unloading drops the images and tells the picture once.
    s->unloadPictures();
    EXPECT_TRUE(s->isUnloaded());
    EXPECT_FALSE(s->getPictureEntries()[0].image);
    EXPECT_EQ(sp.scene.picture->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR), Tz::AttrStrings::key(62));
    sp.scene.picture->set<Kr_1_1::String>(Tz::Picture::STATE_ATTR, Kr_1_1::String(L"other"));
    s->unloadPictures();
    EXPECT_EQ(sp.scene.picture->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR), Kr_1_1::String(L"other"));
    // The next load makes the state loaded again.
    EXPECT_EQ(shared.loadPictureImage(0, c), 0);
    EXPECT_TRUE(c);
    EXPECT_EQ(s->getPictureEntries()[0].loadCount, 2);
    EXPECT_FALSE(s->isUnloaded());

    // The end of the state: unloaded, and the picture reads its calibration again.
    ASSERT_TRUE(sp.scene.data->getCachedV6Values().prepared);
    s = nullptr;
    EXPECT_FALSE(sp.scene.data->getCachedV6Values().prepared);
    EXPECT_EQ(sp.scene.picture->getAttrValue<Kr_1_1::String>(Tz::Picture::STATE_ATTR), Tz::AttrStrings::key(62));
}

TEST(ColorizeSharedStateImages, AFailedLoadIsRecordedOnceAndNotRetried)
{
    StoredPicture sp;
    sp.open = false;
    sp.giveBytes = false;
    StatePtr s(new State);
    ASSERT_EQ(s->addPicture(sp.scene.picture), 0);
    const State& shared = *s;
    Kr_1_1::SmartPtr<Tz::BitmapPS> a(Tz::BitmapPS::create(2, 2)), b(Tz::BitmapPS::create(2, 2));
    int ca = -1, cb = -1;
    host::testkit::LogCapture log;
    std::thread first([&] { ca = shared.loadPictureImage(0, a); });
    while (sp.loads.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread second([&] { cb = shared.loadPictureImage(0, b); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sp.release();
    first.join();
    second.join();
    EXPECT_EQ(ca, 17);
    EXPECT_EQ(cb, 17);
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    const auto exceptions = sp.root->getExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0].code, 17);
    EXPECT_EQ(exceptions[0].text1, Kr_1_1::String(L"Scan007"));
    EXPECT_EQ(exceptions[0].text2, Kr_1_1::String(L"Picture000"));
    EXPECT_TRUE(log.find(Kr_1_1::String(L"Picture Picture000 of Scan007: no image")));

    // No retry: the next caller gets 17 at once.
    Kr_1_1::SmartPtr<Tz::BitmapPS> c;
    EXPECT_EQ(shared.loadPictureImage(0, c), 17);
    EXPECT_FALSE(c);
    EXPECT_EQ(sp.loads.load(), 1);
    EXPECT_EQ(s->getPictureEntries()[0].loadCount, 1);
    EXPECT_TRUE(s->getPictureEntries()[0].loadFailed);
    EXPECT_EQ(sp.root->getExceptions().size(), 1u);
    EXPECT_EQ(shared.loadPictureImage(7, c), 27);
}

// Many visitors asking at once: one load.
TEST(ColorizeSharedStateImages, ManyThreadsOneLoad)
{
    StoredPicture sp;
    StatePtr s(new State);
    ASSERT_EQ(s->addPicture(sp.scene.picture), 0);
    std::vector<std::thread> threads;
    std::vector<Kr_1_1::SmartPtr<Tz::BitmapPS>> got(8);
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k)
                EXPECT_EQ(s->loadPictureImage(0, got[t]), 0);
        });
    for (auto& t : threads)
        t.join();
    for (const auto& g : got)
        EXPECT_EQ(g, got[0]);
    EXPECT_EQ(sp.loads.load(), 1);
}

} // namespace
