#pragma once
// The root of the project tree (Models::theRoot). It collects the problems that work on the
// model reports without failing (addException).
#include "host/base/Exceptions.h"
#include "host/model/Object.h"

#include <mutex>
#include <vector>

namespace Tz {

class RootObject : public Object {
public:
    TZ_HOST_CLASS();
    explicit RootObject(int createType = 0) : Object(createType) {}

    // Safe from any thread. The flag is the host's "show now" switch; nothing is shown.
    void addException(const Exception& e, bool show = false);
    std::vector<Exception> getExceptions() const;
    void clearExceptions();

private:
    mutable std::mutex exceptionsMutex_;
    std::vector<Exception> exceptions_;
};

} // namespace Tz
