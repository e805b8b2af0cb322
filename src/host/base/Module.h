#pragma once
// Module records: the host's libraries and every plug-in register one. The list keeps
// construction order; resources are looked up by type and case-insensitive name.
#include "host/base/String.h"
#include "host/platform/WinTypes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Kr_1_1 {

class Module {
public:
    explicit Module(const char* name);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    virtual ~Module();

    // Fault point "module.internalInit".
    bool internalInit(HINSTANCE instance);
    void internalTerm();
    bool isInitialised() const noexcept { return initialised_; }
    HINSTANCE getInstance() const noexcept { return instance_; }
    const String& getModuleName() const noexcept { return name_; }

    void addResource(const String& type, const String& name, std::vector<uint8_t> bytes);
    // Null when there is no such resource.
    const std::vector<uint8_t>* findResource(const String& type, const String& name) const;
    void addStringResource(uint32_t id, const String& text);
    // Null String when missing.
    String findStringResource(uint32_t id) const;

    // The module list, in construction order.
    static std::vector<Module*>::const_iterator begin();
    static std::vector<Module*>::const_iterator end();
    static std::vector<Module*> list();
    // A module the host itself created ("ViDir", "VuVaz2", "KrBase", "TzBase",
    // "KelvoDataStructures", any case); created on first use. Any other name throws
    // std::invalid_argument.
    static Module& hostModule(const char* name);
    // Case-insensitive lookup in the current list; null when missing.
    static Module* find(const String& name);

    // Test control: replaces the list (the modules stay owned by their creators).
    static void replaceList(std::vector<Module*> modules);
    static void restoreList();

private:
    String name_;
    HINSTANCE instance_ = nullptr;
    bool initialised_ = false;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::pair<String, String>, std::vector<uint8_t>>> resources_;
    std::map<uint32_t, String> strings_;
};

} // namespace Kr_1_1
