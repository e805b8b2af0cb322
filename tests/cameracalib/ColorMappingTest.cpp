/*
 * Checks construction, class registration, callback dispatch and debug logging of the colour
 * mapping with in-memory scan records and temporary folders, so no real scan or picture is needed.
 * A scan is built for a chosen sensor type and handed to the static callback, whose integer answer
 * tells which branch was taken. The callback is found through a registry shared by the whole
 * process, so the registration test saves and restores it. The log tests follow one message to two
 * places, a file on disk and the captured model log, each with its own level threshold. The status
 * text takes a third way, through an attribute and its observers.
 */
#include "cameracalib/ColorMapping.h"

#include "scan/Scan2DataBase.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/ObserverInfo.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/PtSetObject.h"
#include "host/model/TreeObjects.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "support/TempFolder.h"
#include "support/TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace Tz;
using host::scanner::RecordBuilder;
using Tz::testsupport::TestStore;

namespace {

// Binary mode keeps line ends untranslated, so the result can be compared byte for byte.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sensor type decides the branch in mapPictureOfScan: 6 stands for the earlier camera here, 10
// and 14 for the V6 one.
Kr_1_1::SmartPtr<TestStore> scanOfSensor(int sensorType)
{
    return TestStore::make(RecordBuilder::v6().sensorType(sensorType).build());
}

// Keeps the colour mapping registry of the test and puts the host's back afterwards.
struct RegistryScope {
    // The copy is taken in the initializer list, before the body clears the live registry. The
    // other order would save an empty list and lose the host's entries for later tests.
    RegistryScope() : saved(Picture::colorMappingOperation.entries()) { Picture::colorMappingOperation.entries().clear(); }
    ~RegistryScope() { Picture::colorMappingOperation.entries() = saved; }
    std::vector<std::pair<const Kr_1_1::TzClass*, int (*)(PointSet*, Picture*)>> saved;
};

// Serves as a foreign entry in the registry. Its address is what counts; the tests below register
// it without calling it.
int otherMapping(PointSet*, Picture*)
{
    return 5;
}

} // namespace

TEST(ColorMapping, MembersForBothCameras)
{
    // Runs once per camera: false expects a side of 200, true a side of 100.
    for (const bool v6 : {false, true}) {
        const ColorMapping m(v6);
        const int side = v6 ? 100 : 200;
        EXPECT_EQ(m.imageSize, side);
        EXPECT_EQ(m.isV6, v6);
        // The coordinates form a square, side columns of side entries each, so both dimensions are
        // checked against the same number.
        ASSERT_EQ(m.mappedCoords.size(), std::size_t(side));
        for (const auto& column : m.mappedCoords) {
            ASSERT_EQ(column.size(), std::size_t(side));
            EXPECT_EQ(column.front().x, 0.0);
            EXPECT_EQ(column.back().y, 0.0);
        }
        // Switches 5, 6, 9 and 11 start off and the other eight on. The position in the array is
        // the meaning, so inserting a switch in the middle shifts those behind it.
        const uint8_t switches[12] = {1, 1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 0};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(m.calibSwitches[i], switches[i]) << i;
        EXPECT_EQ(m.getAccuracy(), 100.0);
        EXPECT_EQ(m.subsample, 1);
        EXPECT_FALSE(m.debugOutput);
        EXPECT_EQ(m.logFileLevel, 0);
        EXPECT_EQ(m.modelLogLevel, 2);
        EXPECT_FALSE(m.logFile);
        EXPECT_TRUE(m.logFileName.isEmpty());
        EXPECT_FALSE(m.isInterrupted());
        EXPECT_EQ(m.getNumPois(), 0u);
        EXPECT_EQ(m.getNumCorrCand(), 0u);
        EXPECT_FALSE(m.ptSetObject || m.scanSelection || m.picture);
    }
    // Interrupting works before any computation has started, and the flag stays set until it is
    // read.
    ColorMapping m;
    m.Interrupt();
    EXPECT_TRUE(m.isInterrupted());

    // EXPECT_EQ compares doubles exactly, so a change in the last written digit of a threshold
    // already fails here.
    EXPECT_EQ(ColorMapping::ALPHA_THRESHOLD, 0.01745329);
    EXPECT_EQ(ColorMapping::PHI_THRESHOLD, 0.03490658);
    EXPECT_EQ(ColorMapping::THETA_THRESHOLD, 0.03490658);
    EXPECT_EQ(ColorMapping::POS_THRESHOLD, 0.04);
    const int ints[] = {ColorMapping::CELLS_PER_DIR, ColorMapping::CUT_HIST_PERC, ColorMapping::MATRIX_RECALC_NUM,
                        ColorMapping::MAX_CELL_POIS, ColorMapping::MAX_GREY,      ColorMapping::MAX_SHIFT_1,
                        ColorMapping::MAX_SHIFT_2,   ColorMapping::MIN_POI_DIST};
    // Paired with ints by index: a constant added to one array needs its value at the same place
    // in the other, and the loop bound raised.
    const int expected[] = {20, 5, 3, 10, 2047, 40, 15, 30};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ints[i], expected[i]) << i;
}

