#pragma once
// The common base of the distance and signal compensations.
//
// A distance calibration owns one compensation per kind in a map ordered by kind; the
// kind's value is also the order of application (ascending when applying, descending when
// reverting). A compensation is made unprepared; its owner prepares it (updateCachedValues,
// testData, initData) before apply and revert act.
#include "host/base/BaseNode.h"
#include "host/base/KeyTable.h"
#include "host/base/String.h"
#include "host/base/TzClass.h"
#include "host/base/Vec.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"
#include "host/storage/ModelFormat.h"

#include <cmath>
#include <iosfwd>
#include <vector>

namespace Tz {

class Scan2DataDistCalib;

// The runtime class record of a compensation class (the registry makes none: compensations
// are built by the distance calibration). Inside the class body.
#define KELVO_COMPENSATION_CLASS(Type)                                                     \
    class ClassCreator : public ::Kr_1_1::TzClass {                                        \
    public:                                                                                \
        using ::Kr_1_1::TzClass::TzClass;                                                  \
        ::Kr_1_1::BaseNode* create() const override { return nullptr; }                    \
        void initStatics() const override { Type::initStatics(); }                         \
        void clearStatics() const override { Type::clearStatics(); }                       \
    };                                                                                     \
    static const ::Kr_1_1::TzClass* Class();                                               \
    const ::Kr_1_1::TzClass* getClassType() const override

// At namespace scope in the class's source file.
#define KELVO_COMPENSATION_CLASS_DEFINE(Type, Base, name)                                  \
    const ::Kr_1_1::TzClass* Type::Class()                                                 \
    {                                                                                      \
        static const ClassCreator record(name, Base::Class(), ::Tz::libraryModule(), 0);   \
        return &record;                                                                    \
    }                                                                                      \
    const ::Kr_1_1::TzClass* Type::getClassType() const { return Class(); }

class CompensationBase : public Kr_1_1::BaseNode {
public:
    // One bit per kind; the value is the order number and the key of the owners' maps.
    enum Compensations : int {
        NO_COMPENSATION = 0,
        ELECTRONIC_COMPENSATION_1 = 1,
        ELECTRONIC_COMPENSATION_2 = 2,
        REFL_BASED_DIST_COMPENSATION = 4,
        REFL_BASED_PHASE1_DIST_COMPENSATION = 8,
        DIST_BASED_DIST_COMPENSATION = 16,
        MULTI_WAVE_COMPENSATION = 32,
        SCAN_HALF_DISPL_COMPENSATION = 64,
        APD_ARTIFACTS_COMPENSATION = 128,
        INTENSITY_COMPENSATION = 256,
    };

    using Table = std::vector<Kr_1_1::SVec2d<double>>;

    KELVO_COMPENSATION_CLASS(CompensationBase);

    // Keywords of the compensations' data blocks (tokens 1 to 8).
    enum Keyword : uint32_t {
        KEY_DELTA_DIST_DATA = 1,
        KEY_DIST_CALIB_ANGLE = 2,
        KEY_DIST_CALIB_LENGTH = 3,
        KEY_DIST_CONST_CALIB_ANGLE_1 = 4,
        KEY_DIST_CONST_CALIB_LENGTH_1 = 5,
        KEY_DIST_CONST_CALIB_ANGLE_2 = 6,
        KEY_DIST_CONST_CALIB_LENGTH_2 = 7,
        KEY_REFL_DELTA_DIST_DATA = 8,
    };
    static const KeyTableEntry readWriteKeyTable[];
    static const KeyTable keyTable;

    // Copies both tables; factors three zeros, then taken from calib (null keeps the zeros).
    CompensationBase(Compensations kind, const Scan2DataDistCalib* calib, int sensorType, const Table& first,
                     const Table& second);
    // As above; the sensor type is attribute 28 of the field (0 without a field).
    CompensationBase(Compensations kind, const Scan2DataDistCalib* calib,
                     const Kr_1_1::SmartPtr<const SensorField>& field, const Table& first, const Table& second);
    // Kind 0, empty tables, empty-table flag set, no factors.
    explicit CompensationBase(const Kr_1_1::SmartPtr<const SensorField>& field);
    CompensationBase();
    CompensationBase(const CompensationBase& other);
    CompensationBase& operator=(const CompensationBase&) = delete;
    ~CompensationBase() override;

