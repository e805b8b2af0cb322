/*
 * Manages the state around a held point set: load flags, data paths, recorded attribute texts and
 * special child objects. Attribute writes reach changedNotify through the observers registered in
 * the constructor, and one particular request text leads on to reload, which runs a process-wide
 * hook. pointSetMutex_ guards the point set and the paths, requestsMutex_ the recorded texts, file
 * name and save targets, while the load flags are atomics. Loading and unloading work on their own
 * reference to the point set, taken under the mutex, so no lock is held during the long calls.
 */
#include "host/model/PtSetObject.h"

#include "host/model/Checkerboard.h"

#include "host/model/GPSData.h"
#include "host/model/ModelContext.h"
#include "host/model/Picture.h"
#include "host/model/PointSet.h"
#include "host/model/ScanDataInterf.h"
#include "host/model/TreeObjects.h"
#include "host/storage/ModelStrings.h"

TZ_HOST_CLASS_DEFINE(Tz::PtSetObject, Tz::Object, "ViDir")

namespace host {
namespace {

std::mutex hookMutex;
std::function<bool(Tz::PtSetObject&)>& hook()
{
    // Allocated once and never deleted, so the function object is not destroyed at program exit
    // while a late reload might still copy it.
    static auto* h = new std::function<bool(Tz::PtSetObject&)>;
    return *h;
}

} // namespace

void setScanReloadHook(std::function<bool(Tz::PtSetObject&)> h)
{
    std::lock_guard lock(hookMutex);
    hook() = std::move(h);
}

} // namespace host

