/*
 * Gives typed access to one scanner record through several small classes, each covering one group
 * of values and all holding nothing but a pointer to the record. A getter passes its Row to read()
 * and a setter to write(), which find the attribute anew on each call. Nothing is cached, so views
 * over the same record see each other's changes at once. Because the place of some values depends
 * on the record's fields and sensor kind, the fields should be in place before values are set.
 * Hardware and view definition are split into a reading class and a writing class derived from it;
 * the other groups have both in one class.
 */
#pragma once
// Views of the scanner parameter record: nodes over a SmartPtr to the record that read and
// write its attributes by the getter table (ScannerParamTable). Every getter returns exactly
// the accessor value of its row's attribute (or the row default when it is missing); every
// setter marks the attribute changed (0x0008). Setters of a value whose field is missing do
// nothing.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/String.h"
#include "host/base/Time.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>

namespace Tz {

// The part every view shares: the record it was built over.
class ScannerParamView : public Kr_1_1::BaseNode {
public:
    // Pairs with the TZ_HOST_CLASS_DEFINE line in ScannerViews.cpp, which repeats the class and
    // its direct base; a change of base has to be made in both places.
    TZ_HOST_CLASS();
    // Leaves the record null: getters then return the row defaults, setters have no effect and
    // isNull() is true.
    ScannerParamView() = default;
    // Drops the const so that reading and writing views can share one member. From here on,
    // constness is kept by which accessors a class offers and not by the pointer type.
    explicit ScannerParamView(Kr_1_1::SmartPtr<const ScannerParam> record)
        : rec_(const_cast<ScannerParam*>(record.get()))
    {
    }
    // Puts the const back, so code holding only a reading view does not get a writable record from
    // it.
    Kr_1_1::SmartPtr<const ScannerParam> getRecord() const { return Kr_1_1::SmartPtr<const ScannerParam>(rec_.get()); }
    Kr_1_1::SmartPtr<const ScannerParam> getScannerParam() const { return getRecord(); }
    bool isNull() const noexcept { return !rec_; }

protected:
    // Shared, not copied: a view refers to the caller's record, and its setters change that record
    // for everyone who holds it.
    Kr_1_1::SmartPtr<ScannerParam> rec_;
};

// Reads values spread over the sensor, basis, mirror, PC and camera fields. In a record without
// fields only the distance factor and offset have a place, and the other stored values read as
// their defaults.
class ConstScannerHW : public ScannerParamView {
public:
    TZ_HOST_CLASS();
    using ScannerParamView::ScannerParamView;

    // Reads 0 when the attribute is missing, which the evaluation type rule below treats like any
    // other type up to 9.
    int getSensorType() const;
    // The sensor type code as the host's enumeration (the same value).
    static int sensorTypeIntToEnum(int code) noexcept { return code; }
    int getCalibVersion() const;
    double getDistFactor() const;
    // Stored under different attribute numbers for the two sensor kinds, as are the additional
    // amplitude and distance calibration values below.
    double getDistOffset() const;
    double getAddtlAmplOffset() const;
    double getAddtlAmplFactor() const;
    double getDistCalibAngle() const;
    double getDistCalibLength() const;
    double getHorLaserAdjustment() const;
    double getVertLaserAdjustment() const;
    Kr_1_1::String getCalibDistFile() const;
    double getMeasurementRate() const;       // Hz
    double getMeasurementRateBase() const;   // Hz
    int getSensorRevisionHw() const;
    Kr_1_1::String getSerNo() const;
    Kr_1_1::String getId() const;
    Kr_1_1::String getType() const;
    Kr_1_1::String getInfo() const;
    double getRange() const;                 // m
    double getMaxRange() const { return getRange(); }
    double getLimitedRangeTRAVO() const;
    int getMinGreyVal() const;
    double getRefDistanceDeviation() const;
    int getLaserMode() const;
    Kr_1_1::SVec3d<uint16_t> getRawDistDelay() const;
    // The stored override (-1: none).
    int getDistanceEvaluationTypeOverride() const;
    // The override, or the type that the sensor type implies.
    int getDistanceEvaluationType() const;
    // t <= 9 -> 0, 10..19 -> 2, >= 20 -> 1.
    static int getDistanceEvaluationType(int sensorType) noexcept
    {
        // The tests run upwards, so the second needs no lower bound: 9 gives 0, 10 and 19 give 2,
        // 20 gives 1. Negative codes also give 0.
        return sensorType <= 9 ? 0 : sensorType <= 19 ? 2 : 1;
    }
    double getTriggerOffset() const;         // rad
    double getMirrorAdjustment() const;
    int getVertEncoderSteps() const;
    int getTriggerSubsample() const;
    int getTriggerMode() const;
    // Works on its argument alone and does not read the stored subsample. The result is at least
    // 1: modes 0 and -3 give 1, mode 4 gives 4.
    static int convertTriggerModeToSubsample(int mode) noexcept { return mode <= 0 ? 1 : mode; }
    int getVerticalResolutionFactor() const;
    double getMirrorVelocity() const;        // RPM
    uint32_t getEncoderIndexOfFirstRow(int half) const;
    uint32_t getEncoderIndexOfFirstRow0() const;
    uint32_t getEncoderIndexOfFirstRow1() const;
    double getMirrorAxisAdjustment() const;
    int getHorEncoderSteps() const;
    double getHorSpeedFactor() const;
    // A missing value reads as 0 and not 1, so check it before dividing by it.
    int getOversample() const;
    int getCmosCameraType() const;
};

// Adds setters over the same record and can be passed wherever a ConstScannerHW is expected. It
// can be built only from a non-const record.
class ScannerHW : public ConstScannerHW {
public:
    TZ_HOST_CLASS();
    ScannerHW() = default;
    explicit ScannerHW(Kr_1_1::SmartPtr<ScannerParam> record) : ConstScannerHW(Kr_1_1::SmartPtr<const ScannerParam>(record.get())) {}
    Kr_1_1::SmartPtr<ScannerParam> getRecordNonConst() const { return rec_; }

