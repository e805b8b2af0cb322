/*
 * Holds an attribute at the text it had when the guard was built, and hooks such guards into the
 * scan load. toChangeNotify() answers an announced change with a failure info; changedNotify()
 * writes the kept text back when a change went through. Both pass notifications whose source is
 * the guard itself on to the base class, which keeps the write-back from being refused. The
 * install and remove functions put the guard factory into the shared LoadExtensions and take it
 * out again.
 */
#include "plugin/AttributeWriteProtection.h"

#include "host/model/AllocMain.h"
#include "host/model/AttrContainer.h"
#include "host/model/Attribute.h"
#include "host/model/Models.h"
#include "host/model/ObserverInfo.h"
#include "host/scanner/ScannerParam.h"
#include "scan/LoadExtensions.h"

#include <cstdint>

namespace Tz {
namespace {

constexpr const char* SOURCE = "AttributeWriteProtection";
// The log lines of the two refusals, as the host's readers of this library's log know them.
constexpr int REFUSED_LINE = 28;
constexpr int REVERTED_LINE = 46;

Kr_1_1::String attemptText(const Kr_1_1::String& kept, const Kr_1_1::String& requested)
{
    Kr_1_1::String text("Trying to modify write protected attribute value. Original value: ");
    text += kept;
    text += L" New requested value: ";
    text += requested;
    return text;
}

Kr_1_1::String valueText(Observer* attribute)
{
    if (!attribute || !attribute->isAttribute())
        return {};
    return static_cast<Attribute*>(attribute)->toString();
}

// Writes the announced value into text through the string's own += for T. Nothing means that no
// NewValueInfo of this type was found, which differs from an empty text.
template <class T>
std::optional<Kr_1_1::String> formatNewValue(Observer* attribute)
{
    if (!attribute)
        return std::nullopt;
    auto* info = attribute->lookupNotifyInfo<NewValueInfo<T>>();
    if (!info)
        return std::nullopt;
    Kr_1_1::String text;
    text += info->getNewValue();
    return text;
}

Kr_1_1::SmartPtr<AttributeWriteProtection> protect(AttrContainer* container, uint32_t index,
                                                   AttributeWriteProtection::Formatter formatter)
{
    Attribute* a = container ? container->getAttribute(index) : nullptr;
    if (!a)
        return {};
    return Kr_1_1::SmartPtr<AttributeWriteProtection>(new AttributeWriteProtection(a, std::move(formatter)));
}

} // namespace

// The kept text is read from the attribute before the two observer relations are made, so it is
// the value at construction.
AttributeWriteProtection::AttributeWriteProtection(Observer* attribute, Formatter formatter)
    : Observer(Kr_1_1::CREATE_DEFAULT), attribute_(attribute), formatter_(std::move(formatter)),
      kept_(valueText(attribute))
{
    Observer::addPreObserver(attribute_, this, 100, 2, false);
    Observer::addObserver(attribute_, this, 100, 0, false);
}

AttributeWriteProtection::~AttributeWriteProtection()
{
    // No notification may reach the formatter while the members go.
    endRelations();
}

Action::ExecReturn AttributeWriteProtection::toChangeNotify(Observer* source, Observer* observed)
{
    AllocMain hold;
    // The guard's own write-back must pass, and without a source there is no object to carry the
    // failure info.
    if (!source || source == this)
        return Observer::toChangeNotify(source, observed);
    std::optional<Kr_1_1::String> requested = formatter_ ? formatter_(attribute_) : std::nullopt;
    if (!requested)
        return Observer::toChangeNotify(source, observed);
    Models::appendLogMsgExt(attemptText(kept_, *requested), 3, SOURCE, REFUSED_LINE,
                            "Tz::AttributeWriteProtection::toChangeNotify");
    // The refusal lies in this info on the source; the return value is EXEC_OK all the same.
    source->addNotifyInfo(new InfoFailed(-1));
    return Action::EXEC_OK;
}

Action::ExecReturn AttributeWriteProtection::changedNotify(Observer* source, Observer* observed)
{
    // Writing the kept text back notifies again with this as source; handling that as a foreign
    // change would log and restore without end.
    if (source == this)
        return Observer::changedNotify(source, observed);
    AllocMain hold;
    Models::appendLogMsgExt(attemptText(kept_, valueText(attribute_)), 3, SOURCE, REVERTED_LINE,
                            "Tz::AttributeWriteProtection::changedNotify");
    if (attribute_ && attribute_->isAttribute())
        static_cast<Attribute*>(attribute_)->assignFrom(kept_, this, nullptr);
    return Action::EXEC_OK;
}

std::optional<Kr_1_1::String> formatNewIntValue(Observer* attribute)
{
    return formatNewValue<int32_t>(attribute);
}

std::optional<Kr_1_1::String> formatNewDoubleValue(Observer* attribute)
{
    return formatNewValue<double>(attribute);
}

std::vector<Kr_1_1::SmartPtr<AttributeWriteProtection>> protectLoadedScanRecord(ScannerParam* record)
{
    std::vector<Kr_1_1::SmartPtr<AttributeWriteProtection>> out;
    Kr_1_1::SmartPtr<AttrContainer> sensor =
        record ? record->getField<AttrContainer>(ScannerParam::SENSOR_FIELD, true) : Kr_1_1::SmartPtr<AttrContainer>();
    out.push_back(protect(sensor.get(), 28, formatNewIntValue));
    out.push_back(protect(sensor.get(), 18, formatNewDoubleValue));
    out.push_back(protect(record, 45, formatNewDoubleValue));
    return out;
}

Kr_1_1::SmartPtr<Kr_1_1::BaseNode> protectLoadedAttribute(AttrContainer* container, uint32_t index, bool isDouble)
{
    return protect(container, index, isDouble ? formatNewDoubleValue : formatNewIntValue);
}

void installLoadWriteProtection()
{
    // The extensions are read, changed in one member and set as a whole, so hooks installed by
    // others stay in place.
    LoadExtensions e = loadExtensions();
    e.writeProtection = protectLoadedAttribute;
    setLoadExtensions(std::move(e));
}

void removeLoadWriteProtection()
{
    using Hook = decltype(&protectLoadedAttribute);
    LoadExtensions e = loadExtensions();
    // target() gives null for an empty hook or one of another type. The address is compared too,
    // since a foreign function of the same signature has the same type.
    const Hook* installed = e.writeProtection.target<Hook>();
    if (!installed || *installed != &protectLoadedAttribute)
        return;
    e.writeProtection = nullptr;
    setLoadExtensions(std::move(e));
}

} // namespace Tz
