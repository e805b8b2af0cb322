// The scan's highest-bit helper of the row code, its sensors and the sensor adjustment of a
// transformation, against Eigen as the rotation oracle.
#include "core/GeometryHelpers.h"
#include "core/RigidTrafo.h"
#include "scan/Scan2DataBase.h"
#include "scan/stores/Scan2DataR.h"

#include "host/model/GPSData.h"
#include "host/model/Observer.h"
#include "host/model/PtSetObject.h"
#include "host/scanner/ScannerViews.h"
#include "host/storage/ModelStrings.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

using Tz::Scan2DataBase;
using Mat4 = Kr_1_1::Mat4d<double>;
using Vec3 = Kr_1_1::Vec3d<double>;
constexpr double pi = std::numbers::pi;

// Takes the rotation part by row and column. The translation is left out; these tests reach it
// through the flat indices 12 to 14.
Eigen::Matrix3d block(const Mat4& m)
{
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r(i, j) = m(i, j);
    return r;
}

Eigen::Vector3d eig(const Vec3& v) { return {v.x, v.y, v.z}; }

// Turns a direction, so the translation is left out on purpose: moving the scanner must not change
// where an axis points.
Eigen::Vector3d apply(const Mat4& m, const Vec3& v) { return block(m) * eig(v); }

Mat4 randomRigid(std::mt19937& rng)
{
    std::normal_distribution<double> n;
    Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
    // Four normal draws normalised give an evenly spread random rotation. Without this step the
    // matrix would not be orthonormal, and the checks to 1e-12 would fail on the input itself.
    q.normalize();
    Mat4 m = Mat4::identity();
    const Eigen::Matrix3d r = q.toRotationMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = r(i, j);
    // Index 15 keeps the 1.0 of the identity, which the last test of the file expects to find
    // again.
    m[12] = n(rng);
    m[13] = n(rng);
    m[14] = n(rng);
    return m;
}

Eigen::Vector3d randomUnit(std::mt19937& rng)
{
    std::normal_distribution<double> n;
    // Normalising three normal draws favours no direction, unlike normalising a point drawn from a
    // cube.
    return Eigen::Vector3d(n(rng), n(rng), n(rng)).normalized();
}

struct Observed : Tz::Observer {
    int calls = 0;
    Tz::Action::ExecReturn changedNotify(Tz::Observer*, Tz::Observer*) override
    {
        ++calls;
        return Tz::Action::EXEC_OK;
    }
};

// A scan whose PC field announces altimeter and compass, whose status record is tilted by
// `angle` about x (an inclinometer is present), all sensors switched off.
class Sensors : public ::testing::Test {
protected:
    void SetUp() override
    {
        scan = Kr_1_1::SmartPtr<Scan2DataBase>(new Tz::Scan2DataR());
        record = scan->getScannerParamNonConst();
        // Presence and switch live in different containers under partly equal numbers. In the PC
        // field 73 announces the altimeter and 76 the compass; in the record itself 75 and 76 are
        // their switches and 74 is the inclinometer's.
        pc()->set<int32_t>(73, 1);
        pc()->set<int32_t>(76, 1);
        record->set<bool>(74, false);
        record->set<bool>(75, false);
        record->set<bool>(76, false);
        tilt(Vec3(1.0, 0.0, 0.0), 0.01);
    }
    Tz::AttrContainer* pc() { return record->getContainer(Tz::ScannerParam::PC_FIELD); }
    Tz::AttrContainer* sensor() { return record->getContainer(Tz::ScannerParam::SENSOR_FIELD); }
    // The status record doubles as the inclinometer's reading, so the axis must have unit length
    // for the sensor to count as present.
    void tilt(const Vec3& axis, double angle)
    {
        scan->scannerStatus->setAxis(axis);
        scan->scannerStatus->setAngle(angle);
    }

    Kr_1_1::SmartPtr<Scan2DataBase> scan;
    Kr_1_1::SmartPtr<Tz::ScannerParam> record;
};

} // namespace

