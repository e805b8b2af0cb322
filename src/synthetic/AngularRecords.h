#pragma once
// Scanner parameter records carrying an angular calibration, from a plain description.
//
//   kelvo::test::AngularRecordValues s;
//   s.base[Dof::MirrorTilt] = 0.001;
//   s.tables[0] = {{1480, 1e-4}};
//   auto rec = kelvo::test::makeAngularRecord(s);
//
// Built over host::scanner::RecordBuilder::v6(); the slots follow the record layout of the
// angular model (Scan2DataAnglesDataAccess).
#include "calib/angles/Scan2DataAnglesDataAccess.h"

#include "host/base/Vec.h"
#include "host/model/AttrVisitors.h"
#include "host/scanner/ScannerParam.h"
#include "host/testkit/RecordBuilder.h"

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace kelvo::test {

using VelocityTable = std::vector<Kr_1_1::SVec2d<double>>;

// One tilt direction: its series, start count and switch (field 3).
struct TiltValues {
    std::vector<double> values;
    int startCount = 0;
    bool enabled = false;
};

struct AngularRecordValues {
    std::array<double, 16> base{};                      // slot 0 of every parameter
    std::optional<std::array<double, 5>> alternative;   // slot 2 of 0..4; unset: the base values
    std::array<VelocityTable, 5> tables{};              // slot 1 of 0..4
    TiltValues tiltX, tiltY;
    int tiltEndCount = 0;                               // 3:41
    std::optional<int> pulsesPerRevolution;             // 3:16; unset: the builder's 524288
    int useAlternative = 0;                             // R 110
};

inline Kr_1_1::SmartPtr<Tz::ScannerParam> makeAngularRecord(
    const AngularRecordValues& s, host::scanner::RecordBuilder builder = host::scanner::RecordBuilder::v6())
{
    using D = Tz::Scan2DataAnglesDataAccess;
    std::map<std::pair<int, uint32_t>, Kr_1_1::Vec3d<double>> vectors;
    for (D::DegreesOfFreedom d : D::degreesOfFreedom) {
        const auto loc = D::getAttributeLocation(d, D::BASE_VALUE);
        const double v = s.base[static_cast<std::size_t>(d)];
        if (loc.component < 0)
            builder.set(loc.field, loc.attr, v);
        else
            vectors[{loc.field, loc.attr}][static_cast<std::size_t>(loc.component)] = v;
    }
    for (const auto& [where, v] : vectors)
        builder.set(where.first, where.second, host::scanner::RecordValue(v));
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom) {
        const auto loc = D::getAttributeLocation(d, D::ALTERNATIVE_BASE_VALUE);
        const auto i = static_cast<std::size_t>(d);
        builder.set(loc.field, loc.attr, s.alternative ? (*s.alternative)[i] : s.base[i]);
    }
    builder.set(3, 45, host::scanner::RecordValue(s.tiltX.values));
    builder.set(3, 46, s.tiltX.startCount);
    builder.set(3, 47, host::scanner::RecordValue(s.tiltX.enabled));
    builder.set(3, 48, host::scanner::RecordValue(s.tiltY.values));
    builder.set(3, 49, s.tiltY.startCount);
    builder.set(3, 50, host::scanner::RecordValue(s.tiltY.enabled));
    builder.set(3, 41, s.tiltEndCount);
    if (s.pulsesPerRevolution)
        builder.set(3, 16, *s.pulsesPerRevolution);
    builder.set(-1, 110, s.useAlternative);

    Kr_1_1::SmartPtr<Tz::ScannerParam> rec = builder.build();
    for (D::DegreesOfFreedom d : D::velDepDegreesOfFreedom) {
        const auto loc = D::getAttributeLocation(d, D::VELOCITY_TABLE);
        if (Tz::AttrContainer* f = rec->getContainer(static_cast<uint32_t>(loc.field)))
            f->set<VelocityTable>(loc.attr, s.tables[static_cast<std::size_t>(d)]);
    }
    return rec;
}

// Clears every mark of the record and its fields.
inline void clearMarks(Tz::AttrContainer& rec)
{
    Tz::SetAttrMarksVisitor clear(false);
    clear.run(rec);
}

// Base values: angles (0 to 7) within +-angleLimit, offsets (8 to 15) within +-offsetLimit.
inline AngularRecordValues randomAngularValues(std::mt19937_64& rng, double angleLimit, double offsetLimit)
{
    std::uniform_real_distribution<double> angle(-angleLimit, angleLimit), offset(-offsetLimit, offsetLimit);
    AngularRecordValues s;
    for (std::size_t i = 0; i < 16; ++i)
        s.base[i] = i < 8 ? angle(rng) : offset(rng);
    return s;
}

} // namespace kelvo::test
