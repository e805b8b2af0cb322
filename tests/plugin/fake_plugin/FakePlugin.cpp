// Another plug-in of the host, linking only the host stand-in. Built twice:
// - fake_plugin_adds: at attach it puts entries into host registries, some for the scan class
//   of a plug-in loaded before it (in front of that plug-in's entries) and some for a class
//   of its own; at detach it takes exactly its own entries out again;
// - fake_plugin_refuses: its attach returns FALSE.
// Both log "fake plug-in attach" and "fake plug-in detach" (level 5) so that a test sees the
// order of the calls.
#include "host/base/Module.h"
#include "host/base/TzClass.h"
#include "host/model/Models.h"
#include "host/model/OperationRegistries.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/platform/WinTypes.h"

#include <algorithm>

namespace {

#ifdef FAKE_PLUGIN_REFUSES
constexpr bool REFUSES = true;
#else
constexpr bool REFUSES = false;
#endif

bool fakeFilterNullPoints()
{
    return true;
}

int fakeColorMapping(Tz::PointSet*, Tz::Picture*)
{
    return 0;
}

Kr_1_1::Module& fakeModule()
{
    static Kr_1_1::Module module("FakePlugin");
    return module;
}

const Kr_1_1::TzClass* fakePointSetClass()
{
    static const Kr_1_1::TzClass record("FakePointSet", Tz::PointSet::Class(), fakeModule(), 0);
    return &record;
}

template <class Registry, class F>
void removeOwn(Registry& registry, F f)
{
    std::erase_if(registry.entries(), [f](const auto& e) { return e.second == f; });
}

BOOL attach()
{
    Tz::Models::appendLogMsgExt("fake plug-in attach", 5, "FakePlugin", __LINE__);
    if (REFUSES)
        return FALSE;
    auto& filter = Tz::CompensatedColorizer::Operations::filterNullPoints;
    auto& mapping = Tz::Picture::colorMappingOperation;
    if (const Kr_1_1::TzClass* scan = Kr_1_1::ClassRegistry::instance().find(Kr_1_1::String("Scan2DataBase"))) {
        filter.entries().insert(filter.entries().begin(), {scan, &fakeFilterNullPoints});
        mapping.entries().insert(mapping.entries().begin(), {scan, &fakeColorMapping});
    }
    filter.add(fakePointSetClass(), &fakeFilterNullPoints);
    mapping.add(fakePointSetClass(), &fakeColorMapping);
    return TRUE;
}

BOOL detach()
{
    Tz::Models::appendLogMsgExt("fake plug-in detach", 5, "FakePlugin", __LINE__);
    removeOwn(Tz::CompensatedColorizer::Operations::filterNullPoints, &fakeFilterNullPoints);
    removeOwn(Tz::Picture::colorMappingOperation, &fakeColorMapping);
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return attach();
    case DLL_PROCESS_DETACH:
        return detach();
    default:
        return TRUE;
    }
}

// The functions of the entries this plug-in makes: 0 its filterNullPoints, 1 its colour
// mapping; null for any other number.
extern "C" __attribute__((visibility("default"))) const void* fakePluginFunction(int which)
{
    switch (which) {
    case 0:
        return reinterpret_cast<const void*>(&fakeFilterNullPoints);
    case 1:
        return reinterpret_cast<const void*>(&fakeColorMapping);
    default:
        return nullptr;
    }
}
