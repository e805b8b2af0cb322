#include "host/model/TreeObjects.h"

#include "host/base/File.h"
#include "host/platform/Faults.h"

#include <atomic>
#include <mutex>

TZ_HOST_CLASS_DEFINE(Tz::PtSetFolder, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Transform, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::DocumentationObject, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::Sphere, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanFit, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::ScanManager, Tz::Object, "ViDir")
TZ_HOST_CLASS_DEFINE(Tz::GenericBinaryObjectV2, Tz::Object, "ViDir")

namespace Tz {

bool PtSetFolder::releaseChild(const Kr_1_1::SmartPtr<Object>& child, int mode)
{
    if (!child || child->getParent() != this || mode != ADD_CHILD_DETACH)
        return false;
    if (host::faults().hit("object.removeChild"))
        return false;
    return removeChild(child.get(), true);
}

Kr_1_1::SmartPtr<GenericBinaryObjectV2> GenericBinaryObjectV2::createFrom(const FileInfo& file,
                                                                          const Kr_1_1::String& format,
                                                                          const Kr_1_1::String& context,
                                                                          const Kr_1_1::String& path,
                                                                          const Kr_1_1::String& name, bool copy,
                                                                          bool isArchive)
{
    Kr_1_1::SmartPtr<GenericBinaryObjectV2> o(new GenericBinaryObjectV2(0, nullptr));
    o->file_ = file;
    o->format_ = format;
    o->context_ = context;
    o->path_ = path;
    o->copy_ = copy;
    o->isArchive_ = isArchive;
    o->setName(name.isEmpty() ? getFileName(path) : name);
    return o;
}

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
