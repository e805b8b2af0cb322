// The getter table of the scanner parameter record, and the view accessors generated from it.
// One line per getter: its row, view, getter and setter, value type, where it lives with a
// phase-shift sensor field, with a time-of-flight one and without fields, its default, and
// whether the numbers are the stand-in's own.
#include "host/scanner/ScannerParamTable.h"

#include "host/scanner/ScannerViews.h"

#include <algorithm>
#include <array>

// RW: getter and setter; RO: getter only; PW: the record's own switches (accessors written
// by hand in ScannerParam.cpp).
#define TZ_SCANNER_ROWS(RW, RO, PW)                                                                                    \
    RW(SensorType, HW, ConstScannerHW, getSensorType, ScannerHW, setSensorType, int32_t, at(2, 28), at(2, 28), nowhere(), nullptr, false) \
    RW(CalibVersion, HW, ConstScannerHW, getCalibVersion, ScannerHW, setCalibVersion, int32_t, at(2, 82), at(2, 82), nowhere(), nullptr, false) \
    RW(DistFactor, HW, ConstScannerHW, getDistFactor, ScannerHW, setDistFactor, double, at(2, 16), at(2, 16), rec(47), nullptr, false) \
    RW(DistOffset, HW, ConstScannerHW, getDistOffset, ScannerHW, setDistOffset, double, at(2, 138), at(2, 89), rec(46), nullptr, false) \
    RW(AddtlAmplOffset, HW, ConstScannerHW, getAddtlAmplOffset, ScannerHW, setAddtlAmplOffset, double, at(2, 141), at(2, 92), nowhere(), nullptr, false) \
    RW(AddtlAmplFactor, HW, ConstScannerHW, getAddtlAmplFactor, ScannerHW, setAddtlAmplFactor, double, at(2, 142), at(2, 93), nowhere(), nullptr, false) \
    RW(DistCalibAngle, HW, ConstScannerHW, getDistCalibAngle, ScannerHW, setDistCalibAngle, double, at(2, 139), at(2, 90), nowhere(), nullptr, false) \
    RW(DistCalibLength, HW, ConstScannerHW, getDistCalibLength, ScannerHW, setDistCalibLength, double, at(2, 140), at(2, 91), nowhere(), nullptr, false) \
    RW(HorLaserAdjustment, HW, ConstScannerHW, getHorLaserAdjustment, ScannerHW, setHorLaserAdjustment, double, at(2, 156), at(2, 156), nowhere(), nullptr, false) \
    RW(VertLaserAdjustment, HW, ConstScannerHW, getVertLaserAdjustment, ScannerHW, setVertLaserAdjustment, double, at(2, 159), at(2, 159), nowhere(), nullptr, false) \
    RW(CalibDistFile, HW, ConstScannerHW, getCalibDistFile, ScannerHW, setCalibDistFile, Kr_1_1::String, at(2, 1001), at(2, 1001), nowhere(), nullptr, true) \
    RO(MeasurementRate, HW, ConstScannerHW, getMeasurementRate, double, at(2, 1003), at(2, 1003), nowhere(), nullptr, true) \
    RO(MeasurementRateBase, HW, ConstScannerHW, getMeasurementRateBase, double, at(2, 1004), at(2, 1004), nowhere(), nullptr, true) \
    RO(SensorRevisionHw, HW, ConstScannerHW, getSensorRevisionHw, int32_t, at(2, 1005), at(2, 1005), nowhere(), nullptr, true) \
    RW(SerNo, HW, ConstScannerHW, getSerNo, ScannerHW, setSerNo, Kr_1_1::String, at(2, 1006), at(2, 1006), nowhere(), nullptr, true) \
    RW(Id, HW, ConstScannerHW, getId, ScannerHW, setId, Kr_1_1::String, at(2, 1007), at(2, 1007), nowhere(), nullptr, true) \
    RW(Type, HW, ConstScannerHW, getType, ScannerHW, setType, Kr_1_1::String, at(2, 1008), at(2, 1008), nowhere(), nullptr, true) \
    RW(Info, HW, ConstScannerHW, getInfo, ScannerHW, setInfo, Kr_1_1::String, at(2, 1009), at(2, 1009), nowhere(), nullptr, true) \
    RW(Range, HW, ConstScannerHW, getRange, ScannerHW, setRange, double, at(2, 1010), at(2, 1010), nowhere(), nullptr, true) \
    RO(LimitedRangeTRAVO, HW, ConstScannerHW, getLimitedRangeTRAVO, double, at(2, 1011), at(2, 1011), nowhere(), nullptr, true) \
    RW(MinGreyVal, HW, ConstScannerHW, getMinGreyVal, ScannerHW, setMinGreyVal, int32_t, at(2, 1012), at(2, 1012), nowhere(), nullptr, true) \
    RW(RefDistanceDeviation, HW, ConstScannerHW, getRefDistanceDeviation, ScannerHW, setRefDistanceDeviation, double, at(2, 1013), at(2, 1013), nowhere(), nullptr, true) \
    RW(LaserMode, HW, ConstScannerHW, getLaserMode, ScannerHW, setLaserMode, int32_t, at(2, 1014), at(2, 1014), nowhere(), nullptr, true) \
    RW(RawDistDelay, HW, ConstScannerHW, getRawDistDelay, ScannerHW, setRawDistDelay, Kr_1_1::SVec3d<uint16_t>, at(2, 1015), at(2, 1015), nowhere(), nullptr, true) \
    RO(DistanceEvaluationType, HW, ConstScannerHW, getDistanceEvaluationTypeOverride, int32_t, at(2, 1016), at(2, 1016), nowhere(), "-1", true) \
    RW(TriggerOffset, HW, ConstScannerHW, getTriggerOffset, ScannerHW, setTriggerOffset, double, at(4, 24), at(4, 24), nowhere(), nullptr, false) \
    RW(MirrorAdjustment, HW, ConstScannerHW, getMirrorAdjustment, ScannerHW, setMirrorAdjustment, double, at(4, 27), at(4, 27), nowhere(), nullptr, false) \
    RW(VertEncoderSteps, HW, ConstScannerHW, getVertEncoderSteps, ScannerHW, setVertEncoderSteps, int32_t, at(4, 16), at(4, 16), nowhere(), nullptr, false) \
    RW(TriggerSubsample, HW, ConstScannerHW, getTriggerSubsample, ScannerHW, setTriggerSubsample, int32_t, at(4, 32), at(4, 32), nowhere(), nullptr, false) \
    RW(TriggerMode, HW, ConstScannerHW, getTriggerMode, ScannerHW, setTriggerMode, int32_t, at(4, 1001), at(4, 1001), nowhere(), nullptr, true) \
    RO(VerticalResolutionFactor, HW, ConstScannerHW, getVerticalResolutionFactor, int32_t, at(4, 1002), at(4, 1002), nowhere(), nullptr, true) \
    RW(MirrorVelocity, HW, ConstScannerHW, getMirrorVelocity, ScannerHW, setMirrorVelocity, double, at(4, 1003), at(4, 1003), nowhere(), nullptr, true) \
    RW(EncoderIndexOfFirstRow0, HW, ConstScannerHW, getEncoderIndexOfFirstRow0, ScannerHW, setEncoderIndexOfFirstRow0, uint32_t, at(4, 1004), at(4, 1004), nowhere(), nullptr, true) \
    RW(EncoderIndexOfFirstRow1, HW, ConstScannerHW, getEncoderIndexOfFirstRow1, ScannerHW, setEncoderIndexOfFirstRow1, uint32_t, at(4, 1005), at(4, 1005), nowhere(), nullptr, true) \
    RW(MirrorAxisAdjustment, HW, ConstScannerHW, getMirrorAxisAdjustment, ScannerHW, setMirrorAxisAdjustment, double, at(3, 35), at(3, 35), nowhere(), nullptr, false) \
    RW(HorEncoderSteps, HW, ConstScannerHW, getHorEncoderSteps, ScannerHW, setHorEncoderSteps, int32_t, at(3, 16), at(3, 16), nowhere(), nullptr, false) \
    RW(HorSpeedFactor, HW, ConstScannerHW, getHorSpeedFactor, ScannerHW, setHorSpeedFactor, double, at(3, 1001), at(3, 1001), nowhere(), nullptr, true) \
    RW(Oversample, HW, ConstScannerHW, getOversample, ScannerHW, setOversample, int32_t, at(5, 29), at(5, 29), nowhere(), nullptr, false) \
    RO(CmosCameraType, HW, ConstScannerHW, getCmosCameraType, int32_t, at(6, 1001), at(6, 1001), nowhere(), nullptr, true) \
    RW(NumRows, ViewDef, ConstScanViewDef, getNumRows, ScanViewDef, setNumRows, int32_t, rec(1101), rec(1101), rec(1101), nullptr, true) \
    RW(NumCols, ViewDef, ConstScanViewDef, getNumCols, ScanViewDef, setNumCols, int32_t, rec(1102), rec(1102), rec(1102), nullptr, true) \
    RW(ONumRows, ViewDef, ConstScanViewDef, getONumRows, ScanViewDef, setONumRows, int32_t, rec(1103), rec(1103), rec(1103), nullptr, true) \
    RW(ONumCols, ViewDef, ConstScanViewDef, getONumCols, ScanViewDef, setONumCols, int32_t, rec(1104), rec(1104), rec(1104), nullptr, true) \
    RW(RowStartAngle, ViewDef, ConstScanViewDef, getRowStartAngle, ScanViewDef, setRowStartAngle, double, rec(1105), rec(1105), rec(1105), nullptr, true) \
    RW(RowEndAngle, ViewDef, ConstScanViewDef, getRowEndAngle, ScanViewDef, setRowEndAngle, double, rec(1106), rec(1106), rec(1106), nullptr, true) \
    RW(ColStartAngle, ViewDef, ConstScanViewDef, getColStartAngle, ScanViewDef, setColStartAngle, double, rec(1107), rec(1107), rec(1107), nullptr, true) \
    RW(ColEndAngle, ViewDef, ConstScanViewDef, getColEndAngle, ScanViewDef, setColEndAngle, double, rec(1108), rec(1108), rec(1108), nullptr, true) \
    RW(ColAccAngle, ViewDef, ConstScanViewDef, getColAccAngle, ScanViewDef, setColAccAngle, double, rec(1109), rec(1109), rec(1109), nullptr, true) \
    RW(OffsetOfFirstSavedRow, ViewDef, ConstScanViewDef, getOffsetOfFirstSavedRow, ScanViewDef, setOffsetOfFirstSavedRow, uint32_t, rec(1110), rec(1110), rec(1110), "4294967295", true) \
    RW(Temperature, Status, ScannerStatus, getTemperature, ScannerStatus, setTemperature, double, rec(1201), rec(1201), rec(1201), nullptr, true) \
    RW(LaserPower, Status, ScannerStatus, getLaserPower, ScannerStatus, setLaserPower, double, rec(1202), rec(1202), rec(1202), nullptr, true) \
    RW(LaserCurrent, Status, ScannerStatus, getLaserCurrent, ScannerStatus, setLaserCurrent, double, rec(1203), rec(1203), rec(1203), nullptr, true) \
    RW(MotorCurrent, Status, ScannerStatus, getMotorCurrent, ScannerStatus, setMotorCurrent, double, rec(1204), rec(1204), rec(1204), nullptr, true) \
    RW(Position, Status, ScannerStatus, getPosition, ScannerStatus, setPosition, Kr_1_1::Vec3d<double>, rec(1205), rec(1205), rec(1205), nullptr, true) \
    RW(Axis, Status, ScannerStatus, getAxis, ScannerStatus, setAxis, Kr_1_1::Vec3d<double>, rec(1206), rec(1206), rec(1206), nullptr, true) \
    RW(Angle, Status, ScannerStatus, getAngle, ScannerStatus, setAngle, double, rec(1207), rec(1207), rec(1207), nullptr, true) \
    RW(StatusTime, Status, ScannerStatus, getTime, ScannerStatus, setTime, Tz::Time, rec(1208), rec(1208), rec(1208), nullptr, true) \
    RW(GPSNMEA, Status, ScannerStatus, getGPSNMEA, ScannerStatus, setGPSNMEA, Kr_1_1::String, rec(1209), rec(1209), rec(1209), nullptr, true) \
    RW(OperatorName, Operator, ScanOperator, getName, ScanOperator, setName, Kr_1_1::String, rec(1301), rec(1301), rec(1301), nullptr, true) \
    RW(OperatorCompany, Operator, ScanOperator, getCompany, ScanOperator, setCompany, Kr_1_1::String, rec(1302), rec(1302), rec(1302), nullptr, true) \
    RW(OperatorInfo, Operator, ScanOperator, getInfo, ScanOperator, setInfo, Kr_1_1::String, rec(1303), rec(1303), rec(1303), nullptr, true) \
    RW(OperationName, Operation, ScanOperation, getName, ScanOperation, setName, Kr_1_1::String, rec(1311), rec(1311), rec(1311), nullptr, true) \
    RW(OperationCompany, Operation, ScanOperation, getCompany, ScanOperation, setCompany, Kr_1_1::String, rec(1312), rec(1312), rec(1312), nullptr, true) \
    RW(OperationDivision, Operation, ScanOperation, getDivision, ScanOperation, setDivision, Kr_1_1::String, rec(1313), rec(1313), rec(1313), nullptr, true) \
    RW(OperationSubDivision, Operation, ScanOperation, getSubDivision, ScanOperation, setSubDivision, Kr_1_1::String, rec(1314), rec(1314), rec(1314), nullptr, true) \
    RW(OperationArea, Operation, ScanOperation, getArea, ScanOperation, setArea, Kr_1_1::String, rec(1315), rec(1315), rec(1315), nullptr, true) \
    RW(OperationInfo, Operation, ScanOperation, getInfo, ScanOperation, setInfo, Kr_1_1::String, rec(1316), rec(1316), rec(1316), nullptr, true) \
    PW(ColorMode, getColorMode, setColorMode, int32_t, 1401)                                                           \
    PW(LocalStorage, isLocalStorage, setLocalStorage, bool, 1402)                                                      \
    PW(ApplyDefaultFilter, getApplyDefaultFilter, setApplyDefaultFilter, int32_t, 1403)                               \
    PW(OversampleInUse, isOversampleInUse, setOversampleInUse, bool, 1404)

