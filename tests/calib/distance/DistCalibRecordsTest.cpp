/*
 * Follows one distance calibration through reading from scanner records, writing back, copying,
 * comparing and a few calculations. sample() supplies values that a support helper packs into a
 * phase shift or time of flight record; adjustParamTo() turns the record into parameters and
 * compensations, and copyParamTo() writes them to another record that a second calibration reads.
 * A third record form, without sensor fields, carries two values only. Literals are compared
 * exactly where a value is merely stored, and with a tolerance or a bracket of values where it is
 * computed or compared by rule.
 */
#include "../../support/DistanceRecords.h"
#include "DistCalibFixture.h"

#include "calib/distance/ApdArtifactsCompensation.h"
#include "calib/distance/DistBasedDistCompensation.h"
#include "calib/distance/ElectronicCompensations.h"
#include "calib/distance/IntensityCompensation.h"
#include "calib/distance/MultiWaveCompensation.h"
#include "calib/distance/ReflBasedDistCompensations.h"
#include "calib/distance/ScanHalfDisplCompensation.h"

#include "host/scanner/ScannerViews.h"

#include <set>

using kelvo::test::ALL_KINDS;
using kelvo::test::DistanceValues;
using Tz::CompensationBase;
using Tz::Scan2DataDistCalib;

namespace {

// Adds to the shared calibration fixture a set of recognisable values and a view of the
// compensations by class name. The tests get their calibrations from newCalib().
class RecordsTest : public kelvo::test::DistCalibTest {
protected:
    // Values that differ from every default.
    static DistanceValues sample()
    {
        DistanceValues v;
        v.sensorType = 11;
        v.calibVersion = 5;
        v.distOffset = 0.0123;
        v.distFactor = 1.0004;
        v.addtlAmplOffset = 0.02;
        v.addtlAmplFactor = 1.1;
        v.calibFlags = 1;
        // Lambda is 1.2 here against a default of 1.199169832, and refSignal 0.12 against 0.1, so
        // a test can tell a constant that was read from one that stayed at its default.
        Scan2DataDistCalib::HWTypeConst c;
        c.ampMin = 0.1;
        c.ampMax = 2.4;
        c.ampAtRefSignal = 1.7;
        c.refSignal = 0.12;
        c.ampPerDb = 0.021;
        c.lambda = 1.2;
        v.constants = c;
        v.ec1Angle = 0.3;
        v.ec1Length = 0.002;
        v.ec2Angle1 = 0.1;
        v.ec2Length1 = 0.0004;
        v.ec2Angle2 = 0.2;
        v.ec2Length2 = 0.0003;
        // Three points, so that a table of size 3 shows the list arrived whole.
        v.deltaDist = {{0, 0}, {5, 0.001}, {10, 0.0015}};
        v.intensityReference = 12.5;
        return v;
    }

    // The class names of the calibration's compensations by kind.
    static std::map<int, std::string> classes(const Scan2DataDistCalib& calib)
    {
        // Keyed by kind, so one comparison with KIND_CLASSES finds a missing kind, an extra kind
        // and a wrong class alike.
        std::map<int, std::string> out;
        for (const auto& [kind, comp] : calib.getCompensations())
            out[kind] = comp->getClassType()->getName().toUtf8();
        return out;
    }
};

// The kinds are single bits from 1 to 256. A combined value such as 3 is therefore no kind of its
// own, which DefaultCalibrationHoldsNineKinds checks by looking it up.
const std::map<int, std::string> KIND_CLASSES = {
    {1, "ElectronicCompensation1"},  {2, "ElectronicCompensation2"},         {4, "ReflBasedDistCompensation"},
    {8, "ReflBasedPhase1DistCompensation"}, {16, "DistBasedDistCompensation"}, {32, "MultiWaveCompensation"},
    {64, "ScanHalfDisplCompensation"}, {128, "ApdArtifactsCompensation"},   {256, "IntensityCompensation"},
};

// Checks the class at run time before the static cast. The reference points at the object held by
// the calibration, so it may be used only until that compensation is replaced or the calibration
// goes away.
template <class T>
const T& as(const Kr_1_1::SmartPtr<CompensationBase>& c)
{
    EXPECT_TRUE(c && c->isKindOf(T::Class()));
    return static_cast<const T&>(*c);
}

} // namespace

