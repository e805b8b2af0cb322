#pragma once
// What the user interface knows when it runs a command: the selected objects, the context
// objects, the active viewer, the point selection and the model context.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/model/Object.h"
#include "host/model/SelectionEntry.h"

#include <atomic>
#include <initializer_list>
#include <set>
#include <vector>

namespace Tz {

// A fixed list of objects.
template <class T>
class ImmutableObjectList : public Kr_1_1::BaseNode {
public:
    ImmutableObjectList() = default;
    explicit ImmutableObjectList(std::vector<Kr_1_1::SmartPtr<T>> objects) : objects_(std::move(objects)) {}
    ImmutableObjectList(std::initializer_list<Kr_1_1::SmartPtr<T>> objects) : objects_(objects) {}
    explicit ImmutableObjectList(const Kr_1_1::SmartPtr<T>& one) : objects_{one} {}

    size_t size() const noexcept { return objects_.size(); }
    const Kr_1_1::SmartPtr<T>& at(size_t i) const { return objects_.at(i); }
    const std::vector<Kr_1_1::SmartPtr<T>>& objects() const noexcept { return objects_; }

private:
    std::vector<Kr_1_1::SmartPtr<T>> objects_;
};

// A view of the user interface; it shows one object.
class Viewer : public Kr_1_1::BaseNode {
public:
    explicit Viewer(int type = 0, Kr_1_1::SmartPtr<Object> shown = nullptr) : type_(type), shown_(std::move(shown)) {}
    int getType() const noexcept { return type_; }
    const Kr_1_1::SmartPtr<Object>& getObject() const noexcept { return shown_; }

private:
    int type_;
    Kr_1_1::SmartPtr<Object> shown_;
};

class StateContext : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();
    explicit StateContext(Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1));
    StateContext(const StateContext& other);

    const Kr_1_1::SmartPtr<ModelContext>& getModelContext() const noexcept { return modelContext_; }

    std::vector<Kr_1_1::SmartPtr<Object>> getSelectedObjects() const;
    Kr_1_1::SmartPtr<Object> getFirstSelectionObject() const;
    std::vector<Kr_1_1::SmartPtr<Object>> getContextObjects() const;
    Kr_1_1::SmartPtr<Viewer> getActiveViewer() const { return viewer_; }
    // The selected points; null when there are none.
    Kr_1_1::SmartPtr<SelectionEntry> getSelectionEntry() const { return selection_; }

    // Point locking state, as of the last updatePointLockingState().
    bool isSelectionPointWriteLocked() const noexcept { return selectionLocked_; }
    bool isObjectPointWriteLocked(const Object* object) const;
    // Takes the locking state over from the host's lock bookkeeping (host::setPointWriteLocked).
    void updatePointLockingState();
    int pointLockingUpdates() const noexcept { return lockingUpdates_; }

    // The host's (and tests') control.
    void setSelection(std::vector<Kr_1_1::SmartPtr<Object>> objects) { selected_ = std::move(objects); }
    void setContext(std::vector<Kr_1_1::SmartPtr<Object>> objects) { context_ = std::move(objects); }
    void setActiveViewer(Kr_1_1::SmartPtr<Viewer> viewer) { viewer_ = std::move(viewer); }
    void setSelectionEntry(Kr_1_1::SmartPtr<SelectionEntry> entry) { selection_ = std::move(entry); }

private:
    Kr_1_1::SmartPtr<ModelContext> modelContext_;
    std::vector<Kr_1_1::SmartPtr<Object>> selected_;
    std::vector<Kr_1_1::SmartPtr<Object>> context_;
    Kr_1_1::SmartPtr<Viewer> viewer_;
    Kr_1_1::SmartPtr<SelectionEntry> selection_;
    bool selectionLocked_ = false;
    std::set<const Object*> lockedObjects_;
    int lockingUpdates_ = 0;
};

// A state context that code builds to run a command without a user.
class StateContextLatch : public StateContext {
public:
    explicit StateContextLatch(const StateContext& from) : StateContext(from) {}
    explicit StateContextLatch(Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1)) : StateContext(std::move(ctx)) {}

    void setSelectedObjects(const Kr_1_1::SmartPtr<ImmutableObjectList<Object>>& list);
    void setContextObjects(const Kr_1_1::SmartPtr<ImmutableObjectList<Object>>& list);
    void setContextObjects(const Kr_1_1::SmartPtr<Object>& object);
};

} // namespace Tz

namespace host {

// What updatePointLockingState() finds: the selection's points and the points of these
// objects count as write-locked. Tests set it; nothing is locked by default.
void setSelectionPointWriteLocked(bool locked);
void setObjectPointWriteLocked(const Tz::Object* object, bool locked);

} // namespace host
