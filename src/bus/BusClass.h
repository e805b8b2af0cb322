#pragma once
// Runtime class records of the decoder's model nodes. The registry never makes these nodes
// (they are built by their constructors), so the record's create gives null.
//
//   class Foo : public Kr_1_1::BaseNode {
//   public:
//       KELVO_BUS_CLASS();
//   };
//   KELVO_BUS_CLASS_DEFINE(Foo, Kr_1_1::BaseNode)   // in the .cpp, inside namespace Tz
#include "frame/LibraryModule.h"

#include "host/base/BaseNode.h"
#include "host/base/TzClass.h"

#define KELVO_BUS_CLASS()                                                          \
    class ClassCreator : public ::Kr_1_1::TzClass {                                \
    public:                                                                        \
        using ::Kr_1_1::TzClass::TzClass;                                          \
        ::Kr_1_1::BaseNode* create() const override { return nullptr; }            \
        void initStatics() const override { initClassStatics(); }                  \
        void clearStatics() const override { clearClassStatics(); }                \
        static void initClassStatics() {}                                          \
        static void clearClassStatics() {}                                         \
    };                                                                             \
    static const ::Kr_1_1::TzClass* Class();                                       \
    const ::Kr_1_1::TzClass* getClassType() const override;                        \
    static void initStatics() {}                                                   \
    static void clearStatics() {}

#define KELVO_BUS_CLASS_DEFINE(Type, Base)                                                   \
    const ::Kr_1_1::TzClass* Type::Class()                                                   \
    {                                                                                        \
        static const ClassCreator record(#Type, Base::Class(), ::Tz::libraryModule(), 0);    \
        return &record;                                                                      \
    }                                                                                        \
    const ::Kr_1_1::TzClass* Type::getClassType() const { return Class(); }