TEST(ScanSensors, HighestOrderBit)
{
    const struct {
        unsigned long value;
        // Zero has no bit set but gives 0, just like 1, so a caller must tell them apart itself.
        // 63 and 64 lie on either side of a power of two, and the last row expects an unsigned
        // long of 64 bits.
        int bit;
    } rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {63, 5}, {64, 6}, {0x80000000ul, 31}, {~0ul, 63}};
    for (const auto& r : rows)
        EXPECT_EQ(Scan2DataBase::getHighestOrderBitFromLong(r.value), r.bit) << r.value;
}

TEST_F(Sensors, PresenceAndSwitches)
{
    EXPECT_TRUE(scan->hasAltimeter());
    EXPECT_TRUE(scan->hasCompass());
    EXPECT_TRUE(scan->hasInclinometer());
    EXPECT_FALSE(scan->isCompassEnabled());
    EXPECT_TRUE(scan->enableCompass(true));
    EXPECT_TRUE(scan->isCompassEnabled());
    EXPECT_TRUE(scan->enableInclinometer(true));
    EXPECT_TRUE(scan->isInclinometerEnabled());

    // Without the compass: switching it on fails and leaves R 76 alone; off is what it is.
    pc()->set<int32_t>(76, 0);
    record->set<bool>(76, false);
    // The result says whether the wanted state was reached: switching on an absent compass fails,
    // while switching it off succeeds because it is off already.
    EXPECT_FALSE(scan->enableCompass(true));
    EXPECT_FALSE(record->getAttrValue<bool>(76));
    EXPECT_TRUE(scan->enableCompass(false));

    // A tilt axis that is not of unit length means no inclinometer.
    tilt(Vec3(0.5, 0.0, 0.0), 0.01);
    // The switch is still on from above, but enabled means present and switched on. The axis then
    // falls back to the zero vector, which callers can't use as a direction.
    EXPECT_FALSE(scan->hasInclinometer());
    EXPECT_FALSE(scan->isInclinometerEnabled());
    EXPECT_EQ(eig(scan->getInclinometerAxis()), Eigen::Vector3d::Zero());
}

TEST_F(Sensors, EnablingTheAltimeterTellsTheAttributesObserversOnce)
{
    Observed observer;
    Tz::Observer::addObserver(record->getAttribute(75), &observer);
    EXPECT_TRUE(scan->enableAltimeter(true));
    EXPECT_EQ(observer.calls, 1);
    EXPECT_TRUE(scan->isAltimeterEnabled());
    // The observer is a local object, so it has to be taken off the attribute before the test
    // returns, or the attribute would keep a dangling pointer.
    Tz::Observer::removeObserver(record->getAttribute(75), &observer);
}

