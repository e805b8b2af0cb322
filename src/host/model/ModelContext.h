#pragma once
// A model context: the unit the host locks while code reads or changes the model. Its hold is
// a real re-entrant reader/writer lock (taken through Tz::AllocMain), and it collects the
// attribute reactions that wait for the end of a Tz::SyncAll scope.
#include "host/base/BaseNode.h"
#include "host/base/Uuid.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace Tz {

class Object;
class StateContext;

class ModelContext : public Kr_1_1::BaseNode {
public:
    ModelContext();
    ~ModelContext() override;
    ModelContext(const ModelContext&) = delete;
    ModelContext& operator=(const ModelContext&) = delete;

    // Set while a scan is loaded on request with polar point stores.
    std::atomic<bool> polarPointStores{false};
    // Suppresses the seam-line analysis on scan load.
    std::atomic<bool> seamLineAnalysisDisabled{false};
    // Set for the duration of an import that asked to mark the context.
    std::atomic<bool> importMarker{false};

    void setModifiedOnLoad(bool modified) { modifiedOnLoad_.store(modified); }
    bool isModifiedOnLoad() const { return modifiedOnLoad_.load(); }

    // The state context of the user interface; null unless the host (a test) set one.
    Kr_1_1::SmartPtr<StateContext> getStateContext() const;
    void setStateContext(Kr_1_1::SmartPtr<StateContext> state);
    // The object with this identity in the tree of Models::theRoot(); null when none.
    Kr_1_1::SmartPtr<Object> findObject(const Uuid& id) const;

    // Open holds over all threads, shared and exclusive.
    int holdCount() const;

    // The hold (AllocMain is the interface callers use). Exclusive: granted when no other
    // thread holds. Shared: granted when no other thread holds exclusively. A thread's holds
    // are counted per mode, so every mode is re-entrant; the exclusive owner may take any hold
    // again, and a sole shared holder may upgrade. There is no writer preference. A blocked
    // call obeys the deadlock watchdog (throws Tz::InternalErrorException).
    void acquireHold(bool exclusive);
    bool tryAcquireHold(bool exclusive);
    // Gives back one hold of the mode taken by `owner`.
    void releaseHold(bool exclusive, std::thread::id owner = std::this_thread::get_id());
    bool isHeldByThisThread() const;
    bool isHeldExclusivelyByThisThread() const;
    // A thread other than the caller holds (exclusive = true: holds exclusively).
    bool isHeldByOtherThread(bool exclusiveOnly = false) const;

    // Attribute reactions: run at once when no SyncAll is open on this context, otherwise at
    // the end of the outermost one (in the order queued, on the thread that ends it).
    void runOrQueueReaction(std::function<void()> reaction);
    void enterSync();
    void leaveSync();
    int syncDepth() const;

private:
    struct Counts {
        int shared = 0;
        int exclusive = 0;
    };
    bool grantable(bool exclusive, std::thread::id self) const;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::thread::id, Counts> holders_;
    int holds_ = 0;

    mutable std::mutex reactionMutex_;
    int syncDepth_ = 0;
    std::vector<std::function<void()>> reactions_;

    std::atomic<bool> modifiedOnLoad_{false};
    mutable std::mutex stateMutex_;
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> stateContext_;
};

// Runs a model reaction on the current context (at once when there is no context).
void runModelReaction(std::function<void()> reaction);

} // namespace Tz
