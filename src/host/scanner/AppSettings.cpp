/*
 * Builds the settings containers and forces the registration of the record classes. The init
 * methods share one pattern: the base init runs first and handles a source if there is one;
 * without a source, the attributes and, where defined, the fields are created from the definition
 * tables. The application record also gives some attributes defaults of its own, which works only
 * once those attributes exist.
 */
#include "host/scanner/AppSettings.h"

#include "host/model/Observer.h"
#include "host/scanner/ApdRecords.h"
#include "host/scanner/RawScanRecords.h"
#include "host/scanner/Scan2DataCalibData.h"
#include "host/scanner/ScannerDefinitions.h"
#include "host/scanner/ScannerParam.h"

#include <algorithm>
#include <thread>

TZ_HOST_CLASS_DEFINE(Tz::AppInterface, Tz::AttrContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanSettings, Tz::AttrContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::BitmapColorAdjustmentSettings, Tz::AttrContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ApdArtifactCompensationSettings, Tz::AttrContainer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::SeamLineBasedAngularCompensationSettings, Tz::AttrContainer, "ViDir")

namespace Tz {

namespace {

// T is deduced from the argument and must match the attribute's stored type, which is why callers
// write int32_t{10} or 0.6. When getAttr<T> gives null, nothing is set and nothing is reported.
// The default is set before the reset so that the reset sees the new one.
template <class T>
void setDefault(AttrContainer& c, uint32_t index, T v)
{
    if (auto* a = c.getAttr<T>(index)) {
        a->setDefaultValue(v);
        a->resetValue();
    }
}

} // namespace

void AppInterface::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    host::scanner::registerRecordClasses();
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    // The filters are a plain member, not an attribute, so they need a copy of their own here. The
    // cast gives null for a missing source or one of another class, and the filters then keep
    // their initial values.
    if (auto* other = dynamic_cast<const AppInterface*>(source))
        filters_ = other->filters_;
    // Going on with a source would reset the values taken from it to the defaults below.
    if (source)
        return;
    // Has to precede the setDefault calls, which pass over attributes that do not exist yet.
    createAttributes(host::scanner::defs::appInterface(), type, nullptr);
    // hardware_concurrency() may return 0. With 8 threads the two values become 4 and 8, with 1
    // they become 1 and 1, and with 0 they become 1 and 0, so only the loading count has a lower
    // bound.
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    setDefault(*this, 1001, std::max(1, hw / 2));
    setDefault(*this, 1002, hw);
    // Colouring: no blending, two passes, no debug lines; the compensation's entry count,
    // outliers to remove, fraction of valid entries, largest slope and outlier tolerance;
    // the colouring's subsampling.
    setDefault(*this, 44, false);
    setDefault(*this, 45, true);
    setDefault(*this, 46, false);
    setDefault(*this, 47, int32_t{10});
    setDefault(*this, 48, int32_t{1});
    setDefault(*this, 49, 0.6);
    setDefault(*this, 50, 0.001);
    setDefault(*this, 51, int32_t{30});
    setDefault(*this, 52, int32_t{4});
    createFields(host::scanner::defs::appInterfaceFields(), type, nullptr);
}

// CREATE_NO_SOURCE yields a fresh record with defaults; the other types copy this one. init is
// called on the finished object because a base constructor cannot reach the override. The caller
// receives a raw pointer that nothing here keeps.
AttrContainer* AppInterface::duplicate(Kr_1_1::CreateType type) const
{
    const bool copy = type != Kr_1_1::CREATE_NO_SOURCE;
    auto* d = new AppInterface(type, copy ? this : nullptr);
    d->init(type, copy ? this : nullptr);
    return d;
}

int AppInterface::getNumLoadingThreads() const { return getAttrValue<int32_t>(1001); }
int AppInterface::getNumWorkerThreads() const { return getAttrValue<int32_t>(1002); }

void ScanSettings::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    if (source)
        return;
    createAttributes(host::scanner::defs::scanSettings(), type, nullptr);
    createFields(host::scanner::defs::scanSettingsFields(), type, nullptr);
}

BitmapColorAdjustmentSettings::DataPackage BitmapColorAdjustmentSettings::getData() const
{
    return {getAttrValue<bool>(ENABLED), getAttrValue<int32_t>(FLAGS)};
}

void ApdArtifactCompensationSettings::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    if (!source)
        createAttributes(host::scanner::defs::apdArtifactCompensationSettings(), type, nullptr);
}

void SeamLineBasedAngularCompensationSettings::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    if (!source)
        createAttributes(host::scanner::defs::seamLineSettings(), type, nullptr);
}

} // namespace Tz

namespace host::scanner {

void registerRecordClasses()
{
    // The static local runs the lambda once, even with concurrent callers. The Class() calls are
    // what matters and their results are dropped, so a new record class has to be added to this
    // list. None of those calls may lead back into this function, as re-entering the
    // initialisation of a static local is undefined.
    static const bool done = [] {
        for (const Kr_1_1::TzClass* c :
             {Tz::ScannerParam::Class(), Tz::ScannerFieldBase::Class(), Tz::InclinometerField::Class(), Tz::MessagesField::Class(),
              Tz::SensorField::Class(), Tz::SensorFieldPhaseShift::Class(), Tz::SensorFieldTOF::Class(),
              Tz::BasisField::Class(), Tz::MirrorField::Class(), Tz::PcField::Class(), Tz::CmosCameraField::Class(),
              Tz::SeamLineCorrectionField::Class(), Tz::ExposureTableField::Class(), Tz::AppInterface::Class(),
              Tz::ScanSettings::Class(), Tz::BitmapColorAdjustmentSettings::Class(),
              Tz::ApdArtifactCompensationSettings::Class(), Tz::SeamLineBasedAngularCompensationSettings::Class(),
              Tz::Scan2DataCalibData::Class(), Tz::Scan2DataCalibDataColumn::Class(),
              Tz::ArrayContainer::Class(), Tz::ApdArtifactParams::Class(), Tz::ScanStartParameters::Class(),
              Tz::ScanEndParameters::Class(), Tz::ScannerHardwareParameters::Class(), Tz::ScannerInfoParameters::Class()})
            (void)c;
        return true;
    }();
    (void)done;
}

} // namespace host::scanner
