#pragma once
// One-line runtime class records for the host's own node classes.
//
//   class MemBlock : public Kr_1_1::BaseNode {
//   public:
//       TZ_HOST_CLASS();
//       ...
//   };
//   // in the .cpp, at namespace scope:
//   TZ_HOST_CLASS_DEFINE(Tz::MemBlock, Kr_1_1::BaseNode, "ViDir")
//
// The record is a function-local static (thread-safe on first use) that registers with the
// class registry when built and unregisters at exit. Its name is the class name without
// namespace; create() builds a default-constructed node when the class allows it.
#include "host/base/BaseNode.h"
#include "host/base/Module.h"
#include "host/base/TzClass.h"

#include <string_view>
#include <type_traits>

namespace Kr_1_1 {

template <class T>
class HostClassRecord : public TzClass {
public:
    using TzClass::TzClass;

    BaseNode* create() const override
    {
        if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T> &&
                      std::is_convertible_v<T*, BaseNode*>)
            return new T;
        else
            return nullptr;
    }
};

namespace detail {

// "Tz::MemBlock" -> "MemBlock"; points into the literal.
constexpr const char* unqualifiedClassName(const char* name) noexcept
{
    const char* last = name;
    for (const char* p = name; *p; ++p)
        if (p[0] == ':' && p[1] == ':')
            last = p + 2;
    return last;
}

} // namespace detail
} // namespace Kr_1_1

// Inside the class body.
#define TZ_HOST_CLASS()                                \
    static const ::Kr_1_1::TzClass* Class();           \
    const ::Kr_1_1::TzClass* getClassType() const override

// At namespace scope in one source file. Base is the base class (BaseNode for a root);
// module names one of the host's modules ("ViDir", "KrBase", "TzBase", ...).
#define TZ_HOST_CLASS_DEFINE_VERSION(Type, Base, module, version)                                   \
    const ::Kr_1_1::TzClass* Type::Class()                                                          \
    {                                                                                               \
        static const ::Kr_1_1::HostClassRecord<Type> record(                                        \
            ::Kr_1_1::detail::unqualifiedClassName(#Type), Base::Class(),                           \
            ::Kr_1_1::Module::hostModule(module), (version));                                       \
        return &record;                                                                             \
    }                                                                                               \
    const ::Kr_1_1::TzClass* Type::getClassType() const { return Class(); }

#define TZ_HOST_CLASS_DEFINE(Type, Base, module) TZ_HOST_CLASS_DEFINE_VERSION(Type, Base, module, 0)
