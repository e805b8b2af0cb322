#pragma once
// Arms a pending cached attribute: while armed, the value accessors read `cached` wherever
// they are asked for `attr`.
#include "host/model/Attribute.h"

namespace host::testkit {

void setPendingCache(Tz::Attribute& attr, Kr_1_1::SmartPtr<Tz::Attribute> cached);
// Disarms what setPendingCache armed on attr (nothing when it armed nothing).
void clearPendingCache(Tz::Attribute& attr);

// Scope form.
class PendingCache {
public:
    PendingCache(Tz::Attribute& attr, Kr_1_1::SmartPtr<Tz::Attribute> cached) : attr_(attr)
    {
        setPendingCache(attr_, std::move(cached));
    }
    PendingCache(const PendingCache&) = delete;
    PendingCache& operator=(const PendingCache&) = delete;
    ~PendingCache() { clearPendingCache(attr_); }

private:
    Tz::Attribute& attr_;
};

} // namespace host::testkit
