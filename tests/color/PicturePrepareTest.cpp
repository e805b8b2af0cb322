// Preparing scanner-camera pictures: the camera model from the camera field and the encoder
// positions, the view cone, the settings and the shadow-free region.
#include "support/KelvoPictureFixture.h"

#include "synthetic/CameraScene.h"

#include "bus/EncoderAngleMappers.h"
#include "calib/angles/TzAxisMisalignmentCompensation.h"
#include "core/GeometryHelpers.h"
#include "host/model/AllocMain.h"
#include "host/scanner/PictureOptics.h"
#include "host/scanner/ScannerFields.h"
#include "host/testkit/LogCapture.h"
#include "host/testkit/RecordBuilder.h"
#include "scan/stores/Scan2DataXYZ.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using kelvo::test::CameraPlacement;
using kelvo::test::CameraScene;
using Kr_1_1::Vec3d;
using Tz::KelvoPicture;
using Tz::KelvoPictureTestAccess;
constexpr double PI = std::numbers::pi;

// A scan of CameraScene's record under a scan object; pictures go into its pictures folder.
struct Scene {
    // Builds the chain that prepareForColorize walks when it gets null arguments: picture,
    // pictures folder, PtSetObject, scan, scanner parameters. The scan must have accepted the
    // record before a test reads field() or hardware(), because both go through it.
    explicit Scene(int version = 0, int width = 1920, int height = 1080)
    {
        Tz::Scan2DataBase::initStatics();
        record = CameraScene::record(version, width, height);
        scan = Kr_1_1::SmartPtr<Tz::Scan2DataXYZ>(new Tz::Scan2DataXYZ);
        scan->validateData();
        // A nonzero result means the record was not taken. Throwing here stops the test before it
        // works on a scan without a camera field.
        if (scan->setScannerParam(record) != 0)
            throw std::runtime_error("Scene: the record is refused");
        object = Kr_1_1::SmartPtr<Tz::PtSetObject>(new Tz::PtSetObject());
        object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    }
    // The body runs before the members are destroyed, so the object lets go of its point set while
    // the scan member still holds its own reference.
    ~Scene() { object->setPointSet(nullptr); }
    // A copy would share the same object, and the first destructor to run would take the scan away
    // from the other Scene.
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The raw pointer does not own the field; it is good only while the scanner parameters keep
    // the field, so a test that removes it must not use an earlier result.
    Tz::CmosCameraField* field() const
    {
        return scan->getScannerParam()->getField<Tz::CmosCameraField>(Tz::ScannerParam::CAMERA_FIELD).get();
    }
    // The same live field seen as attributes. A write here reaches a picture only at its next real
    // preparation, since prepared pictures work from cached values.
    Tz::AttrContainer& camera() const { return *field(); }
    const Tz::ScannerHW* hardware() const { return scan->getHardwareNonConst().get(); }
    // Gets the mirror position by asking for a single placement with theta as both lower and upper
    // limit, then replaces that placement's horizontal encoder by the index belonging to the
    // azimuth. The angles are therefore only as fine as the encoder steps, which is why the tests
    // compare with the cached angles and not with these arguments.
    CameraPlacement at(double azimuth, double theta) const
    {
        CameraPlacement p = CameraScene::placements(*hardware(), 1, 1, false, theta, theta).front();
        const Tz::EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const Tz::ScannerHW>(hardware())};
        p.horizontalEncoder = static_cast<uint32_t>(mappers.getHorAngleCoverter()->encoderIndexFromAngle(azimuth));
        return p;
    }
    // A picture with the attributes of the raw load and no bytes, in the pictures folder.
    Kr_1_1::SmartPtr<Tz::Picture> add(const CameraPlacement& placement, bool inFolder = true)
    {
        // With inFolder false the picture has no way up to the scan. It can then be prepared only
        // if both the field and the hardware are passed in.
        Kr_1_1::SmartPtr<Tz::Picture> p(new Tz::Picture());
        p->init(0, static_cast<const Tz::Object*>(nullptr));
        Tz::PictureListener::PictureData d;
        d.horizontalEncoder = placement.horizontalEncoder;
        d.verticalEncoder = placement.mirrorEncoder;
        d.exposureTime = 800.0;
        d.name = Kr_1_1::String(L"P");
        KelvoPicture::get(p.get())->setPicturesAttributesFromPictureData(d);
        if (inFolder) {
            // The guard lives until the end of this block, so it covers both finding the folder
            // and adding the child.
            Tz::AllocMain hold(true);
            object->findPicturesFolder(true)->addChild(Kr_1_1::SmartPtr<Tz::Object>(p.get()), Tz::Object::ADD_CHILD_48);
        }
        return p;
    }

    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
    Kr_1_1::SmartPtr<Tz::Scan2DataXYZ> scan;
    Kr_1_1::SmartPtr<Tz::PtSetObject> object;
};

