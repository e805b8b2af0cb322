/*
 * Implements the scanner record, which creates its fields, copies itself, tells which kind of
 * sensor it holds and reads or writes single values. Making one takes two steps, the constructor
 * and then init, as duplicate() shows. The value accessors go through host::scanner::read and
 * write with a Row key, and setStruct copies the rows of a whole view from another record.
 */
#include "host/scanner/ScannerParam.h"

#include "host/model/Observer.h"
#include "host/scanner/ScannerDefinitions.h"
#include "host/scanner/ScannerParamTable.h"
#include "host/scanner/ScannerViews.h"

TZ_HOST_CLASS_DEFINE(Tz::ScannerParam, Tz::AttrContainer, "KelvoDataStructures")

namespace Tz {

using host::scanner::Row;

ScannerParam::ScannerParam(Kr_1_1::CreateType type, const AttrContainer* source) : AttrContainer(type, source) {}

void ScannerParam::init(Kr_1_1::CreateType type, const AttrContainer* source)
{
    // Registration comes first because createFields works from the class names in recordFields().
    host::scanner::registerRecordClasses();
    BlockUpdateObservers block;
    AttrContainer::init(type, source);
    if (!source)
        createFields(host::scanner::defs::recordFields(), type, nullptr);
}

void ScannerParam::initAttributes()
{
    BlockUpdateObservers block;
    createAttributes(host::scanner::defs::record());
}

// CREATE_NO_SOURCE gives a new record with the standard fields instead of a copy. The caller
// receives the plain pointer from new.
AttrContainer* ScannerParam::duplicate(Kr_1_1::CreateType type) const
{
    const bool copy = type != Kr_1_1::CREATE_NO_SOURCE;
    auto* d = new ScannerParam(type, copy ? this : nullptr);
    d->init(type, copy ? this : nullptr);
    return d;
}

bool ScannerParam::isUseOfFields() const
{
    // Every view access asks this: the standard field slots answer it without listing the
    // record's (many) entries.
    for (uint32_t i : {INCLINOMETER_FIELD, SENSOR_FIELD, BASIS_FIELD, MIRROR_FIELD, PC_FIELD, CAMERA_FIELD})
        if (getContainer(i))
            return true;
    // Catches a record whose only fields lie outside the slots tried above, such as messages in
    // slot 1.
    for (uint32_t i : getFieldIndices())
        if (getContainer(i))
            return true;
    return false;
}

// Also false when there is no sensor field at all.
bool ScannerParam::isTOF() const
{
    const AttrContainer* f = getContainer(SENSOR_FIELD);
    return f && f->isKindOf(SensorFieldTOF::Class());
}

int ScannerParam::getColorMode() const { return host::scanner::read<int32_t>(this, Row::ColorMode); }
void ScannerParam::setColorMode(int mode) { host::scanner::write<int32_t>(this, Row::ColorMode, mode); }
bool ScannerParam::isLocalStorage() const { return host::scanner::read<bool>(this, Row::LocalStorage); }
void ScannerParam::setLocalStorage(bool on) { host::scanner::write<bool>(this, Row::LocalStorage, on); }
int ScannerParam::getApplyDefaultFilter() const { return host::scanner::read<int32_t>(this, Row::ApplyDefaultFilter); }
void ScannerParam::setApplyDefaultFilter(int v) { host::scanner::write<int32_t>(this, Row::ApplyDefaultFilter, v); }
bool ScannerParam::isOversampleInUse() const { return host::scanner::read<bool>(this, Row::OversampleInUse); }
void ScannerParam::setOversampleInUse(bool on) { host::scanner::write<bool>(this, Row::OversampleInUse, on); }

void ScannerParam::unUseOversample()
{
    setOversampleInUse(false);
    // Raises the factor to at least 1: 0 becomes 1, while 4 is kept.
    if (host::scanner::read<int32_t>(this, Row::Oversample) < 1)
        host::scanner::write<int32_t>(this, Row::Oversample, 1);
}

void ScannerParam::setStruct(const ConstScannerHW& hardware)
{
    const ScannerParam* src = hardware.getRecord().get();
    // A null record, or this record itself, leaves everything unchanged.
    if (!src || src == this)
        return;
    host::scanner::copyRows(*src, *this, host::scanner::View::HW);
}

} // namespace Tz
