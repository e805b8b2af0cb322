#pragma once
// The root of the project tree (Models::theRoot). It collects the problems that work on the
// model reports without failing (addException), and imports files on request (attribute 1,
// see ImportAction.h).
#include "host/base/Exceptions.h"
#include "host/model/Object.h"

#include <mutex>
#include <vector>

namespace Tz {

class RootObject : public Object {
public:
    TZ_HOST_CLASS();
    // Attribute 1 (String): the host's request string.
    static constexpr uint32_t ATTR_REQUEST = 1;

    explicit RootObject(int createType = 0);
    ~RootObject() override;

    // Safe from any thread. The flag is the host's "show now" switch; nothing is shown.
    void addException(const Exception& e, bool show = false);
    std::vector<Exception> getExceptions() const;
    void clearExceptions();

    Action::ExecReturn changedNotify(Observer* source, Observer* observed) override;

private:
    void runImport(const Kr_1_1::String& path);

    mutable std::mutex exceptionsMutex_;
    std::vector<Exception> exceptions_;
};

} // namespace Tz
