#pragma once
// The one table from the getters and setters of the scanner parameter views to the field
// and attribute each reads and writes. The views' accessors are generated from it, and the
// record test is generated from it, so a getter and a direct read of its attribute can never
// disagree. Numbers below 1000 are those the library reads directly; the rows marked standIn
// use numbers of the stand-in's own choosing (1000 and above), read by no library code.
#include "host/model/AttrValues.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <variant>
#include <vector>

namespace host::scanner {

enum class View { HW, ViewDef, Status, Operator, Operation, Param };

inline constexpr int32_t RECORD = -1;   // the record's own attributes
inline constexpr int32_t NOWHERE = -2;  // the value has no place in this kind of record

struct Location {
    int32_t field = NOWHERE;
    uint32_t attr = 0;
    constexpr bool valid() const noexcept { return field != NOWHERE; }
    friend constexpr bool operator==(const Location&, const Location&) = default;
};

enum class Row : uint16_t {
    // Hardware (ConstScannerHW / ScannerHW)
    SensorType, CalibVersion, DistFactor, DistOffset, AddtlAmplOffset, AddtlAmplFactor,
    DistCalibAngle, DistCalibLength, HorLaserAdjustment, VertLaserAdjustment, CalibDistFile,
    MeasurementRate, MeasurementRateBase, SensorRevisionHw, SerNo, Id, Type, Info, Range,
    LimitedRangeTRAVO, MinGreyVal, RefDistanceDeviation, LaserMode, RawDistDelay,
    DistanceEvaluationType, TriggerOffset, MirrorAdjustment, VertEncoderSteps, TriggerSubsample,
    TriggerMode, VerticalResolutionFactor, MirrorVelocity, EncoderIndexOfFirstRow0,
    EncoderIndexOfFirstRow1, MirrorAxisAdjustment, HorEncoderSteps, HorSpeedFactor, Oversample,
    CmosCameraType,
    // View definition (ConstScanViewDef / ScanViewDef)
    NumRows, NumCols, ONumRows, ONumCols, RowStartAngle, RowEndAngle, ColStartAngle, ColEndAngle,
    ColAccAngle, OffsetOfFirstSavedRow,
    // ScannerStatus
    Temperature, LaserPower, LaserCurrent, MotorCurrent, Position, Axis, Angle, StatusTime, GPSNMEA,
    // ScanOperator
    OperatorName, OperatorCompany, OperatorInfo,
    // ScanOperation
    OperationName, OperationCompany, OperationDivision, OperationSubDivision, OperationArea,
    OperationInfo,
    // ScannerParam itself
    ColorMode, LocalStorage, ApplyDefaultFilter, OversampleInUse,
    Count
};

using TableValue = std::variant<int32_t, uint32_t, double, bool, Kr_1_1::String, Kr_1_1::Vec3d<double>,
                                Kr_1_1::SVec3d<uint16_t>, Tz::Time>;

struct TableRow {
    Row id;
    const char* getter;       // the named getter
    const char* setter;       // the named setter; null for a getter-only row
    View view;
    int32_t typeCode;
    Location ps;              // a record with fields (and a phase-shift sensor field)
    Location tof;             // a record with a time-of-flight sensor field
    Location noFields;        // a record without fields
    const char* defaultText;  // the value of a missing attribute (null: the type default)
    bool standIn;
    // Through the named getter and setter (for the generated test).
    TableValue (*get)(const Kr_1_1::SmartPtr<Tz::ScannerParam>&);
    void (*set)(const Kr_1_1::SmartPtr<Tz::ScannerParam>&, const TableValue&);
};

const std::vector<TableRow>& table();
const TableRow& row(Row r);

// Where a row lives in this record.
Location locate(const Tz::ScannerParam& rec, Row r);

// The row's default as T.
template <class T>
T rowDefault(Row r)
{
    T v{};
    if (const char* text = row(r).defaultText)
        Tz::attrtext::fromText(text, v);
    return v;
}

// The attribute a row names in this record (null when it is missing).
const Tz::Observer* rowAttribute(const Tz::ScannerParam* rec, Row r);

// The accessor value of the row's attribute, or the row default when it is missing.
template <class T>
T read(const Tz::ScannerParam* rec, Row r)
{
    const Tz::Observer* a = rowAttribute(rec, r);
    if (!a || static_cast<const Tz::Attribute*>(a)->getTypeCode() != Tz::AttrTraits<T>::code)
        return rowDefault<T>(r);
    return Tz::attrValueRef<T>(a);
}

// Sets the row's attribute (creating it in an existing field; marks 0x0008). False when the
// field is missing or the change is refused.
template <class T>
bool write(Tz::ScannerParam* rec, Row r, const T& v)
{
    if (!rec)
        return false;
    const Location loc = locate(*rec, r);
    if (!loc.valid())
        return false;
    Tz::AttrContainer* c = loc.field == RECORD ? rec : rec->getContainer(static_cast<uint32_t>(loc.field));
    return c && c->set<T>(loc.attr, v);
}
template <class T>
bool write(const Tz::ScannerParam* rec, Row r, const T& v)
{
    return write<T>(const_cast<Tz::ScannerParam*>(rec), r, v);
}

// Copies the rows of one view from a record to another (each where it lives in its record).
void copyRows(const Tz::ScannerParam& from, Tz::ScannerParam& to, View view);

// Every (field, attribute) the table uses in records with fields, both sensor kinds.
std::vector<Location> tableLocations();

} // namespace host::scanner
