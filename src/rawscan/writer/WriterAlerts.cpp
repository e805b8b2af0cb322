// Scan alerts: errors and warnings of a recording, filed into the five parallel lists of the
// scan's messages field and summarised as the scan's info text.
#include "rawscan/writer/Scan2DataWriteInterf.h"

#include "scan/Scan2DataBase.h"
#include "scan/ScanLocks.h"

#include "host/base/Exceptions.h"
#include "host/model/AllocMain.h"
#include "host/model/AttrValues.h"
#include "host/scanner/ScannerFields.h"
#include "host/scanner/ScannerParam.h"

#include <cstdint>
#include <vector>

namespace Tz {

namespace {

using Kr_1_1::String;
using IntList = std::vector<int32_t>;
using TextList = std::vector<String>;

// Appends alerts to the scan's messages field and renders the stored alerts as one text in
// scanInfo. Both entry points fetch the field through messagesField, copy its five lists into a
// Lists value and go on only if the lengths agree. Index i across the five lists is one alert, so
// whatever adds or removes an entry must do so in all five. Reporting an alert leaves scanInfo
// alone; the text changes only when updateAlertInfo runs afterwards.
constexpr const char* REPORT = "Tz::Scan2DataWriteInterf::reportAlertToScanParameters";
constexpr const char* UPDATE = "Tz::Scan2DataWriteInterf::updateAlertInfo";
const wchar_t* const INCONSISTENT = L"MessagesField-Attributes contain inconsistent number of entries!";

struct Lists {
    IntList numbers, severities, forms;
    TextList first, second;

