#pragma once
// Scanner parameter records carrying a distance calibration, over the record builder:
// phase shift (field 2: 16, 28, 82, 138-149, 152-155, 176, 275), time of flight (field 2:
// 16, 28, 89-100, 103-106) and a record without fields (46, 47).
//
//   kelvo::test::DistanceValues v;
//   v.deltaDist = {{0, 0}, {10, 0.01}};
//   auto rec = kelvo::test::phaseShiftRecord(v);
#include "calib/distance/CompensationBase.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/testkit/RecordBuilder.h"

#include <optional>

namespace kelvo::test {

struct DistanceValues {
    int sensorType = 10;
    int calibVersion = 5;
    double distOffset = 0.0;
    double distFactor = 1.0;
    double addtlAmplOffset = 0.0;
    double addtlAmplFactor = 1.0;
    int calibFlags = 0;  // phase shift only
    // The six hardware constants (ampMin, ampMax, ampAtRefSignal, refSignal, ampPerDb,
    // lambda); left unset without.
    std::optional<Tz::Scan2DataDistCalib::HWTypeConst> constants;
    double ec1Angle = 0.0, ec1Length = 0.0;
    double ec2Angle1 = 0.0, ec2Length1 = 0.0, ec2Angle2 = 0.0, ec2Length2 = 0.0;
    Tz::CompensationBase::Table deltaDist;
    double intensityReference = 0.0;  // phase shift only
};

namespace detail {

inline void setConstants(Tz::AttrContainer& f, uint32_t first, const Tz::Scan2DataDistCalib::HWTypeConst& c)
{
    f.set<double>(first + 0, c.ampMin);
    f.set<double>(first + 1, c.ampMax);
    f.set<double>(first + 2, c.ampAtRefSignal);
    f.set<double>(first + 3, c.refSignal);
    f.set<double>(first + 4, c.ampPerDb);
    f.set<double>(first + 5, c.lambda);
}

} // namespace detail

inline Kr_1_1::SmartPtr<Tz::ScannerParam> phaseShiftRecord(const DistanceValues& v)
{
    auto rec = host::scanner::RecordBuilder::v6().sensorType(v.sensorType).calibVersion(v.calibVersion).build();
    Tz::AttrContainer& f = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    f.set<double>(16, v.distFactor);
    f.set<double>(138, v.distOffset);
    f.set<double>(139, v.ec1Angle);
    f.set<double>(140, v.ec1Length);
    f.set<double>(141, v.addtlAmplOffset);
    f.set<double>(142, v.addtlAmplFactor);
    if (v.constants)
        detail::setConstants(f, 143, *v.constants);
    f.set<Tz::CompensationBase::Table>(149, v.deltaDist);
    f.set<double>(152, v.ec2Angle2);
    f.set<double>(153, v.ec2Length2);
    f.set<double>(154, v.ec2Angle1);
    f.set<double>(155, v.ec2Length1);
    f.set<int32_t>(176, v.calibFlags);
    f.set<double>(275, v.intensityReference);
    return rec;
}

inline Kr_1_1::SmartPtr<Tz::ScannerParam> timeOfFlightRecord(const DistanceValues& v)
{
    auto rec = host::scanner::RecordBuilder::legacy().sensorType(v.sensorType).build();
    Tz::AttrContainer& f = *rec->getContainer(Tz::ScannerParam::SENSOR_FIELD);
    f.set<double>(16, v.distFactor);
    f.set<double>(89, v.distOffset);
    f.set<double>(90, v.ec1Angle);
    f.set<double>(91, v.ec1Length);
    f.set<double>(92, v.addtlAmplOffset);
    f.set<double>(93, v.addtlAmplFactor);
    if (v.constants)
        detail::setConstants(f, 94, *v.constants);
    f.set<Tz::CompensationBase::Table>(100, v.deltaDist);
    f.set<double>(103, v.ec2Angle2);
    f.set<double>(104, v.ec2Length2);
    f.set<double>(105, v.ec2Angle1);
    f.set<double>(106, v.ec2Length1);
    return rec;
}

// A record that keeps its values in its own attributes.
inline Kr_1_1::SmartPtr<Tz::ScannerParam> noFieldsRecord(double distOffset, double distFactor)
{
    return host::scanner::RecordBuilder::blank().set(-1, 46, distOffset).set(-1, 47, distFactor).build();
}

} // namespace kelvo::test
