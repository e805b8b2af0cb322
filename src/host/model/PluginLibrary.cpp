/*
 * Opens a shared library, attaches it through its DllMain and undoes both in reverse order.
 * attached_ tells whether a detach is still owed and handle_ whether a dlclose is, so repeated
 * close calls do nothing. Loading again closes the former library first.
 */
#include "host/model/PluginLibrary.h"

#include "host/model/UiStubs.h"
#include "host/platform/Mfc.h"
#include "host/platform/Threads.h"
#include "host/platform/WinTypes.h"

#include <dlfcn.h>

namespace host {

PluginLibrary::~PluginLibrary()
{
    close();
}

bool PluginLibrary::load(const std::string& path)
{
    close();
    path_ = path;
    error_.clear();
    refused_ = false;
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "cannot open " + path;
        return false;
    }
    entry_ = reinterpret_cast<Entry>(::dlsym(handle_, "DllMain"));
    if (!entry_) {
        error_ = path + " has no DllMain";
        ::dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    MainThreadIdContainer::mainThreadID = GetCurrentThreadId();
    setMainThreadId(GetCurrentThreadId());
    // Set before the call, so that close also detaches a library that refuses.
    attached_ = true;
    if (entry_(handle_, DLL_PROCESS_ATTACH, nullptr) == FALSE) {
        refused_ = true;
        error_ = path + " refused to attach";
        close();
        return false;
    }
    return true;
}

void PluginLibrary::detach()
{
    if (!attached_)
        return;
    // Cleared first, so a nested call cannot detach twice.
    attached_ = false;
    entry_(handle_, DLL_PROCESS_DETACH, nullptr);
}

void PluginLibrary::close()
{
    // entry_ points into the library, so the detach must run before dlclose.
    detach();
    if (handle_)
        ::dlclose(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
}

void* PluginLibrary::symbol(const char* name) const
{
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

bool isLibraryMapped(const std::string& path)
{
    // RTLD_NOLOAD finds a library without loading it; a hit still adds a reference, which dlclose
    // gives back.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h);
    return true;
}

} // namespace host