    // The setters return nothing, so the false that write() gives for a missing field or a refused
    // change is lost here; read the value back where that matters.
    void setSensorType(int32_t v);
    void setCalibVersion(int32_t v);
    void setDistFactor(double v);
    // Writes to the place that fits the current sensor kind. A value set before the sensor field
    // is exchanged for the other kind stays under the old number and is not found afterwards.
    void setDistOffset(double v);
    void setAddtlAmplOffset(double v);
    void setAddtlAmplFactor(double v);
    void setDistCalibAngle(double v);
    void setDistCalibLength(double v);
    void setHorLaserAdjustment(double v);
    void setVertLaserAdjustment(double v);
    void setCalibDistFile(Kr_1_1::String v);
    void setSerNo(Kr_1_1::String v);
    void setId(Kr_1_1::String v);
    void setType(Kr_1_1::String v);
    void setInfo(Kr_1_1::String v);
    void setRange(double v);
    void setMinGreyVal(int32_t v);
    void setRefDistanceDeviation(double v);
    void setLaserMode(int32_t v);
    void setRawDistDelay(Kr_1_1::SVec3d<uint16_t> v);
    void setTriggerOffset(double v);
    void setMirrorAdjustment(double v);
    void setVertEncoderSteps(int32_t v);
    void setTriggerSubsample(int32_t v);
    // Stores the mode only; the trigger subsample is a separate attribute and keeps its value.
    void setTriggerMode(int32_t v);
    void setMirrorVelocity(double v);
    void setEncoderIndexOfFirstRow(int half, uint32_t v);
    void setEncoderIndexOfFirstRow0(uint32_t v);
    void setEncoderIndexOfFirstRow1(uint32_t v);
    void setMirrorAxisAdjustment(double v);
    void setHorEncoderSteps(int32_t v);
    void setHorSpeedFactor(double v);
    void setOversample(int32_t v);
};

// These values are kept on the record itself for every kind of record, so they can be read and set
// with or without fields.
class ConstScanViewDef : public ScannerParamView {
public:
    TZ_HOST_CLASS();
    using ScannerParamView::ScannerParamView;

    int getNumRows() const;
    int getNumCols() const;
    // The full (unsubsampled) counts; 0 means the scan is not subsampled.
    int getONumRows() const;
    int getONumCols() const;
    // Falls back when the full count is 0: stored counts of 0 and 5000 give 5000, while 10000 and
    // 2500 give 10000.
    int getFullNumRows() const { return getONumRows() ? getONumRows() : getNumRows(); }
    int getFullNumCols() const { return getONumCols() ? getONumCols() : getNumCols(); }
    double getRowStartAngle() const;  // rad
    double getRowEndAngle() const;
    double getColStartAngle() const;
    double getColEndAngle() const;
    // Beyond one turn; above 10 degrees the scan overlaps.
    double getColAccAngle() const;
    // A missing value reads as 4294967295, the largest uint32_t, so that 0 remains usable as a
    // real row offset.
    uint32_t getOffsetOfFirstSavedRow() const;
    // Column end minus column start (the horizontal angle range).
    double getColAngleRange() const { return getColEndAngle() - getColStartAngle(); }
};

class ScanViewDef : public ConstScanViewDef {
public:
    TZ_HOST_CLASS();
    ScanViewDef() = default;
    explicit ScanViewDef(Kr_1_1::SmartPtr<ScannerParam> record) : ConstScanViewDef(Kr_1_1::SmartPtr<const ScannerParam>(record.get())) {}

