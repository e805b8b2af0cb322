/*
 * Builds the JSON form of an error from the outside in: toJson resets the value to a new object
 * and adds its own members, then addInner nests the inner error's object.
 */
#include "host/services/Errors.h"

namespace Tz {

void HostError::addInner(Json::Value& value) const
{
    if (!inner_)
        return;
    Json::Value inner;
    inner_->toJson(inner);
    value["Inner"] = std::move(inner);
}

void CancellationError::toJson(Json::Value& value) const
{
    value = Json::Value(Json::objectValue);
    value["Type"] = "CancellationError";
    addInner(value);
}

void MissingElementError::toJson(Json::Value& value) const
{
    value = Json::Value(Json::objectValue);
    value["Type"] = "MissingElementError";
    value["Element"] = name_.toUtf8();
    addInner(value);
}

} // namespace Tz
