#include "host/model/RootObject.h"

#include "host/model/ModelContext.h"
#include "host/model/Models.h"

TZ_HOST_CLASS_DEFINE(Tz::RootObject, Tz::Object, "ViDir")

namespace Tz {

void RootObject::addException(const Exception& e, bool)
{
    std::lock_guard lock(exceptionsMutex_);
    exceptions_.push_back(e);
}

std::vector<Exception> RootObject::getExceptions() const
{
    std::lock_guard lock(exceptionsMutex_);
    return exceptions_;
}

void RootObject::clearExceptions()
{
    std::lock_guard lock(exceptionsMutex_);
    exceptions_.clear();
}

Kr_1_1::SmartPtr<RootObject> Models::theRoot()
{
    return Kr_1_1::SmartPtr<RootObject>(static_cast<RootObject*>(slot(Slot::Root).get()));
}

void Models::setTheRoot(Kr_1_1::SmartPtr<RootObject> root)
{
    setSlot(Slot::Root, Kr_1_1::SmartPtr<Kr_1_1::BaseNode>(root.get()));
}

Kr_1_1::SmartPtr<Object> ModelContext::findObject(const Uuid& id) const
{
    auto root = Models::theRoot();
    if (!root || id.isNil())
        return nullptr;
    FindObject finder(id);
    finder.search(root.get());
    return finder.getMatch();
}

} // namespace Tz
