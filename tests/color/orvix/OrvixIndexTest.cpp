// The panoramic camera index: its schema, its reading, the image names and poses it gives,
// and the colouring input it prepares.
#include "OrvixTestSupport.h"

#include "color/orvix/SourceSpecification.h"
#include "color/orvix/StationaryScansSpecification.h"
#include "support/OrvixScene.h"
#include "synthetic/OrvixImages.h"

#include "host/testkit/LogCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

using namespace Tz::Orvix;
using kelvo::test::OrvixScene;
using kelvo::test::SpecificationRegistryScope;

namespace {

// The root comes from a build-time macro, so the fixtures are found whatever directory the tests
// run in.
const std::filesystem::path DATA = std::filesystem::path(KELVO_SOURCE_DIR) / "tests/color/orvix/data";

// Reads in binary, so the bytes reach the index reader without newline translation. A file that
// can't be opened yields an empty string and no error; a wrong fixture name therefore shows up
// later, as an unexpected result code.
std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const StationaryScansOrvixSourceSpecification stationary;

} // namespace

TEST(OrvixIndex, TheReferenceValidatorAgreesWithTheFixtures)
{
    // The paths stand in single quotes so that spaces in them survive the shell. The trailing
    // redirection puts the validator's complaints into the test output.
    const std::string cmd = "python3 '" + (DATA.parent_path() / "orvix_schema_check.py").string() + "' '" +
                            (std::filesystem::path(KELVO_SOURCE_DIR) / "src/resources/OrvixIndexSchema.json").string() +
                            "' '" + DATA.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(OrvixIndex, FixturesGiveTheirResultAndDeviceRecord)
{
    SpecificationRegistryScope registry;
    std::istringstream table(readFile(DATA / "expectations.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, verdict;
        // A row that ends after the verdict leaves this at -1, so a short row can't pass for an
        // expected 0. The verdict is read just to step over it to the code.
        int expected = -1;
        fields >> name >> verdict >> expected;
        OrvixScene scene;
        scene.addIndex(readFile(DATA / name));
        // The device record is looked up through the registered source kinds, and an index without
        // images matches none of them. Without this image even a valid index would give no record.
        scene.addImage("img00.tif");
        OrvixIndex index;
        host::testkit::LogCapture log;
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), expected) << name;
        EXPECT_EQ(extractDeviceInfo(scene.scan()).has_value(), expected == 0) << name;
        // 95 means the text parsed as JSON but broke the schema. Text that doesn't parse gives 248
        // and another message, as ObjectAndStreamFailures shows.
        if (expected == 95) {
            EXPECT_TRUE(log.find([](const host::LogRecord& r) {
                return r.level == 2 && r.text == Kr_1_1::String("Could not validate OrvixIndex file");
            })) << name;
        }
        ++cases;
    }
    // An unreadable table would run the loop zero times and pass; the lower bound catches that.
    EXPECT_GE(cases, 14);
}

TEST(OrvixIndex, RecordOfAValidIndex)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.addIndex(readFile(DATA / "valid_integral_real.json"));
    OrvixIndex index;
    ASSERT_EQ(stationary.getIndex(scene.scan(), index), 0);
    EXPECT_EQ(index.serialNumber, "SN-1");
    EXPECT_EQ(index.mountId, "m-1");
    EXPECT_DOUBLE_EQ(index.stepSize, 0.785398);
    // The angles are whole counts of stepSize, keyed by image name: 2 steps of 0.785398 are about
    // 1.5708, a quarter turn. Counts can be negative, and keys are UTF-8.
    EXPECT_EQ(index.horAngles.at("img 1.tif"), 2);
    EXPECT_EQ(index.horAngles.at("Größe.tif"), -3);
}

TEST(OrvixIndex, ObjectAndStreamFailures)
{
    SpecificationRegistryScope registry;
    const std::string valid = readFile(DATA / "valid.json");
    // Shared by the blocks below, which look at the result code alone, so what an earlier read
    // left in it doesn't matter.
    OrvixIndex index;
    {
        OrvixScene scene;
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), 27);
    }
    {
        OrvixScene scene;
        // The text is valid and the path is right, so the content type alone causes the 32.
        scene.add(valid, "text/plain", "ORVIX_METADATA", "Orvix/index.json");
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), 32);
    }
    {
        OrvixScene scene;
        scene.addFile("/nonexistent/index.json", "application/json", "ORVIX_METADATA", "Orvix/index.json");
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), 9);
    }
    {
        OrvixScene scene;
        scene.addIndex("{\"_version\": ");
        host::testkit::LogCapture log;
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), 248);
        EXPECT_TRUE(log.find([](const host::LogRecord& r) {
            return r.level == 2 && r.text == Kr_1_1::String("Could not parse OrvixIndex file");
        }));
    }
    {
        // Of two index objects the first visited counts.
        OrvixScene scene;
        scene.addIndex(valid);
        scene.addIndex(readFile(DATA / "missing_mountid.json"));
        EXPECT_EQ(stationary.getIndex(scene.scan(), index), 0);
        OrvixScene reversed;
        reversed.addIndex(readFile(DATA / "missing_mountid.json"));
        reversed.addIndex(valid);
        EXPECT_EQ(stationary.getIndex(reversed.scan(), index), 95);
    }
}

