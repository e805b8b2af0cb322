#pragma once
// The scanner parameter record: the record's own attributes and the numbered fields of
// ScannerFields.h. ScannerParam(0, nullptr) is blank (no fields, no definitions);
// init(0, nullptr) creates fields 0, 2 (phase shift), 3, 4, 5 and 6, and initAttributes()
// the record's own definitions. The views of ScannerViews.h read and write it by the getter
// table of ScannerParamTable.h.
#include "host/model/AttrContainer.h"
#include "host/scanner/ScannerFields.h"

namespace Tz {

class ConstScannerHW;

class ScannerParam : public AttrContainer {
public:
    TZ_HOST_CLASS();

    // Field indices.
    enum : uint32_t {
        INCLINOMETER_FIELD = 0,
        MESSAGES_FIELD = 1,
        SENSOR_FIELD = 2,
        BASIS_FIELD = 3,
        MIRROR_FIELD = 4,
        PC_FIELD = 5,
        CAMERA_FIELD = 6,
        SEAM_LINE_CORRECTION_FIELD = 10,
        EXPOSURE_TABLE_FIELD = 11,
    };

    explicit ScannerParam(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT, const AttrContainer* source = nullptr);

    // With a source: a deep copy of it. Without: the six standard fields with their
    // definitions.
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    // The record's own definitions (view, status, operator, operation and record values).
    void initAttributes();
    AttrContainer* duplicate(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) const override;

    // True when the values live in fields (the record holds at least one field).
    bool isUseOfFields() const;
    // The sensor field is a time-of-flight one.
    bool isTOF() const;

    int getColorMode() const;
    void setColorMode(int mode);
    bool isLocalStorage() const;
    void setLocalStorage(bool on);
    int getApplyDefaultFilter() const;
    void setApplyDefaultFilter(int value);
    bool isOversampleInUse() const;
    void setOversampleInUse(bool on);
    // Clears the oversample-in-use switch and keeps the oversampling at 1 or more.
    void unUseOversample();
    // Copies the hardware values of the getter table from the view's record.
    void setStruct(const ConstScannerHW& hardware);
};

} // namespace Tz
