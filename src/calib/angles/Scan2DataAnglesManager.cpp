/*
 * Keeps the angular calibration as one record per parameter (base value, alternative base value,
 * table of offsets by mirror velocity) and derives from these a complete set of angles for each
 * velocity. The constructor reads the scanner record, setTo writes it back, and
 * getAnglesForVelocity picks a derived set. The parameter records are the source and sets_ is the
 * result, so a method that changes the records must call generateVelocitySets before the sets are
 * used. Velocities are compared by their index in steps of 30 rpm, not by their exact value.
 */
#include "calib/angles/Scan2DataAnglesManager.h"

#include "calib/angles/Rounding.h"

#include "host/model/AttrValues.h"
#include "host/model/Attribute.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace Tz {

namespace {

using D = Scan2DataAnglesDataAccess;
using X = D::PanTiltXCompensation;
using Y = D::PanTiltYCompensation;

// An attribute of the record itself, not of a sub-record; any value but 0 makes the alternative
// base values the active ones.
constexpr uint32_t USE_ALTERNATIVE_VALUES = 110;
constexpr int CALIB_VERSION_ENCODER_MODEL = 5;

std::size_t checkedIndex(D::DegreesOfFreedom dof)
{
    // As an unsigned number a negative value becomes very large, so one comparison rejects it
    // together with LastItem.
    const auto i = static_cast<uint32_t>(dof);
    if (i >= D::NUM_DEGREES_OF_FREEDOM)
        throw std::out_of_range("invalid array<T, N> subscript");
    return i;
}

Kr_1_1::SmartPtr<const ScannerParam> defaultRecord()
{
    Kr_1_1::SmartPtr<ScannerParam> r(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    r->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    r->initAttributes();
    return Kr_1_1::SmartPtr<const ScannerParam>(r.get());
}

Kr_1_1::SmartPtr<const ScannerParam> recordOf(const ConstScannerHW* hardware)
{
    // Hardware that is null or has no record is treated alike: the manager is then built from a
    // default record.
    Kr_1_1::SmartPtr<const ScannerParam> r = hardware ? hardware->getScannerParam() : nullptr;
    return r ? r : defaultRecord();
}

// The record as the container the data access takes; reading does not change it.
Kr_1_1::SmartPtr<AttrContainer> container(const Kr_1_1::SmartPtr<const ScannerParam>& record)
{
    return Kr_1_1::SmartPtr<AttrContainer>(const_cast<ScannerParam*>(record.get()));
}

void setTableEntry(Scan2DataAnglesManager::VelocityTable& table, double rpm, double offset)
{
    // The match is by velocity index: setting 31 rpm replaces the offset of an entry at 30 rpm,
    // which keeps its own rpm. New entries go to the end, so a table need not be sorted.
    std::size_t pos = 0;
    if (Scan2DataAnglesManager::velocityAvailable(rpm, table, pos))
        table[pos].y = offset;
    else
        table.emplace_back(rpm, offset);
}

} // namespace

Scan2DataAnglesManager::Scan2DataAnglesManager() : tiltX_(new X), tiltY_(new Y)
{
    // sets_ must hold at least one set, because getAnglesForVelocity takes the first one without
    // checking.
    sets_[0] = Scan2DataAnglesTrafo(0.0);
}

Scan2DataAnglesManager::Scan2DataAnglesManager(const ConstScannerHW* hardware) : Scan2DataAnglesManager(recordOf(hardware)) {}

Scan2DataAnglesManager::Scan2DataAnglesManager(Kr_1_1::SmartPtr<const ScannerParam> record)
{
    if (!record)
        record = defaultRecord();
    // The compensations come first because generateVelocitySets hands them to every set.
    tiltX_ = new X;
    tiltX_->readFromScannerParam(record);
    tiltY_ = new Y;
    tiltY_->readFromScannerParam(record);
    for (DegreesOfFreedom d : D::degreesOfFreedom)
        getParameterValuesForAllVelocities(record, d);
    // Must be read before the sets are generated, since the flag selects the base value that goes
    // into them. Without the attribute the normal base values apply.
    const Attribute* flag = record->getAttribute(USE_ALTERNATIVE_VALUES);
    useAlternative_ = flag ? attrIntValue(flag) : 0;
    generateVelocitySets();
}

Scan2DataAnglesManager::Scan2DataAnglesManager(const Scan2DataAnglesManager& other) = default;

Scan2DataAnglesManager& Scan2DataAnglesManager::operator=(const Scan2DataAnglesManager& other)
{
    // The sets are taken over as they are, not generated again; tiltX_ and tiltY_ become new
    // objects, apart from those of the other manager.
    sets_ = other.sets_;
    records_ = other.records_;
    useAlternative_ = other.useAlternative_;
    tiltX_ = other.tiltX_ ? new X(*other.tiltX_) : nullptr;
    tiltY_ = other.tiltY_ ? new Y(*other.tiltY_) : nullptr;
    return *this;
}

Scan2DataAnglesManager::~Scan2DataAnglesManager() = default;

int Scan2DataAnglesManager::rpmToVelocityIndex(double rpm) noexcept
{
    // Rounds to the nearest multiple of 30 rpm: 100 rpm gives 3.33 and so index 3.
    const double k = std::round(rpm * 0.03333333333333333);
    // NaN is treated as standstill, index 0, for which a set is always generated.
    if (std::isnan(k))
        return 0;
    // A corrupt velocity must not make the conversion undefined.
    if (k >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (k <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int>(k);
}

bool Scan2DataAnglesManager::velocityAvailable(double rpm, const VelocityTable& table, std::size_t& position)
{
    const int k = rpmToVelocityIndex(rpm);
    // The first matching entry wins, as in generateVelocitySets, so both use the same entry if two
    // share an index. Without a match the position is left untouched.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (rpmToVelocityIndex(table[i].x) == k) {
            position = i;
            return true;
        }
    }
    return false;
}

const Scan2DataAnglesManager::ParameterRecord& Scan2DataAnglesManager::getParameterRecord(DegreesOfFreedom dof) const
{
    return records_[checkedIndex(dof)];
}

Scan2DataAnglesManager::ParameterRecord& Scan2DataAnglesManager::parameter(DegreesOfFreedom dof)
{
    return records_[checkedIndex(dof)];
}

double Scan2DataAnglesManager::activeBaseValue(DegreesOfFreedom dof) const
{
    const ParameterRecord& r = getParameterRecord(dof);
    // The velocity offsets are relative to this value, so code that computes an offset must
    // subtract it and not baseValue.
    return useAlternative_ != 0 ? r.alternativeBaseValue : r.baseValue;
}

const Scan2DataAnglesTrafo& Scan2DataAnglesManager::getAnglesForVelocity(double rpm) const
{
    if (sets_.size() == 1)
        return sets_.begin()->second;
    const auto zero = sets_.find(0);
    // Written as a negation so that NaN takes this branch along with negative velocities.
    if (!(rpm >= 0.0))
        return zero != sets_.end() ? zero->second : sets_.begin()->second;
    // Picks the highest set not above the requested index. With sets at 0, 2 and 4, 100 rpm has
    // index 3: upper_bound finds 4 and the step back gives 2. Velocities beyond the last set use
    // the last one.
    auto it = sets_.upper_bound(rpmToVelocityIndex(rpm));
    if (it != sets_.begin())
        --it;
    return it->second;
}

std::vector<double> Scan2DataAnglesManager::getAvailableMirrorVelocities() const
{
    std::vector<double> v;
    v.reserve(sets_.size());
    // The values come from the set indices, in ascending order, so they are the stepped velocities
    // and not the rpm values in the tables.
    for (const auto& [k, set] : sets_)
        v.push_back(velocityIndexToRpm(k));
    return v;
}

void Scan2DataAnglesManager::generateVelocitySets()
{
    // Index 0 is always included, so a calibration without any table still yields one set.
    std::set<int32_t> indices{0};
    for (const ParameterRecord& r : records_)
        for (const auto& e : r.velocityTable)
            indices.insert(rpmToVelocityIndex(e.x));

    // Each set is the active base value plus the offset for its index. A base of 0.10 with an
    // offset of 0.02 at 60 rpm gives 0.10 in set 0 and 0.12 in set 2. A parameter without an entry
    // for an index adds 0 there. Sets are overwritten, and none is erased.
    for (const int32_t k : indices) {
        Scan2DataAnglesTrafo t(velocityIndexToRpm(k));
        t.setScannerTiltCompensation(tiltX_, tiltY_);
        for (DegreesOfFreedom d : D::degreesOfFreedom) {
            const ParameterRecord& r = records_[static_cast<std::size_t>(d)];
            double offset = 0.0;
            for (const auto& e : r.velocityTable) {
                if (rpmToVelocityIndex(e.x) == k) {
                    offset = e.y;
                    break;
                }
            }
            t.set(d, activeBaseValue(d) + offset);
        }
        sets_[k] = t;
    }
}

void Scan2DataAnglesManager::getParameterValuesForAllVelocities(const Kr_1_1::SmartPtr<const ScannerParam>& record,
                                                                DegreesOfFreedom dof)
{
    ParameterRecord& r = parameter(dof);
    const auto rec = container(record);
    const auto base = D::getAttributeAndDataPtr(rec, dof, D::BASE_VALUE);
    // Read before the alternative value, which falls back to it below.
    r.baseValue = base.second ? *static_cast<const double*>(base.second) : 0.0;

    const auto table = D::getAttributeAndDataPtr(rec, dof, D::VELOCITY_TABLE);
    // The data arrives as an untyped pointer, so the attribute's type is checked before the cast.
    if (table.first && table.second && table.first->isKindOf(Attr<VelocityTable>::Class()))
        r.velocityTable = *static_cast<const VelocityTable*>(table.second);

    const auto alternative = D::getAttributeAndDataPtr(rec, dof, D::ALTERNATIVE_BASE_VALUE);
    if (alternative.first && alternative.second && alternative.first->isKindOf(Attr<double>::Class()))
        r.alternativeBaseValue = *static_cast<const double*>(alternative.second);
    else
        r.alternativeBaseValue = r.baseValue;
}

void Scan2DataAnglesManager::setParameterValuesForAllVelocities(const Kr_1_1::SmartPtr<ScannerParam>& record,
                                                                DegreesOfFreedom dof) const
{
    const ParameterRecord& r = getParameterRecord(dof);
    const Kr_1_1::SmartPtr<AttrContainer> rec(record.get());

    const auto base = D::getAttributeAndDataPtr(rec, dof, D::BASE_VALUE);
    // An existing attribute is written in place through the pointer.
    if (base.second) {
        *static_cast<double*>(base.second) = r.baseValue;
        // Writing through the raw pointer does not touch the attribute's state, so the value and
        // changed marks are set by hand.
        base.first->setHasValue();
        base.first->setMarks(Attribute::MARK_CHANGED);
    } else if (!base.first) {
        // A record without the attribute gets it, so that the value is not lost.
        const auto loc = D::getAttributeLocation(dof, D::BASE_VALUE);
        // Only a missing attribute is created, not one of another type, and nothing is written
        // when the sub-record is missing too.
        if (AttrContainer* sub = record->getContainer(static_cast<uint32_t>(loc.field))) {
            if (loc.component < 0) {
                sub->set<double>(loc.attr, r.baseValue);
            } else {
                // The new attribute starts with this one component. setTo goes through all
                // parameters, so those sharing the attribute find it afterwards and fill in their
                // own components.
                Kr_1_1::Vec3d<double> v;
                v[static_cast<std::size_t>(loc.component)] = r.baseValue;
                sub->set<Kr_1_1::Vec3d<double>>(loc.attr, v);
            }
        }
    }

    const auto table = D::getAttributeAndDataPtr(rec, dof, D::VELOCITY_TABLE);
    // Unlike the base value, the table and the alternative value are written only where the record
    // already has a matching attribute.
    if (table.first && table.second && table.first->isKindOf(Attr<VelocityTable>::Class())) {
        *static_cast<VelocityTable*>(table.second) = r.velocityTable;
        table.first->setHasValue();
    }
    const auto alternative = D::getAttributeAndDataPtr(rec, dof, D::ALTERNATIVE_BASE_VALUE);
    if (alternative.first && alternative.second && alternative.first->isKindOf(Attr<double>::Class())) {
        *static_cast<double*>(alternative.second) = r.alternativeBaseValue;
        alternative.first->setHasValue();
    }
}

void Scan2DataAnglesManager::setScannerTiltCompensationToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const
{
    const Kr_1_1::SmartPtr<AttrContainer> rec(record.get());
    // Both compensations must exist here; the constructors create them.
    tiltX_->writeToScannerParam(rec);
    tiltY_->writeToScannerParam(rec);
}

void Scan2DataAnglesManager::setTo(Kr_1_1::SmartPtr<ScannerParam> record, bool writeCalibVersion) const
{
    if (!record)
        return;
    for (DegreesOfFreedom d : D::degreesOfFreedom)
        setParameterValuesForAllVelocities(record, d);
    setScannerTiltCompensationToScannerParam(record);
    // The version is stamped only on request; the overload for hardware leaves it alone.
    if (writeCalibVersion)
        ScannerHW(record).setCalibVersion(CALIB_VERSION_ENCODER_MODEL);
    // Base and alternative values are both stored, so the flag must go with them for a reader to
    // activate the same ones.
    record->set<int32_t>(USE_ALTERNATIVE_VALUES, useAlternative_);
}

void Scan2DataAnglesManager::setTo(ScannerHW* hardware) const
{
    if (!hardware)
        return;
    setTo(hardware->getRecordNonConst(), false);
}

void Scan2DataAnglesManager::addScan2DataAnglesSet(const Scan2DataAnglesTrafo& set, double rpm)
{
    // A negative or NaN velocity means that the set's own velocity is used.
    if (!(rpm >= 0.0))
        rpm = set.getMirrorVelocityRPM();
    const int k = rpmToVelocityIndex(rpm);
    const double v = velocityIndexToRpm(k);
    // At any index but 0 only the five velocity-dependent parameters are taken, as offsets to the
    // active base value: 0.13 over a base of 0.10 is stored as 0.03. The set's other values are
    // ignored.
    if (k != 0) {
        for (DegreesOfFreedom d : D::velDepDegreesOfFreedom)
            setTableEntry(parameter(d).velocityTable, v, set[d] - activeBaseValue(d));
    } else {
        // A set for index 0 redefines all sixteen base values; as the alternatives become equal to
        // them, the flag can be cleared.
        for (DegreesOfFreedom d : D::degreesOfFreedom)
            parameter(d).baseValue = parameter(d).alternativeBaseValue = set[d];
        useAlternative_ = 0;
        // The offsets were relative to the old base, so they are computed anew to keep the totals
        // at other velocities. sets_ still holds the old totals: with 0.12 at 60 rpm and a new
        // base of 0.11 the offset becomes 0.01. Generating the sets before this loop would lose
        // those totals.
        for (const auto& [index, s] : sets_) {
            if (index == 0)
                continue;
            for (DegreesOfFreedom d : D::velDepDegreesOfFreedom)
                setTableEntry(parameter(d).velocityTable, s.getMirrorVelocityRPM(), s[d] - activeBaseValue(d));
        }
    }
    generateVelocitySets();
}

bool Scan2DataAnglesManager::adjustDefaultParametersToMatch(const Scan2DataAnglesTrafo& t)
{
    // Remembered now because the flag is cleared before it is needed at the end.
    const bool wasAlternative = useAlternative_ != 0;
    const double velocity = t.getMirrorVelocityRPM();
    if (sets_.size() == 1) {
        addScan2DataAnglesSet(t, 0.0);
    } else if (velocity == 0.0 || std::isnan(velocity)) {
        // The offsets stay, so a new base value shifts the angles at every velocity by the same
        // amount. addScan2DataAnglesSet, in contrast, keeps the totals.
        for (DegreesOfFreedom d : D::velDepDegreesOfFreedom)
            parameter(d).baseValue = parameter(d).alternativeBaseValue = t[d];
        generateVelocitySets();
    } else {
        if (!sets_.count(rpmToVelocityIndex(velocity)))
            return false;
        std::array<std::size_t, 5> positions{};
        // All five parameters need an entry for this velocity. This is checked before anything is
        // changed, so a false result leaves the manager as it was.
        for (DegreesOfFreedom d : D::velDepDegreesOfFreedom)
            if (!velocityAvailable(velocity, getParameterRecord(d).velocityTable, positions[static_cast<std::size_t>(d)]))
                return false;
        for (DegreesOfFreedom d : D::degreesOfFreedom) {
            ParameterRecord& r = parameter(d);
            // Solves base plus offset for the base: a wanted 0.15 with a stored offset of 0.02
            // gives 0.13. Parameters without a table take the value directly.
            r.baseValue = D::isVelocityDependent(d)
                              ? t[d] - r.velocityTable[positions[static_cast<std::size_t>(d)]].y
                              : t[d];
        }
        generateVelocitySets();
    }
    for (ParameterRecord& r : records_)
        r.alternativeBaseValue = r.baseValue;
    useAlternative_ = 0;
    // The sets above came from the old alternative values; make them agree with the records.
    if (wasAlternative)
        generateVelocitySets();
    return true;
}

bool Scan2DataAnglesManager::isEqual(const Scan2DataAnglesManager& other, double factor) const
{
    if (useAlternative_ != other.useAlternative_)
        return false;
    // Only the records are compared, since the sets are derived from them.
    for (DegreesOfFreedom d : D::degreesOfFreedom) {
        const ParameterRecord& a = records_[static_cast<std::size_t>(d)];
        const ParameterRecord& b = other.records_[static_cast<std::size_t>(d)];
        if (!angles::sameAt(a.baseValue, b.baseValue, factor) ||
            !angles::sameAt(a.alternativeBaseValue, b.alternativeBaseValue, factor) ||
            a.velocityTable.size() != b.velocityTable.size())
            return false;
        // Entries are searched for rather than compared by position, because two tables can hold
        // the same pairs in a different order.
        for (const auto& e : a.velocityTable) {
            bool found = false;
            for (const auto& f : b.velocityTable)
                if (angles::sameAt(e.x, f.x, factor) && angles::sameAt(e.y, f.y, factor)) {
                    found = true;
                    break;
                }
            if (!found)
                return false;
        }
    }
    // The compensations use their own fixed tolerance; the factor does not reach them.
    return tiltX_->isEqual(*other.tiltX_) && tiltY_->isEqual(*other.tiltY_);
}

} // namespace Tz