TEST_F(RecordsTest, DefaultCalibrationHoldsNineKinds)
{
    auto calib = newCalib();
    EXPECT_EQ(classes(*calib), KIND_CLASSES);
    EXPECT_EQ(calib->getCalibVersion(), 1);
    EXPECT_EQ(calib->getDistFactor(), 1.0);
    EXPECT_EQ(calib->getLambda(), 1.199169832);
    EXPECT_FALSE(calib->isPrepared());
    EXPECT_TRUE(calib->isDataChanged());
    // The three factors stay 0 until the calibration is prepared.
    EXPECT_EQ(calib->getSignal2ReflFactors(), std::vector<double>(3, 0.0));
    EXPECT_TRUE(as<Tz::ApdArtifactsCompensation>(calib->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION))
                    .isActive());
    // An unknown kind gives a null pointer and no exception.
    EXPECT_FALSE(calib->getCompensation(static_cast<CompensationBase::Compensations>(3)));
    EXPECT_STREQ(Scan2DataDistCalib::Class()->getName().toUtf8().c_str(), "Scan2DataDistCalib");
}

TEST_F(RecordsTest, ReadFromRecords)
{
    auto calib = newCalib();
    // A null record gives 27 and changes nothing: the version is still the default 1 afterwards.
    EXPECT_EQ(calib->adjustParamTo(nullptr), 27);
    EXPECT_EQ(calib->getCalibVersion(), 1);

    // No fields: 46 and 47.
    ASSERT_EQ(calib->adjustParamTo(kelvo::test::noFieldsRecord(0.25, 1.5)), 0);
    EXPECT_EQ(calib->getDistOffset(), 0.25);
    EXPECT_EQ(calib->getDistFactor(), 1.5);
    // The version has moved from 1 to 4 by reading a record without fields.
    EXPECT_EQ(calib->getCalibVersion(), 4);

    // Phase shift: every value, the constants and nine rebuilt compensations.
    const DistanceValues v = sample();
    // This is a copy of the map, and its pointers keep the old compensations alive. Without it a
    // new compensation could be allocated at a freed address, and the check for different pointers
    // below could fail by chance.
    const auto before = calib->getCompensations();
    ASSERT_EQ(calib->adjustParamTo(kelvo::test::phaseShiftRecord(v)), 0);
    EXPECT_EQ(calib->getCalibVersion(), 5);
    EXPECT_EQ(calib->getDistOffset(), v.distOffset);
    EXPECT_EQ(calib->getDistFactor(), v.distFactor);
    EXPECT_EQ(calib->getAddtlAmplOffset(), v.addtlAmplOffset);
    EXPECT_EQ(calib->getAddtlAmplFactor(), v.addtlAmplFactor);
    EXPECT_EQ(calib->getCalibFlags(), 1);
    EXPECT_EQ(calib->getHWTypeConst().refSignal, 0.12);
    EXPECT_EQ(calib->getHWTypeConst().ampMin, 0.1);
    EXPECT_EQ(calib->getLambda(), 1.2);
    EXPECT_EQ(classes(*calib), KIND_CLASSES);
    for (const auto& [kind, comp] : calib->getCompensations()) {
        EXPECT_NE(comp.get(), before.at(kind).get()) << kind;
        // The sensor type of the record has to reach every compensation, not only the calibration.
        EXPECT_EQ(comp->getSensorType(), 11) << kind;
    }
    const auto& ec1 = as<Tz::ElectronicCompensation1>(calib->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_1));
    EXPECT_EQ(ec1.getLength(), 0.002);
    EXPECT_EQ(ec1.getAngle(), 0.3);
    EXPECT_EQ(ec1.getLambda(), 1.2);  // cached by adjustParamTo's update
    const auto& ec2 = as<Tz::ElectronicCompensation2>(calib->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_2));
    EXPECT_EQ(ec2.getLength1(), 0.0004);
    EXPECT_EQ(ec2.getAngle2(), 0.2);
    // sample() sets no step; 0.001 is the value the compensation has without one.
    EXPECT_EQ(ec2.getStep(), 0.001);
    const auto& dist = as<Tz::DistBasedDistCompensation>(calib->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION));
    EXPECT_EQ(dist.getDeltaDistTable().size(), 3u);
    const auto& intensity = as<Tz::IntensityCompensation>(calib->getCompensation(CompensationBase::INTENSITY_COMPENSATION));
    EXPECT_EQ(intensity.getReferenceDistance(), 12.5);
    EXPECT_TRUE(intensity.isEnabled());

    // Time of flight: 89, 16, 92, 93; the version stays 4.
    auto tofCalib = newCalib();
    ASSERT_EQ(tofCalib->adjustParamTo(kelvo::test::timeOfFlightRecord(v)), 0);
    // The sample asks for version 5, so 4 shows that this record form does not pass the version
    // on.
    EXPECT_EQ(tofCalib->getCalibVersion(), 4);
    EXPECT_EQ(tofCalib->getDistOffset(), v.distOffset);
    EXPECT_EQ(tofCalib->getDistFactor(), v.distFactor);
    EXPECT_EQ(tofCalib->getAddtlAmplOffset(), v.addtlAmplOffset);
    EXPECT_EQ(tofCalib->getAddtlAmplFactor(), v.addtlAmplFactor);
    EXPECT_EQ(tofCalib->getLambda(), 1.2);
    EXPECT_EQ(classes(*tofCalib), KIND_CLASSES);
    EXPECT_EQ(as<Tz::ElectronicCompensation1>(tofCalib->getCompensation(CompensationBase::ELECTRONIC_COMPENSATION_1))
                  .getLength(),
              0.002);
    EXPECT_EQ(as<Tz::DistBasedDistCompensation>(tofCalib->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION))
                  .getDeltaDistTable()
                  .size(),
              3u);
}

