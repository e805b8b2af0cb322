/*
 * Converts between one scanner parameter record and the four partial records of a raw scan.
 * Joining merges the parts into a fresh record, with later parts overriding earlier ones;
 * splitting hands out copies of attributes and fields by index and leaves the input unchanged. The
 * sensor field is the delicate case: its identity attributes go to one part and the rest to
 * another, and both halves keep the same class so that the merge can put them together again.
 */
#include "host/scanner/RawScanRecords.h"

#include "host/model/Attribute.h"
#include "host/model/Observer.h"

#include <algorithm>
#include <array>

TZ_HOST_CLASS_DEFINE(Tz::ScanStartParameters, Tz::AttrContainer, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScanEndParameters, Tz::AttrContainer, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScannerHardwareParameters, Tz::AttrContainer, "KelvoDataStructures")
TZ_HOST_CLASS_DEFINE(Tz::ScannerInfoParameters, Tz::AttrContainer, "KelvoDataStructures")

namespace Tz {

namespace {

constexpr std::array<uint32_t, 4> INFO_ATTRS = {1006, 1007, 1008, 1009};
constexpr std::array<uint32_t, 3> END_ATTRS = {7, 8, ScanEndParameters::LINES_PER_HALF};
constexpr uint32_t TIME_ATTR = 1208;

bool contains(const auto& list, uint32_t i) { return std::find(list.begin(), list.end(), i) != list.end(); }

// Every attribute of source that holds a value goes into target; fields merge by index (a
// field of another class, or a missing one, is copied whole).
void mergeValues(AttrContainer& target, const AttrContainer& source)
{
    // One index may carry an attribute, a field or both, so both are looked up for each index.
    for (uint32_t i : source.getIndices()) {
        if (Attribute* sa = source.getAttribute(i); sa && sa->hasValue()) {
            Attribute* ta = target.getAttribute(i);
            // With equal types the target keeps its attribute object and takes only the value.
            // Otherwise a marked duplicate of the source attribute goes in at that index.
            if (ta && ta->getTypeCode() == sa->getTypeCode()) {
                ta->assignValueFrom(*sa, nullptr, false, false);
            } else {
                Attribute* copy = sa->duplicate();
                copy->setMarks(Attribute::MARK_CHANGED);
                target.setField(i, copy, source.getOwnAttrName(i));
            }
        }
        const AttrContainer* sf = source.getContainer(i);
        if (!sf)
            continue;
        AttrContainer* tf = target.getContainer(i);
        // Fields of the same class merge recursively, so whatever the source lacks survives in the
        // target. That is how the sensor field from hardware keeps its values when info then adds
        // 1006-1009 to it.
        if (tf && tf->getClassType() == sf->getClassType())
            mergeValues(*tf, *sf);
        else
            target.setField(i, sf->duplicate(Kr_1_1::CREATE_DEFAULT), source.getOwnFieldName(i), source.getFieldFlags(i));
    }
}

void copyAttribute(AttrContainer& target, const AttrContainer& source, uint32_t i)
{
    const Attribute* a = source.getAttribute(i);
    if (a && a->hasValue())
        target.setField(i, a->duplicate(), source.getOwnAttrName(i));
}

} // namespace

Kr_1_1::SmartPtr<ScannerParam> ScanParametersConversion::toScannerParam(const ScanStartParameters* start,
                                                                        const ScanEndParameters* end,
                                                                        const ScannerInfoParameters* info,
                                                                        const ScannerHardwareParameters* hardware)
{
    Kr_1_1::SmartPtr<ScannerParam> record(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr));
    record->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    record->initAttributes();
    BlockUpdateObservers block;
    // The order decides who wins: 1208 can be in both start and end, and the value from end stays
    // because it is merged last. The casts give the list one element type, which the four
    // different pointer types would not.
    for (const AttrContainer* part : {static_cast<const AttrContainer*>(hardware), static_cast<const AttrContainer*>(info),
                                      static_cast<const AttrContainer*>(start), static_cast<const AttrContainer*>(end)})
        if (part)
            mergeValues(*record, *part);
    return record;
}

} // namespace Tz

namespace host::scanner {

using namespace Tz;

RawScanRecords splitRawScanRecords(const ScannerParam& record, int32_t linesPerHalf)
{
    registerRecordClasses();
    RawScanRecords r;
    r.start = Kr_1_1::makeSmart<ScanStartParameters>();
    r.end = Kr_1_1::makeSmart<ScanEndParameters>();
    r.hardware = Kr_1_1::makeSmart<ScannerHardwareParameters>();
    r.info = Kr_1_1::makeSmart<ScannerInfoParameters>();
    BlockUpdateObservers block;
    for (uint32_t i : record.getAttributeIndices()) {
        // For example, 1402 goes to hardware, 7 to end and 26 to start.
        if (i >= 1401 && i <= 1404)
            copyAttribute(*r.hardware, record, i);
        else if (contains(END_ATTRS, i))
            copyAttribute(*r.end, record, i);
        else
            copyAttribute(*r.start, record, i);
        // A separate test rather than another branch: the time has already gone to start above and
        // goes to end as well.
        if (i == TIME_ATTR)
            copyAttribute(*r.end, record, i);
    }
    // Set after the loop so that the argument replaces an attribute 33 copied from the record.
    r.end->set<int32_t>(ScanEndParameters::LINES_PER_HALF, linesPerHalf);
    for (uint32_t i : record.getFieldIndices()) {
        const AttrContainer* field = record.getContainer(i);
        if (!field)
            continue;
        // A duplicate, because the identity attributes are removed from it below and the input
        // record must keep them.
        AttrContainer* copy = field->duplicate(Kr_1_1::CREATE_DEFAULT);
        r.hardware->setField(i, copy, record.getOwnFieldName(i), record.getFieldFlags(i));
        if (i != ScannerParam::SENSOR_FIELD)
            continue;
        // The identity of the sensor moves to the info record, in a field of the same class.
        Kr_1_1::BaseNode* made = field->getClassType()->create();
        // The node comes from the field's own class, which lets the merge recurse into it later.
        // If it is not an attribute container it is deleted, and the hardware copy keeps its
        // identity attributes, since they are removed only after this test.
        auto* identity = dynamic_cast<AttrContainer*>(made);
        if (!identity) {
            delete made;
            continue;
        }
        // An attribute without a value is not copied to the identity but is still removed from the
        // hardware copy.
        for (uint32_t a : INFO_ATTRS) {
            copyAttribute(*identity, *field, a);
            copy->removeAttribute(a);
        }
        r.info->setField(i, identity, record.getOwnFieldName(i), record.getFieldFlags(i));
    }
    return r;
}

} // namespace host::scanner
