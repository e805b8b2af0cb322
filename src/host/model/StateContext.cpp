/*
 * Keeps the state a command runs with, next to one process-wide record of point write locks. The
 * host functions change only that record, under its mutex; a context sees a change once
 * updatePointLockingState() has copied it, and its lock queries then read that copy without
 * locking. The latch setters unpack object lists into the plain setters, with a null list clearing
 * the selection or context.
 */
#include "host/model/StateContext.h"

#include <mutex>

TZ_HOST_CLASS_DEFINE(Tz::StateContext, Kr_1_1::BaseNode, "ViDir")

namespace host {
namespace {

struct LockState {
    std::mutex mutex;
    bool selection = false;
    std::set<const Tz::Object*> objects;
};

LockState& lockState()
{
    // Allocated once and not deleted, so the record stays usable while other static objects are
    // being destroyed.
    static LockState* s = new LockState;
    return *s;
}

} // namespace

void setSelectionPointWriteLocked(bool locked)
{
    std::lock_guard lock(lockState().mutex);
    lockState().selection = locked;
}

void setObjectPointWriteLocked(const Tz::Object* object, bool locked)
{
    // Objects are recorded by address only; an entry does not keep its object alive and stays
    // until it is unlocked.
    std::lock_guard lock(lockState().mutex);
    if (locked)
        lockState().objects.insert(object);
    else
        lockState().objects.erase(object);
}

} // namespace host

namespace Tz {

StateContext::StateContext(Kr_1_1::SmartPtr<ModelContext> ctx) : modelContext_(std::move(ctx)) {}

// Copies the lock snapshot as it stands but starts the update counter at zero, so the copy counts
// only its own refreshes.
StateContext::StateContext(const StateContext& other)
    : BaseNode(other),
      modelContext_(other.modelContext_),
      selected_(other.selected_),
      context_(other.context_),
      viewer_(other.viewer_),
      selection_(other.selection_),
      selectionLocked_(other.selectionLocked_),
      lockedObjects_(other.lockedObjects_),
      lockingUpdates_(0)
{
}

std::vector<Kr_1_1::SmartPtr<Object>> StateContext::getSelectedObjects() const { return selected_; }

Kr_1_1::SmartPtr<Object> StateContext::getFirstSelectionObject() const
{
    return selected_.empty() ? nullptr : selected_.front();
}

std::vector<Kr_1_1::SmartPtr<Object>> StateContext::getContextObjects() const { return context_; }

bool StateContext::isObjectPointWriteLocked(const Object* object) const
{
    return object && lockedObjects_.count(object) != 0;
}

void StateContext::updatePointLockingState()
{
    auto& s = host::lockState();
    // Both parts are copied under one lock, so the snapshot cannot mix two states of the record.
    std::lock_guard lock(s.mutex);
    selectionLocked_ = s.selection;
    lockedObjects_ = s.objects;
    ++lockingUpdates_;
}

void StateContextLatch::setSelectedObjects(const Kr_1_1::SmartPtr<ImmutableObjectList<Object>>& list)
{
    setSelection(list ? list->objects() : std::vector<Kr_1_1::SmartPtr<Object>>{});
}

void StateContextLatch::setContextObjects(const Kr_1_1::SmartPtr<ImmutableObjectList<Object>>& list)
{
    setContext(list ? list->objects() : std::vector<Kr_1_1::SmartPtr<Object>>{});
}

void StateContextLatch::setContextObjects(const Kr_1_1::SmartPtr<Object>& object)
{
    setContext(object ? std::vector<Kr_1_1::SmartPtr<Object>>{object} : std::vector<Kr_1_1::SmartPtr<Object>>{});
}

Kr_1_1::SmartPtr<StateContext> ModelContext::getStateContext() const
{
    // The new reference is taken under the mutex, so a concurrent setStateContext() cannot release
    // the state in between.
    std::lock_guard lock(stateMutex_);
    return Kr_1_1::SmartPtr<StateContext>(static_cast<StateContext*>(stateContext_.get()));
}

void ModelContext::setStateContext(Kr_1_1::SmartPtr<StateContext> state)
{
    // Declared outside the locked block so that the previous state is released after the mutex is
    // free. Its destruction may run other code, which could deadlock if it came back here.
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> old;
    {
        std::lock_guard lock(stateMutex_);
        old = std::move(stateContext_);
        stateContext_ = Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(state.get());
    }
}

} // namespace Tz