TEST(ColorMapping, ClassIsBuiltOnceUnderEightThreads)
{
    // Start gate for the threads: each adds one and spins until all eight have arrived, so the
    // calls to Class() fall as close together as possible and a race in building the class has a
    // chance to show.
    std::atomic<int> ready{0};
    std::vector<const Kr_1_1::TzClass*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < 8) {
            }
            // Each thread writes its own slot of a vector sized beforehand, so no lock is needed.
            seen[std::size_t(t)] = ColorMapping::Class();
            ColorMapping m;
            EXPECT_EQ(m.getAttrToken(Kr_1_1::String(L"Status")), 1u);
        });
    // Joining comes before seen is read: it makes the threads' writes visible here and ends their
    // use of the captured locals.
    for (auto& t : threads)
        t.join();
    for (const auto* c : seen)
        EXPECT_EQ(c, seen[0]);
    EXPECT_EQ(seen[0]->getName(), Kr_1_1::String(L"ColorMapping"));
    EXPECT_EQ(seen[0]->getBase(), AttrContainer::Class());
}

TEST(ColorMapping, FactoryLookupsAndName)
{
    // made owns the node; m is a plain pointer into it and is valid only as long as made lives.
    const Kr_1_1::SmartPtr<Kr_1_1::BaseNode> made(ColorMapping::Class()->create());
    auto* m = dynamic_cast<ColorMapping*>(made.get());
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->isV6);
    // init creates the Status attribute, which getAttr needs below. Token and name lookups come
    // from the class's own tables instead.
    m->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    EXPECT_EQ(m->getName(), Kr_1_1::String(L"ColorMapping"));
    EXPECT_NE(m->getAttr<Kr_1_1::String>(ColorMapping::STATUS), nullptr);
    // Status has token 1 and is the last fixed one, so token 2 below is the first that the class
    // does not answer itself.
    EXPECT_EQ(m->getLastHardCodedAttrToken(), 1);
    EXPECT_EQ(m->getAttrToken(Kr_1_1::String(L"Status")), 1u);
    EXPECT_EQ(m->getAttrName(1), Kr_1_1::String(L"Status"));
    ASSERT_NE(m->getAttrDefinition(1), nullptr);
    EXPECT_EQ(m->getAttrDefinition(1)->typeCode, ATTR_STRING);
    // Other names and tokens: the container's own answers.
    const AttrContainer plain;
    // The lookup is case-sensitive: "status" is not "Status". The expectation is taken from a
    // plain container, so it holds whatever that container answers for an unknown name.
    EXPECT_EQ(m->getAttrToken(Kr_1_1::String(L"status")), plain.getAttrToken(Kr_1_1::String(L"status")));
    EXPECT_EQ(m->getAttrName(2), plain.getAttrName(2));
    EXPECT_EQ(m->getAttrDefinition(2), nullptr);
    // The statics come back after being cleared.
    ColorMapping::clearStatics();
    EXPECT_EQ(m->getAttrName(1), Kr_1_1::String(L"Status"));
}

