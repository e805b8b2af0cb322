#include "host/platform/Mfc.h"

#include "host/platform/Faults.h"
#include "host/platform/Threads.h"

#include <atomic>

namespace {

// Loading the shared library runs this on the loading thread.
std::atomic<DWORD> mainThreadId{GetCurrentThreadId()};

thread_local AFX_MODULE_STATE moduleState{};

} // namespace

BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module)
{
    if (host::faults().hit("mfc.init"))
        return FALSE;
    state.bInitialized = TRUE;
    state.hModule = module;
    state.hResource = module;
    return TRUE;
}

void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL)
{
    if (!state.bInitialized)
        return;
    state = AFX_EXTENSION_MODULE{};
}

AFX_MODULE_STATE* AfxGetModuleState()
{
    // A per-thread copy: callers only read it, and no thread can tear another's.
    moduleState.m_nThreadID = mainThreadId.load();
    return &moduleState;
}

namespace host {
void setMainThreadId(DWORD threadId) { mainThreadId.store(threadId); }
} // namespace host