KelvoPicture& data(const Kr_1_1::SmartPtr<Tz::Picture>& p) { return *KelvoPicture::get(p.get()); }
const KelvoPicture::CachedV6Values& values(const Kr_1_1::SmartPtr<Tz::Picture>& p)
{
    // This is a reference into the picture's own cache, so values read through it change after the
    // next preparation.
    return data(p).getCachedV6Values();
}

double angleBetween(const Vec3d<double>& a, const Vec3d<double>& b)
{
    // Dividing by both lengths lets the arguments have different lengths, but neither may be zero,
    // as 0 / 0 would carry NaN through to the result.
    const double d = (a.x * b.x + a.y * b.y + a.z * b.z) / std::sqrt(a.dot(a) * b.dot(b));
    // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN; the
    // clamp keeps it in range.
    return std::acos(std::clamp(d, -1.0, 1.0));
}

TEST(PicturePrepare, VersionsAndFieldValues)
{
    host::testkit::AppSettingsScope settings;
    {  // Versions above 2 are 2.
        Scene a(2), b(2);
        // Attribute 1 carries the version. Scene b was built as version 2 and only this number
        // differs, so the matrices and directions are compared for exact equality, without a
        // tolerance.
        b.camera().set<int32_t>(1, 5);
        auto pa = a.add(a.at(0.3, 0.2)), pb = b.add(b.at(0.3, 0.2));
        ASSERT_TRUE(data(pa).prepareForColorize(nullptr, nullptr));
        ASSERT_TRUE(data(pb).prepareForColorize(nullptr, nullptr));
        EXPECT_EQ(values(pb).cmosCalibVersion, 2);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(values(pa).scannerToCamera[i], values(pb).scannerToCamera[i]);
        EXPECT_EQ(values(pa).viewDirection, values(pb).viewDirection);
    }
    {  // A negative version fails with its line.
        Scene s;
        s.camera().set<int32_t>(1, -1);
        s.camera().set<int32_t>(2, -1);
        auto p = s.add(s.at(0, 0));
        // The capture starts after the picture was added, so that expectOne judges only what the
        // preparation writes.
        host::testkit::LogCapture log;
        EXPECT_FALSE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_TRUE(log.expectOne(host::log::Error, Kr_1_1::String(L"Bad cmos calib version: -1"),
                                  Kr_1_1::String(L"Tz::KelvoPicture::prepareForColorize")));
        EXPECT_FALSE(values(p).prepared);
    }
    {  // Version 1 with two arctangent terms: off, both kept. Version 2 reads five distortion values.
        Scene s(1), t(2);
        s.camera().set<std::vector<double>>(23, {0.1, 0.2});
        // Seven values go in and the first five come out, both in the plain vector and as five
        // rows of the OpenCV coefficients; 0.6 and 0.7 are dropped.
        t.camera().set<std::vector<double>>(89, {0.01, 0.02, 0.003, 0.004, 0.05, 0.6, 0.7});
        auto p = s.add(s.at(0, 0)), q = t.add(t.at(0, 0));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_FALSE(values(p).useAtanDistortion);
        EXPECT_EQ(values(p).atanDistortion, (std::vector<double>{0.1, 0.2}));
        ASSERT_TRUE(data(q).prepareForColorize(nullptr, nullptr));
        EXPECT_EQ(values(q).openCvData->distortion, (std::vector<double>{0.01, 0.02, 0.003, 0.004, 0.05}));
        EXPECT_EQ(values(q).openCvData->distCoeffs.rows, 5);
    }
    {  // Attribute 44 longer and shorter than the defaults.
        const auto& defaults = Tz::PictureBasicOpticParams::DefaultBasicOpticParams;
        Scene s;
        // Twenty values are more than the defaults have. The result keeps the length of the
        // defaults, so code that indexes the parameters can rely on that length whatever the field
        // holds.
        s.camera().set<std::vector<double>>(44, std::vector<double>(20, 0.25));
        auto p = s.add(s.at(0, 0));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_EQ(values(p).basicOpticParams, std::vector<double>(defaults.size(), 0.25));
        Scene t;
        // A short list replaces only the leading entries: 0.3 and 0.01 land in entries 0 and 1,
        // and the rest keep their defaults.
        t.camera().set<std::vector<double>>(44, {0.3, 0.01});
        auto q = t.add(t.at(0, 0));
        ASSERT_TRUE(data(q).prepareForColorize(nullptr, nullptr));
        std::vector<double> expected(defaults.begin(), defaults.end());
        expected[0] = 0.3;
        expected[1] = 0.01;
        EXPECT_EQ(values(q).basicOpticParams, expected);
    }
}

