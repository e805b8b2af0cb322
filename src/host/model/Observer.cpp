/*
 * Keeps who watches whom, and the infos attached during a change, in one process-wide registry
 * under a single mutex, while the objects carry atomic counters as hints. A change first goes
 * through announceChange, which calls the pre-observers and then looks for InfoFailed infos, and
 * afterwards through notifyChanged, which calls the observers unless the thread has an open block.
 * Both use forEach, which calls out without the mutex and marks the observer as in flight.
 * endRelations relies on those marks to wait until other threads have left an object that is about
 * to go.
 */
#include "host/model/Observer.h"

#include "host/model/Attribute.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>

TZ_HOST_CLASS_DEFINE(Kr_1_1::ObserverInfo, Kr_1_1::BaseNode, "KrBase")
TZ_HOST_CLASS_DEFINE(Tz::Observer, Kr_1_1::BaseNode, "ViDir")

namespace Tz {

using Kr_1_1::ObserverInfo;
using Kr_1_1::SmartPtr;

// Relations are stored in both directions so that either side can find its links when it dies; add
// and unlinkLocked change both maps together under the mutex.
struct ObserverRegistry {
    struct Relation {
        Observer* observer;
        int priority;
        int mode;
        bool flag;
        uint64_t seq;
    };
    struct Lists {
        std::vector<Relation> pre;
        std::vector<Relation> post;
    };

    std::mutex mutex;
    std::condition_variable idle;
    uint64_t seq = 0;
    std::unordered_map<const Observer*, Lists> observed;                 // observed -> its observers
    // Holds the observed object once per relation, so an observer in both its pre and post list
    // has two entries here.
    std::unordered_map<const Observer*, std::vector<Observer*>> watching;  // observer -> what it observes
    std::unordered_map<const Observer*, std::vector<SmartPtr<ObserverInfo>>> infos;
    // Counts calls per observer across threads; the entry is erased at zero, so a missing one
    // means that none is running.
    std::unordered_map<const Observer*, int> inFlight;                     // running notifications

    static ObserverRegistry& get()
    {
        // Never destroyed: observers of other libraries may die during exit.
        static ObserverRegistry* r = new ObserverRegistry;
        return *r;
    }

    // Observers being called on this thread, innermost last; nested notifications can list the
    // same one more than once.
    static thread_local std::vector<const Observer*> calling;

    void add(Observer* observed, Observer* observer, int priority, int mode, bool flag, bool pre)
    {
        if (!observed || !observer)
            return;
        std::lock_guard lock(mutex);
        Lists& l = this->observed[observed];
        auto& list = pre ? l.pre : l.post;
        // A second registration in the same list updates the entry and leaves early, so the count
        // and the watching link are not added twice.
        for (Relation& r : list)
            if (r.observer == observer) {
                r.priority = priority;
                r.mode = mode;
                r.flag = flag;
                return;
            }
        list.push_back({observer, priority, mode, flag, ++seq});
        // Priorities 5, 0 and a new 5, with seq 1, 2 and 3, end up in the order 1, 3, 2.
        std::stable_sort(list.begin(), list.end(), [](const Relation& a, const Relation& b) {
            return a.priority > b.priority || (a.priority == b.priority && a.seq < b.seq);
        });
        watching[observer].push_back(observed);
        observed->relationCount_.fetch_add(1, std::memory_order_acq_rel);
        observed->touched_.store(true, std::memory_order_release);
        // The observer's own relationCount_ does not change, so this flag is what makes its
        // endRelations look into the registry.
        observer->touched_.store(true, std::memory_order_release);
    }

    // Caller holds the mutex.
    void unlinkLocked(const Observer* observed, const Observer* observer, bool pre)
    {
        auto it = this->observed.find(observed);
        if (it == this->observed.end())
            return;
        auto& list = pre ? it->second.pre : it->second.post;
        auto r = std::find_if(list.begin(), list.end(), [&](const Relation& x) { return x.observer == observer; });
        if (r == list.end())
            return;
        list.erase(r);
        // The count sits in the object itself, so observed must still be alive here.
        const_cast<Observer*>(observed)->relationCount_.fetch_sub(1, std::memory_order_acq_rel);
        auto w = watching.find(observer);
        if (w != watching.end()) {
            auto e = std::find(w->second.begin(), w->second.end(), observed);
            if (e != w->second.end())
                w->second.erase(e);
            if (w->second.empty())
                watching.erase(w);
        }
        // This invalidates iterators to the entry, so a caller that unlinks in a loop first copies
        // what it walks.
        if (it->second.pre.empty() && it->second.post.empty())
            this->observed.erase(it);
    }

    bool isRelatedLocked(const Observer* observed, const Observer* observer, bool pre) const
    {
        auto it = this->observed.find(observed);
        if (it == this->observed.end())
            return false;
        const auto& list = pre ? it->second.pre : it->second.post;
        return std::any_of(list.begin(), list.end(), [&](const Relation& x) { return x.observer == observer; });
    }

