#pragma once
// Evlog::Message: the structured part of a log record, a value tree of null, 64-bit integers,
// doubles, texts (UTF-8), booleans, lists and maps (member names in order).
#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace Evlog {

class Message {
public:
    enum class Kind { Null, Int, Double, String, Bool, List, Map };
    using List = std::vector<Message>;
    using Map = std::map<std::string, Message>;

    Message() = default;  // null
    static Message integer(int64_t v) { return Message(Value(v)); }
    static Message real(double v) { return Message(Value(v)); }
    static Message text(std::string v) { return Message(Value(std::move(v))); }
    static Message boolean(bool v) { return Message(Value(v)); }
    static Message list(List items = {}) { return Message(Value(std::move(items))); }
    static Message map(Map fields = {}) { return Message(Value(std::move(fields))); }

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool isNull() const noexcept { return kind() == Kind::Null; }
    // The value of the kind; a default for another kind.
    int64_t asInt() const;
    double asDouble() const;
    const std::string& asString() const;
    bool asBool() const;
    const List& items() const;
    const Map& fields() const;
    // A member of a map; null when there is none or this is no map.
    const Message* find(const std::string& name) const;

    // A list gets the item appended, a map the member set; other kinds first become one.
    Message& append(Message item);
    Message& set(const std::string& name, Message value);

    friend bool operator==(const Message& a, const Message& b) { return a.value_ == b.value_; }

    Json::Value toJson() const;
    // One line without blanks: {"a":1,"b":[true,null]}.
    std::string toCompactJson() const;

private:
    using Value = std::variant<std::monostate, int64_t, double, std::string, bool, List, Map>;
    explicit Message(Value v) : value_(std::move(v)) {}
    Value value_;
};

} // namespace Evlog