TEST_F(RecordsTest, UnsetConstantsAndFactorsKeepTheirValues)
{
    // v6() holds no hardware constant: an unset attribute must not read as 0.
    auto calib = newCalib();
    auto rec = host::scanner::RecordBuilder::v6().build();
    // In this layout attribute 16 is the distance factor and 142 the additional amplitude factor.
    // Both are removed so that reading finds nothing to take.
    rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->removeAttribute(16);
    rec->getContainer(Tz::ScannerParam::SENSOR_FIELD)->removeAttribute(142);
    // Set to something other than the default 1.0; otherwise a value that was kept would look the
    // same as one that was reset.
    calib->setDistFactor(2.0);
    ASSERT_EQ(calib->adjustParamTo(rec), 0);
    EXPECT_EQ(calib->getDistFactor(), 2.0);
    EXPECT_EQ(calib->getAddtlAmplFactor(), 1.0);
    EXPECT_EQ(calib->getHWTypeConst().refSignal, 0.1);
    EXPECT_EQ(calib->getLambda(), 1.199169832);
    EXPECT_TRUE(calib->prepareForCalibration(false));
    EXPECT_EQ(exceptions247(), 0u);
}

// Runs the round trip for both field layouts: record to calibration, calibration to a fresh
// record, and that record to a second calibration. It also pins down which attributes are written
// and marked as changed.
TEST_F(RecordsTest, WriteBackAndReadAgainIsEqual)
{
    const DistanceValues v = sample();
    for (bool tof : {false, true}) {
        SCOPED_TRACE(tof ? "time of flight" : "phase shift");
        auto calib = newCalib();
        ASSERT_EQ(calib->adjustParamTo(tof ? kelvo::test::timeOfFlightRecord(v) : kelvo::test::phaseShiftRecord(v)), 0);

        auto target = tof ? host::scanner::RecordBuilder::legacy().build() : host::scanner::RecordBuilder::v6().build();
        Tz::AttrContainer* field = target->getContainer(Tz::ScannerParam::SENSOR_FIELD);
        // The marks are cleared first, so any change mark found later comes from copyParamTo().
        for (uint32_t i : field->getIndices())
            if (Tz::Attribute* a = field->getAttribute(i))
                a->clearMarks();
        calib->copyParamTo(target);

        // The layouts hold the same kinds of value under different indices; 16 is the one they
        // share. A missing index would mean a value that gets lost on the way back.
        const std::vector<uint32_t> written =
            tof ? std::vector<uint32_t>{16, 89, 90, 91, 92, 93, 100, 103, 104, 105, 106}
                : std::vector<uint32_t>{16, 82, 138, 139, 140, 141, 142, 149, 152, 153, 154, 155, 176, 275};
        for (uint32_t i : written) {
            Tz::Attribute* a = field->getAttribute(i);
            ASSERT_TRUE(a) << i;
            EXPECT_TRUE(a->hasValue()) << i;
            EXPECT_TRUE(a->isMarked(Tz::Attribute::MARK_CHANGED)) << i;
        }
        // The six attributes in the gap, 94 to 99 for time of flight and 143 to 148 for phase
        // shift, must be left alone. They may be absent, but if present they have neither a value
        // nor a change mark.
        for (uint32_t i = tof ? 94u : 143u, end = i + 6; i < end; ++i) {
            Tz::Attribute* a = field->getAttribute(i);
            EXPECT_TRUE(!a || (!a->hasValue() && !a->isMarked(Tz::Attribute::MARK_CHANGED))) << i;
        }

        auto back = newCalib();
        ASSERT_EQ(back->adjustParamTo(target), 0);
        // Asked from both sides, because equality has to be symmetric.
        EXPECT_TRUE(back->isEqualTo(*calib));
        EXPECT_TRUE(calib->isEqualTo(*back));
    }

    // Without fields only 46 and 47 are written.
    auto calib = newCalib();
    calib->setDistOffset(0.5);
    calib->setDistFactor(0.9);
    auto plain = host::scanner::RecordBuilder::blank().build();
    calib->copyParamTo(plain);
    EXPECT_EQ(plain->getAttrValue<double>(46), 0.5);
    EXPECT_EQ(plain->getAttrValue<double>(47), 0.9);
    // Writing must not switch a plain record over to fields.
    EXPECT_FALSE(plain->isUseOfFields());
}