TEST_F(Sensors, Values)
{
    // The compass angle is in degrees within the x-y plane: 90 gives the axis (0, 1, 0). It can be
    // read although the compass is switched off, unlike the inclinometer axis below.
    sensor()->set<double>(300, 90.0);
    const Vec3 c = scan->getCompassAxis();
    EXPECT_NEAR(c.x, 0.0, 1e-12);
    EXPECT_NEAR(c.y, 1.0, 1e-12);
    EXPECT_NEAR(c.z, 0.0, 1e-12);
    sensor()->set<double>(307, 12.5);
    EXPECT_EQ(scan->getAltimeterHeight(), 12.5);
    pc()->set<Vec3>(107, Vec3(1, 2, 3));
    pc()->set<Vec3>(108, Vec3(0.1, 0.2, 0.3));
    pc()->set<uint32_t>(109, 5u);
    pc()->set<uint32_t>(110, 7u);
    EXPECT_EQ(eig(scan->getLocalizerTranslation()), Eigen::Vector3d(1, 2, 3));
    EXPECT_EQ(eig(scan->getLocalizerRotation()), Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(scan->getLocalizerTranslationMask(), 5u);
    EXPECT_EQ(scan->getLocalizerRotationMask(), 7u);

    // The inclinometer axis needs the switch.
    EXPECT_EQ(eig(scan->getInclinometerAxis()), Eigen::Vector3d::Zero());
    scan->enableInclinometer(true);
    const Eigen::Vector3d up = eig(scan->getInclinometerAxis());
    // The up direction is the z axis turned by the tilt: 0.01 about x gives (0, -sin 0.01, cos
    // 0.01), about (0, -0.01, 0.99995).
    EXPECT_NEAR((up - Eigen::AngleAxisd(0.01, Eigen::Vector3d::UnitX()) * Eigen::Vector3d::UnitZ()).norm(), 0.0,
                1e-12);

    // Without the fields: the defaults.
    record->removeField(Tz::ScannerParam::SENSOR_FIELD);
    record->removeField(Tz::ScannerParam::PC_FIELD);
    EXPECT_EQ(eig(scan->getCompassAxis()), Eigen::Vector3d::Zero());
    EXPECT_EQ(scan->getAltimeterHeight(), 0.0);
    EXPECT_FALSE(scan->hasAltimeter());
    EXPECT_EQ(scan->getLocalizerRotationMask(), 0u);
}

TEST_F(Sensors, DefaultTrafoOutUndoesTheTilt)
{
    Mat4 tilted = Mat4::identity();
    Tz::setRotationAxisAngle4d(tilted, Tz::AxisAngle(1.0, 0.0, 0.0, 0.01));
    Mat4 product;
    // The default transformation is the inverse of the recorded tilt, so applying both leaves no
    // rotation. Only the block is compared, to 1e-12 because sines and cosines are rounded.
    Tz::multiplyMat4d(product, scan->getDefaultTrafoOut(), tilted);
    EXPECT_NEAR((block(product) - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
    scan->scannerStatus = nullptr;
    EXPECT_EQ(scan->getDefaultTrafoOut(), Mat4::identity());
}

TEST(MakeRotationBetween, SameOppositeAndRandomPairsAgainstEigen)
{
    Mat4 m = Mat4::identity();
    m[12] = 1.0;
    m[13] = 2.0;
    m[14] = 3.0;
    m(0, 1) = 0.5;  // an old block is replaced
    // Equal vectors take an exact path: the angle is exactly 0.0 and the block exactly the
    // identity. The translation set above must survive, because only the rotation block is
    // written.
    EXPECT_EQ(Scan2DataBase::makeRotationBetween(m, Vec3(0, 0.6, 0.8), Vec3(0, 0.6, 0.8)), 0.0);
    EXPECT_EQ(block(m), Eigen::Matrix3d::Identity());
    EXPECT_EQ(Eigen::Vector3d(m[12], m[13], m[14]), Eigen::Vector3d(1, 2, 3));

    for (const Vec3 u : {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(0.6, 0, -0.8)}) {
        const Vec3 v(-u.x, -u.y, -u.z);
        // For opposite vectors the cross product is zero and gives no axis, and any axis
        // perpendicular to u would do. So only the angle and the image of u are checked, not the
        // whole matrix.
        EXPECT_DOUBLE_EQ(Scan2DataBase::makeRotationBetween(m, u, v), pi);
        EXPECT_NEAR((apply(m, u) - eig(v)).norm(), 0.0, 1e-12);
    }

    std::mt19937 rng(25);
    for (int i = 0; i < 1000; ++i) {
        const Eigen::Vector3d u = randomUnit(rng), v = randomUnit(rng);
        Mat4 r = Mat4::identity();
        const double angle = Scan2DataBase::makeRotationBetween(r, Vec3(u.x(), u.y(), u.z()), Vec3(v.x(), v.y(), v.z()));
        ASSERT_NEAR((block(r) * u - v).norm(), 0.0, 1e-12) << i;
        // Rounding can push the dot product just past 1, where acos returns NaN, hence the clamp.
        // The bound is looser than above because acos loses precision near 1 and -1.
        ASSERT_NEAR(angle, std::acos(std::clamp(u.dot(v), -1.0, 1.0)), 1e-10) << i;
        // Mapping u to v alone would still allow an extra spin about v. Comparing the whole matrix
        // shows that the rotation is the shortest one, which is unique unless the vectors are
        // opposite.
        const Eigen::Matrix3d oracle = Eigen::Quaterniond::FromTwoVectors(u, v).toRotationMatrix();
        ASSERT_NEAR((block(r) - oracle).norm(), 0.0, 1e-10) << i;
    }
}

TEST(MultiplyMat4d, AppliesTheFirstThenTheSecond)
{
    std::mt19937 rng(7);
    const Mat4 t = randomRigid(rng), r = randomRigid(rng);
    Mat4 out;
    Tz::multiplyMat4d(out, Mat4::identity(), t);
    EXPECT_EQ(out, t);
    Tz::multiplyMat4d(out, t, r);
    // With t first and r second, the translation of t is itself turned by r before r's own is
    // added. Swapping the arguments would give a different point.
    EXPECT_NEAR((Eigen::Vector3d(out[12], out[13], out[14]) -
                 (block(r) * Eigen::Vector3d(t[12], t[13], t[14]) + Eigen::Vector3d(r[12], r[13], r[14])))
                    .norm(),
                0.0, 1e-12);
}

// The second argument selects sensors by bits: 1 inclinometer, 2 compass, 4 GPS, 8 altimeter and
// 16 localizer.
TEST_F(Sensors, AdjustingToEachSensor)
{
    std::mt19937 rng(3);
    const Mat4 t = randomRigid(rng);
    // Nothing selected, or nothing switched on: bit for bit.
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 0), t);
    // Selecting a sensor is not enough; it must also be switched on. SetUp left all three of these
    // switches off, so the input comes back unchanged.
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 1 | 2 | 8), t);

    // Altimeter: only the height.
    sensor()->set<double>(307, 42.0);
    ASSERT_TRUE(scan->enableAltimeter(true));
    Mat4 expected = t;
    // The altimeter replaces the z translation and does not add to it: whatever height t had, 42.0
    // is the result.
    expected[14] = 42.0;
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 8), expected);

    // Inclinometer: the scanner's up direction ends vertical, the translation stays.
    ASSERT_TRUE(scan->enableInclinometer(true));
    const Mat4 levelled = scan->adjustTrafoToSensors(t, 1);
    EXPECT_NEAR((apply(levelled, scan->getInclinometerAxis()) - Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-12);
    EXPECT_EQ(Eigen::Vector3d(levelled[12], levelled[13], levelled[14]), Eigen::Vector3d(t[12], t[13], t[14]));

    // Compass: its axis ends pointing north (+y) in the horizontal plane.
    sensor()->set<double>(300, 30.0);
    ASSERT_TRUE(scan->enableCompass(true));
    const Eigen::Vector3d north = apply(scan->adjustTrafoToSensors(t, 2), scan->getCompassAxis());
    // Only x is held to zero and y to a positive sign, which rules out pointing south. The axis
    // may keep a vertical part, since t can be tilted and this call does not level it.
    EXPECT_NEAR(north.x(), 0.0, 1e-12);
    EXPECT_GT(north.y(), 0.0);
}

