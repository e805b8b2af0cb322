/*
 * Implements a re-entrant reader/writer hold with counts per thread, and a queue of reactions that
 * wait for the outermost sync scope to end. The two halves have separate mutexes and share no
 * state. Waiting for a hold depends on every release waking the waiters, and the reactions depend
 * on each entered sync scope being left again.
 */
#include "host/model/ModelContext.h"

#include "host/model/Models.h"
#include "host/services/Watchdog.h"

namespace Tz {
namespace {

// A reaction runs where its cause cannot hear about a failure (often a destructor), so its
// exceptions end in the log.
void runGuarded(const std::function<void()>& reaction)
{
    try {
        reaction();
    } catch (const std::exception& e) {
        Models::appendLogMsgExt(Kr_1_1::String(L"Model reaction failed: ") + Kr_1_1::String(e.what()),
                                host::log::Error, "ModelContext", __LINE__, __func__);
    } catch (...) {
        Models::appendLogMsgExt("Model reaction failed.", host::log::Error, "ModelContext", __LINE__,
                                __func__);
    }
}

} // namespace

ModelContext::ModelContext() = default;
ModelContext::~ModelContext() = default;

int ModelContext::holdCount() const
{
    std::lock_guard lock(mutex_);
    return holds_;
}

// Needs mutex_ held by the caller. The thread's own holds are skipped, which is what makes holds
// re-entrant and allows an upgrade. If threads A and B both hold shared, A's exclusive request is
// refused until B has released.
bool ModelContext::grantable(bool exclusive, std::thread::id self) const
{
    for (const auto& [id, c] : holders_) {
        if (id == self)
            continue;
        if (exclusive || c.exclusive > 0)
            return false;
    }
    return true;
}

void ModelContext::acquireHold(bool exclusive)
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    host::watchedWait(released_, lock, [&] { return grantable(exclusive, self); }, "a model context hold",
                      "Tz::AllocMain::lock", __FILE__, __LINE__);
    // Counted under the same lock as the check, so no other thread can be granted a conflicting
    // hold in between. The first hold of a thread creates its entry with zero counts.
    Counts& c = holders_[self];
    (exclusive ? c.exclusive : c.shared) += 1;
    ++holds_;
}

bool ModelContext::tryAcquireHold(bool exclusive)
{
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    if (!grantable(exclusive, self))
        return false;
    Counts& c = holders_[self];
    (exclusive ? c.exclusive : c.shared) += 1;
    ++holds_;
    return true;
}

void ModelContext::releaseHold(bool exclusive, std::thread::id owner)
{
    std::lock_guard lock(mutex_);
    auto it = holders_.find(owner);
    if (it == holders_.end())
        return;
    // A release without a matching hold of that mode is ignored, so the counts cannot fall below
    // zero.
    int& n = exclusive ? it->second.exclusive : it->second.shared;
    if (n == 0)
        return;
    --n;
    --holds_;
    // An entry exists only while its thread holds something; isHeldByThisThread and grantable take
    // its mere presence as a hold.
    if (it->second.exclusive == 0 && it->second.shared == 0)
        holders_.erase(it);
    // Wakes all waiters, since they wait for different modes and a single wake-up could go to one
    // that still cannot proceed.
    released_.notify_all();
}

bool ModelContext::isHeldByThisThread() const
{
    std::lock_guard lock(mutex_);
    return holders_.count(std::this_thread::get_id()) != 0;
}

bool ModelContext::isHeldExclusivelyByThisThread() const
{
    std::lock_guard lock(mutex_);
    auto it = holders_.find(std::this_thread::get_id());
    return it != holders_.end() && it->second.exclusive > 0;
}

bool ModelContext::isHeldByOtherThread(bool exclusiveOnly) const
{
    const auto self = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    for (const auto& [id, c] : holders_)
        if (id != self && (!exclusiveOnly || c.exclusive > 0))
            return true;
    return false;
}

void ModelContext::runOrQueueReaction(std::function<void()> reaction)
{
    {
        std::lock_guard lock(reactionMutex_);
        if (syncDepth_ > 0) {
            reactions_.push_back(std::move(reaction));
            return;
        }
    }
    runGuarded(reaction);
}

void ModelContext::enterSync()
{
    std::lock_guard lock(reactionMutex_);
    ++syncDepth_;
}

void ModelContext::leaveSync()
{
    std::vector<std::function<void()>> run;
    {
        std::lock_guard lock(reactionMutex_);
        // With depth 2 the first call leaves 1 and returns, and the second reaches 0 and goes on.
        // A call at depth 0 does nothing.
        if (syncDepth_ == 0 || --syncDepth_ > 0)
            return;
        // The swap empties the shared list in one step, so each queued reaction is taken by one
        // thread only.
        run.swap(reactions_);
    }
    // Outside the lock: a reaction may open a SyncAll of its own or queue more reactions,
    // which then run at once.
    for (auto& r : run)
        runGuarded(r);
}

int ModelContext::syncDepth() const
{
    std::lock_guard lock(reactionMutex_);
    return syncDepth_;
}

void runModelReaction(std::function<void()> reaction)
{
    if (auto ctx = Models::context(-1))
        ctx->runOrQueueReaction(std::move(reaction));
    else
        runGuarded(reaction);
}

} // namespace Tz
