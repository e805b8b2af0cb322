#include "core/Strings.h"

namespace Tz {

void stringFromAscii(Kr_1_1::String& s, const char* text)
{
    s = text ? Kr_1_1::String::adopt(Kr_1_1::StringVal::construct(text, -1, -1))
             : Kr_1_1::String();
}

} // namespace Tz
