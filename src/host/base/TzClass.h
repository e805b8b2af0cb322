/*
 * A record's address is its identity: derived records and the registry both keep pointers to it,
 * so it must stay in place while they are in use. Constructing or destroying one changes the
 * registry as a side effect.
 */
#pragma once
// Runtime class records and the registry that knows them in registration order.
#include "host/base/String.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Kr_1_1 {

class BaseNode;
class Module;

class TzClass {
public:
    TzClass(const char* name, const TzClass* base, Module& module, int version = 0);
    // A copy would be a second identity for the same class, and one that had never been
    // registered.
    TzClass(const TzClass&) = delete;
    TzClass& operator=(const TzClass&) = delete;
    virtual ~TzClass();

    // The class name without namespace.
    const String& getName() const noexcept { return name_; }
    const TzClass* getBase() const noexcept { return base_; }
    Module& getModule() const noexcept { return *module_; }
    int getVersion() const noexcept { return version_; }
    // Reflexive: a class derives from itself.
    bool isDerivedFrom(const TzClass* other) const noexcept;

    virtual BaseNode* create() const { return nullptr; }
    virtual void initStatics() const {}
    virtual void clearStatics() const {}

private:
    String name_;
    const TzClass* base_;
    Module* module_;
    int version_;
};

class ClassRegistry {
public:
    static ClassRegistry& instance();
    void add(const TzClass* cls);
    void remove(const TzClass* cls);
    // Gives a snapshot, so callers can loop without holding the lock; the records themselves are
    // not kept alive by it.
    std::vector<const TzClass*> classes() const;
    const TzClass* find(const String& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<const TzClass*> classes_;
};

} // namespace Kr_1_1
