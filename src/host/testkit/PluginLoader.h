#pragma once
// Loads a plug-in as the host does (host::PluginLibrary), for a test: typed symbols, and
// whether the library is really gone after unloading.
#include "host/model/PluginLibrary.h"

#include <string>

namespace host::testkit {

class PluginLoader : public PluginLibrary {
public:
    PluginLoader() = default;
    // Loads at once; check isAttached().
    explicit PluginLoader(const std::string& path) { load(path); }

    // A function of the library, by its (mangled) symbol name; null when missing.
    template <class F>
    F* function(const char* name) const
    {
        return reinterpret_cast<F*>(symbol(name));
    }
    // A variable of the library.
    template <class T>
    T* variable(const char* name) const
    {
        return static_cast<T*>(symbol(name));
    }

    // After unload: the file is no longer mapped.
    bool isGone() const { return !isOpen() && !isLibraryMapped(path()); }
};

} // namespace host::testkit
