/*
 * Swaps the registered data store service for the lifetime of a scope, and derives a repeatable
 * scan id from a non-nil record attribute or else from the SHA-1 of the folder path.
 */
#include "kelvo/cmds/OrvixStore.h"

#include "host/services/ServiceLocator.h"
#include "host/services/Sha1.h"

namespace kelvo::cli {

namespace {
constexpr uint32_t SEQUENCE_ID = 34;
} // namespace

StoreScope::StoreScope(std::shared_ptr<Tz::IDataStoreService> store)
    : previous_(Tz::ServiceLocator::instance().getService<Tz::IDataStoreService>())
{
    Tz::ServiceLocator::instance().registerService<Tz::IDataStoreService>(std::move(store));
}

StoreScope::~StoreScope() { Tz::ServiceLocator::instance().registerService<Tz::IDataStoreService>(previous_); }

Tz::Uuid recordingScanId(const Tz::ScannerParam* record, const std::string& absoluteFolder)
{
    if (record && record->getAttr<Tz::Uuid>(SEQUENCE_ID)) {
        const Tz::Uuid id = record->getAttrValue<Tz::Uuid>(SEQUENCE_ID);
        if (!id.isNil())
            return id;
    }
    const sha1::Digest d = sha1::calc(absoluteFolder.data(), absoluteFolder.size());
    std::string hex = sha1::toHexString(d).substr(0, 32);
    // The first 32 of the 40 SHA-1 digits become groups of 8-4-4-4-12. Inserting from the back
    // keeps the smaller positions valid, since a dash at 8 would shift the later ones.
    hex.insert(20, "-");
    hex.insert(16, "-");
    hex.insert(12, "-");
    hex.insert(8, "-");
    return Tz::Uuid::fromStr(std::string_view(hex)).value_or(Tz::Uuid::generate());
}

} // namespace kelvo::cli
