#pragma once
// The class statics of a container class with its own definition tables: a token <-> name
// key table of its attributes (and of its fields, when it has some) and an ordered map from
// token to attribute definition. Built on first use or by build(), once; clear() frees them
// and the next use builds them again. Safe to use from several threads.
#include "host/base/KeyTable.h"
#include "host/base/String.h"
#include "host/model/Attribute.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace Tz {

class AttrTableStatics {
public:
    // The rows up to the first with an empty name, at most maxRows of them; fields may be
    // null (rows with a name count, up to the closing row).
    AttrTableStatics(const AttrDefinition* attrs, std::size_t maxRows, const FieldDefinition* fields = nullptr)
        : attrs_(attrs), maxRows_(maxRows), fields_(fields)
    {
    }

    void build();
    void clear();
    bool isBuilt() const;

    // KeyTable::NO_TOKEN, the null String or null on a miss.
    uint32_t attrToken(const Kr_1_1::String& name);
    Kr_1_1::String attrName(uint32_t token);
    const AttrDefinition* attrDefinition(uint32_t token);
    uint32_t fieldToken(const Kr_1_1::String& name);
    Kr_1_1::String fieldName(uint32_t token);

private:
    void buildLocked();

    const AttrDefinition* attrs_;
    std::size_t maxRows_;
    const FieldDefinition* fields_;
    mutable std::mutex mutex_;
    std::unique_ptr<KeyTable> attrNames_;
    std::unique_ptr<std::map<uint32_t, const AttrDefinition*>> attrDefMap_;
    std::unique_ptr<KeyTable> fieldNames_;
};

} // namespace Tz
