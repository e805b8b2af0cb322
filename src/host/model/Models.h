#pragma once
// The host's model registry: the one Models object, its model contexts, the project root,
// the point-set factory, the application settings, and the model log.
#include "host/base/BaseNode.h"
#include "host/base/String.h"
#include "host/base/Time.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace Evlog {
class Message;
}

namespace Tz {
class AttrContainer;
class ModelContext;
class PointSetFactory;
class RootObject;
}

namespace host {

// Log levels of the model log.
namespace log {
inline constexpr int Error = 1;
inline constexpr int ResultCode = 2;
inline constexpr int Warning = 3;
inline constexpr int Notice = 4;
inline constexpr int State = 5;
inline constexpr int Detail = 7;
inline constexpr int Trace = 8;
} // namespace log

enum class LogKind { Plain, Customized, Result, Exception };

// A text argument of the log calls: narrow (UTF-8) or wide text, a String, or nullptr for
// "none".
class LogText {
public:
    LogText() = default;
    LogText(std::nullptr_t) {}
    LogText(const char* s) : s_(s ? Kr_1_1::String(s) : Kr_1_1::String()) {}
    LogText(const wchar_t* s) : s_(s ? Kr_1_1::String(s) : Kr_1_1::String()) {}
    LogText(const std::string& s) : s_(s) {}
    LogText(const std::wstring& s) : s_(s) {}
    LogText(const Kr_1_1::String& s) : s_(s) {}
    const Kr_1_1::String& str() const noexcept { return s_; }

private:
    Kr_1_1::String s_;
};

struct LogRecord {
    uint64_t seq = 0;  // arrival order, from 1
    Tz::Time time;
    int level = 0;
    Kr_1_1::String text;
    Kr_1_1::String source;    // source unit or file; null when not given
    int line = 0;
    Kr_1_1::String function;  // null when not given
    std::thread::id thread;
    LogKind kind = LogKind::Plain;
    std::shared_ptr<const Evlog::Message> message;  // customised records only
};

// The model log keeps at most this many records; the oldest go first.
inline constexpr size_t MaxLogRecords = 100000;

std::vector<LogRecord> logRecords();
// Records with a sequence number above seq.
std::vector<LogRecord> logRecordsSince(uint64_t seq);
// Sequence number of the newest record (0 before the first).
uint64_t lastLogSeq();
void clearLog();
// The one line a log callback receives for a record:
// "<YYYY-MM-DDTHH:MM:SS.mmm> [<level>] <source>:<line> <function>: <text>\n", where the
// source, line and function parts are left out when missing.
Kr_1_1::String formatLogLine(const LogRecord& r);
// A sink of the stand-in itself (the command-line host prints the log with it); called for
// every record on the logging thread, independent of the plug-in's log callback. Empty
// function detaches.
void setLogSink(std::function<void(const LogRecord&)> sink);

// True once Models::instance() has made the object; never creates it.
bool modelsCreated();
// How many Models objects were ever constructed (1 after first use).
int modelsConstructionCount();

} // namespace host

namespace Tz {

// Receives the text of every model log record while attached (Models::setLogCallback).
class LogCallbackInterface {
public:
    virtual ~LogCallbackInterface() = default;
    virtual void appendLogEntry(int level, const Kr_1_1::String& text) = 0;
};

class Models : public Kr_1_1::BaseNode {
public:
    // The one object, made on first use with thread-safe initialisation; never null and never
    // destroyed.
    static Models* instance();

    // -1 is the current context; 0.. index the context list. Null when there is none.
    static Kr_1_1::SmartPtr<ModelContext> context(int index = -1);
    // Every context of the list (AllocMainAll holds them all).
    static std::vector<Kr_1_1::SmartPtr<ModelContext>> contexts();
    // Stand-in control: replaces the current context (null is allowed; the list then holds
    // only the contexts added since). The initial current context is made on first use.
    static void setCurrentContext(Kr_1_1::SmartPtr<ModelContext> ctx);
    static void addContext(Kr_1_1::SmartPtr<ModelContext> ctx);

    // Nullable; set by the host (and tests).
    static Kr_1_1::SmartPtr<RootObject> theRoot();
    static void setTheRoot(Kr_1_1::SmartPtr<RootObject> root);
    static Kr_1_1::SmartPtr<PointSetFactory> getPointSetFactory();
    static void setPointSetFactory(Kr_1_1::SmartPtr<PointSetFactory> factory);
    // The application settings container ("AppInterface"); nullable.
    static Kr_1_1::SmartPtr<AttrContainer> getApplicationSettings();
    static void setApplicationSettings(Kr_1_1::SmartPtr<AttrContainer> settings);

    // Whether optional diagnostic logging is wanted; off unless set.
    static bool isLogOn();
    static void setLogOn(bool on);

    // One callback at a time; null detaches. The callback is not owned. It is called on the
    // logging thread, outside every lock of the log, with formatLogLine of the record. Once
    // this call returns after detaching (or replacing), the previous callback is no longer
    // running and will not be called again, so its owner may destroy it. A record written from
    // inside the callback is recorded but not handed to the callback again.
    static void setLogCallback(LogCallbackInterface* callback);
    // Detaches `callback` (waiting as setLogCallback does) when it is the one attached; a
    // callback that another has replaced stays as it is. True when it was attached.
    static bool detachLogCallback(LogCallbackInterface* callback);

    static void appendLogMsgExt(const host::LogText& text, int level, const host::LogText& sourceFile,
                                int line, const host::LogText& function = nullptr);
    static void logMsgOnline(int level, const host::LogText& text, const host::LogText& file, int line,
                             const host::LogText& function);
    // A customised record carrying a structured message.
    static void logCustomizedMsgOnline(int level, const host::LogText& function, const host::LogText& text,
                                       std::shared_ptr<const Evlog::Message> message,
                                       host::LogKind kind = host::LogKind::Customized);
    // The by-value form; instantiated where Evlog::Message is complete.
    template <class M>
        requires std::is_same_v<M, Evlog::Message>
    static void logCustomizedMsgOnline(int level, const host::LogText& function, const host::LogText& text,
                                       const M& message, host::LogKind kind = host::LogKind::Customized)
    {
        logCustomizedMsgOnline(level, function, text, std::make_shared<const M>(message), kind);
    }

    Models(const Models&) = delete;
    Models& operator=(const Models&) = delete;

protected:
    Models();
    ~Models() override;
    // First-use initialisation, called once by instance().
    virtual void initialize(void* a, void* b);

private:
    struct Impl;
    static Impl& impl();
    // Objects whose classes live in later files; each typed accessor is defined beside its
    // class.
    enum class Slot { Root, PointSetFactory, ApplicationSettings };
    static Kr_1_1::SmartPtr<Kr_1_1::BaseNode> slot(Slot s);
    static void setSlot(Slot s, Kr_1_1::SmartPtr<Kr_1_1::BaseNode> node);
    static void append(host::LogRecord r);
    friend std::vector<host::LogRecord> host::logRecords();
    friend std::vector<host::LogRecord> host::logRecordsSince(uint64_t);
    friend uint64_t host::lastLogSeq();
    friend void host::clearLog();
    friend void host::setLogSink(std::function<void(const host::LogRecord&)>);

    Impl* impl_;
};

} // namespace Tz