TEST_F(RecordsTest, DuplicatesAreEqualAndIndependent)
{
    auto calib = newCalib();
    ASSERT_EQ(calib->adjustParamTo(kelvo::test::phaseShiftRecord(sample())), 0);
    // Prepared before duplicating, so that the check for an unprepared duplicate means something.
    calib->prepareForCalibration(false);
    auto apd = calib->getCompensation(CompensationBase::APD_ARTIFACTS_COMPENSATION);
    // The default is active; switching it off shows that duplicates carry the flag instead of
    // starting from the default.
    static_cast<Tz::ApdArtifactsCompensation&>(*apd).setActive(false);

    for (const auto& [kind, comp] : calib->getCompensations()) {
        SCOPED_TRACE(kind);
        const auto dup = comp->duplicate(Kr_1_1::SmartPtr<const Scan2DataDistCalib>(calib.get()));
        ASSERT_TRUE(dup);
        EXPECT_NE(dup.get(), comp.get());
        EXPECT_EQ(dup->getClassType(), comp->getClassType());
        EXPECT_EQ(dup->getOrderNumber(), kind);
        EXPECT_EQ(dup->getSensorType(), comp->getSensorType());
        EXPECT_FALSE(dup->getPreparedState());
        // The duplicate has not been prepared, yet it compares equal in both directions.
        EXPECT_TRUE(comp->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(dup.get())));
        EXPECT_TRUE(dup->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(comp.get())));
    }
    EXPECT_FALSE(static_cast<Tz::ApdArtifactsCompensation&>(*apd->duplicate(calib.get())).isActive());

    // Changing a copy leaves the original alone.
    auto dist = calib->getCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION);
    auto copy = dist->duplicate(calib.get());
    // Merging two more points into the copy must leave the original at three. If both shared one
    // table, the original would grow too.
    static_cast<Tz::DistBasedDistCompensation&>(*copy).mergeDeltaDistTables({{20, 0.002}, {30, 0.003}});
    EXPECT_EQ(static_cast<const Tz::DistBasedDistCompensation&>(*dist).getDeltaDistTable().size(), 3u);
    EXPECT_FALSE(dist->testEqual(Kr_1_1::SmartPtr<const CompensationBase>(copy.get())));

    // A whole calibration copied.
    auto other = newCalib();
    other->copyParamFrom(calib);
    // Checked by itself, since isEqualTo() does not look at the constants and would miss a lambda
    // that was not copied.
    EXPECT_EQ(other->getLambda(), 1.2);
    // The preparation state is not copied; the compensations compare once both hold the
    // same factors.
    EXPECT_FALSE(other->isPrepared());
    other->prepareForCalibration(false);
    EXPECT_TRUE(other->isEqualTo(*calib));
    // The copy owns compensations of its own; sharing them would let a change in one calibration
    // show up in the other.
    for (const auto& [kind, comp] : other->getCompensations())
        EXPECT_NE(comp.get(), calib->getCompensation(kind).get());
    // Copying from null is a no-op: the values taken over before are still there.
    other->copyParamFrom(nullptr);
    EXPECT_TRUE(other->isEqualTo(*calib));
}