    void setNumRows(int32_t v);
    void setNumCols(int32_t v);
    // Setting 0 makes getFullNumRows() return the plain row count again.
    void setONumRows(int32_t v);
    void setONumCols(int32_t v);
    void setRowStartAngle(double v);
    void setRowEndAngle(double v);
    void setColStartAngle(double v);
    void setColEndAngle(double v);
    void setColAccAngle(double v);
    void setOffsetOfFirstSavedRow(uint32_t v);
};

// Reads and writes in one class, with the values on the record itself, so no field is needed.
class ScannerStatus : public ScannerParamView {
public:
    TZ_HOST_CLASS();
    ScannerStatus() = default;
    explicit ScannerStatus(Kr_1_1::SmartPtr<ScannerParam> record) : ScannerParamView(Kr_1_1::SmartPtr<const ScannerParam>(record.get())) {}
    // Accepts a const record as well. The class does not separate reading from writing as the
    // hardware views do, so code given a const record should keep to the getters.
    explicit ScannerStatus(Kr_1_1::SmartPtr<const ScannerParam> record) : ScannerParamView(record) {}

    double getTemperature() const;
    double getLaserPower() const;   // W
    double getLaserCurrent() const;
    double getMotorCurrent() const;
    Kr_1_1::Vec3d<double> getPosition() const;
    // The tilt axis; length 1 when an inclinometer is present.
    Kr_1_1::Vec3d<double> getAxis() const;
    double getAngle() const;  // the tilt
    // Its row is named StatusTime, not Time; look for that name when tracing the attribute.
    Tz::Time getTime() const;
    Kr_1_1::String getGPSNMEA() const;

    void setTemperature(double v);
    void setLaserPower(double v);
    void setLaserCurrent(double v);
    void setMotorCurrent(double v);
    void setPosition(Kr_1_1::Vec3d<double> v);
    void setAxis(Kr_1_1::Vec3d<double> v);
    void setAngle(double v);
    void setTime(Tz::Time v);
    void setGPSNMEA(Kr_1_1::String v);
};

// Shares accessor names such as getName() and getInfo() with ScanOperation, but its rows carry the
// Operator prefix and use separate attributes, so setting one does not affect the other.
class ScanOperator : public ScannerParamView {
public:
    TZ_HOST_CLASS();
    ScanOperator() = default;
    explicit ScanOperator(Kr_1_1::SmartPtr<ScannerParam> record) : ScannerParamView(Kr_1_1::SmartPtr<const ScannerParam>(record.get())) {}
    explicit ScanOperator(Kr_1_1::SmartPtr<const ScannerParam> record) : ScannerParamView(record) {}

    Kr_1_1::String getName() const;
    Kr_1_1::String getCompany() const;
    Kr_1_1::String getInfo() const;
    void setName(Kr_1_1::String v);
    void setCompany(Kr_1_1::String v);
    void setInfo(Kr_1_1::String v);
};

class ScanOperation : public ScannerParamView {
public:
    TZ_HOST_CLASS();
    ScanOperation() = default;
    explicit ScanOperation(Kr_1_1::SmartPtr<ScannerParam> record) : ScannerParamView(Kr_1_1::SmartPtr<const ScannerParam>(record.get())) {}
    explicit ScanOperation(Kr_1_1::SmartPtr<const ScannerParam> record) : ScannerParamView(record) {}

    Kr_1_1::String getName() const;
    Kr_1_1::String getCompany() const;
    Kr_1_1::String getDivision() const;
    Kr_1_1::String getSubDivision() const;
    Kr_1_1::String getArea() const;
    Kr_1_1::String getInfo() const;
    void setName(Kr_1_1::String v);
    void setCompany(Kr_1_1::String v);
    void setDivision(Kr_1_1::String v);
    void setSubDivision(Kr_1_1::String v);
    void setArea(Kr_1_1::String v);
    void setInfo(Kr_1_1::String v);
};

} // namespace Tz
