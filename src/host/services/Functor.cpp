/*
 * Supplies the class objects of the two functor types as function-local statics, built on first
 * use. FunctionPtrFunctor's object asks GenericFunctor::Class() for an argument, so that one
 * exists first whichever is requested first.
 */
#include "host/services/Functor.h"

#include "host/base/Module.h"
#include "host/base/TzClass.h"

namespace Tz {

const Kr_1_1::TzClass* GenericFunctor::Class()
{
    static const Kr_1_1::TzClass cls("GenericFunctor", BaseNode::Class(), Kr_1_1::Module::hostModule("TzBase"));
    return &cls;
}

const Kr_1_1::TzClass* GenericFunctor::getClassType() const { return Class(); }

const Kr_1_1::TzClass* FunctionPtrFunctor::Class()
{
    static const Kr_1_1::TzClass cls("FunctionPtrFunctor", GenericFunctor::Class(),
                                     Kr_1_1::Module::hostModule("TzBase"));
    return &cls;
}

const Kr_1_1::TzClass* FunctionPtrFunctor::getClassType() const { return Class(); }

} // namespace Tz
