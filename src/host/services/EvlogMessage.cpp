/*
 * Reads, builds and prints the value tree of a log record. The readers probe the variant with
 * get_if, so asking for the wrong kind gives a default and does not throw; for texts, lists and
 * maps that default is a shared empty constant, which keeps the returned reference valid. toJson
 * walks the tree through kind() and these readers, and toCompactJson prints what toJson built.
 */
#include "host/services/EvlogMessage.h"

#include <json/writer.h>

namespace Evlog {

namespace {
const std::string emptyText;
const Message::List emptyList;
const Message::Map emptyMap;
} // namespace

int64_t Message::asInt() const
{
    const auto* v = std::get_if<int64_t>(&value_);
    return v ? *v : 0;
}

double Message::asDouble() const
{
    const auto* v = std::get_if<double>(&value_);
    return v ? *v : 0.0;
}

const std::string& Message::asString() const
{
    const auto* v = std::get_if<std::string>(&value_);
    return v ? *v : emptyText;
}

bool Message::asBool() const
{
    const auto* v = std::get_if<bool>(&value_);
    return v && *v;
}

const Message::List& Message::items() const
{
    const auto* v = std::get_if<List>(&value_);
    return v ? *v : emptyList;
}

const Message::Map& Message::fields() const
{
    const auto* v = std::get_if<Map>(&value_);
    return v ? *v : emptyMap;
}

const Message* Message::find(const std::string& name) const
{
    const auto* v = std::get_if<Map>(&value_);
    if (!v)
        return nullptr;
    const auto it = v->find(name);
    return it == v->end() ? nullptr : &it->second;
}

Message& Message::append(Message item)
{
    // A value of another kind is dropped, not kept as the first item: appending x to the integer 5
    // leaves [x].
    if (!std::holds_alternative<List>(value_))
        value_ = List{};
    std::get<List>(value_).push_back(std::move(item));
    return *this;
}

Message& Message::set(const std::string& name, Message value)
{
    if (!std::holds_alternative<Map>(value_))
        value_ = Map{};
    // A name that is already there gets the new value in place of the old one.
    std::get<Map>(value_)[name] = std::move(value);
    return *this;
}

Json::Value Message::toJson() const
{
    // kind() casts the variant's index, so Kind and the alternatives of Value must stay in the
    // same order.
    switch (kind()) {
    case Kind::Null: return Json::Value(Json::nullValue);
    case Kind::Int: return Json::Value(static_cast<Json::Int64>(asInt()));
    case Kind::Double: return Json::Value(asDouble());
    case Kind::String: return Json::Value(asString());
    case Kind::Bool: return Json::Value(asBool());
    case Kind::List: {
        Json::Value out(Json::arrayValue);
        for (const Message& m : items())
            out.append(m.toJson());
        return out;
    }
    case Kind::Map: {
        Json::Value out(Json::objectValue);
        for (const auto& [name, m] : fields())
            out[name] = m.toJson();
        return out;
    }
    }
    return Json::Value();
}

std::string Message::toCompactJson() const
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, toJson());
}

} // namespace Evlog
