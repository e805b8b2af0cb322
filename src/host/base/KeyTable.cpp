/*
 * Fills one hash map per lookup direction from the entry array; the lookups then only read them.
 */
#include "host/base/KeyTable.h"

namespace Tz {

KeyTable::KeyTable(const KeyTableEntry* entries)
{
    for (const KeyTableEntry* e = entries; e && e->key; ++e) {
        Kr_1_1::String key(e->key);
        // Each map drops repeats separately: {5,"a"}, {5,"b"} make 5 give "a", yet both keys find
        // 5.
        keys_.emplace(e->token, key);
        if (!key.isEmpty())
            tokens_.emplace(key, e->token);
    }
}

const Kr_1_1::String& KeyTable::tokenToKey(uint32_t token) const
{
    static const Kr_1_1::String null;
    auto it = keys_.find(token);
    return it == keys_.end() ? null : it->second;
}

uint32_t KeyTable::keyToToken(const Kr_1_1::String& key) const
{
    auto it = tokens_.find(key);
    return it == tokens_.end() ? NO_TOKEN : it->second;
}

} // namespace Tz
