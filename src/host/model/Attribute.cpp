#include "host/model/Attribute.h"

#include "host/base/Module.h"

#include <atomic>
#include <string>

TZ_HOST_CLASS_DEFINE(Tz::Attribute, Tz::Observer, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::InfoFailed, Kr_1_1::ObserverInfo, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::CachedAttributeInfo, Kr_1_1::ObserverInfo, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::InfoString, Kr_1_1::ObserverInfo, "ViDir")

namespace Tz {

namespace detail {
std::atomic<int> pendingCaches{0};
} // namespace detail

namespace {

struct ZeroHolder : AttrValueHolder {
    ZeroHolder() noexcept : AttrValueHolder(-1, 0)
    {
        setOffset(static_cast<uint32_t>(reinterpret_cast<const char*>(bytes) - reinterpret_cast<const char*>(this)));
    }
    alignas(16) unsigned char bytes[128]{};
};

// "AttrDouble" -> "NewValueInfoDouble"
std::string infoName(const char* attrClassName)
{
    std::string n(attrClassName);
    return "NewValueInfo" + n.substr(4);
}

} // namespace

const AttrValueHolder& AttrValueHolder::zero() noexcept
{
    static const ZeroHolder holder;
    return holder;
}

bool isValueTypeCode(int32_t code) noexcept
{
    return withAttrType(code, [](auto) {});
}

size_t attrDefinitionCount(const AttrDefinition* defs) noexcept
{
    size_t n = 0;
    if (defs)
        while (defs[n].typeCode != ATTR_END)
            ++n;
    return n;
}

size_t fieldDefinitionCount(const FieldDefinition* defs) noexcept
{
    size_t n = 0;
    if (defs)
        while (!defs[n].className.isEmpty())
            ++n;
    return n;
}

Attribute::~Attribute() { endRelations(); }


void Attribute::clearChangeInfos(Observer* source)
{
    clearNotifyInfos();
    if (source && source != this)
        while (auto* f = source->lookupNotifyInfo(InfoFailed::Class()))
            source->removeNotifyInfo(f);
}

Attribute* Attribute::create(int32_t typeCode, uint32_t index, const char* defaultText)
{
    Attribute* made = nullptr;
    withAttrType(typeCode, [&](auto id) {
        using T = typename decltype(id)::type;
        auto* a = new Attr<T>(index);
        if (defaultText) {
            T v{};
            if (attrtext::fromText(defaultText, v)) {
                a->valueRef() = v;
                a->setDefaultValue(v);
            }
        }
        made = a;
    });
    return made;
}

CachedAttributeInfo::CachedAttributeInfo(Kr_1_1::SmartPtr<Attribute> cached) : cached_(cached.detach()) {}

CachedAttributeInfo::~CachedAttributeInfo()
{
    if (cached_)
        cached_->release();
}

Kr_1_1::SmartPtr<Attribute> CachedAttributeInfo::getCachedAttribute() const { return Kr_1_1::SmartPtr<Attribute>(cached_); }

template <class T>
const Kr_1_1::TzClass* Attr<T>::Class()
{
    static const Kr_1_1::HostClassRecord<Attr<T>> record(AttrTraits<T>::className, Attribute::Class(),
                                                         Kr_1_1::Module::hostModule("ViDir"), 0);
    return &record;
}

template <class T>
const Kr_1_1::TzClass* Attr<T>::getClassType() const
{
    return Class();
}

template <class T>
const Kr_1_1::TzClass* NewValueInfo<T>::Class()
{
    static const std::string name = infoName(AttrTraits<T>::className);
    static const Kr_1_1::TzClass record(name.c_str(), Kr_1_1::ObserverInfo::Class(),
                                        Kr_1_1::Module::hostModule("ViDir"), 0);
    return &record;
}

#define TZ_ATTR_INSTANTIATE(T) template class Attr<T>;
TZ_FOR_EACH_ATTR_TYPE(TZ_ATTR_INSTANTIATE)
#undef TZ_ATTR_INSTANTIATE

#define TZ_NEWVALUEINFO_INSTANTIATE(T) template class NewValueInfo<T>;
TZ_FOR_EACH_ATTR_TYPE(TZ_NEWVALUEINFO_INSTANTIATE)
#undef TZ_NEWVALUEINFO_INSTANTIATE

} // namespace Tz

namespace host::model {

void adjustPendingCaches(int delta) noexcept { Tz::detail::pendingCaches.fetch_add(delta, std::memory_order_acq_rel); }

} // namespace host::model
