/*
 * Keeps a mutex-guarded list of operation registries, which enter it on construction and leave it
 * on destruction.
 */
#include "host/model/Operation.h"

#include <algorithm>

namespace Tz::Operation {
namespace {

struct ContextList {
    std::mutex mutex;
    std::vector<const ContextBase*> all;
};

ContextList& contextList()
{
    // Built on first use, so registries constructed during static initialisation find it ready
    // whatever the order of source files.
    static ContextList* list = new ContextList;  // registries of every library unregister at exit
    return *list;
}

} // namespace

ContextBase::ContextBase(const char* name) : name_(name)
{
    ContextList& l = contextList();
    std::lock_guard lock(l.mutex);
    l.all.push_back(this);
}

ContextBase::~ContextBase()
{
    ContextList& l = contextList();
    std::lock_guard lock(l.mutex);
    std::erase(l.all, this);
}

std::vector<const ContextBase*> ContextBase::all()
{
    ContextList& l = contextList();
    std::lock_guard lock(l.mutex);
    return l.all;
}

} // namespace Tz::Operation
