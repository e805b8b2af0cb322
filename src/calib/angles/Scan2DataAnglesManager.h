#pragma once
// The angular calibration per mirror velocity. Five of the sixteen parameters depend on the
// mirror velocity: the record keeps for each a base value and a table of per-velocity offsets,
// and the manager generates one complete parameter set for every velocity that occurs in a
// table (and for index 0). Velocities are grouped by index = round(rpm / 30), one index per
// band of 30 rpm.
//
// Reading (getAnglesForVelocity, getAvailableMirrorVelocities, isEqual) may run concurrently;
// the changing operations need exclusive access.
#include "calib/angles/CyclicInterpolation.h"
#include "calib/angles/Scan2DataAnglesDataAccess.h"
#include "calib/angles/Scan2DataAnglesTrafo.h"

#include "host/base/BaseNode.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"
#include "host/scanner/ScannerViews.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace Tz {

class Scan2DataAnglesManager {
public:
    using DegreesOfFreedom = Scan2DataAnglesDataAccess::DegreesOfFreedom;
    using VelocityTable = std::vector<Kr_1_1::SVec2d<double>>;  // (rpm, additive offset)

    struct ParameterRecord {
        double baseValue = 0.0;
        double alternativeBaseValue = 0.0;
        VelocityTable velocityTable;
    };

    // One set (index 0) of zero parameters, default tilt compensations.
    Scan2DataAnglesManager();
    // From the hardware record's parameter record; null (or a view without a record) reads a
    // new default record.
    explicit Scan2DataAnglesManager(const ConstScannerHW* hardware);
    // From a parameter record (null reads a new default record). Missing values read as 0.
    explicit Scan2DataAnglesManager(Kr_1_1::SmartPtr<const ScannerParam> record);
    // Copies sets, records and flag; shares the tilt compensations.
    Scan2DataAnglesManager(const Scan2DataAnglesManager& other);
    // Copies sets, records and flag; deep copies of the tilt compensations.
    Scan2DataAnglesManager& operator=(const Scan2DataAnglesManager& other);
    ~Scan2DataAnglesManager();

    // The only set when there is one; otherwise the set with the largest index not above
    // round(rpm / 30). A negative or not-a-number velocity gives the set of index 0.
    const Scan2DataAnglesTrafo& getAnglesForVelocity(double rpm) const;
    // index * 30 for every set, ascending.
    std::vector<double> getAvailableMirrorVelocities() const;

    // Takes a parameter set for a velocity (rpm < 0 or NaN: the set's own): for a velocity
    // other than index 0 its five velocity-dependent parameters become table offsets; for index
    // 0 all sixteen become the base values (and the other sets keep their values through their
    // offsets). The sets are generated again.
    void addScan2DataAnglesSet(const Scan2DataAnglesTrafo& set, double rpm);
    // Makes the base values such that the set of t's velocity equals t; false, changing
    // nothing, when the velocity has no set or no table entries.
    bool adjustDefaultParametersToMatch(const Scan2DataAnglesTrafo& t);

    // Flag, records (table entries in any order) within 1/factor, and the tilt compensations.
    bool isEqual(const Scan2DataAnglesManager& other, double factor) const;

    // Writes the calibration into the record: the base values (marked changed), tables and
    // alternative values where their attributes exist, the tilt compensations, with
    // writeCalibVersion the calibration version 5, and the use-alternative flag (R 110).
    void setTo(Kr_1_1::SmartPtr<ScannerParam> record, bool writeCalibVersion) const;
    // Nothing for null; otherwise the hardware's record, without the calibration version.
    void setTo(ScannerHW* hardware) const;

    static int rpmToVelocityIndex(double rpm) noexcept;
    static double velocityIndexToRpm(int index) noexcept { return index * 30.0; }
    // The position of the first entry whose velocity index equals that of rpm.
    static bool velocityAvailable(double rpm, const VelocityTable& table, std::size_t& position);

    const std::map<int32_t, Scan2DataAnglesTrafo>& getVelocitySets() const noexcept { return sets_; }
    // Throws std::out_of_range ("invalid array<T, N> subscript") outside 0 to 15.
    const ParameterRecord& getParameterRecord(DegreesOfFreedom dof) const;
    int32_t getUseAlternativeValues() const noexcept { return useAlternative_; }
    const Kr_1_1::SmartPtr<Scan2DataAnglesDataAccess::PanTiltXCompensation>& getPanTiltXCompensation() const noexcept
    {
        return tiltX_;
    }
    const Kr_1_1::SmartPtr<Scan2DataAnglesDataAccess::PanTiltYCompensation>& getPanTiltYCompensation() const noexcept
    {
        return tiltY_;
    }

private:
    void generateVelocitySets();
    void getParameterValuesForAllVelocities(const Kr_1_1::SmartPtr<const ScannerParam>& record, DegreesOfFreedom dof);
    void setParameterValuesForAllVelocities(const Kr_1_1::SmartPtr<ScannerParam>& record, DegreesOfFreedom dof) const;
    void setScannerTiltCompensationToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const;
    ParameterRecord& parameter(DegreesOfFreedom dof);
    double activeBaseValue(DegreesOfFreedom dof) const;

    std::map<int32_t, Scan2DataAnglesTrafo> sets_;
    std::array<ParameterRecord, Scan2DataAnglesDataAccess::NUM_DEGREES_OF_FREEDOM> records_;
    int32_t useAlternative_ = 0;
    Kr_1_1::SmartPtr<Scan2DataAnglesDataAccess::PanTiltXCompensation> tiltX_;
    Kr_1_1::SmartPtr<Scan2DataAnglesDataAccess::PanTiltYCompensation> tiltY_;
};

} // namespace Tz
