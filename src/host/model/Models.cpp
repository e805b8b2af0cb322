/*
 * Holds the process's single Models object with its contexts, three node slots and the log. The
 * object is built on first use, and the static functions reach its state through impl(). A log
 * record is numbered and stored under the log mutex, then handed to the sink and the callback with
 * no mutex held. Such deliveries are counted, so that replacing a receiver can wait for those
 * still in progress.
 */
#include "host/model/Models.h"

#include "host/base/Exceptions.h"
#include "host/model/ModelContext.h"
#include "host/services/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace Tz {
namespace {

// These two stand outside Models so that they can be read without building the instance.
std::atomic<int> constructions{0};
std::atomic<bool> created{false};

// Depth of log callback calls on this thread: a record written from inside the callback is
// not handed to it again.
thread_local int inCallback = 0;

} // namespace

struct Models::Impl {
    std::mutex logMutex;
    // Sorted by rising seq, because append numbers and adds a record under one lock. The binary
    // search in logRecordsSince needs this order.
    std::deque<host::LogRecord> records;
    // The last number given out. clearLog leaves it alone, so a number remembered before clearing
    // still works as a starting point.
    uint64_t lastSeq = 0;

    std::mutex callbackMutex;
    std::condition_variable callbackIdle;
    // Not owned. The receiver must stay alive until the call that replaces or detaches it has
    // returned.
    LogCallbackInterface* callback = nullptr;
    // Deliveries in progress over all threads, whether to the sink, the callback or both.
    int callbacksRunning = 0;
    // Shared so that append can keep a copy: a sink replaced in the middle of a call lives until
    // that call ends.
    std::shared_ptr<const std::function<void(const host::LogRecord&)>> sink;

    std::mutex mutex;
    // Either null or also an element of contexts.
    Kr_1_1::SmartPtr<ModelContext> current;
    std::vector<Kr_1_1::SmartPtr<ModelContext>> contexts;
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> slots[3];

    std::atomic<bool> logOn{false};
};

Models::Models() : impl_(new Impl) { constructions.fetch_add(1); }

Models::~Models() { delete impl_; }

void Models::initialize(void*, void*)
{
    Kr_1_1::SmartPtr<ModelContext> ctx(new ModelContext);
    // Uses impl_ directly, because this runs while the static in instance() is being initialised;
    // going through impl() would enter that initialisation again.
    impl_->current = ctx;
    impl_->contexts.push_back(ctx);
}

Models* Models::instance()
{
    // The language lets one thread run this initialiser while others wait, so they all see a
    // finished object.
    static Models* const models = [] {
        auto* m = new Models;
        m->addRef();  // the reference of the static: it lives for the process
        m->initialize(nullptr, nullptr);
        // Set last, once the first context exists. The release pairs with the acquire load in
        // modelsCreated().
        created.store(true, std::memory_order_release);
        return m;
    }();
    return models;
}

Models::Impl& Models::impl() { return *instance()->impl_; }

Kr_1_1::SmartPtr<ModelContext> Models::context(int index)
{
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    // Every negative index means the current context, which may be null; an index past the end
    // gives null.
    if (index < 0)
        return d.current;
    if (static_cast<size_t>(index) < d.contexts.size())
        return d.contexts[static_cast<size_t>(index)];
    return nullptr;
}

std::vector<Kr_1_1::SmartPtr<ModelContext>> Models::contexts()
{
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    return d.contexts;
}

void Models::setCurrentContext(Kr_1_1::SmartPtr<ModelContext> ctx)
{
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    // The old current context leaves the list, so this must come before d.current is overwritten.
    // From A current and [A, B], setting C gives [C, B], setting B gives [B], and setting null
    // gives [B] with no current context.
    d.contexts.erase(std::remove(d.contexts.begin(), d.contexts.end(), d.current), d.contexts.end());
    d.current = ctx;
    if (ctx && std::find(d.contexts.begin(), d.contexts.end(), ctx) == d.contexts.end())
        d.contexts.insert(d.contexts.begin(), ctx);
}