TEST_F(Sensors, GpsTranslationNeedsTheObjectsGpsField)
{
    std::mt19937 rng(5);
    const Mat4 t = randomRigid(rng);
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 4), t);  // no object
    Kr_1_1::SmartPtr<Tz::PtSetObject> object(new Tz::PtSetObject());
    // Links the scan to an object, which is where the adjustment looks for GPS data. The steps
    // that follow add one requirement at a time, and t stays unchanged until the reference is set.
    object->setPointSet(Kr_1_1::SmartPtr<Tz::PointSet>(scan.get()));
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 4), t);  // no GPS field
    const Kr_1_1::SmartPtr<Tz::GPSData> gps = object->setupGPSData();
    ASSERT_TRUE(gps);
    EXPECT_EQ(object->setupGPSData(), gps);  // made once
    EXPECT_EQ(scan->adjustTrafoToSensors(t, 4), t);  // no geo reference
    Mat4 reference = Mat4::identity();
    reference[12] = 100.0;
    reference[13] = 200.0;
    gps->setReference(reference);
    const Mat4 placed = scan->adjustTrafoToSensors(t, 4);
    Mat4 expected = t;
    // The reference is added to the translation, where the altimeter and the localizer replace
    // theirs.
    expected[12] += 100.0;
    expected[13] += 200.0;
    EXPECT_EQ(placed, expected);
    object->setPointSet(nullptr);
}