    // Calls f(observer) for each observer of observed in order, pinning each one while it runs.
    template <class F>
    void forEach(Observer* observed, bool pre, F&& f)
    {
        // Callbacks run without the mutex and may add or remove relations. The copy fixes who can
        // be called; observers added meanwhile are not reached by this run.
        std::vector<Observer*> snapshot;
        {
            std::lock_guard lock(mutex);
            auto it = this->observed.find(observed);
            if (it == this->observed.end())
                return;
            for (const Relation& r : pre ? it->second.pre : it->second.post)
                snapshot.push_back(r.observer);
        }
        for (Observer* o : snapshot) {
            {
                std::lock_guard lock(mutex);
                // An observer unlinked since the copy may already be destroyed, so its relation is
                // looked up by address before it is touched. Check and pin share one lock, so
                // endRelations cannot slip in between.
                if (!isRelatedLocked(observed, o, pre))
                    continue;
                ++inFlight[o];
            }
            calling.push_back(o);
            // Unpinning in a destructor also covers an f that throws. It uses o only as a key, so
            // an observer may end itself within its own callback.
            struct Done {
                ObserverRegistry& r;
                Observer* o;
                ~Done()
                {
                    calling.pop_back();
                    std::lock_guard lock(r.mutex);
                    auto e = r.inFlight.find(o);
                    if (e != r.inFlight.end() && --e->second <= 0)
                        r.inFlight.erase(e);
                    r.idle.notify_all();
                }
            } done{*this, o};
            f(o);
        }
    }

