/*
 * Builds scanner parameter records attribute by attribute, addressed by field and attribute
 * number. set() finds or creates the field and store() converts the value to the type the
 * attribute asks for; the numeric setters are shorthands for set(). v6() starts from blank() and
 * legacy() from v6(), and build() hands out a duplicate, so the builder can be changed further.
 * The last part makes application settings and swaps them in for a scope.
 */
#include "host/testkit/RecordBuilder.h"

#include "host/model/Models.h"
#include "host/scanner/ScannerParamTable.h"
#include "host/scanner/ScannerViews.h"

#include <numbers>
#include <stdexcept>

namespace host::scanner {

using Kr_1_1::SmartPtr;
using Kr_1_1::String;
using Tz::ScannerParam;

namespace {

// Null for a number without a standard class, such as 7; set() then throws unless the record
// already holds that field.
const Kr_1_1::TzClass* standardFieldClass(int field)
{
    switch (field) {
    case 0: return Tz::InclinometerField::Class();
    case 1: return Tz::MessagesField::Class();
    case 2: return Tz::SensorFieldPhaseShift::Class();
    case 3: return Tz::BasisField::Class();
    case 4: return Tz::MirrorField::Class();
    case 5: return Tz::PcField::Class();
    case 6: return Tz::CmosCameraField::Class();
    case 10: return Tz::SeamLineCorrectionField::Class();
    case 11: return Tz::ExposureTableField::Class();
    default: return nullptr;
    }
}

// An existing field is preferred over a new one, so earlier values in it survive. On a record
// without field 5, set(5, 29, 2) first creates a PcField and then stores into it.
Tz::AttrContainer* fieldFor(ScannerParam& rec, int field)
{
    if (field < 0)
        return &rec;
    if (Tz::AttrContainer* c = rec.getContainer(static_cast<uint32_t>(field)))
        return c;
    const Kr_1_1::TzClass* cls = standardFieldClass(field);
    if (!cls)
        return nullptr;
    auto* f = dynamic_cast<Tz::AttrContainer*>(cls->create());
    f->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    rec.setField(static_cast<uint32_t>(field), f, cls->getName());
    return f;
}

// Stores v into c at attr as the type the definition (or the value) asks for.
bool store(Tz::AttrContainer& c, uint32_t attr, const RecordValue& v)
{
    const Tz::AttrDefinition* def = c.getAttrDefinition(attr);
    int32_t code = def ? def->typeCode : -1;
    // Without a usable definition the value's own type decides. Integers travel as int64_t but are
    // stored as 32-bit attributes here, so they must fit.
    if (code < 0) {
        code = std::visit(
            [](const auto& x) -> int32_t {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, int64_t>)
                    return Tz::ATTR_INT32;
                else
                    return Tz::AttrTraits<T>::code;
            },
            v);
    }
    // Stays false when neither branch below applies, for example a string given for a double
    // attribute, and set() turns that into an exception.
    bool ok = false;
    Tz::withAttrType(code, [&](auto id) {
        using T = typename decltype(id)::type;
        std::visit(
            [&](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                // Numbers and bool convert into each other by a plain cast: 2.7 stored into an
                // integer attribute becomes 2. Other types must match exactly.
                if constexpr (std::is_arithmetic_v<T> && std::is_arithmetic_v<X>)
                    ok = c.set<T>(attr, static_cast<T>(x));
                else if constexpr (std::is_same_v<T, X>)
                    ok = c.set<T>(attr, x);
            },
            v);
    });
    return ok;
}

} // namespace

RecordBuilder RecordBuilder::blank()
{
    registerRecordClasses();
    return RecordBuilder(SmartPtr<ScannerParam>(new ScannerParam(Kr_1_1::CREATE_DEFAULT, nullptr)));
}

