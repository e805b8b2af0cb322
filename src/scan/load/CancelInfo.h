#pragma once
// A cancel query that answers from a callable (false without one).
#include "host/services/ICancelInfo.h"

#include <functional>
#include <utility>

namespace Tz {

class CancelInfo : public ICancelInfo {
public:
    explicit CancelInfo(std::function<bool()> query = {}) : query_(std::move(query)) {}
    bool isCancelled() const override { return query_ ? query_() : false; }

private:
    std::function<bool()> query_;
};

} // namespace Tz