TEST(PicturePrepare, WhatItTakesAndWhenItFails)
{
    host::testkit::AppSettingsScope settings;
    {  // A second call is true at once, whatever it is given; the level-7 lines in order.
        Scene s;
        auto p = s.add(s.at(0, 0));
        host::testkit::LogCapture log;
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        // Only the Detail records are collected, so lines of other levels cannot disturb the
        // comparison of the order.
        std::vector<std::string> detail;
        for (const auto& r : log.records())
            if (r.level == host::log::Detail)
                detail.push_back(r.text.toUtf8());
        EXPECT_EQ(detail, (std::vector<std::string>{"KelvoPicture::prepareForColorize 1",
                                                    "KelvoPicture::prepareForColorize 2",
                                                    "KelvoPicture::prepareForColorize 3", "Picture:regions defined OK",
                                                    "KelvoPicture::prepareForColorize done"}));
        EXPECT_FALSE(log.find(Kr_1_1::String(L"Verification of trafo failed")));
        // Attribute 11 is the picture width. Changing it after the preparation shows whether the
        // second call works from the cache: the width has to stay 1920 until the cache is
        // invalidated.
        s.camera().set<int32_t>(11, 64);
        // Emptied here so that the check for no records below covers the second call alone.
        log.clear();
        EXPECT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_EQ(values(p).width, 1920);
        EXPECT_TRUE(log.records().empty());
        // After invalidation the field is read again.
        data(p).invalidatePrepareForColorize();
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_EQ(values(p).width, 64);
    }
    {  // Both given: no scan is looked up, so a lone picture prepares, without reference.
        Scene s;
        // The reference is embedded before the first preparation. The zero scales of the lone
        // picture therefore come from the scan not being consulted, not from a scan without a
        // reference.
        kelvo::test::embedReferencePicture(*s.scan, CameraScene::referencePng(true, 32, 18));
        auto lone = s.add(s.at(0, 0), false);
        ASSERT_TRUE(data(lone).prepareForColorize(s.field(), s.hardware()));
        EXPECT_EQ(values(lone).referenceScaleX, 0.0);
        EXPECT_EQ(values(lone).referenceScaleY, 0.0);
        // The scan's own: the reference's scales.
        auto p = s.add(s.at(0, 0));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        // The scale is reference size over picture size per axis: 32 / 1920 and 18 / 1080, both
        // about 0.0167.
        EXPECT_DOUBLE_EQ(values(p).referenceScaleX, 32.0 / 1920.0);
        EXPECT_DOUBLE_EQ(values(p).referenceScaleY, 18.0 / 1080.0);
        // Alone and with one argument missing: no scan, false.
        auto other = s.add(s.at(0, 0), false);
        // A single null argument is enough to need the scan, and this picture is in no folder that
        // leads to one.
        EXPECT_FALSE(data(other).prepareForColorize(s.field(), nullptr));
    }
    struct FailCase {
        const char* what;
        // Takes the picture pointer by reference because a case may swap in another picture
        // instead of altering the scene.
        std::function<void(Scene&, Kr_1_1::SmartPtr<Tz::Picture>&)> spoil;
        const wchar_t* line;  // level 1, function name; null: no line
    };
    // The cases differ in how they fail. A picture that is unsuitable or has no scan is turned
    // down without an error line, while a scan with an unusable camera field is reported as an
    // error.
    const FailCase cases[] = {
        {"attribute 15 not 100", [](Scene&, Kr_1_1::SmartPtr<Tz::Picture>& p) { p->setOrientationType(3); }, nullptr},
        {"no scan object",
         [](Scene& s, Kr_1_1::SmartPtr<Tz::Picture>& p) { p = s.add(s.at(0, 0), false); }, nullptr},
        {"no scan", [](Scene& s, Kr_1_1::SmartPtr<Tz::Picture>&) {
             // The object still has a point set here, but a plain one that is not a Scan2DataXYZ,
             // so this differs from the case before it, where no object is reached.
             s.object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(new Tz::PointSet));
         }, nullptr},
        {"no camera field",
         [](Scene& s, Kr_1_1::SmartPtr<Tz::Picture>&) { s.scan->getScannerParamNonConst()->removeField(6); },
         L"No camera field"},
        {"scale 0",
         [](Scene& s, Kr_1_1::SmartPtr<Tz::Picture>&) { s.camera().set<Vec3d<double>>(7, Vec3d<double>(1, 0, 1)); },
         L"Singular picture transform"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh scene per case keeps the damage of one from reaching the next.
        Scene s;
        auto p = s.add(s.at(0, 0));
        c.spoil(s, p);
        // Opened after spoil, so that lines written while the scene is being damaged do not count.
        host::testkit::LogCapture log;
        EXPECT_FALSE(data(p).prepareForColorize(nullptr, nullptr));
        EXPECT_FALSE(values(p).prepared);
        if (c.line)
            EXPECT_TRUE(log.expectOne(host::log::Error, Kr_1_1::String(c.line),
                                      Kr_1_1::String(L"Tz::KelvoPicture::prepareForColorize")));
        else
            EXPECT_EQ(log.count(host::log::Error), 0u);
    }
    {  // Fewer than two compensation entries: two, and a warning.
        auto app = host::testkit::makeAppSettings();
        app->set<int32_t>(47, 1);
        // This inner scope puts its settings in place of the outer ones until the block ends; the
        // next block sees the outer settings again.
        host::testkit::AppSettingsScope one(Kr_1_1::SmartPtr<Tz::AttrContainer>(app.get()));
        Scene s;
        auto p = s.add(s.at(0, 0));
        host::testkit::LogCapture log;
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        // The requested single entry is raised to 2, and the gain vectors are sized from the
        // raised count, not from the setting.
        EXPECT_EQ(values(p).compensationEntryCount, 2);
        EXPECT_EQ(values(p).columnGainsLow.size(), 2u);
        EXPECT_EQ(log.count(host::log::Warning), 1u);
    }
    {  // Attribute 15 as a double is rounded; settings 47 to 51 are read.
        Scene s;
        // The field is removed first so that it can come back with another type. This 15 belongs
        // to the camera field and feeds the weight table tolerance; the 15 in the failing cases
        // above belongs to the picture.
        s.camera().removeField(15);
        s.camera().set<double>(15, 6.6);
        auto p = s.add(s.at(0, 0));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        // 6.6 becomes 7, where plain truncation would give 6.
        EXPECT_EQ(values(p).weightTableTolerance, 7);
        EXPECT_EQ(values(p).compensationEntryCount, 10);
        EXPECT_EQ(values(p).outliersToRemove, 1);
        EXPECT_EQ(values(p).minValidFraction, 0.6);
        EXPECT_EQ(values(p).maxSlope, 0.001);
        EXPECT_EQ(values(p).outlierTolerance, 30);
        // The gains start at zero, one Vec3d per compensation entry, which makes ten here.
        EXPECT_EQ(values(p).rowGainsHigh, std::vector<Vec3d<double>>(10, Vec3d<double>(0, 0, 0)));
    }
}