// --- The accessors ------------------------------------------------------------------------

#define TZ_DEFINE_RW(id, view, getClass, getter, setClass, setter, type, ps, tof, nf, def, standIn) \
    type Tz::getClass::getter() const { return host::scanner::read<type>(rec_.get(), host::scanner::Row::id); } \
    void Tz::setClass::setter(type v) { host::scanner::write<type>(rec_.get(), host::scanner::Row::id, v); }
// Getter-only rows use the same read path and get no setter definition, so the row must not have a
// setter declared in its view. The location and default columns are ignored here; read() looks
// them up in the table at run time through Row::id.
#define TZ_DEFINE_RO(id, view, getClass, getter, type, ps, tof, nf, def, standIn) \
    type Tz::getClass::getter() const { return host::scanner::read<type>(rec_.get(), host::scanner::Row::id); }
// Expands to nothing, because these accessors are members of ScannerParam and already have a body;
// generating them here would define them twice. The row list still needs a third macro to be
// passed in.
#define TZ_DEFINE_PW(id, getter, setter, type, attr)

// Expanded at global scope, which is why the macros spell out Tz:: and host::scanner:: in full.
// The DistFactor line, for example, becomes Tz::ConstScannerHW::getDistFactor() reading
// Row::DistFactor and Tz::ScannerHW::setDistFactor(double) writing it. Each accessor named in a
// row must be declared in ScannerViews.h with a matching type, or the build fails here.
TZ_SCANNER_ROWS(TZ_DEFINE_RW, TZ_DEFINE_RO, TZ_DEFINE_PW)


