// The library's entry: what happens between the loader mapping the library (its statics are
// built by then) and the host using it, and again before the statics go at unload.
#include "plugin/DllMain.h"

#include "apd/ApdLoadHooks.h"
#include "core/Modules.h"
#include "cameracalib/ColorMapping.h"
#include "color/KelvoPicture.h"
#include "plugin/AttributeWriteProtection.h"
#include "plugin/FirstLoadFilterHook.h"
#include "core/LibraryModule.h"
#include "plugin/ScanOperations.h"
#include "scan/calibration/InclinometerHooks.h"
#include "scan/keywords/LegacyDistCalib.h"

#include "host/base/Module.h"
#include "host/platform/Mfc.h"
#include "host/platform/WinTypes.h"

namespace {

// The MFC extension-module record: zero until initialised, zero again after termination.
AFX_EXTENSION_MODULE extensionModule = {};

// The first module of the host's list whose name equals name, ignoring case.
const Kr_1_1::Module* findHostModule(const Kr_1_1::String& name)
{
    for (auto it = Kr_1_1::Module::begin(); it != Kr_1_1::Module::end(); ++it)
        if ((*it)->getModuleName().compareIgnoreCase(name) == 0)
            return *it;
    return nullptr;
}

// Any FALSE is followed by the whole detach sequence, so each step may stop half-way.
BOOL attach(HINSTANCE instance)
{
    if (!theModule().internalInit(instance))
        return FALSE;
    extensionModule = {};
    if (!AfxInitExtensionModule(extensionModule, instance))
        return FALSE;
    const Kr_1_1::Module* viDir = findHostModule(Kr_1_1::String(L"ViDir"));
    if (!viDir)
        return FALSE;
    Tz::Modules::setHostModules(viDir, nullptr);
    const Kr_1_1::Module* vuVaz2 = findHostModule(Kr_1_1::String(L"VuVaz2"));
    if (!vuVaz2)
        return FALSE;
    Tz::Modules::setHostModules(viDir, vuVaz2);
    if (!Tz::registerOperations())
        return FALSE;
    Tz::KelvoPicture::registerCustomData();
    Tz::ColorMapping::registerColorMapping();
    // Every scan loaded from now on keeps its sensor type and two more values.
    Tz::installLoadWriteProtection();
    // ... and its camera pictures carry the scanner-camera data.
    Tz::installPictureFilling();
    // ... and is filtered on its first load when the default filter settings ask for it.
    Tz::installFirstLoadFilter();
    // Scans whose parameters hold fitted APD artifacts are corrected when their raw data load.
    Tz::installApdLoadHooks();
    // Raw scans keep their inclinometer samples, evaluated again after a calibration change.
    Tz::installInclinometerHooks();
    // Scans of older projects keep their distance calibration in an element of its own.
    Tz::installStreamReaderForOldScans();
    return TRUE;
}

// Every step is harmless when its attach counterpart never ran.
BOOL detach()
{
    Tz::removeStreamReaderForOldScans();
    Tz::removeInclinometerHooks();
    Tz::removeApdLoadHooks();
    Tz::removeFirstLoadFilter();
    Tz::removePictureFilling();
    Tz::removeLoadWriteProtection();
    Tz::KelvoPicture::unregisterCustomData();
    Tz::ColorMapping::unregisterColorMapping();
    Tz::unregisterOperations();
    // Both records: the host may destroy them once the library is gone.
    Tz::Modules::setHostModules(nullptr, nullptr);
    AfxTermExtensionModule(extensionModule, FALSE);
    theModule().internalTerm();
    return TRUE;
}

} // namespace

// Reason 1 process attach, 0 process detach; thread attach and detach (2, 3) do nothing.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach(instance);
    case DLL_PROCESS_DETACH:
        return detach();
    default:
        return TRUE;
    }
}
