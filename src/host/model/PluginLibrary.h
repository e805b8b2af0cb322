#pragma once
// How the host loads a plug-in library and unloads it: dlopen (RTLD_NOW | RTLD_LOCAL), then
// the library's exported DllMain with process attach (1); at unload DllMain with process
// detach (0), then dlclose. An attach that returns FALSE is followed at once by the detach
// and the dlclose, as the Windows loader does. The thread that runs the attach becomes the
// application's main thread (MainThreadIdContainer::mainThreadID).
#include <string>

namespace host {

class PluginLibrary {
public:
    PluginLibrary() = default;
    // Unloads what is still loaded.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // True when the library was opened and its attach returned TRUE. False when it cannot
    // be opened or has no DllMain (error() says why; nothing stays loaded) or when its attach
    // refused (refused() is then true; it was detached and closed).
    bool load(const std::string& path);
    // DllMain(handle, 0, 0) once after a successful attach; nothing otherwise.
    void detach();
    // dlclose, detaching first when still attached.
    void close();
    void unload() { close(); }

    bool isOpen() const noexcept { return handle_ != nullptr; }
    bool isAttached() const noexcept { return attached_; }
    bool refused() const noexcept { return refused_; }
    const std::string& error() const noexcept { return error_; }
    const std::string& path() const noexcept { return path_; }
    void* handle() const noexcept { return handle_; }
    // A symbol of the library (its own or its dependencies'); null when missing or closed.
    void* symbol(const char* name) const;

private:
    using Entry = int (*)(void*, unsigned, void*);

    std::string path_;
    std::string error_;
    void* handle_ = nullptr;
    Entry entry_ = nullptr;
    bool attached_ = false;
    bool refused_ = false;
};

// Whether a library file is mapped into the process now (without loading it).
bool isLibraryMapped(const std::string& path);

} // namespace host