void Models::addContext(Kr_1_1::SmartPtr<ModelContext> ctx)
{
    if (!ctx)
        return;
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    if (std::find(d.contexts.begin(), d.contexts.end(), ctx) == d.contexts.end())
        d.contexts.push_back(ctx);
}

Kr_1_1::SmartPtr<Kr_1_1::BaseNode> Models::slot(Slot s)
{
    Impl& d = impl();
    std::lock_guard lock(d.mutex);
    return d.slots[static_cast<int>(s)];
}

void Models::setSlot(Slot s, Kr_1_1::SmartPtr<Kr_1_1::BaseNode> node)
{
    Impl& d = impl();
    Kr_1_1::SmartPtr<Kr_1_1::BaseNode> old;
    {
        std::lock_guard lock(d.mutex);
        old = std::move(d.slots[static_cast<int>(s)]);
        d.slots[static_cast<int>(s)] = std::move(node);
    }
    // `old` is released here, outside the lock: its destructor may use Models.
}

bool Models::isLogOn() { return impl().logOn.load(); }
void Models::setLogOn(bool on) { impl().logOn.store(on); }

// Returns only when no other thread is still delivering a record. The caller must not hold a lock
// that a running receiver needs, or the wait cannot finish.
void Models::setLogCallback(LogCallbackInterface* callback)
{
    Impl& d = impl();
    std::unique_lock lock(d.callbackMutex);
    // Stored before the wait: append reads the pointer under this mutex, so later deliveries see
    // the new one and only those already counted can still use the old.
    d.callback = callback;
    // The calling thread's own running callback (when it detaches from inside it) is not
    // waited for.
    const int own = inCallback > 0 ? 1 : 0;
    host::watchedWait(d.callbackIdle, lock, [&] { return d.callbacksRunning <= own; }, "detaching the log callback",
                      "Tz::Models::setLogCallback", __FILE__, __LINE__);
}

bool Models::detachLogCallback(LogCallbackInterface* callback)
{
    Impl& d = impl();
    std::unique_lock lock(d.callbackMutex);
    // Removes the callback only if it is still the registered one. When another has replaced it,
    // the newer one stays and the result is false.
    if (callback == nullptr || d.callback != callback)
        return false;
    d.callback = nullptr;
    const int own = inCallback > 0 ? 1 : 0;
    host::watchedWait(d.callbackIdle, lock, [&] { return d.callbacksRunning <= own; }, "detaching the log callback",
                      "Tz::Models::detachLogCallback", __FILE__, __LINE__);
    return true;
}

void Models::append(host::LogRecord r)
{
    Impl& d = impl();
    // Taken before the lock, so with several threads the times need not rise in step with seq.
    r.time = Time::getCurrentTime();
    r.thread = std::this_thread::get_id();
    {
        std::lock_guard lock(d.logMutex);
        r.seq = ++d.lastSeq;
        // Stored as a copy, since r is still needed for the receivers below.
        d.records.push_back(r);
        while (d.records.size() > host::MaxLogRecords)
            d.records.pop_front();
    }

    std::shared_ptr<const std::function<void(const host::LogRecord&)>> sink;
    LogCallbackInterface* callback = nullptr;
    {
        std::lock_guard lock(d.callbackMutex);
        // Records written from inside a receiver are kept but not fed back to it.
        if (inCallback == 0) {
            sink = d.sink;
            callback = d.callback;
        }
        // A record written inside a receiver ends here, before the count rises. A thread thus adds
        // at most one to callbacksRunning, which is why the waiting functions allow for just one
        // delivery of their own.
        if (!sink && !callback)
            return;
        ++d.callbacksRunning;
    }
    // No mutex is held from here to the end of the calls, so a receiver may read the log or detach
    // itself.
    ++inCallback;
    try {
        if (sink)
            (*sink)(r);
        if (callback)
            callback->appendLogEntry(r.level, host::formatLogLine(r));
    } catch (...) {
        // A failing log receiver must not take the logging code down with it.
    }
    --inCallback;
    // The count changes under the mutex the waiters check it with, so a waiter cannot miss the
    // change between its check and its sleep.
    std::lock_guard lock(d.callbackMutex);
    --d.callbacksRunning;
    d.callbackIdle.notify_all();
}