    bool hasFailedLocked(const Observer* o) const
    {
        auto it = infos.find(o);
        if (it == infos.end())
            return false;
        return std::any_of(it->second.begin(), it->second.end(),
                           [](const SmartPtr<ObserverInfo>& i) { return i->isKindOf(InfoFailed::Class()); });
    }
};

thread_local std::vector<const Observer*> ObserverRegistry::calling;

Observer::~Observer() { endRelations(); }

void Observer::endRelations() noexcept
{
    if (!touched_.load(std::memory_order_acquire))
        return;
    ObserverRegistry& reg = ObserverRegistry::get();
    std::vector<SmartPtr<ObserverInfo>> dropped;
    {
        std::unique_lock lock(reg.mutex);
        // Relations where this object is observed.
        auto it = reg.observed.find(this);
        if (it != reg.observed.end()) {
            std::vector<std::pair<Observer*, bool>> links;
            for (auto& r : it->second.pre)
                links.emplace_back(r.observer, true);
            for (auto& r : it->second.post)
                links.emplace_back(r.observer, false);
            for (auto& [o, pre] : links)
                reg.unlinkLocked(this, o, pre);
        }
        // Relations where this object observes others.
        auto w = reg.watching.find(this);
        if (w != reg.watching.end()) {
            // A copy, because unlinkLocked shrinks the original and may erase its map entry. A
            // target listed twice finds nothing left to unlink the second time.
            std::vector<Observer*> targets = w->second;
            for (const Observer* t : targets) {
                reg.unlinkLocked(t, this, true);
                reg.unlinkLocked(t, this, false);
            }
            reg.watching.erase(this);
        }
        auto inf = reg.infos.find(this);
        if (inf != reg.infos.end()) {
            dropped = std::move(inf->second);
            reg.infos.erase(inf);
        }
        // A notification of this object on another thread finishes first.
        const int own = static_cast<int>(std::count(ObserverRegistry::calling.begin(),
                                                    ObserverRegistry::calling.end(), this));
        reg.idle.wait(lock, [&] {
            auto e = reg.inFlight.find(this);
            return e == reg.inFlight.end() || e->second <= own;
        });
    }
    touched_.store(false, std::memory_order_release);
    // Infos may hold attributes whose own destruction takes the mutex.
    dropped.clear();
}

Action::ExecReturn Observer::toChangeNotify(Observer*, Observer*) { return Action::EXEC_OK; }
Action::ExecReturn Observer::changedNotify(Observer*, Observer*) { return Action::EXEC_OK; }

void Observer::updateObservers(CopyRelationTable*) { notifyChanged(this); }

void Observer::addPreObserver(Observer* observed, Observer* observer, int priority, int mode, bool flag)
{
    ObserverRegistry::get().add(observed, observer, priority, mode, flag, true);
}

void Observer::addObserver(Observer* observed, Observer* observer, int priority, int mode, bool flag)
{
    ObserverRegistry::get().add(observed, observer, priority, mode, flag, false);
}

void Observer::removePreObserver(Observer* observed, Observer* observer)
{
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    reg.unlinkLocked(observed, observer, true);
}

// Stops calls that have not begun; one already running is not waited for, unlike in endRelations.
// An unknown pair is ignored.
void Observer::removeObserver(Observer* observed, Observer* observer)
{
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    reg.unlinkLocked(observed, observer, false);
}

size_t Observer::getNumPreObservers() const
{
    // The count covers both lists, so zero answers without the lock, but any other value says
    // nothing about the pre list alone.
    if (!relationCount_.load(std::memory_order_acquire))
        return 0;
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    auto it = reg.observed.find(this);
    return it == reg.observed.end() ? 0 : it->second.pre.size();
}

size_t Observer::getNumObservers() const
{
    if (!relationCount_.load(std::memory_order_acquire))
        return 0;
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    auto it = reg.observed.find(this);
    return it == reg.observed.end() ? 0 : it->second.post.size();
}

void Observer::addNotifyInfo(ObserverInfo* info)
{
    if (!info)
        return;
    SmartPtr<ObserverInfo> keep(info);
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    // Appending keeps the infos in order of arrival, which lets lookupNotifyInfo search backwards
    // for the newest.
    reg.infos[this].push_back(std::move(keep));
    infoCount_.fetch_add(1, std::memory_order_acq_rel);
    touched_.store(true, std::memory_order_release);
}

ObserverInfo* Observer::lookupNotifyInfo(const Kr_1_1::TzClass* cls) const
{
    if (!infoCount_.load(std::memory_order_acquire))
        return nullptr;
    ObserverRegistry& reg = ObserverRegistry::get();
    std::lock_guard lock(reg.mutex);
    auto it = reg.infos.find(this);
    if (it == reg.infos.end())
        return nullptr;
    for (auto i = it->second.rbegin(); i != it->second.rend(); ++i)
        if ((*i)->isKindOf(cls))
            return i->get();
    return nullptr;
}

bool Observer::removeNotifyInfo(ObserverInfo* info)
{
    // Declared outside the locked block so that the info is released after the mutex: its
    // destruction may come back into the registry, and the mutex is not recursive.
    SmartPtr<ObserverInfo> dropped;
    {
        ObserverRegistry& reg = ObserverRegistry::get();
        std::lock_guard lock(reg.mutex);
        auto it = reg.infos.find(this);
        if (it == reg.infos.end())
            return false;
        auto e = std::find_if(it->second.begin(), it->second.end(),
                              [&](const SmartPtr<ObserverInfo>& i) { return i.get() == info; });
        if (e == it->second.end())
            return false;
        dropped = std::move(*e);
        it->second.erase(e);
        infoCount_.fetch_sub(1, std::memory_order_acq_rel);
        if (it->second.empty())
            reg.infos.erase(it);
    }
    return true;
}

void Observer::clearNotifyInfos()
{
    if (!infoCount_.load(std::memory_order_acquire))
        return;
    std::vector<SmartPtr<ObserverInfo>> dropped;
    {
        ObserverRegistry& reg = ObserverRegistry::get();
        std::lock_guard lock(reg.mutex);
        auto it = reg.infos.find(this);
        if (it == reg.infos.end())
            return;
        std::vector<SmartPtr<ObserverInfo>> kept;
        // A new value, a cached attribute and a refusal leave one info and a count of 1; the other
        // two are released after the lock.
        for (auto& i : it->second) {
            if (i->isKindOf(CachedAttributeInfo::Class()))
                kept.push_back(std::move(i));
            else
                dropped.push_back(std::move(i));
        }
        infoCount_.store(static_cast<uint32_t>(kept.size()), std::memory_order_release);
        if (kept.empty())
            reg.infos.erase(it);
        else
            it->second = std::move(kept);
    }
}

size_t Observer::getNumNotifyInfos() const { return infoCount_.load(std::memory_order_acquire); }

// The codes returned by toChangeNotify are not used, and a refusal does not stop the remaining
// calls. The answer comes from the InfoFailed infos, including one attached before this call. An
// open block does not suppress this step.
bool Observer::announceChange(Observer* source)
{
    ObserverRegistry& reg = ObserverRegistry::get();
    if (relationCount_.load(std::memory_order_acquire))
        reg.forEach(this, true, [&](Observer* o) { o->toChangeNotify(source, this); });
    if (!infoCount_.load(std::memory_order_acquire) &&
        (!source || source == this || !source->infoCount_.load(std::memory_order_acquire)))
        return true;
    std::lock_guard lock(reg.mutex);
    return !reg.hasFailedLocked(this) && !(source && source != this && reg.hasFailedLocked(source));
}

void Observer::notifyChanged(Observer* source)
{
    // Changes made inside a block are not queued; observers hear only of the object handed to the
    // block that ends last.
    if (!relationCount_.load(std::memory_order_acquire) || CopyRelationTable::current().isBlocked())
        return;
    ObserverRegistry::get().forEach(this, false, [&](Observer* o) { o->changedNotify(source, this); });
}

CopyRelationTable& CopyRelationTable::current()
{
    // One table per thread, so the counter needs no lock and a block leaves other threads' changes
    // alone.
    static thread_local CopyRelationTable table;
    return table;
}

BlockUpdateObservers::BlockUpdateObservers(Observer* object)
    : BlockUpdateObservers(CopyRelationTable::current(), object)
{
}

BlockUpdateObservers::BlockUpdateObservers(CopyRelationTable& table, Observer* object)
    : table_(table), object_(object)
{
    ++table_.blockCount_;
}

BlockUpdateObservers::~BlockUpdateObservers()
{
    // The count drops before the call, or notifyChanged would still see the block. With two nested
    // blocks the inner one goes from 2 to 1 and its object is not told.
    if (--table_.blockCount_ == 0 && object_)
        object_->updateObservers(&table_);
}

} // namespace Tz
