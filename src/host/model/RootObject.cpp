/*
 * Turns writes to the root's request attribute into file imports, and keeps the list of problems
 * reported to the root. The constructor subscribes the object to its own attribute, so a change
 * arrives in changedNotify, which picks out import requests and passes them to runModelReaction.
 * The exception list has its own mutex and takes no part in that path.
 */
#include "host/model/RootObject.h"

#include "host/model/Attribute.h"
#include "host/model/ImportAction.h"
#include "host/model/ModelContext.h"
#include "host/model/Models.h"
#include "host/storage/ModelStrings.h"

TZ_HOST_CLASS_DEFINE(Tz::RootObject, Tz::Object, "ViDir")

namespace Tz {

RootObject::RootObject(int createType) : Object(createType)
{
    if (Attribute* request = createAttribute(ATTR_REQUEST, ATTR_STRING))
        Observer::addObserver(request, this);
}

RootObject::~RootObject()
{
    // Runs here because in a base destructor virtual calls would no longer reach this class.
    endRelations();
}

Action::ExecReturn RootObject::changedNotify(Observer* source, Observer* observed)
{
    auto* attr = dynamic_cast<Attribute*>(observed);
    // The owner test matters because attribute numbers are per object: attribute 1 of another
    // object goes to the base.
    if (!attr || attr->getIndex() != ATTR_REQUEST || attr->getOwner() != this)
        return Object::changedNotify(source, observed);
    if (getAttrValue<Kr_1_1::String>(ATTR_REQUEST) != AttrStrings::key(64))
        return Action::EXEC_OK;
    const auto* info = attr->lookupNotifyInfo<Kr_1_1::InfoStringMap>();
    // The path travels in the notification, not in the attribute value; a request without one is
    // dropped and still answers EXEC_OK.
    if (!info || !info->has(ActionImport::ImportFilePath))
        return Action::EXEC_OK;
    const Kr_1_1::String path = info->get(ActionImport::ImportFilePath);
    Kr_1_1::SmartPtr<RootObject> self(this);  // alive until the reaction ran
    runModelReaction([self, path] { self->runImport(path); });
    return Action::EXEC_OK;
}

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
    // The cast is unchecked, so the Root slot must hold a RootObject or null, as setTheRoot's
    // parameter type ensures.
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
