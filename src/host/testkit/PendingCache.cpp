/*
 * Arms and disarms a cached attribute on another one, keeping the global count of pending caches
 * in step.
 */
#include "host/testkit/PendingCache.h"

namespace host::testkit {

void setPendingCache(Tz::Attribute& attr, Kr_1_1::SmartPtr<Tz::Attribute> cached)
{
    // Re-arming replaces the old cache: the count goes down and up again.
    clearPendingCache(attr);
    attr.addNotifyInfo(new Tz::CachedAttributeInfo(std::move(cached)));
    host::model::adjustPendingCaches(1);
}

void clearPendingCache(Tz::Attribute& attr)
{
    bool any = false;
    while (auto* info = attr.lookupNotifyInfo(Tz::CachedAttributeInfo::Class())) {
        attr.removeNotifyInfo(info);
        any = true;
    }
    // Lowers the count once per attribute, however many infos were removed.
    if (any)
        host::model::adjustPendingCaches(-1);
}

} // namespace host::testkit
