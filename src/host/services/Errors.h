#pragma once
// Errors that jobs hand back instead of throwing. Each one describes itself as a JSON object
// with at least "Type"; an inner error, when there is one, appears under "Inner".
#include "host/base/String.h"

#include <json/value.h>

#include <memory>

namespace Tz {

class IError {
public:
    virtual ~IError() = default;
    // Replaces value with this error's JSON object.
    virtual void toJson(Json::Value& value) const = 0;
};

// Shared part of the host's own errors: the optional inner error.
class HostError : public IError {
public:
    explicit HostError(std::unique_ptr<IError> inner = nullptr) : inner_(std::move(inner)) {}
    const IError* getInner() const noexcept { return inner_.get(); }

protected:
    void addInner(Json::Value& value) const;

private:
    std::unique_ptr<IError> inner_;
};

// {"Type": "CancellationError"}
class CancellationError : public HostError {
public:
    using HostError::HostError;
    void toJson(Json::Value& value) const override;
};

// {"Type": "MissingElementError", "Element": name}
class MissingElementError : public HostError {
public:
    explicit MissingElementError(Kr_1_1::String name, std::unique_ptr<IError> inner = nullptr)
        : HostError(std::move(inner)), name_(std::move(name))
    {
    }
    const Kr_1_1::String& getName() const noexcept { return name_; }
    void toJson(Json::Value& value) const override;

private:
    Kr_1_1::String name_;
};

} // namespace Tz