TEST(ColorMapping, PointOfInterestGoesUnderTheScanObject)
{
    Kr_1_1::SmartPtr<TestStore> scan = scanOfSensor(6);
    Kr_1_1::SmartPtr<PtSetObject> object(new PtSetObject());
    object->setPointSet(Kr_1_1::SmartPtr<PointSet>(scan.get()));
    ColorMapping m;
    // Together with the second call this gives one child, not two, which proves that the first
    // call was dropped and not kept for later.
    m.addPointOfInterest({1.0, 2.0, 3.0}, Kr_1_1::String(L"poi 1"));  // no scan object yet: nothing
    m.ptSetObject = object;
    m.addPointOfInterest({1.0, 2.0, 3.0}, Kr_1_1::String(L"poi 1"));
    ASSERT_EQ(object->getNumChildren(), 1u);
    // child keeps the node alive while point, a plain pointer from the cast, is used.
    const auto child = object->getChild(0);
    auto* point = dynamic_cast<Point3d*>(child.get());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->getName(), Kr_1_1::String(L"poi 1"));
    EXPECT_EQ(point->getAttrValue<Kr_1_1::Vec3d<double>>(Point3d::POSITION), Kr_1_1::Vec3d<double>(1.0, 2.0, 3.0));
}

TEST(ColorMapping, RegistrationKeepsTheOrderOfOthers)
{
    RegistryScope scope;
    // A reference to the live registry, so each register and unregister call shows in it at once.
    auto& list = Picture::colorMappingOperation.entries();
    ColorMapping::registerColorMapping();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].first, Scan2DataBase::Class());
    EXPECT_EQ(list[0].second, &ColorMapping::mapPictureOfScan);
    ColorMapping::unregisterColorMapping();
    EXPECT_TRUE(list.empty());

    // Starts from Picture, PointSet, Picture. Registering puts the new entry at index 2, giving
    // Picture, PointSet, Scan2DataBase, Picture; unregistering closes the gap and leaves the other
    // three in their old order.
    list.emplace_back(Picture::Class(), &otherMapping);
    list.emplace_back(PointSet::Class(), &otherMapping);
    list.emplace_back(Picture::Class(), &otherMapping);
    ColorMapping::registerColorMapping();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[2].first, Scan2DataBase::Class());
    const auto withOurs = list;
    ColorMapping::unregisterColorMapping();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].first, PointSet::Class());
    EXPECT_EQ(list[2].first, Picture::Class());
    // Unregistering twice is harmless: with no entry of its own left, the call removes nothing of
    // the others.
    ColorMapping::unregisterColorMapping();
    EXPECT_EQ(list.size(), 3u);
}

TEST(ColorMapping, CallbackByPointSetAndSensor)
{
    host::testkit::LogCapture log;
    Kr_1_1::SmartPtr<Picture> picture(new Picture());
    // Baseline for the V6 case below, where an unchanged count shows that nothing was written into
    // the picture.
    const uint32_t fields = picture->getNumFields();

    // Not a scan of the library: 3, and no node is made (no class record is asked for one).
    Kr_1_1::SmartPtr<PointSet> plain(new PointSet());
    EXPECT_EQ(ColorMapping::mapPictureOfScan(plain.get(), picture.get()), 3);
    // A null point set gets the same answer as one that is no scan.
    EXPECT_EQ(ColorMapping::mapPictureOfScan(nullptr, picture.get()), 3);

    // V6 sensors: 0, nothing computed.
    EXPECT_EQ(ColorMapping::mapPictureOfScan(scanOfSensor(10).get(), picture.get()), 0);
    EXPECT_EQ(ColorMapping::mapPictureOfScan(scanOfSensor(14).get(), picture.get()), 0);
    EXPECT_EQ(picture->getNumFields(), fields);
    EXPECT_EQ(picture->getNumChildren(), 0u);

    // No hardware record: 27, nothing logged.
    Kr_1_1::SmartPtr<TestStore> bare = scanOfSensor(6);
    bare->scannerParam->removeField(ScannerParam::SENSOR_FIELD);
    // Drops whatever building the record may have logged, so the empty log below speaks for the
    // callback alone.
    log.clear();
    EXPECT_EQ(ColorMapping::mapPictureOfScan(bare.get(), picture.get()), 27);
    EXPECT_TRUE(log.records().empty());

    // The earlier camera: calcMatrix's answer; a store outside any scan object has nothing to
    // map (27).
    const Kr_1_1::SmartPtr<TestStore> earlier = scanOfSensor(6);
    EXPECT_EQ(ColorMapping::mapPictureOfScan(earlier.get(), picture.get()), 27);
    // Calling calcMatrix directly, with no point set and an empty string, gives the same 27 that
    // the callback passed on above.
    EXPECT_EQ(ColorMapping(false).calcMatrix(picture.get(), nullptr, Kr_1_1::String(L"")), 27);
}