TEST(OrvixIndex, ImageNames)
{
    OrvixScene scene;
    const auto named = scene.addImage("img 1.tif");
    // A path without the "Orvix/" folder gives an empty name instead of the path itself. Input
    // preparation turns such a name into error 45.
    const auto bare = scene.add("x", "image/x-adobe-dng", "ORVIX_PICTURE", "img.tif");
    const auto nested = scene.addImage("sub/a.tif");
    EXPECT_EQ(stationary.getImageName(*named).toUtf8(), "img 1.tif");
    EXPECT_EQ(stationary.getImageName(*bare).toUtf8(), "");
    EXPECT_EQ(stationary.getImageName(*nested).toUtf8(), "sub/a.tif");
}

TEST(OrvixIndex, PosesAreRotationsAboutTheVerticalByTheNegativeAngle)
{
    // A pose is a 3 x 4 matrix stored row by row: three rotation columns, then the translation.
    // Element (row, col) is at 4 * row + col, so (2, 1) is at 9.
    const std::array<double, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_EQ(imagePose(0, 0.3), identity);
    const std::array<double, 12> quarter = imagePose(1, std::numbers::pi / 2);
    const std::array<double, 12> expected{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_NEAR(quarter[i], expected[i], 1e-15) << i;
    // 100000 steps make an angle near 78540, where neighbouring doubles lie about 1.5e-11 apart.
    // The 1e-15 tolerance therefore holds only if the pose forms its angle by the same single
    // product as the reference; summing steps or reducing the angle first would miss it.
    for (const int steps : {1, 3, 7, -5, 100000}) {
        const double step = 2.0 * std::numbers::pi / 8;
        const std::array<double, 12> pose = imagePose(steps, step);
        const Eigen::Matrix3d r = Eigen::AngleAxisd(-steps * step, Eigen::Vector3d::UnitZ()).toRotationMatrix();
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                EXPECT_NEAR(pose[static_cast<size_t>(4 * row + col)], r(row, col), 1e-15) << steps;
            EXPECT_EQ(pose[static_cast<size_t>(4 * row + 3)], 0.0);
        }
    }
}

TEST(OrvixIndex, PrepareInputAndItsImageInitializer)
{
    SpecificationRegistryScope registry;
    OrvixScene scene;
    scene.scan().setName(Kr_1_1::String("Scan Größe"));
    scene.addIndex(readFile(DATA / "valid_integral_real.json"));
    Imvex::Coloring::Input input;
    std::function<bool(OrvixImage&)> init;
    ASSERT_EQ(stationary.prepareInput(scene.scan(), input, init), 0);
    EXPECT_EQ(input.scanName, "Scan Größe");
    EXPECT_EQ(input.scanUuid, scene.scan().getUuid().str().toUtf8());
    EXPECT_EQ(input.mountId, "m-1");
    EXPECT_EQ(input.serialNumber, "SN-1");
    // Calling an empty std::function throws, so the test has to stop here if none was handed out.
    ASSERT_TRUE(init);

    OrvixImage image;
    image.name = "Größe.tif";
    // Filled with junk to prove that the initializer sets the reserved fields itself and doesn't
    // rely on their defaults.
    image.reserved0 = 9;
    image.reserved3 = 5.0;
    ASSERT_TRUE(init(image));
    EXPECT_EQ(image.pose, imagePose(-3, 0.785398));
    EXPECT_EQ(image.reserved0, 0u);
    EXPECT_EQ(image.reserved1, 0u);
    EXPECT_EQ(image.reserved2, 0.0);
    EXPECT_EQ(image.reserved3, 1.0);

    OrvixImage missing;
    missing.name = "nope.tif";
    // A marker: an unknown name must return false before the pose is written.
    missing.pose[0] = 42.0;
    EXPECT_FALSE(init(missing));
    EXPECT_EQ(missing.pose[0], 42.0);

    // After an index error nothing changes and no initializer is handed out.
    OrvixScene broken;
    broken.addIndex(readFile(DATA / "missing_mountid.json"));
    Imvex::Coloring::Input untouched;
    untouched.scanName = "before";
    std::function<bool(OrvixImage&)> none;
    EXPECT_EQ(stationary.prepareInput(broken.scan(), untouched, none), 95);
    EXPECT_EQ(untouched.scanName, "before");
    EXPECT_FALSE(none);
}