// Changes one property at a time and sets it back before the next, so each result has a single
// cause.
TEST_F(RecordsTest, EqualityRules)
{
    auto a = newCalib();
    auto b = newCalib();
    // Versions 4 and 5 count as equal, while 3 and 4 do not.
    a->setCalibVersion(4);
    b->setCalibVersion(5);
    EXPECT_TRUE(a->isEqualTo(*b));
    a->setCalibVersion(3);
    b->setCalibVersion(4);
    EXPECT_FALSE(a->isEqualTo(*b));
    a->setCalibVersion(4);
    // Offsets are compared with a tolerance between 4e-6 and 6e-6: the first value still counts as
    // equal to 0, the second does not.
    b->setDistOffset(4e-6);
    EXPECT_TRUE(a->isEqualTo(*b));
    b->setDistOffset(6e-6);
    EXPECT_FALSE(a->isEqualTo(*b));
    b->setDistOffset(0.0);
    // Flags have no tolerance; a single differing flag is enough.
    b->setCalibFlags(1);
    EXPECT_FALSE(a->isEqualTo(*b));
    b->setCalibFlags(0);
    // The constants and the file name are not compared.
    Scan2DataDistCalib::HWTypeConst hw;
    hw.lambda = 1.5;
    b->setHWTypeConst(hw);
    b->setFileName(Kr_1_1::String("other.txt"));
    EXPECT_TRUE(a->isEqualTo(*b));
    // A differing compensation makes them unequal.
    b->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(new Tz::ElectronicCompensation1(0.01, 0.0, b.get(), 0)));
    EXPECT_FALSE(a->isEqualTo(*b));
}

