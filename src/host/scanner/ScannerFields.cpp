/*
 * Gives each scanner field class its attributes, and saves and restores the values of a camera
 * field. ScannerFieldBase::init does the creating for all of the classes and asks the virtual
 * definitions() for the list, so a subclass supplies just its table. CmosCameraField::getData and
 * setData carry copies of attributes out and back, matched by index and type code.
 */
#include "host/scanner/ScannerFields.h"

#include "host/model/Observer.h"
#include "host/scanner/ScannerDefinitions.h"

TZ_HOST_CLASS_DEFINE(Tz::ScannerFieldBase, Tz::AttrContainer, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::InclinometerField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::MessagesField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::SensorField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::SensorFieldPhaseShift, Tz::SensorField, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::SensorFieldTOF, Tz::SensorField, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::BasisField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::MirrorField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::PcField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::CmosCameraField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::SeamLineCorrectionField, Tz::ScannerFieldBase, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ExposureTableField, Tz::ScannerFieldBase, "KelvoDataStructures")

namespace Tz {

using namespace host::scanner::defs;

// definitions() is asked here and not in a constructor, where a virtual call would not reach the
// subclass. With a source the table is not used, and the contents are left to AttrContainer::init.
void ScannerFieldBase::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    if (!source)
        createAttributes(definitions(), type, nullptr);
}

const AttrDefinition* InclinometerField::definitions() const { return inclinometer(); }
const AttrDefinition* MessagesField::definitions() const { return messages(); }
const AttrDefinition* SensorFieldPhaseShift::definitions() const { return sensorPhaseShift(); }
const AttrDefinition* SensorFieldTOF::definitions() const { return sensorTOF(); }
const AttrDefinition* BasisField::definitions() const { return basis(); }
const AttrDefinition* MirrorField::definitions() const { return mirror(); }
const AttrDefinition* PcField::definitions() const { return pc(); }
const AttrDefinition* CmosCameraField::definitions() const { return camera(); }
const AttrDefinition* SeamLineCorrectionField::definitions() const { return seamLineCorrection(); }
const AttrDefinition* ExposureTableField::definitions() const { return exposureTable(); }

// Clearing first means a reused package ends up with this field's values alone.
void CmosCameraField::getData(CmosCameraFieldDataPackage& package) const
{
    package.values.clear();
    for (uint32_t i : getIndices())
        if (Attribute* a = getAttribute(i))
            package.values.emplace_back(a->duplicate());
}

CmosCameraFieldDataPackage CmosCameraField::getData() const
{
    CmosCameraFieldDataPackage p;
    getData(p);
    return p;
}

// An attribute with the same type code takes the value, one with another type code keeps its own,
// and a missing one is added as a new duplicate, so the package can be applied again. A saved
// int32 Width (11) replaces an int32 but not a double.
void CmosCameraField::setData(const CmosCameraFieldDataPackage& package, Observer* source)
{
    for (const auto& v : package.values) {
        if (!v)
            continue;
        Attribute* a = getAttribute(v->getIndex());
        if (a && a->getTypeCode() == v->getTypeCode())
            a->assignValueFrom(*v, source);
        else if (!a)
            setField(v->getIndex(), v->duplicate(), getAttrName(v->getIndex()));
    }
}

} // namespace Tz