namespace Tz {

PtSetObject::PtSetObject(int createType, Object* parent) : Object(createType, parent)
{
    // The object observes its own attributes; that is how changedNotify learns of each write.
    if (Attribute* request = createAttribute(ATTR_REQUEST, ATTR_STRING))
        Observer::addObserver(request, this);
    if (Attribute* state = createAttribute(ATTR_STATE, ATTR_STRING))
        Observer::addObserver(state, this);
}

PtSetObject::~PtSetObject()
{
    // A notification of attribute 1 may still run on another thread and use the members.
    endRelations();
    // The container is cleared only if it still names this object. When the same point set was
    // later given to another PtSetObject, that one is now its container and must stay so.
    if (pointSet_ && pointSet_->getContainer() == this)
        pointSet_->setContainer(nullptr);
}

void PtSetObject::setPointSet(Kr_1_1::SmartPtr<PointSet> pointSet)
{
    std::lock_guard lock(pointSetMutex_);
    // The old set is let go before the new one is claimed, so setting the same point set again
    // ends with this object as its container.
    if (pointSet_ && pointSet_->getContainer() == this)
        pointSet_->setContainer(nullptr);
    pointSet_ = std::move(pointSet);
    if (pointSet_)
        pointSet_->setContainer(this);
}

bool PtSetObject::isReady() const
{
    const Kr_1_1::SmartPtr<PointSet> ps = getPointSet();
    return ps && !isLoading() && !ps->isLoading() && ps->hasValidData();
}

Kr_1_1::SmartPtr<PointSet> PtSetObject::getPointSet() const
{
    std::lock_guard lock(pointSetMutex_);
    return pointSet_;
}

Kr_1_1::String PtSetObject::getDataStoragePath(AllocMain&, const Kr_1_1::String& none, int) const
{
    std::lock_guard lock(pointSetMutex_);
    // Presence decides, not content: after setDataPaths even an empty path is returned and the
    // point set's path is no longer consulted.
    if (dataStoragePath_)
        return *dataStoragePath_;
    return pointSet_ ? pointSet_->fileInfo.stringPath : none;
}

Kr_1_1::String PtSetObject::getDataGivenPath(AllocMain&, const Kr_1_1::String& none, int) const
{
    std::lock_guard lock(pointSetMutex_);
    if (dataGivenPath_)
        return *dataGivenPath_;
    return pointSet_ ? pointSet_->fileInfo.givenPath : none;
}

void PtSetObject::setDataPaths(const Kr_1_1::String& storage, const Kr_1_1::String& given)
{
    std::lock_guard lock(pointSetMutex_);
    dataStoragePath_ = storage;
    dataGivenPath_ = given;
}

Kr_1_1::SmartPtr<ScanDataInterf> PtSetObject::getScanDataInterf() const
{
    Kr_1_1::SmartPtr<PointSet> ps = getPointSet();
    return ps ? ps->getScanDataInterf() : nullptr;
}

Kr_1_1::SmartPtr<ScanDataInterf> PtSetObject::getScanDataInterfOnHand() const { return PtSetObject::getScanDataInterf(); }

bool PtSetObject::hasRawStreams() const
{
    if (const Kr_1_1::SmartPtr<PointSet> ps = getPointSet())
        return ps->hasRawStreams();
    return rawStreams_.load();
}

Kr_1_1::SmartPtr<GPSData> PtSetObject::getGPSData() const
{
    return getField<GPSData>(getFieldToken(FieldNames::key(0)));
}

Kr_1_1::SmartPtr<GPSData> PtSetObject::setupGPSData()
{
    // Returning the present field keeps repeated calls from adding a second one under the same
    // name.
    if (Kr_1_1::SmartPtr<GPSData> present = getGPSData())
        return present;
    Kr_1_1::SmartPtr<GPSData> field(new GPSData());
    if (!addField(field.get(), FieldNames::key(0)))
        return nullptr;
    return field;
}

int PtSetObject::unloadData(bool)
{
    // The flag drops before the unload starts, and also when there is no point set.
    loaded_.store(false);
    if (Kr_1_1::SmartPtr<PointSet> ps = getPointSet())
        return ps->unloadData();
    return 0;
}

int PtSetObject::loadData(int maxLoadSize)
{
    const Kr_1_1::SmartPtr<PointSet> ps = getPointSet();
    if (!ps)
        return 27;
    loading_.store(true);
    int result = 0;
    try {
        result = ps->loadData(maxLoadSize);
    } catch (...) {
        // Without this reset an exception would leave loading_ set, and isReady() would stay
        // false.
        loading_.store(false);
        loaded_.store(ps->hasValidData());
        throw;
    }
    loading_.store(false);
    // The flag follows the data, not the result code: a nonzero result with valid data in the
    // point set still counts as loaded.
    loaded_.store(ps->hasValidData());
    return result;
}

int PtSetObject::loadDataAndUnloadUnusedData()
{
    reload();
    return isLoaded() ? 0 : 27;
}

void PtSetObject::reload()
{
    std::function<bool(PtSetObject&)> h;
    {
        // The hook is copied under the lock and run without it, so it may take long or call
        // setScanReloadHook itself without deadlocking on the mutex.
        std::lock_guard lock(host::hookMutex);
        h = host::hook();
    }
    loading_.store(true);
    bool ok = true;
    try {
        // An empty hook counts as success, so the scan is simply marked as loaded.
        ok = h ? h(*this) : true;
    } catch (...) {
        loading_.store(false);
        loaded_.store(false);
        // A reload whose hook throws is counted too, but leaves the object not loaded.
        reloads_.fetch_add(1);
        throw;
    }
    loading_.store(false);
    loaded_.store(ok);
    reloads_.fetch_add(1);
}

Action::ExecReturn PtSetObject::changedNotify(Observer* source, Observer* observed)
{
    auto* attr = dynamic_cast<Attribute*>(observed);
    // Index and owner are both checked, so a notification from another object's attribute with the
    // same index goes to the base class.
    if (attr && attr->getIndex() == ATTR_STATE && attr->getOwner() == this) {
        std::lock_guard lock(requestsMutex_);
        states_.push_back(getAttrValue<Kr_1_1::String>(ATTR_STATE));
        return Action::EXEC_OK;
    }
    if (!attr || attr->getIndex() != ATTR_REQUEST || attr->getOwner() != this)
        return Object::changedNotify(source, observed);
    const Kr_1_1::String text = getAttrValue<Kr_1_1::String>(ATTR_REQUEST);
    {
        // The lock ends before the reaction is started, because the reload may run at once and its
        // hook may call requestsSeen(), which takes the same mutex.
        std::lock_guard lock(requestsMutex_);
        requests_.push_back(text);
    }
    if (text == AttrStrings::key(5)) {
        Kr_1_1::SmartPtr<PtSetObject> self(this);  // alive until the reaction ran
        runModelReaction([self] { self->reload(); });
    }
    return Action::EXEC_OK;
}

std::vector<Kr_1_1::String> PtSetObject::requestsSeen() const
{
    std::lock_guard lock(requestsMutex_);
    return requests_;
}

std::vector<Kr_1_1::String> PtSetObject::statesSeen() const
{
    std::lock_guard lock(requestsMutex_);
    return states_;
}

Kr_1_1::String PtSetObject::getFileName() const
{
    std::lock_guard lock(requestsMutex_);
    return fileName_;
}

void PtSetObject::setFileName(const Kr_1_1::String& name)
{
    std::lock_guard lock(requestsMutex_);
    fileName_ = name;
}

int PtSetObject::prepareSave(const FileInfo& target)
{
    {
        std::lock_guard lock(requestsMutex_);
        // The target is recorded whatever the result, so calls answered with an error code appear
        // in the list as well.
        prepareSaveTargets_.push_back(target);
    }
    return prepareSaveResult_.load();
}

std::vector<FileInfo> PtSetObject::prepareSaveTargets() const
{
    std::lock_guard lock(requestsMutex_);
    return prepareSaveTargets_;
}

Kr_1_1::SmartPtr<Object> PtSetObject::findPicturesFolder(bool create)
{
    // The order of names sets the priority: a folder under the second name is returned only when
    // none has the first.
    for (const Kr_1_1::String& name : {ModelStrings::key(7), ObjNames::key(13)}) {
        FindObject finder(name, Transform::Class(), 1, 1);
        if (finder.search(this))
            return finder.getMatch();
    }
    if (!create)
        return nullptr;
    Kr_1_1::SmartPtr<Object> folder(new Transform(0, nullptr));
    folder->setName(ModelStrings::key(7));
    if (!addChild(folder, ADD_CHILD_36))
        return nullptr;
    return folder;
}

Kr_1_1::SmartPtr<Object> PtSetObject::findHDRRadianceMap() const
{
    FindObject map(Kr_1_1::String(L"HDRRadianceMap"), 1);
    if (!map.search(this))
        return nullptr;
    // Only the first map found is searched. If it has no Picture below it the result is null, even
    // if a later map has one.
    FindObject picture(Picture::Class(), 1);
    if (!picture.search(map.getMatch().get()))
        return nullptr;
    return picture.getMatch();
}

} // namespace Tz