TEST(PicturePrepare, WhereThePictureLooks)
{
    host::testkit::AppSettingsScope settings;
    Scene s;
    const Tz::EncoderAngleMappers mappers{Kr_1_1::SmartPtr<const Tz::ScannerHW>(s.hardware())};
    const auto rowToTheta = mappers.getRowToTheta();
    Tz::TzAxisMisalignmentCompensation axis(nullptr, Kr_1_1::CREATE_DEFAULT, nullptr);
    // With all four values zero the compensation adds no misalignment, so the expected beam
    // depends on the encoder angles alone.
    axis.setValues(0.0, 0.0, 0.0, 0.0);
    for (const auto& [azimuth, theta] : {std::pair{0.0, 0.0}, {1.0, 0.4}, {4.0, -0.3}, {2.5, 1.2}}) {
        auto p = s.add(s.at(azimuth, theta));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        const auto& c = values(p);
        // The beam of (0, normalised trigger angle), turned by minus the horizontal angle.
        const Kr_1_1::SVec2d<double> beam = axis.compensate({0.0, rowToTheta->getNormTriggerEncoderAngle(c.mirrorAngle)});
        Tz::Polar3d<double> polar;
        polar.y = beam.x;
        polar.z = beam.y;
        // Radius 1 makes the Cartesian result a unit vector, and viewDirection is compared with it
        // component by component, so its length has to be 1 too.
        polar.x = 1.0;
        const Vec3d<double> b = polar.toCartesian();
        // Rotation about z by the negative angle. For a horizontal angle of pi/2 a beam (1, 0, 0)
        // becomes (0, -1, 0); z is untouched.
        const Vec3d<double> expected(std::cos(-c.horizontalAngle) * b.x - std::sin(-c.horizontalAngle) * b.y,
                                     std::sin(-c.horizontalAngle) * b.x + std::cos(-c.horizontalAngle) * b.y, b.z);
        EXPECT_NEAR(c.viewDirection.x, expected.x, 1e-9);
        EXPECT_NEAR(c.viewDirection.y, expected.y, 1e-9);
        EXPECT_NEAR(c.viewDirection.z, expected.z, 1e-9);
        Kr_1_1::Mat4d<double> product;
        // The two matrices must be inverses of each other, or points taken into the camera system
        // would not come back to where they were.
        Tz::multiplyMat4d(product, c.cameraToScanner, c.scannerToCamera);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(product[i], Kr_1_1::Mat4d<double>::identity()[i], 1e-12);
        const double scale = 1.0791414453770536 / 1920;
        // The cone reaches from the picture centre to a corner. Half the diagonal is about 1101.5
        // pixels, times the scale about 0.619, so the half angle is about 0.554 and its cosine
        // about 0.850.
        EXPECT_NEAR(c.viewConeCosine, std::cos(std::atan(0.5 * scale * std::hypot(1920.0, 1080.0))), 1e-9);
    }
    // A quarter turn of the horizontal encoder turns the view by pi/2 about z; mirror angles
    // delta apart look delta apart.
    auto a = s.add(s.at(0.5, 0.1)), b = s.add(s.at(0.5 + PI / 2, 0.1));
    ASSERT_TRUE(data(a).prepareForColorize(nullptr, nullptr));
    ASSERT_TRUE(data(b).prepareForColorize(nullptr, nullptr));
    const Vec3d<double> u = values(a).viewDirection, v = values(b).viewDirection;
    EXPECT_NEAR(values(b).horizontalAngle - values(a).horizontalAngle, PI / 2, 1e-9);
    // With the horizontal angle larger by pi/2 the view turns by minus pi/2, which maps (x, y) to
    // (y, -x).
    EXPECT_NEAR(v.x, u.y, 1e-9);
    EXPECT_NEAR(v.y, -u.x, 1e-9);
    EXPECT_NEAR(v.z, u.z, 1e-9);
    auto m = s.add(s.at(0.5, 0.5));
    ASSERT_TRUE(data(m).prepareForColorize(nullptr, nullptr));
    // angleBetween has no sign, so this holds only because m has the larger mirror angle. Both
    // pictures share the azimuth, which leaves the mirror as the only difference.
    EXPECT_NEAR(angleBetween(values(m).viewDirection, u), values(m).mirrorAngle - values(a).mirrorAngle, 1e-9);
}

