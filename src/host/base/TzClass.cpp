/*
 * Each class record points at the record of its base, so a kind test is a walk up that chain
 * comparing addresses, not names. A record enters one process-wide list when it is constructed and
 * leaves it when destroyed; the list holds bare pointers behind a mutex and owns none of them.
 */
#include "host/base/TzClass.h"

#include "host/base/BaseNode.h"
#include "host/base/Module.h"

#include <algorithm>

namespace Kr_1_1 {

TzClass::TzClass(const char* name, const TzClass* base, Module& module, int version)
    : name_(name), base_(base), module_(&module), version_(version)
{
    // Comes after the members are set, so a concurrent search by name reads a finished name_.
    ClassRegistry::instance().add(this);
}

TzClass::~TzClass() { ClassRegistry::instance().remove(this); }

bool TzClass::isDerivedFrom(const TzClass* other) const noexcept
{
    if (!other)
        return false;
    for (const TzClass* c = this; c; c = c->base_)
        if (c == other)
            return true;
    return false;
}

ClassRegistry& ClassRegistry::instance()
{
    // Never destroyed: class records of other libraries unregister during exit.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

void ClassRegistry::add(const TzClass* cls)
{
    std::lock_guard lock(mutex_);
    classes_.push_back(cls);
}

void ClassRegistry::remove(const TzClass* cls)
{
    std::lock_guard lock(mutex_);
    auto it = std::find(classes_.begin(), classes_.end(), cls);
    if (it != classes_.end())
        classes_.erase(it);
}

std::vector<const TzClass*> ClassRegistry::classes() const
{
    std::lock_guard lock(mutex_);
    return classes_;
}

const TzClass* ClassRegistry::find(const String& name) const
{
    std::lock_guard lock(mutex_);
    for (const TzClass* c : classes_)
        if (c->getName() == name)
            return c;
    // Two records may share a name; the search then gives the one registered first.
    return nullptr;
}

// The root class of all nodes belongs to the base library.
const TzClass* BaseNode::Class()
{
    // Built and registered on the first call, so a search for "BaseNode" before that finds
    // nothing.
    static const TzClass cls("BaseNode", nullptr, Module::hostModule("KrBase"), 0);
    return &cls;
}

const TzClass* BaseNode::getClassType() const { return Class(); }

bool BaseNode::isKindOf(const TzClass* cls) const
{
    const TzClass* mine = getClassType();
    return mine && mine->isDerivedFrom(cls);
}

} // namespace Kr_1_1