    // --- The virtual operations ------------------------------------------------------------
    // distance in metres; signal on the detector's linear scale; row or -1; column; the
    // point's vertical angle or 0.
    virtual void apply(double& distance, double& signal, int row, int column, const double& extra) const;
    // Undoes exactly what apply does, with the same arguments.
    virtual void revert(double& distance, double& signal, int row, int column, const double& extra) const;
    // 0 after reading an own block, 18 when the stream failed, 22 for a foreign keyword
    // (nothing read).
    virtual int readData(const Kr_1_1::String& keyword, std::istream& is, int format, ModelInFormat& in);
    // 0, or 18 when the stream failed.
    virtual int writeData(std::ostream& os, int format, ModelOutFormat& out,
                          Kr_1_1::SmartPtr<WriteContextBase> ctx) const;
    // Derives what the conversions need; sets the prepared state; sets changed when the
    // stored data was altered.
    virtual void initData(bool& changed);
    virtual void clearTables();
    virtual bool testEqual(const Kr_1_1::SmartPtr<const CompensationBase>& other) const;
    // Writes the compensation's data into the record's sensor field.
    virtual void setToScannerParam(const Kr_1_1::SmartPtr<ScannerParam>& record) const;
    virtual Kr_1_1::SmartPtr<CompensationBase> createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldTOF>& field,
                                                               const Scan2DataDistCalib* calib) const;
    virtual Kr_1_1::SmartPtr<CompensationBase>
    createDuplicate(const Kr_1_1::SmartPtr<const SensorFieldPhaseShift>& field, const Scan2DataDistCalib* calib) const;
    // Takes over what the compensation caches from its calibration; a change clears the
    // prepared state.
    virtual void updateCachedValues(const Scan2DataDistCalib* calib);
    virtual bool testData() const;

    // --- Members -----------------------------------------------------------------------------
    Compensations getOrderNumber() const noexcept { return kind_; }
    bool getPreparedState() const noexcept { return prepared_; }
    bool isEmptyTable() const noexcept { return emptyTable_; }
    int getSensorType() const noexcept { return sensorType_; }
    const std::vector<double>& getSignal2ReflFactors() const noexcept { return factors_; }

    // An independent copy bound to calib, made through a scanner parameter record.
    Kr_1_1::SmartPtr<CompensationBase> duplicate(const Kr_1_1::SmartPtr<const Scan2DataDistCalib>& calib) const;
    // The same for a calibration that may not be held by a smart pointer (its owner's
    // constructor, a calibration on the stack).
    Kr_1_1::SmartPtr<CompensationBase> duplicate(const Scan2DataDistCalib* calib) const;

    // Reflectance model with this compensation's factors; 0 without exactly three.
    double pmOutputSignal2refl(double signal) const;
    double refl2PMOutputSignal(double refl) const;

    // Piecewise-linear lookup in a table ascending in its key column (x when forward, else
    // y); clamped to the end values; 0 for a negative or NaN x or an empty table.
    static double getCorrectionFromTable(double x, const Table& table, bool forward);
    // Fractional position of x in an ascending list.
    static double getIndexFromTable(double x, const std::vector<double>& values);

    // round((a - b) * 100000) == 0, in double (no int overflow; NaN is unequal).
    static bool equalAtFiveDecimals(double a, double b) noexcept { return std::round((a - b) * 100000.0) == 0.0; }

    static void initStatics() {}
    static void clearStatics() {}

protected:
    // Drops entries whose x repeats the last kept x at five decimals (one level-3 entry
    // each); the order is kept.
    Table getCorrectedTable(const Table& table) const;
    static bool sortCmp(const Kr_1_1::SVec2d<double>& a, const Kr_1_1::SVec2d<double>& b) { return a.x < b.x; }

    // Sensor field attribute 28 (0 without a field).
    static int sensorTypeOf(const SensorField* field);

    // A table's data block: the keyword with the entry count, one "x y" line per entry at
    // precision 8. 18 when the stream failed, else 0.
    static int writeTableBlock(std::ostream& os, ModelOutFormat& out, Keyword key, const Table& table,
                               WriteContextBase* ctx);
    // The rest of a table's block after its keyword: the count (0 to maxEntries), "{", the
    // lines. 18 (and a level-1 entry) for a bad count or a truncated block; table is set only
    // on success.
    static int readTableBlock(std::istream& is, int format, ModelInFormat& in, Keyword key, int maxEntries,
                              const char* function, Table& table);

    Table table1_;  // first table
    Table table2_;  // second table
    bool prepared_ = false;
    bool emptyTable_ = false;
    std::vector<double> factors_;
    int sensorType_ = 0;
    Compensations kind_ = NO_COMPENSATION;
};

using CompensationPtr = Kr_1_1::SmartPtr<CompensationBase>;

} // namespace Tz