TEST_F(RecordsTest, RemainingDeltaDist)
{
    auto calib = newCalib();
    calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(
        new Tz::DistBasedDistCompensation(CompensationBase::Table{{0, 0}, {10, 0.01}}, calib.get(), 0)));
    // Halfway between the points (0, 0) and (10, 0.01), so interpolation gives 0.005.
    EXPECT_DOUBLE_EQ(calib->getRemainingDeltaDist(5.0), 0.005);

    // This object is registered under the right kind but is of another class. The kind alone is
    // not enough: the result is 0 and one error is logged.
    calib->setCompensation(Kr_1_1::SmartPtr<CompensationBase>(
        new kelvo::test::RecordingCompensation(CompensationBase::DIST_BASED_DIST_COMPENSATION, calib.get())));
    EXPECT_EQ(calib->getRemainingDeltaDist(5.0), 0.0);
    EXPECT_TRUE(log_.expectOne(host::log::Error, Kr_1_1::String("No distance compensation found."),
                               Kr_1_1::String("Tz::Scan2DataDistCalib::getRemainingDeltaDist")));
}

TEST_F(RecordsTest, ReflectanceWithSignalLossReverted)
{
    auto calib = newCalib();
    calib->setCalibFlags(1);
    calib->setCompensation(
        Kr_1_1::SmartPtr<CompensationBase>(new Tz::IntensityCompensation(10.0, calib.get(), 0)));
    ASSERT_TRUE(calib->prepareForCalibration(false));
    const double f2 = calib->getSignal2ReflFactors()[2];
    // The distance is twice the reference of 10, and (20 / 10) squared is 4, hence log(4), about
    // 1.386. The cast cuts off the fraction. With the result 1302 the factor must lie near 142.5.
    EXPECT_EQ(calib->getReflWithRevertedSignalLossCompensation(20.0, 1500), static_cast<int>(1500 - f2 * std::log(4.0)));
    EXPECT_EQ(calib->getReflWithRevertedSignalLossCompensation(20.0, 1500), 1302);
    // Nearer than the reference distance nothing is reverted, but the result is still limited to
    // 2047, as the input 3000 shows.
    EXPECT_EQ(calib->getReflWithRevertedSignalLossCompensation(5.0, 1500), 1500);
    EXPECT_EQ(calib->getReflWithRevertedSignalLossCompensation(5.0, 3000), 2047);
    // Where nothing acts every grey value comes back as it was.
    for (int g = 0; g <= 2047; ++g)
        ASSERT_EQ(calib->getReflWithRevertedSignalLossCompensation(5.0, g), g);

    // Switched off before the calibration is created and prepared. The value then passes through
    // without even the limit of 2047, so 3000 stays 3000.
    setCompensationsOff(true);
    auto off = newCalib();
    ASSERT_TRUE(off->prepareForCalibration(false));
    EXPECT_EQ(off->getReflWithRevertedSignalLossCompensation(20.0, 3000), 3000);
}

TEST_F(RecordsTest, HardwareVersionAndAngularCalibration)
{
    auto calib = newCalib();
    calib->setCalibVersion(5);
    // Builds hardware data that differ only in the calibration version, the property under test.
    // Missing hardware data count as changed.
    auto hw = [](int version) {
        return Kr_1_1::SmartPtr<const Tz::ScannerHW>(
            new Tz::ScannerHW(host::scanner::RecordBuilder::v6().calibVersion(version).build()));
    };
    EXPECT_FALSE(calib->isInfoChangedAgainst(hw(5)));
    EXPECT_TRUE(calib->isInfoChangedAgainst(hw(4)));
    EXPECT_TRUE(calib->isInfoChangedAgainst(nullptr));

    Kr_1_1::SmartPtr<Tz::Scan2DataCalib> angular(new Tz::Scan2DataCalib);
    calib->setAngularCalib(Kr_1_1::SmartPtr<const Tz::Scan2DataCalib>(angular.get()));
    // One reference is held by this test and one by the calibration.
    EXPECT_EQ(angular->getRefCount(), 2u);
    EXPECT_EQ(calib->getAngularCalib().get(), angular.get());
    // Setting the scan calibration to null gives up the angular calibration as well, so the count
    // falls back to 1 and the getter returns null.
    calib->setScanCalib(nullptr);
    EXPECT_EQ(angular->getRefCount(), 1u);
    EXPECT_FALSE(calib->getAngularCalib());
}