// The chain of versions 0 and 1 and the angular model's chain of version 2 (angular model 0,
// fx = fy = 1 / s, centred, no distortion) look the same way.
TEST(PicturePrepare, VersionsZeroAndTwoLookTheSameWay)
{
    host::testkit::AppSettingsScope settings;
    Scene zero(0), two(2);
    for (const auto& [azimuth, theta] : {std::pair{0.0, 0.0}, {1.0, 0.6}}) {
        auto p = zero.add(zero.at(azimuth, theta)), q = two.add(two.at(azimuth, theta));
        ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
        ASSERT_TRUE(data(q).prepareForColorize(nullptr, nullptr));
        // The limit is wider than the 1e-9 used elsewhere because acos is steep near 1: a rounding
        // error of 2e-16 in the cosine already shows as an angle of about 2e-8.
        EXPECT_LT(angleBetween(values(p).viewDirection, values(q).viewDirection), 1e-6)
            << values(p).viewDirection.x << " " << values(p).viewDirection.y << " " << values(p).viewDirection.z << " / "
            << values(q).viewDirection.x << " " << values(q).viewDirection.y << " " << values(q).viewDirection.z;
    }
}

TEST(PictureShadows, BorderFrontOutlineAndFailures)
{
    host::testkit::AppSettingsScope settings;
    Scene s;
    auto p = s.add(s.at(0, 0));
    ASSERT_TRUE(data(p).prepareForColorize(nullptr, nullptr));
    KelvoPicture& k = data(p);
    // Writable access to the cache. The blocks below alter single parameters, call
    // prepareShadowsCache again and then put the default back, so that each starts from a working
    // picture.
    auto& c = KelvoPictureTestAccess::values(k);
    {  // The border of a 1920 picture: a failing side outline leaves the border as region.
        // The preparation has already stored a region. Without clearing it, the failing run would
        // keep that one and the bare border would not be seen.
        c.shadowFreeRegion.clear();
        c.basicOpticParams[2] = 1e-4;  // the side outline shrinks to nothing in view
        host::testkit::LogCapture log;
        k.prepareShadowsCache();
        EXPECT_TRUE(log.expectOne(host::log::Error, Kr_1_1::String(L"Picture:regions definition failed"),
                                  Kr_1_1::String(L"Tz::KelvoPicture::prepareShadowsCache")));
        std::vector<std::pair<int, int>> points;
        for (const auto& q : c.shadowFreeRegion)
            points.emplace_back(q.x - 32767, q.y - 32767);
        EXPECT_EQ(points, (std::vector<std::pair<int, int>>{
                              {20, 96}, {20, 1080 - 21}, {1909, 1080 - 21}, {1909, 96}, {1871, 20}, {48, 20}}));
        // A later failure keeps the previous region.
        c.basicOpticParams[2] = Tz::PictureBasicOpticParams::DefaultBasicOpticParams[2];
        k.prepareShadowsCache();
        // Held by value, so the comparison after the failing run is against the earlier points and
        // not against the live region.
        const Tz::Point2dSetSmartHit good = c.shadowFreeRegion;
        EXPECT_NE(good.size(), 6u);
        // 1889 by 963 is the extent of the border below its cut upper corners: 1909 - 20 and 1059
        // - 96. The outlines may take away less than half of that.
        EXPECT_GT(good.area(), 0.5 * 1889.0 * 963.0);
        c.basicOpticParams[2] = 1e-4;
        k.prepareShadowsCache();
        EXPECT_EQ(static_cast<const Tz::Point2dSet&>(c.shadowFreeRegion), static_cast<const Tz::Point2dSet&>(good));
        c.basicOpticParams[2] = Tz::PictureBasicOpticParams::DefaultBasicOpticParams[2];
    }
    {  // An obstruction covering the border fails.
        c.basicOpticParams[0] = 0.0;  // an aperture circle of nothing
        host::testkit::LogCapture log;
        k.prepareShadowsCache();
        EXPECT_EQ(log.count(host::log::Error), 1u);
        c.basicOpticParams[0] = Tz::PictureBasicOpticParams::DefaultBasicOpticParams[0];
    }
    // The front outline: skipped at pi/2 and 3 pi/2, used just below pi/2 (where it must
    // show, else the region fails).
    const auto frontUsed = [&](double mirror) {
        // Uses failure as a probe: with the front outline moved out of view, the region fails
        // exactly when that outline is taken into account. Parameter 6 is put back afterwards, but
        // the mirror angle stays changed for the next call.
        c.mirrorAngle = mirror;
        c.basicOpticParams[6] = 50.0;  // the front outline far below: out of view
        host::testkit::LogCapture log;
        k.prepareShadowsCache();
        c.basicOpticParams[6] = Tz::PictureBasicOpticParams::DefaultBasicOpticParams[6];
        return log.count(host::log::Error) == 1;
    };
    EXPECT_FALSE(frontUsed(PI / 2));
    EXPECT_FALSE(frontUsed(4.71238898038469));
    // Shows that the limit itself is excluded: a billionth of a radian less than pi/2 brings the
    // front outline back in.
    EXPECT_TRUE(frontUsed(PI / 2 - 1e-9));
}

TEST(PictureShadows, ConversionAndOrder)
{
    // The fraction is cut towards zero before 32767 is added, so -0.5 and 0.7 both give 32767, and
    // 1.9 gives 32768. Large values are held to plus or minus 32767, hence 65534 and 0, and NaN
    // counts as 0.
    for (const auto& [x, expected] : {std::pair{-0.5, 32767}, {0.7, 32767}, {1.9, 32768}, {-1.2, 32766},
                                      {40000.0, 65534}, {-40000.0, 0}, {std::nan(""), 32767}})
        EXPECT_EQ(KelvoPicture::toPolygonCoordinate(x), expected) << x;
    Tz::Point2dSet set;
    // The points go in last to first, which reverses the direction of the outline: (5, 6) comes
    // first, as (32772, 32773).
    KelvoPicture::appendPolygonPoints(set, {{1.f, 2.f}, {3.f, 4.f}, {5.f, 6.f}});
    EXPECT_EQ(set, (Tz::Point2dSet{{32772, 32773}, {32770, 32771}, {32768, 32769}}));
}

} // namespace
