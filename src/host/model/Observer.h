#pragma once
// Observers: the base of attributes and attribute containers. An observed object keeps
// pre-observers (asked before a change and able to refuse it) and observers (told after it),
// and carries notify infos while a change runs.
//
// Relations and infos of all observers share one mutex, so they may be added and removed
// from any thread; destroying an observer ends all its relations and waits for a
// notification of it that runs on another thread.
#include "host/base/BaseNode.h"
#include "host/base/ClassMacros.h"
#include "host/base/String.h"
#include "host/model/ObserverInfo.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Tz {

class Observer;
class CopyRelationTable;

// Results of the notification operations; 0 lets a change go on.
struct Action {
    enum ExecReturn : int { EXEC_OK = 0, EXEC_FAILED = 1 };
};

class Observer : public Kr_1_1::BaseNode {
public:
    TZ_HOST_CLASS();

    explicit Observer(Kr_1_1::CreateType type = Kr_1_1::CREATE_DEFAULT) noexcept : BaseNode(type) {}
    // A copy observes nothing and is observed by nobody.
    Observer(const Observer& other) noexcept : BaseNode(other) {}
    Observer& operator=(const Observer&) noexcept { return *this; }
    ~Observer() override;

    // Before a change of observed (source is the object that makes it). A pre-observer refuses
    // by adding an InfoFailed to the source's notify infos.
    virtual Action::ExecReturn toChangeNotify(Observer* source, Observer* observed);
    // After a change of observed.
    virtual Action::ExecReturn changedNotify(Observer* source, Observer* observed);
    virtual Kr_1_1::String getName() const { return {}; }
    // Tells this object's observers that it changed as a whole (default: changedNotify with
    // this object as source).
    virtual void updateObservers(CopyRelationTable* table = nullptr);

    // Registration. The flag is kept but has no effect here.
    static void addPreObserver(Observer* observed, Observer* observer, int priority = 0, int mode = 0,
                               bool flag = false);
    static void addObserver(Observer* observed, Observer* observer, int priority = 0, int mode = 0,
                            bool flag = false);
    static void removePreObserver(Observer* observed, Observer* observer);
    static void removeObserver(Observer* observed, Observer* observer);
    size_t getNumPreObservers() const;
    size_t getNumObservers() const;
    bool hasAnyObservers() const noexcept { return relationCount_.load(std::memory_order_acquire) != 0; }

    // Notify infos. lookupNotifyInfo gives the most recently added info of the class (or of a
    // class derived from it), or null; the info stays alive while it is attached.
    void addNotifyInfo(Kr_1_1::ObserverInfo* info);
    Kr_1_1::ObserverInfo* lookupNotifyInfo(const Kr_1_1::TzClass* cls) const;
    template <class I>
    I* lookupNotifyInfo() const
    {
        return dynamic_cast<I*>(lookupNotifyInfo(I::Class()));
    }
    bool removeNotifyInfo(Kr_1_1::ObserverInfo* info);
    // Removes every info except cached-attribute infos (the end of a change).
    void clearNotifyInfos();
    size_t getNumNotifyInfos() const;

    // Calls the pre-observers of this object in priority order (higher first, then
    // registration order); true when none refused. Refusals are InfoFailed infos on the
    // source or on this object.
    bool announceChange(Observer* source);
    // Calls the observers (unless updates are blocked on this thread).
    void notifyChanged(Observer* source);

    // Kind tag, so that value accessors can tell an attribute without a dynamic cast.
    enum Kind : uint8_t { KIND_OBSERVER = 0, KIND_ATTRIBUTE = 1, KIND_CONTAINER = 2 };
    Kind getObserverKind() const noexcept { return kind_; }
    bool isAttribute() const noexcept { return kind_ == KIND_ATTRIBUTE; }
    bool isContainer() const noexcept { return kind_ == KIND_CONTAINER; }

protected:
    // Ends every relation and drops the infos, waiting for a notification of this object
    // that runs on another thread. The destructor does it; a derived class whose members a
    // notification uses calls it first in its own destructor.
    void endRelations() noexcept;

    Kind kind_ = KIND_OBSERVER;

private:
    friend struct ObserverRegistry;
    // Hints that let the common case (no relations, no infos) skip the shared mutex; the
    // relations and infos themselves live in the registry.
    std::atomic<uint32_t> relationCount_{0};  // observers watching this object
    std::atomic<uint32_t> infoCount_{0};
    std::atomic<bool> touched_{false};        // ever took part in a relation or held an info
};

// The table of source-to-copy relations of the current thread; it counts the open
// BlockUpdateObservers scopes.
class CopyRelationTable {
public:
    static CopyRelationTable& current();
    int getBlockCount() const noexcept { return blockCount_; }
    bool isBlocked() const noexcept { return blockCount_ > 0; }

private:
    friend class BlockUpdateObservers;
    int blockCount_ = 0;
};

// While one lives on a thread, changes made on that thread tell no observers. When the last
// block of the thread ends, the object handed to it (if any) gets updateObservers.
class BlockUpdateObservers {
public:
    explicit BlockUpdateObservers(Observer* object = nullptr);
    BlockUpdateObservers(CopyRelationTable& table, Observer* object = nullptr);
    BlockUpdateObservers(const BlockUpdateObservers&) = delete;
    BlockUpdateObservers& operator=(const BlockUpdateObservers&) = delete;
    ~BlockUpdateObservers();

private:
    CopyRelationTable& table_;
    Observer* object_;
};

} // namespace Tz