namespace host::scanner {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::ScannerParam;

namespace {

// Names a place inside a numbered field: at(2, 28) is attribute 28 of field 2, the sensor field.
// The parentheses also keep the comma away from the preprocessor, so that a location stays one
// macro argument.
constexpr Location at(int32_t field, uint32_t attr) { return {field, attr}; }
// Names an attribute held by the record itself. RECORD is a marker and not a field index, so code
// that uses a location must test for it before calling getContainer().
constexpr Location rec(uint32_t attr) { return {RECORD, attr}; }
// Relies on the member defaults of Location, whose field is NOWHERE, so valid() is false. A read
// of such a row gives the row default and a write returns false.
constexpr Location nowhere() { return {}; }

} // namespace

// --- The table ----------------------------------------------------------------------------

namespace {

using Ptr = SmartPtr<ScannerParam>;

// Table line for a row with both accessors. The getter is also called through setClass, which has
// it by inheritance or is the same class as getClass, and which takes the non-const pointer
// directly. The lambdas capture nothing, as they must to convert to the plain function pointers of
// TableRow. The setter uses std::get<type>, which throws std::bad_variant_access when the value
// holds another alternative than the row's type.
#define TZ_TABLE_RW(id, view, getClass, getter, setClass, setter, type, ps, tof, nf, def, standIn)          \
    TableRow{Row::id, #getter, #setter, View::view, Tz::AttrTraits<type>::code, ps, tof, nf, def, standIn,  \
             [](const Ptr& r) -> TableValue { return Tz::setClass(r).getter(); },                           \
             [](const Ptr& r, const TableValue& v) { Tz::setClass(r).setter(std::get<type>(v)); }},
// Table line for a getter-only row. Both the setter name and the set pointer are null, so a loop
// over the table has to test set before calling it. The view is built over a const pointer because
// getClass may have no constructor from a non-const one.
#define TZ_TABLE_RO(id, view, getClass, getter, type, ps, tof, nf, def, standIn)                            \
    TableRow{Row::id, #getter, nullptr, View::view, Tz::AttrTraits<type>::code, ps, tof, nf, def, standIn,  \
             [](const Ptr& r) -> TableValue { return Tz::getClass(Kr_1_1::SmartPtr<const ScannerParam>(r.get())).getter(); }, \
             nullptr},
// Table line for the record's own switches, called on the record directly and not through a view.
// The one attribute number fills all three location columns, so these values stay put whether or
// not the record has fields.
#define TZ_TABLE_PW(id, getter, setter, type, attr)                                                          \
    TableRow{Row::id, #getter, #setter, View::Param, Tz::AttrTraits<type>::code, rec(attr), rec(attr),      \
             rec(attr), nullptr, true, [](const Ptr& r) -> TableValue { return r->getter(); },               \
             [](const Ptr& r, const TableValue& v) { r->setter(std::get<type>(v)); }},

} // namespace

// The table is built on the first call and not at program start, so an accessor used while another
// source file initialises its statics still finds it complete. C++ guarantees that concurrent
// first calls build it once. The order of the lines is the order of Row, which row() depends on.
const std::vector<TableRow>& table()
{
    // Each expansion ends in a comma, and the one left after the last row is allowed in a brace
    // list.
    static const std::vector<TableRow> rows{TZ_SCANNER_ROWS(TZ_TABLE_RW, TZ_TABLE_RO, TZ_TABLE_PW)};
    return rows;
}

// Uses the enumerator as the index, which holds only because the static_assert below ties the list
// to the order of Row. Row::Count is not a row and must not be passed: the index is not checked.
const TableRow& row(Row r) { return table()[static_cast<size_t>(r)]; }

// Picks the location column from the state of the record at the time of the call, so the answer
// must not be kept across a change of fields. DistOffset shows all three cases: attribute 46 of
// the record without fields, attribute 138 of field 2 with a phase-shift sensor, and attribute 89
// of field 2 with a time-of-flight one.
Location locate(const ScannerParam& rec, Row r)
{
    const TableRow& t = row(r);
    // Decided before the sensor kind, since the other two columns point mostly into fields that
    // such a record does not have.
    if (!rec.isUseOfFields())
        return t.noFields;
    // Phase shift is the fallback: a record with fields that isTOF() does not recognise uses the
    // ps column.
    return rec.isTOF() ? t.tof : t.ps;
}

// Finds the attribute without creating anything. Null covers a null record, a row with no place in
// this kind of record, a missing field and a missing attribute, and read() turns all of them into
// the row default. The stored type is not checked here; read() compares the type code before it
// takes the value.
const Tz::Observer* rowAttribute(const ScannerParam* rec, Row r)
{
    // Lets the getters of a view built without a record return defaults instead of dereferencing
    // null.
    if (!rec)
        return nullptr;
    const Location loc = locate(*rec, r);
    // Must come before the cast below, which would turn NOWHERE (-2) into the field index
    // 4294967294.
    if (!loc.valid())
        return nullptr;
    // RECORD is handled apart for the same reason: -1 would become 4294967295 as a field index.
    const Tz::AttrContainer* c = loc.field == RECORD ? rec : rec->getContainer(static_cast<uint32_t>(loc.field));
    return c ? c->getAttribute(loc.attr) : nullptr;
}

// Each row is located separately in the two records, so values move between kinds of record: a
// DistOffset read from attribute 138 of a phase-shift source lands in attribute 89 of a
// time-of-flight target. Rows that the source lacks leave the target as it was, so this merges and
// does not reset. Fields are not created, so the target needs them beforehand.
void copyRows(const ScannerParam& from, ScannerParam& to, View view)
{
    for (const TableRow& t : table()) {
        if (t.view != view)
            continue;
        const auto* a = static_cast<const Tz::Attribute*>(rowAttribute(&from, t.id));
        // A value missing in the source is skipped and not written as its default, which would
        // overwrite what the target holds.
        if (!a)
            continue;
        const Location loc = locate(to, t.id);
        // With a target that has no fields, the hardware view copies just DistFactor and
        // DistOffset (attributes 47 and 46); its other rows have no place there.
        if (!loc.valid())
            continue;
        Tz::AttrContainer* c = loc.field == RECORD ? &to : to.getContainer(static_cast<uint32_t>(loc.field));
        // The target can have fields and still lack this one; the row is then dropped and the loop
        // goes on.
        if (!c)
            continue;
        // The type code is taken from the source attribute and not from the row, so that the value
        // can be assigned without a conversion by the table's type. A null result skips the row.
        Tz::Attribute* target = c->createAttribute(loc.attr, a->getTypeCode());
        if (target)
            target->assignValueFrom(*a, nullptr);
    }
}

// Lists distinct places in the order in which the table first uses them. SensorType adds one entry
// because both sensor kinds share (2, 28), while DistOffset adds (2, 138) and then (2, 89). Places
// on the record itself are included with field RECORD, so a caller must handle that marker; the
// column for records without fields is left out.
std::vector<Location> tableLocations()
{
    std::vector<Location> out;
    for (const TableRow& t : table())
        for (const Location& l : {t.ps, t.tof})
            if (l.valid() && std::find(out.begin(), out.end(), l) == out.end())
                out.push_back(l);
    return out;
}

// These three reduce a list line to its Row enumerator and drop the other columns, so that the
// order of the list can be checked at compile time.
#define TZ_COUNT_RW(id, ...) Row::id,
#define TZ_COUNT_RO(id, ...) Row::id,
#define TZ_COUNT_PW(id, ...) Row::id,

namespace {
// The list gives the rows in the order of Row, each once.
constexpr bool rowsInOrder()
{
    // Built from the same list as the table, so what is checked here is the order table() will
    // have.
    constexpr Row order[] = {TZ_SCANNER_ROWS(TZ_COUNT_RW, TZ_COUNT_RO, TZ_COUNT_PW)};
    // The length needs its own test: if the last line of the list were missing, every remaining
    // entry would still match its index and the loop below would pass.
    if (std::size(order) != static_cast<size_t>(Row::Count))
        return false;
    // Swapping the first two lines, for instance, puts CalibVersion (1) at index 0 and fails at
    // once. A line given twice shifts or replaces an entry and is caught in the same way.
    for (size_t i = 0; i < std::size(order); ++i)
        if (static_cast<size_t>(order[i]) != i)
            return false;
    return true;
}
// Stops the build when a row is added to the enum but not to the list, or at another position.
// Without this, row() would return a neighbour's line and accessors would use the wrong attribute.
static_assert(rowsInOrder(), "the row list follows the order of Row");
} // namespace

} // namespace host::scanner