namespace Tz {

Kr_1_1::SmartPtr<Object> PtSetObject::findAutoFeaturesContainer(bool create)
{
    for (size_t i = 0; i < getNumChildren(); ++i) {
        Kr_1_1::SmartPtr<Object> child = getChild(i);
        // Only direct children are tried, and the container is recognised by its flag, so renaming
        // it does no harm.
        if (const auto* c = dynamic_cast<const Container*>(child.get()); c && c->isAutoFeatures())
            return child;
    }
    if (!create)
        return nullptr;
    Kr_1_1::SmartPtr<Object> made(new Container(nullptr, true));
    made->setName(Kr_1_1::String(L"Automatic features"));
    // The qualified call goes straight to the base class, past the override below, which itself
    // calls this function.
    if (!Object::addChild(made, ADD_CHILD))
        return nullptr;
    return made;
}

bool PtSetObject::addChild(const Kr_1_1::SmartPtr<Object>& child, int mode)
{
    // A null child also takes this path, so the base class decides what happens to it.
    if (mode != ADD_CHILD_48 || !child || !child->isKindOf(Checkerboard::Class()))
        return Object::addChild(child, mode);
    const Kr_1_1::SmartPtr<Object> features = findAutoFeaturesContainer(true);
    if (!features)
        return false;
    Kr_1_1::SmartPtr<Object> group;
    // The first Checkerboard group ends the search. The first checkerboard filed creates the
    // features container and the group; a second one finds both and is just appended.
    for (size_t i = 0; i < features->getNumChildren() && !group; ++i) {
        Kr_1_1::SmartPtr<Object> c = features->getChild(i);
        if (const auto* k = dynamic_cast<const Container*>(c.get()); k && k->getTypeClass() == Checkerboard::Class())
            group = c;
    }
    if (!group) {
        group = new Container(Checkerboard::Class());
        group->setName(Kr_1_1::String(L"Checkerboards"));
        // On failure the checkerboard is not filed, but a features container made above stays in
        // the tree.
        if (!features->addChild(group, ADD_CHILD))
            return false;
    }
    return group->addChild(child, ADD_CHILD);
}

} // namespace Tz
