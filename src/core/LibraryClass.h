#pragma once
// Runtime class records of the library's classes. The registry never makes these objects
// (they are built by their constructors and factories), so the record's create gives null;
// the class statics of the record are empty unless the class brings its own.
//
//   class Foo : public Kr_1_1::BaseNode {
//   public:
//       KELVO_CLASS();
//   };
//   KELVO_CLASS_DEFINE(Foo, Kr_1_1::BaseNode, "Foo")   // in the .cpp, in Foo's namespace
#include "core/LibraryModule.h"

#include "host/base/BaseNode.h"
#include "host/base/TzClass.h"

#define KELVO_CLASS()                                                              \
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

// name: the class name without namespace, as the host's registry knows it.
#define KELVO_CLASS_DEFINE(Type, Base, name)                                       \
    const ::Kr_1_1::TzClass* Type::Class()                                         \
    {                                                                              \
        static const ClassCreator record(name, Base::Class(), ::theModule(), 0);   \
        return &record;                                                            \
    }                                                                              \
    const ::Kr_1_1::TzClass* Type::getClassType() const { return Class(); }
