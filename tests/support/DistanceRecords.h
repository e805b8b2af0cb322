#pragma once
// Scanner parameter records carrying a distance calibration, over the record builder:
// phase shift (field 2: 16, 28, 82, 110, 138-155, 176, 186, 187, 193, 196, 202, 203, 275-285,
// 317-322), time of flight (field 2: 16, 28, 89-106) and a record without fields (46, 47).
//
//   kelvo::test::DistanceValues v;
//   v.deltaDist = {{0, 0}, {10, 0.01}};
//   auto rec = kelvo::test::phaseShiftRecord(v);
#include "calib/distance/CompensationBase.h"
#include "calib/distance/Scan2DataDistCalib.h"

#include "host/testkit/RecordBuilder.h"

#include <cmath>
#include <optional>
#include <vector>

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

    // Kind 4: 151 and 150 (time of flight 102 and 101).
    Tz::CompensationBase::Table reflTable;
    bool reflUseReflectance = false;
    // Kind 8 (phase shift only): active table 203, stored 187 and 196, selection 110, use
    // reflectance 186, the values 193 and 202.
    Tz::CompensationBase::Table phase1Active, phase1Table, phase1TableAlt;
    bool phase1Selection = false, phase1UseReflectance = false;
    int phase1Value = 0, phase1AltValue = 0;
    // Kind 32 (phase shift only): 317 periods, 318 signal axis, 319 amplitudes, 320 phases
    // (j + i * J), 321 step, 322 carried value.
    std::vector<double> wavePeriods, waveSignalAxis, waveAmplitudes, wavePhases;
    double waveStep = 0.001, waveCarried = 0.0;
    // Kind 64 (phase shift only): two grids (279-281, 282-284), intensity factors 285 over
    // grid 1, and 276-278.
    struct HalfGrid {
        std::vector<double> distances, angles, corrections;
    };
    HalfGrid half1, half2;
    std::vector<double> halfIntensityFactors;
    bool halfEnabled = false, halfDifferential = false, halfSecondHalf = false;
};

// A grid of angles x distances with corrections f(angle, distance), row-major by angle.
template <class F>
DistanceValues::HalfGrid halfGrid(const std::vector<double>& angles, const std::vector<double>& distances, F f)
{
    DistanceValues::HalfGrid g{distances, angles, {}};
    for (double a : angles)
        for (double d : distances)
            g.corrections.push_back(f(a, d));
    return g;
}

inline std::vector<double> evenSteps(double first, double last, size_t n)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = n > 1 ? first + (last - first) * static_cast<double>(i) / static_cast<double>(n - 1) : first;
    return v;
}

// All nine kinds with data (hardware constants set, multi-wave I = 3, J = 2, scan-half grids
// of 6 x 8 with intensity factors, 20-entry reflectance tables).
inline DistanceValues allKindsValues()
{
    DistanceValues v;
    v.sensorType = 14;
    v.calibFlags = 1;
    v.constants = Tz::Scan2DataDistCalib::HWTypeConst{};
    v.distOffset = 0.0012;
    v.distFactor = 1.0002;
    v.ec1Angle = 0.4;
    v.ec1Length = 0.002;
    v.ec2Angle1 = 0.3;
    v.ec2Length1 = 0.0004;
    v.ec2Angle2 = -0.7;
    v.ec2Length2 = 0.0002;
    v.deltaDist = {{0, 0}, {10, 0.001}, {50, 0.002}, {200, 0.0015}};
    v.intensityReference = 10.0;
    for (int i = 0; i < 20; ++i) {
        const double x = 100.0 * i;
        v.reflTable.push_back({x, 0.003 * std::exp(-x / 600.0)});
        v.phase1Table.push_back({x, 0.002 * std::exp(-x / 500.0)});
        v.phase1TableAlt.push_back({x, 0.001 * std::exp(-x / 400.0)});
    }
    v.reflUseReflectance = true;
    v.phase1UseReflectance = true;
    v.phase1Active = v.phase1Table;
    v.phase1Value = 3;
    v.phase1AltValue = 4;
    v.wavePeriods = {1.2, 2.5};
    v.waveSignalAxis = {0.05, 0.5, 2.0};
    v.waveAmplitudes = {0.0008, 0.0003, 0.0005, 0.0002, 0.0002, 0.0001};
    v.wavePhases = {0.1, 0.7, 0.2, 0.8, 0.3, 0.9};
    v.waveCarried = 1.5;
    const auto angles = evenSteps(-1.2, 1.2, 6);
    const auto distances = evenSteps(0.5, 80.0, 8);
    v.half1 = halfGrid(angles, distances, [](double a, double d) { return 0.001 + 0.0005 * a - 0.00001 * d; });
    v.half2 = halfGrid(angles, distances, [](double a, double d) { return -0.001 + 0.0003 * a + 0.00001 * d; });
    for (double a : angles)
        for (double d : distances)
            v.halfIntensityFactors.push_back(1.0 + 0.05 * a + 0.001 * d);
    v.halfEnabled = true;
    v.halfSecondHalf = true;
    return v;
}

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
    f.set<Tz::CompensationBase::Table>(151, v.reflTable);
    f.set<bool>(150, v.reflUseReflectance);
    f.set<Tz::CompensationBase::Table>(203, v.phase1Active);
    f.set<Tz::CompensationBase::Table>(187, v.phase1Table);
    f.set<Tz::CompensationBase::Table>(196, v.phase1TableAlt);
    f.set<bool>(110, v.phase1Selection);
    f.set<bool>(186, v.phase1UseReflectance);
    f.set<int32_t>(193, v.phase1Value);
    f.set<int32_t>(202, v.phase1AltValue);
    f.set<std::vector<double>>(317, v.wavePeriods);
    f.set<std::vector<double>>(318, v.waveSignalAxis);
    f.set<std::vector<double>>(319, v.waveAmplitudes);
    f.set<std::vector<double>>(320, v.wavePhases);
    f.set<double>(321, v.waveStep);
    f.set<double>(322, v.waveCarried);
    f.set<bool>(276, v.halfEnabled);
    f.set<bool>(277, v.halfDifferential);
    f.set<bool>(278, v.halfSecondHalf);
    f.set<std::vector<double>>(279, v.half1.distances);
    f.set<std::vector<double>>(280, v.half1.angles);
    f.set<std::vector<double>>(281, v.half1.corrections);
    f.set<std::vector<double>>(282, v.half2.distances);
    f.set<std::vector<double>>(283, v.half2.angles);
    f.set<std::vector<double>>(284, v.half2.corrections);
    f.set<std::vector<double>>(285, v.halfIntensityFactors);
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
    f.set<Tz::CompensationBase::Table>(102, v.reflTable);
    f.set<bool>(101, v.reflUseReflectance);
    return rec;
}

// A record that keeps its values in its own attributes.
inline Kr_1_1::SmartPtr<Tz::ScannerParam> noFieldsRecord(double distOffset, double distFactor)
{
    return host::scanner::RecordBuilder::blank().set(-1, 46, distOffset).set(-1, 47, distFactor).build();
}

} // namespace kelvo::test
