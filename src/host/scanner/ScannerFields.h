#pragma once
// The fields (sub-records) of the scanner parameter record, each with its definition table.
//
//   0 InclinometerField      3 BasisField    6 CmosCameraField
//   1 MessagesField          4 MirrorField   10 SeamLineCorrectionField
//   2 SensorFieldPhaseShift  5 PcField       11 ExposureTableField
//     or SensorFieldTOF
//
// A field made without a source creates its defined attributes (no values; definition
// defaults where given). A duplicate is a deep copy of the same class.
#include "host/model/AttrContainer.h"

#include <vector>

namespace Tz {

// A field class whose attributes come from one definition table.
class ScannerFieldBase : public AttrContainer {
public:
    TZ_HOST_CLASS();
    using AttrContainer::AttrContainer;
    void init(Kr_1_1::CreateType type, const AttrContainer* source) override;
    // The class's own table (closed by the end row); null for none.
    virtual const AttrDefinition* definitions() const { return nullptr; }
};

class InclinometerField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

// The alerts of a recording as five parallel lists (entry i of each is alert i): 1 numbers,
// 2 severities, 3 text forms (int lists), 4 first texts, 5 second texts (String lists). A
// missing list reads as empty.
class MessagesField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    enum : uint32_t { NUMBERS = 1, SEVERITIES = 2, TEXT_FORMS = 3, FIRST_TEXTS = 4, SECOND_TEXTS = 5 };
    const AttrDefinition* definitions() const override;
};

// The sensor field, phase-shift or time-of-flight.
class SensorField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    // The index of the named firmware revision attribute "RevisionFW" (a text).
    static constexpr uint32_t REVISION_FW_INDEX = 1017;
};

class SensorFieldPhaseShift : public SensorField {
public:
    TZ_HOST_CLASS();
    using SensorField::SensorField;
    const AttrDefinition* definitions() const override;
};

class SensorFieldTOF : public SensorField {
public:
    TZ_HOST_CLASS();
    using SensorField::SensorField;
    const AttrDefinition* definitions() const override;
};

class BasisField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

class MirrorField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

class PcField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

// The complete value set of a camera field, for saving and restoring it.
struct CmosCameraFieldDataPackage {
    std::vector<Kr_1_1::SmartPtr<Attribute>> values;  // copies, by index
};

class CmosCameraField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;

    // Copies every attribute into the package.
    void getData(CmosCameraFieldDataPackage& package) const;
    CmosCameraFieldDataPackage getData() const;
    // Writes the package's values back as announced changes from source (the attribute
    // itself when null); attributes the package lacks are left alone.
    void setData(const CmosCameraFieldDataPackage& package, Observer* source = nullptr);
};

class SeamLineCorrectionField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

class ExposureTableField : public ScannerFieldBase {
public:
    TZ_HOST_CLASS();
    using ScannerFieldBase::ScannerFieldBase;
    const AttrDefinition* definitions() const override;
};

} // namespace Tz

namespace host::scanner {
// Makes the class records of every record class of this library exist, so that fields are
// found by class name (in definitions and in the text form).
void registerRecordClasses();
} // namespace host::scanner
