#include "host/model/TreeObjects.h"

TZ_HOST_CLASS_DEFINE(Tz::PtSetFolder, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Transform, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::DocumentationObject, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Sphere, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanFit, Tz::Object, "ViDir")

#include <atomic>
#include <mutex>

namespace Tz {

namespace {

std::mutex& refitMutex()
{
    static std::mutex m;
    return m;
}

UpdateFits::RefitHook& refitHook()
{
    static UpdateFits::RefitHook hook;
    return hook;
}

std::atomic<uint64_t> updateScanCount{0};

} // namespace

void ScanFit::update()
{
    if (updateHook_)
        updateHook_(*this);
}

void UpdateFits::updateScan(Object* container, const Kr_1_1::TzClass* cls)
{
    ++updateScanCount;
    RefitHook hook;
    {
        std::lock_guard lock(refitMutex());
        hook = refitHook();
    }
    if (hook)
        hook(container, cls);
}

void UpdateFits::setRefitHook(RefitHook hook)
{
    std::lock_guard lock(refitMutex());
    refitHook() = std::move(hook);
}

uint64_t UpdateFits::getUpdateScanCount() { return updateScanCount.load(); }

void UpdateFits::resetUpdateScanCount() { updateScanCount.store(0); }

} // namespace Tz
