#pragma once
// What an MFC extension library touches: its module record and the module state.
#include "host/platform/WinTypes.h"

// Five fields, zero until initialised, zero again after termination.
struct AFX_EXTENSION_MODULE {
    BOOL bInitialized;
    HMODULE hModule;
    HMODULE hResource;
    void* pFirstSharedClass;
    void* pFirstSharedFactory;
};

// Fills the record for the module. Fault point "mfc.init": FALSE, the record stays zero.
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& state, HMODULE module);
// Clears an initialised record; does nothing to one that never was initialised.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& state, BOOL all = FALSE);

// The thread the application's main loop runs on: the thread that loaded the stand-in,
// unless a test names another one (host::setMainThreadId).
struct AFX_MODULE_STATE {
    DWORD m_nThreadID;
};
AFX_MODULE_STATE* AfxGetModuleState();

namespace host {
void setMainThreadId(DWORD threadId);
} // namespace host