// --- Debug log and status --------------------------------------------------------------------

TEST(ColorMappingLog, LevelsReachTheFileAndTheModelLog)
{
    kelvo::test::TempFolder dir;
    const auto path = dir.path() / "cm.log";
    host::testkit::LogCapture log;
    ColorMapping m;
    // A successful prepare also switches debugOutput on, which the messages below depend on.
    ASSERT_EQ(m.prepareLogFile(Kr_1_1::String(path.string())), 0);
    EXPECT_TRUE(m.debugOutput);
    // Level 1 passes the file threshold of 0 but not the model log threshold of 2, so "one" is
    // found in the file only. Level 2 meets both.
    m.outputDebug(Kr_1_1::String(L"one"), 1);
    // The record carries the line of the outputDebug call, so that call has to stay directly below
    // this one. Anything put between them makes the expected line wrong.
    const int line = __LINE__ + 1;
    m.outputDebug(Kr_1_1::String(L"two"), 2);
    m.outputDebug(Kr_1_1::String(L""), 3);
    // The file is read while m still has it open, so each message must have been flushed by the
    // time outputDebug returns.
    const std::string text = readFile(path);
    // rfind with position 0 looks at the start only, which makes it a test for a prefix.
    ASSERT_EQ(text.rfind(ColorMapping::LOG_HEADER, 0), 0u) << text;
    const std::string header = std::string(ColorMapping::LOG_HEADER) + "-------";
    ASSERT_GT(text.size(), header.size());
    // The search starts behind the fixed header, so its own dashes cannot match. The text between
    // the two rows of dashes is not compared. What follows them also shows that the empty message
    // added no line to the file.
    const std::size_t end = text.find("--------", header.size());
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.substr(end), "--------one\ntwo\n");
    EXPECT_EQ(log.find(Kr_1_1::String(L"one")), std::nullopt);
    const auto two = log.find(Kr_1_1::String(L"two"));
    ASSERT_TRUE(two);
    // The level in the model log is 5, not the 2 given to outputDebug: that number is only
    // compared with the thresholds.
    EXPECT_EQ(two->level, 5);
    EXPECT_EQ(two->source, Kr_1_1::String(L"ColorMapping"));
    EXPECT_EQ(two->line, line);
    EXPECT_TRUE(two->function.isNull());
    // The empty message still reaches the model log.
    EXPECT_TRUE(log.find([](const host::LogRecord& r) { return r.text.isEmpty() && r.level == 5; }));

    // A second prepare restarts with a new header.
    ASSERT_EQ(m.prepareLogFile(Kr_1_1::String(path.string())), 0);
    m.outputDebug(Kr_1_1::String(L"three"), 1);
    const std::string again = readFile(path);
    EXPECT_EQ(again.rfind(ColorMapping::LOG_HEADER, 0), 0u);
    EXPECT_EQ(again.find("one"), std::string::npos);
    EXPECT_NE(again.find("--------three\n"), std::string::npos);
}