void Models::appendLogMsgExt(const host::LogText& text, int level, const host::LogText& sourceFile, int line,
                             const host::LogText& function)
{
    host::LogRecord r;
    r.level = level;
    r.text = text.str();
    r.source = sourceFile.str();
    r.line = line;
    r.function = function.str();
    append(std::move(r));
}

void Models::logMsgOnline(int level, const host::LogText& text, const host::LogText& file, int line,
                          const host::LogText& function)
{
    appendLogMsgExt(text, level, file, line, function);
}

void Models::logCustomizedMsgOnline(int level, const host::LogText& function, const host::LogText& text,
                                    std::shared_ptr<const Evlog::Message> message, host::LogKind kind)
{
    // Source and line keep the defaults of LogRecord, as this form is given neither.
    host::LogRecord r;
    r.level = level;
    r.text = text.str();
    r.function = function.str();
    r.kind = kind;
    r.message = std::move(message);
    append(std::move(r));
}

} // namespace Tz

namespace host {

// Numbers start at 1, so 0 selects every record still kept.
std::vector<LogRecord> logRecords() { return logRecordsSince(0); }

std::vector<LogRecord> logRecordsSince(uint64_t seq)
{
    Tz::Models::Impl& d = Tz::Models::impl();
    std::lock_guard lock(d.logMutex);
    // With records 5, 6 and 7 kept, seq 6 gives only 7, and seq 2 gives all three because older
    // ones have been dropped.
    auto first = std::partition_point(d.records.begin(), d.records.end(),
                                      [seq](const LogRecord& r) { return r.seq <= seq; });
    return std::vector<LogRecord>(first, d.records.end());
}

uint64_t lastLogSeq()
{
    Tz::Models::Impl& d = Tz::Models::impl();
    std::lock_guard lock(d.logMutex);
    return d.lastSeq;
}

void clearLog()
{
    Tz::Models::Impl& d = Tz::Models::impl();
    std::lock_guard lock(d.logMutex);
    d.records.clear();
}

Kr_1_1::String formatLogLine(const LogRecord& r)
{
    std::wstring s = Kr_1_1::fromUtf8(r.time.tokenText());
    s += L" [" + std::to_wstring(r.level) + L"]";
    if (!r.source.isEmpty()) {
        s += L' ';
        s += r.source.wstr();
        if (r.line > 0)
            s += L':' + std::to_wstring(r.line);
    }
    if (!r.function.isEmpty()) {
        s += L' ';
        s += r.function.wstr();
    }
    s += L": ";
    s += r.text.wstr();
    s += L'\n';
    return Kr_1_1::String(std::move(s));
}

void setLogSink(std::function<void(const LogRecord&)> sink)
{
    Tz::Models::Impl& d = Tz::Models::impl();
    std::unique_lock lock(d.callbackMutex);
    // An empty function is kept as a null pointer, which is what append tests for.
    if (sink)
        d.sink = std::make_shared<const std::function<void(const LogRecord&)>>(std::move(sink));
    else
        d.sink.reset();
    // Like detaching the callback: a receiver that goes away must not be called afterwards.
    const int own = Tz::inCallback > 0 ? 1 : 0;
    // The count covers both kinds of receiver, so this also waits for deliveries that go only to
    // the callback.
    watchedWait(d.callbackIdle, lock, [&] { return d.callbacksRunning <= own; }, "replacing the log sink",
                "host::setLogSink", __FILE__, __LINE__);
}

bool modelsCreated() { return Tz::created.load(std::memory_order_acquire); }
int modelsConstructionCount() { return Tz::constructions.load(); }

} // namespace host