RecordBuilder RecordBuilder::v6()
{
    RecordBuilder b = blank();
    b.rec_->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    b.rec_->initAttributes();
    // The view works on b.rec_ itself, so its setters and the b.set() calls fill the same record.
    Tz::ScannerHW hw(b.rec_);
    hw.setSensorType(10);
    hw.setCalibVersion(5);
    b.set(2, 1005, 2);  // sensor revision
    hw.setSerNo(String(L"SYN0000001"));
    hw.setVertEncoderSteps(40000);
    hw.setHorEncoderSteps(524288);
    hw.setTriggerSubsample(1);
    hw.setTriggerMode(1);
    hw.setOversample(1);
    hw.setTriggerOffset(0.0);
    b.set(2, 1003, 122070.3125);  // measurement rate
    b.set(2, 1004, 122070.3125);  // and its base
    hw.setDistFactor(1.0);
    hw.setAddtlAmplFactor(1.0);
    hw.setRange(153.5);
    b.set(2, 1011, 153.5);  // limited range
    b.camera(2, 3264, 2448);
    Tz::ScanViewDef view(b.rec_);
    view.setNumRows(0);
    view.setNumCols(0);
    view.setRowStartAngle(-std::numbers::pi / 2);
    view.setRowEndAngle(std::numbers::pi / 2);
    view.setColStartAngle(0.0);
    view.setColEndAngle(2 * std::numbers::pi);
    view.setOffsetOfFirstSavedRow(0xFFFFFFFFu);
    b.rec_->setColorMode(0x01);
    b.rec_->setApplyDefaultFilter(1);
    return b;
}

// Swaps the sensor field of a v6() record for a time-of-flight one and carries over the values
// both kinds share.
RecordBuilder RecordBuilder::legacy()
{
    RecordBuilder b = v6();
    // The same sensor values in a time-of-flight field.
    SmartPtr<Tz::AttrContainer> ps(b.rec_->getContainer(ScannerParam::SENSOR_FIELD));
    // ps keeps the old field alive after setField puts tof in its place, since the loop still
    // reads from it.
    auto* tof = new Tz::SensorFieldTOF;
    tof->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    b.rec_->setField(ScannerParam::SENSOR_FIELD, tof, String(L"SensorFieldTOF"));
    // Copies only attributes that hold a value and exist in both fields with the same type code;
    // the others in tof stay as init left them.
    for (uint32_t i : ps->getIndices())
        if (Tz::Attribute* a = ps->getAttribute(i))
            if (Tz::Attribute* t = tof->getAttribute(i); t && t->getTypeCode() == a->getTypeCode() && a->hasValue())
                t->assignValueFrom(*a, nullptr);
    // Has to follow the copy, which would otherwise bring back sensor type 10.
    Tz::ScannerHW(b.rec_).setSensorType(6);
    return b;
}

// Throws when the field cannot be found or created, or when the value does not fit the attribute's
// type, so a mistyped number in a test shows up at once.
RecordBuilder& RecordBuilder::set(int field, uint32_t attr, RecordValue value)
{
    Tz::AttrContainer* c = fieldFor(*rec_, field);
    if (!c || !store(*c, attr, value))
        throw std::invalid_argument("RecordBuilder: cannot set field " + std::to_string(field) + " attribute " +
                                    std::to_string(attr));
    return *this;
}

// Unlike set(), this never creates a field; if the field is absent, nothing happens.
RecordBuilder& RecordBuilder::removeAttr(int field, uint32_t attr)
{
    Tz::AttrContainer* c = field < 0 ? rec_.get() : rec_->getContainer(static_cast<uint32_t>(field));
    if (c)
        c->removeAttribute(attr);
    return *this;
}

RecordBuilder& RecordBuilder::remove(int field)
{
    // A negative number means the record itself, which cannot be removed, so it is ignored.
    if (field >= 0)
        rec_->removeField(static_cast<uint32_t>(field));
    return *this;
}