TEST(ColorMappingLog, ConfiguredNameEmptyPathAndModelLog)
{
    kelvo::test::TempFolder dir;
    host::testkit::LogCapture log;
    {
        // With the model log off and no path there is nowhere to write, so debugOutput stays off
        // and even a level 4 message is dropped.
        log.setLogOn(false);
        ColorMapping m;
        EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(L"")), 0);
        EXPECT_FALSE(m.debugOutput);
        log.clear();
        m.outputDebug(Kr_1_1::String(L"quiet"), 4);
        EXPECT_TRUE(log.records().empty());
    }
    {
        // The model log alone is enough to switch debugOutput on, without a file.
        log.setLogOn(true);
        ColorMapping m;
        EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(L"")), 0);
        EXPECT_TRUE(m.debugOutput);
        EXPECT_FALSE(m.logFile);
    }
    {
        ColorMapping m;
        const auto configured = dir.path() / "configured.log";
        // logFileName steps in when the path argument is empty.
        m.logFileName = Kr_1_1::String(configured.string());
        EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(L"")), 0);
        EXPECT_TRUE(std::filesystem::exists(configured));
        EXPECT_TRUE(m.logFile);
    }
}

TEST(ColorMappingLog, AFileThatIsNotOurLogKeepsItsBytes)
{
    kelvo::test::TempFolder dir;
    host::testkit::LogCapture log;
    const auto userLog = dir.path() / "log.log";
    {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // prepareLogFile looks at them.
        std::ofstream(userLog) << "the user's own log\n";
    }
    ColorMapping m;
    EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(userLog.string())), 15);
    EXPECT_EQ(readFile(userLog), "the user's own log\n");
    EXPECT_EQ(log.count(3), 1u);
    // A refused file does not stop debugging: output goes on to the model log, and the file is
    // left alone.
    EXPECT_TRUE(m.debugOutput);
    EXPECT_FALSE(m.logFile);
    m.outputDebug(Kr_1_1::String(L"still to the model log"), 2);
    EXPECT_TRUE(log.find(Kr_1_1::String(L"still to the model log")));
    EXPECT_EQ(readFile(userLog), "the user's own log\n");

    // A folder, a link to our own log, and a path that cannot be opened: 15 each, nothing
    // changed.
    EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(dir.path().string())), 15);
    const auto ours = dir.path() / "ours.log";
    // The link's target is a log that prepareLogFile has just accepted under its own name, so the
    // refusal below is due to the link itself.
    ASSERT_EQ(m.prepareLogFile(Kr_1_1::String(ours.string())), 0);
    const auto link = dir.path() / "link.log";
    std::filesystem::create_symlink(ours, link);
    EXPECT_EQ(m.prepareLogFile(Kr_1_1::String(link.string())), 15);
    EXPECT_EQ(m.prepareLogFile(Kr_1_1::String((dir.path() / "missing" / "x.log").string())), 15);
}

TEST(ColorMappingLog, StatusTextReachesObservers)
{
    // Collects two things per notification: the text sent along with it and the value the
    // attribute holds at that moment.
    struct Watcher : Observer {
        Action::ExecReturn changedNotify(Observer*, Observer* observed) override
        {
            if (auto* info = observed->lookupNotifyInfo<InfoString>())
                texts.push_back(info->getText());
            if (auto* a = dynamic_cast<Attr<Kr_1_1::String>*>(observed))
                values.push_back(a->getValue());
            return Action::EXEC_OK;
        }
        std::vector<Kr_1_1::String> texts, values;
    };
    ColorMapping m;
    m.addStringToOutput(Kr_1_1::String(L"nobody"));  // no attribute yet: nothing
    m.init(Kr_1_1::CREATE_DEFAULT, nullptr);
    Watcher w;
    Observer::addObserver(m.getAttr<Kr_1_1::String>(ColorMapping::STATUS), &w);
    m.addStringToOutput(Kr_1_1::String(L"Points used: 12"));
    ASSERT_EQ(w.texts.size(), 1u);
    EXPECT_EQ(w.texts[0], Kr_1_1::String(L"Points used: 12"));
    // The attribute is still empty while the text is delivered: the status travels in the notify
    // info and not in the attribute's value.
    EXPECT_EQ(w.values[0], Kr_1_1::String(L""));
    // w is declared after m and so is destroyed first; without this call the attribute would keep
    // a pointer to a dead observer.
    Observer::removeObserver(m.getAttr<Kr_1_1::String>(ColorMapping::STATUS), &w);
}
