/*
 * Answers token and name queries from lookup tables derived from the definition rows. Each query
 * takes the mutex, lets buildLocked fill in whatever is missing, and searches under the same lock,
 * so clear() cannot free a table in mid-search. The definitions handed out point into the rows
 * themselves and stay valid after clear().
 */
#include "core/AttrTableStatics.h"

#include <string>
#include <vector>

namespace Tz {

namespace {

template <class Row>
std::unique_ptr<KeyTable> makeKeyTable(const Row* rows, std::size_t maxRows, bool stopAtEmpty)
{
    std::vector<std::string> names;
    std::vector<uint32_t> tokens;
    for (std::size_t i = 0; i < maxRows; ++i) {
        if (rows[i].name.isEmpty()) {
            // Rows "A", "", "B" give just A when stopping, as for attributes, but A and B when
            // skipping, as for fields.
            if (stopAtEmpty)
                break;
            continue;
        }
        names.push_back(rows[i].name.toUtf8());
        // Attribute and field rows name their number differently; the choice is made at compile
        // time.
        if constexpr (requires { rows[i].index; })
            tokens.push_back(rows[i].index);
        else
            tokens.push_back(rows[i].token);
    }
    // A second pass, because c_str() pointers taken while names still grows could be left dangling
    // by a reallocation.
    std::vector<KeyTableEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i)
        entries.push_back({tokens[i], names[i].c_str()});
    // The table receives no length, so this row marks the end.
    entries.push_back({0, nullptr});
    return std::make_unique<KeyTable>(entries.data());
}

} // namespace

void AttrTableStatics::buildLocked()
{
    // Expects mutex_ to be held; locking here again would deadlock.
    if (!attrNames_)
        attrNames_ = makeKeyTable(attrs_, maxRows_, true);
    if (!attrDefMap_) {
        attrDefMap_ = std::make_unique<std::map<uint32_t, const AttrDefinition*>>();
        // If two rows share an index, emplace keeps the first.
        for (std::size_t i = 0; i < maxRows_ && !attrs_[i].name.isEmpty(); ++i)
            attrDefMap_->emplace(attrs_[i].index, &attrs_[i]);
    }
    if (fields_ && !fieldNames_)
        fieldNames_ = makeKeyTable(fields_, fieldDefinitionCount(fields_), false);
}

void AttrTableStatics::build()
{
    std::lock_guard lock(mutex_);
    buildLocked();
}

void AttrTableStatics::clear()
{
    std::lock_guard lock(mutex_);
    attrNames_.reset();
    attrDefMap_.reset();
    fieldNames_.reset();
}

bool AttrTableStatics::isBuilt() const
{
    std::lock_guard lock(mutex_);
    // The field names are left out, since a class may have none.
    return attrNames_ && attrDefMap_;
}

uint32_t AttrTableStatics::attrToken(const Kr_1_1::String& name)
{
    std::lock_guard lock(mutex_);
    buildLocked();
    return attrNames_->keyToToken(name);
}

Kr_1_1::String AttrTableStatics::attrName(uint32_t token)
{
    std::lock_guard lock(mutex_);
    buildLocked();
    return attrNames_->tokenToKey(token);
}

const AttrDefinition* AttrTableStatics::attrDefinition(uint32_t token)
{
    std::lock_guard lock(mutex_);
    buildLocked();
    const auto it = attrDefMap_->find(token);
    return it != attrDefMap_->end() ? it->second : nullptr;
}

uint32_t AttrTableStatics::fieldToken(const Kr_1_1::String& name)
{
    std::lock_guard lock(mutex_);
    buildLocked();
    return fieldNames_ ? fieldNames_->keyToToken(name) : KeyTable::NO_TOKEN;
}

Kr_1_1::String AttrTableStatics::fieldName(uint32_t token)
{
    std::lock_guard lock(mutex_);
    buildLocked();
    return fieldNames_ ? fieldNames_->tokenToKey(token) : Kr_1_1::String();
}

} // namespace Tz