TEST_F(Sensors, Localizer)
{
    std::mt19937 rng(9);
    const Mat4 t = randomRigid(rng);
    pc()->set<Vec3>(107, Vec3(7, 8, 9));
    pc()->set<uint32_t>(109, 5u);
    pc()->set<uint32_t>(110, 3u);
    Mat4 r = scan->adjustTrafoToSensors(t, 16);
    // Mask 5 is binary 101: x and z are taken from the localizer as 7 and 9, while y keeps the
    // value of t.
    EXPECT_EQ(Eigen::Vector3d(r[12], r[13], r[14]), Eigen::Vector3d(7, t[13], 9));
    EXPECT_EQ(block(r), block(t));  // mask 3: rotation kept

    pc()->set<Vec3>(108, Vec3(pi / 2, 0, 0));
    pc()->set<uint32_t>(110, 7u);
    r = scan->adjustTrafoToSensors(t, 16);
    // Mask 7 takes over the localizer's whole rotation. A quarter turn about x carries the y axis
    // onto z, whatever rotation t had.
    EXPECT_NEAR((apply(r, Vec3(0, 1, 0)) - Eigen::Vector3d::UnitZ()).norm(), 0.0, 1e-12);

    // Masks 4 to 6: the heading becomes the localizer's z angle, the tilt stays.
    pc()->set<Vec3>(108, Vec3(0.3, -0.2, 1.1));
    for (unsigned mask : {4u, 5u, 6u}) {
        pc()->set<uint32_t>(110, mask);
        r = scan->adjustTrafoToSensors(t, 16);
        const Eigen::Vector3d x = apply(r, Vec3(1, 0, 0));
        // The heading is read from where the x axis ends up in the horizontal plane. It must equal
        // the third angle, 1.1; the first two, 0.3 and -0.2, play no part even when mask 5 or 6
        // sets their bits.
        EXPECT_NEAR(std::atan2(x.y(), x.x()), 1.1, 1e-12) << mask;
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_NEAR(block(r).col(axis).z(), block(t).col(axis).z(), 1e-12) << mask << " " << axis;
    }
}

TEST_F(Sensors, RandomTrafosAndSelectionsStayRotations)
{
    sensor()->set<double>(300, 123.0);
    sensor()->set<double>(307, 3.0);
    pc()->set<Vec3>(107, Vec3(1, 2, 3));
    pc()->set<Vec3>(108, Vec3(0.1, 0.2, 0.3));
    ASSERT_TRUE(scan->enableCompass(true));
    ASSERT_TRUE(scan->enableInclinometer(true));
    ASSERT_TRUE(scan->enableAltimeter(true));
    std::mt19937 rng(11);
    // 0 to 31 covers each combination of the five selection bits, and 0 to 7 each localizer mask.
    // The GPS bit has no effect here because the scan belongs to no object.
    std::uniform_int_distribution<int> flags(0, 31), mask(0, 7);
    for (int i = 0; i < 200; ++i) {
        pc()->set<uint32_t>(109, static_cast<uint32_t>(mask(rng)));
        pc()->set<uint32_t>(110, static_cast<uint32_t>(mask(rng)));
        // The axis alternates between x and y and the angle runs through 0, 0.05, 0.1, 0.15 and
        // 0.2, so an untilted scanner is among the cases.
        tilt(i % 2 ? Vec3(1, 0, 0) : Vec3(0, 1, 0), 0.05 * (i % 5));
        const Mat4 r = scan->adjustTrafoToSensors(randomRigid(rng), flags(rng));
        const Eigen::Matrix3d b = block(r);
        ASSERT_NEAR((b.transpose() * b - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12) << i;
        // An orthonormal block could still be a mirror image with determinant -1. Requiring 1 as
        // well leaves only true rotations.
        ASSERT_NEAR(b.determinant(), 1.0, 1e-12) << i;
        ASSERT_EQ(r[15], 1.0);
    }
}