RecordBuilder& RecordBuilder::sensorType(int t) { return set(2, 28, t); }
RecordBuilder& RecordBuilder::calibVersion(int v) { return set(2, 82, v); }
RecordBuilder& RecordBuilder::serialNumber(const String& s) { return set(2, 1006, RecordValue(s)); }
// The two step counts live in different fields: vertical in the mirror field 4, horizontal in the
// basis field 3.
RecordBuilder& RecordBuilder::encoderSteps(int vertical, int horizontal)
{
    set(4, 16, vertical);
    return set(3, 16, horizontal);
}
RecordBuilder& RecordBuilder::oversample(int k) { return set(5, 29, k); }
// Writes the same value to two attributes of field 4 to keep them equal.
RecordBuilder& RecordBuilder::triggerSubsample(int s)
{
    set(4, 32, s);
    return set(4, 1001, s);
}
RecordBuilder& RecordBuilder::triggerOffset(double rad) { return set(4, 24, rad); }
RecordBuilder& RecordBuilder::mirrorVelocity(double rpm) { return set(4, 1003, rpm); }
// Sets the rate and its base together; for differing values, call set(2, 1004, ...) afterwards.
RecordBuilder& RecordBuilder::measurementRate(double hz)
{
    set(2, 1003, hz);
    return set(2, 1004, hz);
}
// Also moves the limited range, attribute 1011, to the same distance.
RecordBuilder& RecordBuilder::range(double m)
{
    set(2, 1010, m);
    return set(2, 1011, m);
}
RecordBuilder& RecordBuilder::camera(int type, int width, int height)
{
    set(6, 1001, type);
    set(6, 11, width);
    return set(6, 12, height);
}
RecordBuilder& RecordBuilder::size(int rows, int cols)
{
    set(-1, 1101, rows);
    return set(-1, 1102, cols);
}
RecordBuilder& RecordBuilder::fullSize(int oRows, int oCols)
{
    set(-1, 1103, oRows);
    return set(-1, 1104, oCols);
}
RecordBuilder& RecordBuilder::rowAngles(double start, double end)
{
    set(-1, 1105, start);
    return set(-1, 1106, end);
}
RecordBuilder& RecordBuilder::colAngles(double start, double end)
{
    set(-1, 1107, start);
    return set(-1, 1108, end);
}
RecordBuilder& RecordBuilder::colorMode(int mode) { return set(-1, 1401, mode); }
RecordBuilder& RecordBuilder::name(const String& n)
{
    rec_->setName(n);
    return *this;
}

SmartPtr<ScannerParam> RecordBuilder::build() const
{
    // Later changes to the builder do not reach records already built. The cast holds because rec_
    // is a ScannerParam and its duplicate is one too.
    return SmartPtr<ScannerParam>(static_cast<ScannerParam*>(rec_->duplicate(Kr_1_1::CREATE_DEFAULT)));
}

SmartPtr<ScannerParam> makeScannerParam(std::initializer_list<RecordEntry> entries)
{
    RecordBuilder b = RecordBuilder::v6();
    // Entries apply in order, so the last one wins when an attribute is listed twice, and one that
    // cannot be stored throws out of set().
    for (const RecordEntry& e : entries)
        b.set(e.field, e.attr, e.value);
    return b.build();
}

} // namespace host::scanner

namespace host::testkit {

Kr_1_1::SmartPtr<Tz::AppInterface> makeAppSettings()
{
    Kr_1_1::SmartPtr<Tz::AppInterface> s(new Tz::AppInterface);
    s->init(Kr_1_1::CREATE_DEFAULT, nullptr);
    s->set<int32_t>(307, 0xFF);
    s->set<Kr_1_1::SVec2d<double>>(159, {0.01, 0.01});
    s->set<Kr_1_1::SVec2d<double>>(160, {0.05, 0.05});
    // Colouring: no blending, two passes, no debug lines, then the compensation values.
    s->set<bool>(44, false);
    s->set<bool>(45, true);
    s->set<bool>(46, false);
    s->set<int32_t>(47, 10);
    s->set<int32_t>(48, 1);
    s->set<double>(49, 0.6);
    s->set<double>(50, 0.001);
    s->set<int32_t>(51, 30);
    s->set<int32_t>(52, 4);
    // The revision is set only if the settings have a seam-line field; otherwise the step is
    // skipped.
    if (Tz::AttrContainer* seam = s->getContainer(Tz::AppInterface::SEAM_LINE_SETTINGS_FIELD))
        seam->set<int32_t>(Tz::SeamLineBasedAngularCompensationSettings::SETTINGS_REVISION, 1);
    return s;
}

// previous_ is read in the initialiser list, before the body replaces the settings.
AppSettingsScope::AppSettingsScope(Kr_1_1::SmartPtr<Tz::AttrContainer> settings)
    : previous_(Tz::Models::getApplicationSettings())
{
    Tz::Models::setApplicationSettings(std::move(settings));
}

// Scopes must end in reverse order of creation, or an older set of settings would be put back over
// a newer one.
AppSettingsScope::~AppSettingsScope() { Tz::Models::setApplicationSettings(std::move(previous_)); }

} // namespace host::testkit
