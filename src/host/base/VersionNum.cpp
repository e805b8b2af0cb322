/*
 * Parses dotted version text into five numbers and formats them back in a long and a short form.
 * The lead and label texts are only stored here and play no part in either direction.
 */
#include "host/base/VersionNum.h"

#include <limits>

namespace Tz {

VersionNum::VersionNum(int a, int b, int c, int d, int e, const Kr_1_1::String& label)
    : numbers_{a, b, c, d, e}, label_(label)
{
}

VersionNum::VersionNum(const Kr_1_1::String& lead, int a, int b, int c, int d, int e, const Kr_1_1::String& label)
    : lead_(lead), numbers_{a, b, c, d, e}, label_(label)
{
}

bool VersionNum::setVersionNumbersFrom(const Kr_1_1::String& text)
{
    // Filled aside and copied over at the very end, so each early return leaves numbers_ as it
    // was.
    std::array<int, 5> parsed{};
    size_t count = 0;
    long long value = 0;
    bool inNumber = false;
    for (wchar_t c : text.view()) {
        if (c >= L'0' && c <= L'9') {
            value = value * 10 + (c - L'0');
            // Tested after each digit, so value cannot grow far enough to overflow the long long.
            if (value > std::numeric_limits<int>::max())
                return false;
            inNumber = true;
        } else if (c == L'.') {
            // With four numbers stored, this dot would announce a sixth.
            if (!inNumber || count == 4)
                return false;
            parsed[count++] = static_cast<int>(value);
            value = 0;
            inNumber = false;
        } else {
            return false;
        }
    }
    // Catches empty text and a trailing dot, as in "2.5.0.".
    if (!inNumber)
        return false;
    parsed[count++] = static_cast<int>(value);
    if (count < 3)
        return false;
    numbers_ = parsed;
    return true;
}

Kr_1_1::String VersionNum::getShortReleaseNumbers() const
{
    return Kr_1_1::String::format("%d.%d.%d.%d.%d", numbers_[0], numbers_[1], numbers_[2], numbers_[3], numbers_[4]);
}

Kr_1_1::String VersionNum::getUIReleaseNumbers() const
{
    return Kr_1_1::String::format("%d.%d.%d", numbers_[0], numbers_[1], numbers_[2]);
}

const VersionNum& Version::getAppVersion()
{
    static const VersionNum app(1, 0, 0, 0, 0);
    return app;
}

} // namespace Tz
