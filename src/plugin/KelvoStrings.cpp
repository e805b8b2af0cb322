#include "plugin/KelvoStrings.h"

namespace Tz {

// Constant data: in place before anything of the library runs.
const KeyTableEntry KelvoStrings::entries[3] = {
    {KelvoStrings::OPTIMIZE_ANGULAR_COMPENSATION, "OptimizeAngularCompensation"},
    {KelvoStrings::IMPORT_CALIB, "ImportCalib"},
    {2, nullptr},
};

namespace {

// Built on the first call of either accessor, which may come before anything else of the
// library has run.
const KeyTable& table()
{
    static const KeyTable t = [] {
        KeyTable k;
        k = KeyTable(KelvoStrings::entries);
        return k;
    }();
    return t;
}

} // namespace

const Kr_1_1::String& KelvoStrings::key(uint32_t token)
{
    return table().tokenToKey(token);
}

uint32_t KelvoStrings::token(const Kr_1_1::String& key)
{
    return table().keyToToken(key);
}

} // namespace Tz
