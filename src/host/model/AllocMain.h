#pragma once
// Holds on a model context. AllocMain takes one hold for its scope; ReleaseAllocMain gives a
// hold back for its own scope; AllocMainAll holds every context; SyncAll makes the context's
// attribute reactions wait for the end of its scope.
#include "host/base/BaseNode.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"

#include <memory>
#include <thread>
#include <vector>

namespace Tz {

class AllocMain;
void allocMainRelease(AllocMain& hold);

class AllocMain {
public:
    // Takes the hold at once (blocking; see ModelContext::acquireHold). A null context gives
    // a hold that does nothing and is never held.
    explicit AllocMain(bool exclusive = true, Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1));
    ~AllocMain() { allocMainRelease(*this); }
    AllocMain(const AllocMain&) = delete;
    AllocMain& operator=(const AllocMain&) = delete;

    // Takes the hold again after release(); nothing when held or without a context.
    void lock();
    // Gives the hold back; nothing when not held.
    void release();
    bool isHeld() const noexcept { return held_; }
    bool isExclusive() const noexcept { return exclusive_; }
    const Kr_1_1::SmartPtr<ModelContext>& getContext() const noexcept { return ctx_; }

private:
    friend void allocMainRelease(AllocMain& hold);

    Kr_1_1::SmartPtr<ModelContext> ctx_;
    bool exclusive_;
    bool held_ = false;
    std::thread::id owner_;
};

// Scope exit of a hold: release(), then the context reference is dropped.
inline void allocMainRelease(AllocMain& hold)
{
    hold.release();
    hold.ctx_ = nullptr;
}

// Gives a held AllocMain back for this scope and takes it again at the end.
class ReleaseAllocMain {
public:
    explicit ReleaseAllocMain(AllocMain& hold);
    ~ReleaseAllocMain() noexcept(false);
    ReleaseAllocMain(const ReleaseAllocMain&) = delete;
    ReleaseAllocMain& operator=(const ReleaseAllocMain&) = delete;

private:
    AllocMain& hold_;
    bool wasHeld_;
};

// An exclusive hold on every context of Models, taken in list order.
class AllocMainAll {
public:
    AllocMainAll();
    ~AllocMainAll();
    AllocMainAll(const AllocMainAll&) = delete;
    AllocMainAll& operator=(const AllocMainAll&) = delete;

    void lock();
    void release();
    bool isHeld() const noexcept { return held_; }

private:
    std::vector<std::unique_ptr<AllocMain>> holds_;
    bool held_ = false;
};

// While a SyncAll is open on a context, its attribute reactions are queued; the end of the
// outermost one runs them. It takes no hold itself: callers release theirs before the scope
// ends when a reaction needs the context. The flag is kept for the caller's benefit only.
class SyncAll {
public:
    explicit SyncAll(bool flag = false, Kr_1_1::SmartPtr<ModelContext> ctx = Models::context(-1));
    ~SyncAll();
    SyncAll(const SyncAll&) = delete;
    SyncAll& operator=(const SyncAll&) = delete;

    bool getFlag() const noexcept { return flag_; }

private:
    Kr_1_1::SmartPtr<ModelContext> ctx_;
    bool flag_;
};

} // namespace Tz