    // The lists become members of their own, so edits to them reach the field only through later
    // set calls.
    explicit Lists(const AttrContainer& field)
        : numbers(attrIntVectorValue(field.getAttribute(MessagesField::NUMBERS))),
          severities(attrIntVectorValue(field.getAttribute(MessagesField::SEVERITIES))),
          forms(attrIntVectorValue(field.getAttribute(MessagesField::TEXT_FORMS))),
          first(attrValueRef<TextList>(field.getAttribute(MessagesField::FIRST_TEXTS))),
          second(attrValueRef<TextList>(field.getAttribute(MessagesField::SECOND_TEXTS)))
    {
    }
    bool consistent() const
    {
        // With unequal lengths an index could pair a number with another alert's text, or run past
        // the end of a shorter list.
        const size_t n = numbers.size();
        return severities.size() == n && first.size() == n && second.size() == n && forms.size() == n;
    }
};

// The first non-empty ";"-part of a text; empty when it has none.
String firstPart(const String& text)
{
    // Empty parts are dropped, so ";;abc;def" gives "abc" rather than an empty string.
    const std::vector<String> parts = Scan2DataWriteInterf::splitText(text, String(L";"), false, false);
    return parts.empty() ? String(L"") : parts.front();
}

} // namespace

// Throws instead of returning null, so callers use the reference unchecked and may rely on scan_
// being set afterwards. The function argument names the caller in the exception.
AttrContainer& Scan2DataWriteInterf::messagesField(const char* function) const
{
    if (!scan_)
        throw NotInitialisedException(String(L"getScanData() returned NULL pointer!"), function, __FILE__, __LINE__);
    const Kr_1_1::SmartPtr<ScannerParam> param = scan_->getScannerParamNonConst();
    if (!param)
        throw InvalidParamsException(String(L"getScanData()->getScannerParam() returned NULL pointer!"), function,
                                     __FILE__, __LINE__);
    AttrContainer* field = param->getContainer(ScannerParam::MESSAGES_FIELD);
    if (!field)
        throw InvalidParamsException(String(L"Could not retrieve MessagesField from parameters!"), function, __FILE__,
                                     __LINE__);
    return *field;
}

void Scan2DataWriteInterf::reportAlertToScanParameters(int textForm, int number, int severity, const String& first,
                                                       const String& second)
{
    // Held from reading the lists until the last one is stored, so the whole append happens under
    // one hold.
    AllocMain hold(true);
    AttrContainer& field = messagesField(REPORT);
    Lists lists(field);
    // Checked before appending: one more entry in each list would keep the misalignment, so the
    // alert is only logged and the field stays as it is.
    if (!lists.consistent()) {
        log(1, String(INCONSISTENT), __LINE__, REPORT);
        return;
    }
    lists.numbers.push_back(number);
    lists.severities.push_back(severity);
    lists.forms.push_back(textForm);
    lists.first.push_back(first);
    lists.second.push_back(second);
    field.set<IntList>(MessagesField::NUMBERS, lists.numbers);
    field.set<IntList>(MessagesField::TEXT_FORMS, lists.forms);
    field.set<IntList>(MessagesField::SEVERITIES, lists.severities);
    field.set<TextList>(MessagesField::FIRST_TEXTS, lists.first);
    field.set<TextList>(MessagesField::SECOND_TEXTS, lists.second);
}

int Scan2DataWriteInterf::updateAlertInfo()
{
    AllocMain hold(true);
    const Lists lists(messagesField(UPDATE));
    // Without alerts the existing scanInfo is kept, not cleared.
    if (lists.numbers.empty())
        return 0;
    if (!lists.consistent()) {
        log(1, String(INCONSISTENT), __LINE__, UPDATE);
        return 3;
    }
    String errors(L""), warnings(L"");
    for (size_t i = 0; i < lists.numbers.size(); ++i) {
        String a, b;
        // Form 0 shows the first non-empty ";"-part of each text, form 1 the full texts; alerts of
        // other forms are left out of the summary.
        if (lists.forms[i] == 0) {
            a = firstPart(lists.first[i]);
            b = firstPart(lists.second[i]);
        } else if (lists.forms[i] == 1) {
            a = lists.first[i];
            b = lists.second[i];
        } else {
            continue;
        }
        // Number 12, form 0, texts "Tilt;5" and "Level" give "12: Tilt - Level"; severity 1 or
        // lower files it under errors, 2 or higher under warnings.
        const String line = String::number(lists.numbers[i]) + L": " + a + L" - " + b + L"  \r\n\r\n";
        (lists.severities[i] <= 1 ? errors : warnings) += line;
    }
    String summary(L"");
    if (!errors.isEmpty())
        summary += String(L"Errors: \r\n") + errors;
    if (!warnings.isEmpty())
        summary += String(L"Warnings: \r\n") + warnings;
    {
        // The text is complete by now, so the write lock covers just the assignment and is
        // released before setModifiedInfo.
        ScanWriteLockGuard lock(scan_.get());
        scan_->scanInfo = summary;
    }
    scan_->setModifiedInfo(true);
    return 0;
}

// Cuts from the left until nothing remains, so a trailing delimiter adds no empty part: "a;" gives
// "a" even with keepEmpty. With keepDelimiter, "a;b" gives "a;" and "b".
std::vector<String> Scan2DataWriteInterf::splitText(const String& text, const String& delimiter, bool keepDelimiter,
                                                    bool keepEmpty)
{
    std::vector<String> parts;
    if (delimiter.isEmpty()) {
        if (!text.isEmpty())
            parts.push_back(text);
        return parts;
    }
    String rest = text;
    while (!rest.isEmpty()) {
        const size_t p = rest.find(delimiter);
        String part;
        if (p == std::wstring::npos) {
            part = rest;
            rest = String(L"");
        } else {
            // Without keepEmpty a leading delimiter yields an empty part even when keepDelimiter
            // is set; otherwise ";a" would produce a part made of the delimiter alone.
            part = p == 0 && !keepEmpty ? String(L"") : rest.substr(0, keepDelimiter ? p + delimiter.size() : p);
            // The delimiter is not empty here, so the rest shrinks on every pass and the loop
            // ends.
            rest = rest.substr(p + delimiter.size());
        }
        if (keepEmpty || !part.isEmpty())
            parts.push_back(part.isNull() ? String(L"") : part);
    }
    return parts;
}

} // namespace Tz
