#pragma once
// Token <-> key tables of the stored keyword forms.
#include "host/base/String.h"

#include <cstdint>
#include <unordered_map>

namespace Tz {

struct KeyTableEntry {
    uint32_t token;
    const char* key;  // UTF-8; a null key ends an entry array
};

class KeyTable {
public:
    static constexpr uint32_t NO_TOKEN = 0xFFFFFFFFu;

    KeyTable() = default;
    // Reads entries up to the first null key. When a token or a key repeats, the first
    // entry wins. An empty key gives its token an empty text, and "" never finds a token.
    explicit KeyTable(const KeyTableEntry* entries);

    // The shared null String on a miss.
    const Kr_1_1::String& tokenToKey(uint32_t token) const;
    const Kr_1_1::String& key(uint32_t token) const { return tokenToKey(token); }
    // NO_TOKEN on a miss. Keys compare exactly.
    uint32_t keyToToken(const Kr_1_1::String& key) const;
    uint32_t token(const Kr_1_1::String& key) const { return keyToToken(key); }

    size_t size() const noexcept { return keys_.size(); }

private:
    std::unordered_map<uint32_t, Kr_1_1::String> keys_;
    std::unordered_map<Kr_1_1::String, uint32_t, Kr_1_1::StringHash> tokens_;
};

} // namespace Tz
