#pragma once
// The runtime class record of the decoder's node classes. These objects are built by their
// constructors and factories, never by the class registry, so create() gives nothing; the
// statics hooks have nothing to do.
#include "frame/LibraryModule.h"

#include "host/base/BaseNode.h"
#include "host/base/TzClass.h"

namespace Tz::bus {

class ClassCreator : public Kr_1_1::TzClass {
public:
    using Kr_1_1::TzClass::TzClass;
    Kr_1_1::BaseNode* create() const override { return nullptr; }
    void initStatics() const override { initClassStatics(); }
    void clearStatics() const override { clearClassStatics(); }
    static void initClassStatics() {}
    static void clearClassStatics() {}
};

} // namespace Tz::bus

// In one source file, at namespace scope: Class() and getClassType() of Type, named `name`
// and derived from Base, filed under the plug-in's module with version 0.
#define KELVO_BUS_CLASS_DEFINE(Type, Base, name)                                                     \
    const ::Kr_1_1::TzClass* Type::Class()                                                           \
    {                                                                                                \
        static const ::Tz::bus::ClassCreator record(name, Base::Class(), ::Tz::libraryModule(), 0); \
        return &record;                                                                              \
    }                                                                                                \
    const ::Kr_1_1::TzClass* Type::getClassType() const { return Class(); }