// --- Accessors that combine rows ----------------------------------------------------------

namespace Tz {

// Combines two rows: a stored override wins, otherwise the type follows from the sensor type. With
// no override and sensor type 12 the result is 2; with an override of 0 it is 0 whatever the
// sensor.
int ConstScannerHW::getDistanceEvaluationType() const
{
    const int v = getDistanceEvaluationTypeOverride();
    // The test is >= 0 because 0 is a valid override; a missing attribute reads as -1 through the
    // row default. A view without a record gets -1 and then sensor type 0, so it returns 0.
    return v >= 0 ? v : getDistanceEvaluationType(sensorTypeIntToEnum(getSensorType()));
}

// Zero selects the first value and any other number the second; the argument is not range-checked.
// A missing attribute gives 0.
uint32_t ConstScannerHW::getEncoderIndexOfFirstRow(int half) const
{
    return half == 0 ? getEncoderIndexOfFirstRow0() : getEncoderIndexOfFirstRow1();
}

// Splits on the same test as the getter, so a value set for one half is read back with the same
// argument.
void ScannerHW::setEncoderIndexOfFirstRow(int half, uint32_t v)
{
    if (half == 0)
        setEncoderIndexOfFirstRow0(v);
    else
        setEncoderIndexOfFirstRow1(v);
}

} // namespace Tz
