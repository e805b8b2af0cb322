#pragma once
// Tree classes that carry nothing beyond Object.
#include "host/model/Object.h"
#include "host/storage/FileInfo.h"

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace Tz {

// A folder of point-set objects (a scan group is one too).
class PtSetFolder : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
    // Lets go of a child so that it can be placed elsewhere (mode 32 is the only one the
    // library passes); false when it is no child, for another mode, or when the fault point
    // "object.removeChild" fires.
    bool releaseChild(const Kr_1_1::SmartPtr<Object>& child, int mode);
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

// A marked point of the tree: attribute 7 (Vec3d<double>) its position.
class Point3d : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;

    static constexpr uint32_t POSITION = 7;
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

// The registration state of a group of scans: marked finished and locked when the group is
// complete.
class ScanManager : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;
    void setIsMarkedAsFinished(bool finished) { finished_ = finished; }
    bool isMarkedAsFinished() const noexcept { return finished_; }
    // The flag is the host's "tell the user" switch.
    void setLocked(bool locked, bool notify = true)
    {
        (void)notify;
        locked_ = locked;
    }
    bool isLocked() const noexcept { return locked_; }

private:
    bool finished_ = false;
    bool locked_ = false;
};

// A file that came with a scan (a payload) or a block of data bytes, shown below the scan
// object. Attribute 10 holds its format (content type), 11 its context (kind), 12 its path
// (name); the createFrom forms set them in that order.
class GenericBinaryObjectV2 : public Object {
public:
    TZ_HOST_CLASS();
    using Object::Object;

    static constexpr uint32_t ATTR_FORMAT = 10;
    static constexpr uint32_t ATTR_CONTEXT = 11;
    static constexpr uint32_t ATTR_PATH = 12;

    // The file (for a scan archive: the archive and the entry as its stream name), its format
    // and context names, the path as given, a name (empty: taken from the path), the host's
    // copy switch and whether the file lies in an archive.
    static Kr_1_1::SmartPtr<GenericBinaryObjectV2> createFrom(const FileInfo& file, const Kr_1_1::String& format,
                                                              const Kr_1_1::String& context,
                                                              const Kr_1_1::String& path, const Kr_1_1::String& name,
                                                              bool copy, bool isArchive);
    // A data object that holds the bytes itself.
    static Kr_1_1::SmartPtr<GenericBinaryObjectV2> createFrom(std::vector<char> bytes, const Kr_1_1::String& format,
                                                              const Kr_1_1::String& context,
                                                              const Kr_1_1::String& path, const Kr_1_1::String& name,
                                                              bool copy);

    const FileInfo& getFileInfo() const noexcept { return file_; }
    Kr_1_1::String getFormat() const { return getAttrValue<Kr_1_1::String>(ATTR_FORMAT); }
    Kr_1_1::String getContext() const { return getAttrValue<Kr_1_1::String>(ATTR_CONTEXT); }
    Kr_1_1::String getPath() const { return getAttrValue<Kr_1_1::String>(ATTR_PATH); }
    bool getCopyFlag() const noexcept { return copy_; }
    bool isInArchive() const noexcept { return isArchive_; }
    bool isDataObject() const noexcept { return data_ != nullptr; }

    // The object's lock; a stream is opened and read under it.
    std::unique_lock<std::shared_mutex> getLock() const { return std::unique_lock<std::shared_mutex>(mutex_); }
    // A stream over the object's bytes, read while `lock` (this object's) is held: the data
    // bytes, the file ('\' separators made native) or the archive entry. Null when the lock is
    // not this object's or not held, or when the file or entry does not open.
    std::unique_ptr<std::istream> getStream(const std::unique_lock<std::shared_mutex>& lock) const;

private:
    FileInfo file_;
    std::shared_ptr<const std::vector<char>> data_;
    bool copy_ = false;
    bool isArchive_ = false;
    mutable std::shared_mutex mutex_;
};

} // namespace Tz
