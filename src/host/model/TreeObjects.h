#pragma once
// Tree classes that carry nothing beyond Object.
#include "host/model/Object.h"

#include <cstdint>
#include <functional>

namespace Tz {

// A folder of point-set objects (a scan group is one too).
class PtSetFolder : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A node that only places its children (a pictures folder is one).
class Transform : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A documentation item below a scan object.
class DocumentationObject : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// A sphere target; its fit is a SphereFit child.
class Sphere : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
};

// The fit of a scan below its scan object: attribute 20 (double) its error, attribute 29
// (vector of doubles) its entries. update() evaluates the fit again; the stand-in runs the
// object's update hook (none: nothing changes).
class ScanFit : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;

    static constexpr uint32_t FIT_ERROR = 20;
    static constexpr uint32_t FIT_ENTRIES = 29;

    virtual void update();
    void setUpdateHook(std::function<void(ScanFit&)> hook) { updateHook_ = std::move(hook); }

private:
    std::function<void(ScanFit&)> updateHook_;
};

// Refits the fit objects of a container to its recalculated scan. The stand-in has no sphere
// fit of its own: updateScan runs the process-wide refit hook (none: nothing) and counts
// its calls.
class UpdateFits {
public:
    using RefitHook = std::function<void(Object* container, const Kr_1_1::TzClass* cls)>;

    // Without an object list: every fit below the container that is of the class.
    UpdateFits() = default;
    UpdateFits(const UpdateFits&) = delete;
    UpdateFits& operator=(const UpdateFits&) = delete;

    void updateScan(Object* container, const Kr_1_1::TzClass* cls);

    static void setRefitHook(RefitHook hook);
    static uint64_t getUpdateScanCount();
    static void resetUpdateScanCount();
};

} // namespace Tz
