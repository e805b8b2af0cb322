/*
 * Turns the text of command-line options into checked values for the seam-line commands. Sizes and
 * numbers are parsed strictly, so malformed text ends in a usage error that names the option.
 * Settings lists are written straight into the caller's attribute container, where the type of
 * each attribute decides how its value is read. Nothing is kept between calls.
 */
#include "kelvo/cmds/SeamSettings.h"

#include "kelvo/Args.h"
#include "kelvo/Command.h"

#include "host/model/Attribute.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kelvo::cli {

namespace {

constexpr int64_t MAX_CELLS = int64_t(1) << 26;

} // namespace

std::pair<int, int> parseSeamSize(const std::string& text)
{
    // For "720x300" the x is at 3, the first number must use 3 characters and the second 7 - 3 - 1
    // = 3. Comparing these counts refuses trailing text such as "72ax300", which stoi alone would
    // read as 72.
    const size_t x = text.find('x');
    int columns = 0, rows = 0;
    try {
        size_t used = 0;
        if (x == std::string::npos)
            throw std::invalid_argument("no x");
        columns = std::stoi(text.substr(0, x), &used);
        if (used != x)
            throw std::invalid_argument("columns");
        rows = std::stoi(text.substr(x + 1), &used);
        if (used != text.size() - x - 1)
            throw std::invalid_argument("rows");
    } catch (const std::exception&) {
        throw UsageError("--size takes CxR, e.g. 720x300");
    }
    if (columns < 64 || columns % 2 != 0 || rows < 32)
        throw UsageError("--size: an even column count of at least 64 and at least 32 rows");
    // Widened before multiplying, since 100000 x 100000 would overflow an int. The limit is 2^26 =
    // 67108864 cells.
    if (int64_t(columns) * rows > MAX_CELLS)
        throw UsageError("--size: at most " + std::to_string(MAX_CELLS) + " cells");
    return {columns, rows};
}

// Makes no finite check of its own; callers that need a finite value test for it themselves.
double parseNumber(const std::string& text, const std::string& what)
{
    const std::optional<double> v = parseReal(text);
    if (!v)
        throw UsageError(what + " takes a number, not '" + text + "'");
    return *v;
}

// Items take effect one at a time, so when one is refused the earlier ones are already set.
void applySeamSettings(Tz::AttrContainer& settings, const std::string& list)
{
    size_t pos = 0;
    // In "a=1,b=2" the first item ends at 3 and the next starts at 4. The loop also runs at pos
    // equal to the size, so an empty list or a trailing comma yields an empty item and is refused.
    while (pos <= list.size()) {
        const size_t end = std::min(list.find(',', pos), list.size());
        const std::string item = list.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("--set takes NAME=VALUE,... (not '" + item + "')");
        const std::string name = item.substr(0, eq), value = item.substr(eq + 1);
        const uint32_t index = settings.getFieldToken(Kr_1_1::String(name));
        Tz::Attribute* a = index == Tz::AttrContainer::NO_INDEX ? nullptr : settings.getAttribute(index);
        if (!a)
            throw UsageError("--set: no seam-line setting '" + name + "'");
        bool ok = false;
        switch (a->getTypeCode()) {
        case Tz::ATTR_INT32: {
            const double v = parseNumber(value, "--set " + name);
            // Parsed as a double, which holds every 32-bit integer exactly, so 3.0 is accepted and
            // 3.5 is not. The range must be checked before the cast, which is undefined for values
            // that do not fit.
            if (v != std::trunc(v) || v < INT32_MIN || v > INT32_MAX)
                throw UsageError("--set " + name + " takes an integer");
            ok = settings.set<int32_t>(index, static_cast<int32_t>(v));
            break;
        }
        case Tz::ATTR_DOUBLE:
            ok = settings.set<double>(index, parseNumber(value, "--set " + name));
            break;
        case Tz::ATTR_BOOL:
            if (value != "0" && value != "1" && value != "true" && value != "false")
                throw UsageError("--set " + name + " takes 0, 1, true or false");
            ok = settings.set<bool>(index, value == "1" || value == "true");
            break;
        default:
            throw UsageError("--set: '" + name + "' is not a number or switch");
        }
        if (!ok)
            throw std::runtime_error("--set " + name + " was refused");
        if (end == list.size())
            break;
    }
}

} // namespace kelvo::cli
