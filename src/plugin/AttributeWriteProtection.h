#pragma once
// Keeps one attribute at the value it had when the protection was made: an announced change
// is refused, a change made anyway is put back, and each attempt is logged at level 3.
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/model/Observer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Tz {

class AttrContainer;
class ScannerParam;

class AttributeWriteProtection : public Observer {
public:
    // The requested new value of the attribute as text while a change of it is announced;
    // nothing otherwise.
    using Formatter = std::function<std::optional<Kr_1_1::String>(Observer* attribute)>;

    // Observes attribute (not owned: it must outlive the protection, or end the relation by
    // its own destruction, which the host's observers do).
    AttributeWriteProtection(Observer* attribute, Formatter formatter);
    ~AttributeWriteProtection() override;
    AttributeWriteProtection(const AttributeWriteProtection&) = delete;
    AttributeWriteProtection& operator=(const AttributeWriteProtection&) = delete;

    Action::ExecReturn toChangeNotify(Observer* source, Observer* observed) override;
    Action::ExecReturn changedNotify(Observer* source, Observer* observed) override;

    const Kr_1_1::String& getKeptValue() const noexcept { return kept_; }

private:
    Observer* attribute_;
    Formatter formatter_;
    Kr_1_1::String kept_;
};

// Formatters: the new value of an announced change of an int or double attribute (its
// new-value info), as the host's string writes numbers; nothing without one.
std::optional<Kr_1_1::String> formatNewIntValue(Observer* attribute);
std::optional<Kr_1_1::String> formatNewDoubleValue(Observer* attribute);

// The protections of a loaded scan's record, in this order: the sensor type (field 2,
// attribute 28, int), field 2 attribute 18 (double) and the record's attribute 45 (double).
// A missing attribute (or field, or record) gives a null entry in its place.
std::vector<Kr_1_1::SmartPtr<AttributeWriteProtection>> protectLoadedScanRecord(ScannerParam* record);

// One protection of a scan being loaded: attribute `index` of `container` with the int or the
// double formatter; null when the attribute is missing.
Kr_1_1::SmartPtr<Kr_1_1::BaseNode> protectLoadedAttribute(AttrContainer* container, uint32_t index, bool isDouble);

// The scan load's write-protection hook, set at attach; removal at detach takes it away only
// while it is still this library's (a test or host may have put its own in).
void installLoadWriteProtection();
void removeLoadWriteProtection();

} // namespace Tz
