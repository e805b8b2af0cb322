#pragma once
// Runtime class records of the decoder's model nodes: the library's records (LibraryClass.h),
// named after the class.
//
//   class Foo : public Kr_1_1::BaseNode {
//   public:
//       KELVO_BUS_CLASS();
//   };
//   KELVO_BUS_CLASS_DEFINE(Foo, Kr_1_1::BaseNode)   // in the .cpp, inside namespace Tz
#include "core/LibraryClass.h"

#define KELVO_BUS_CLASS() KELVO_CLASS()
#define KELVO_BUS_CLASS_DEFINE(Type, Base) KELVO_CLASS_DEFINE(Type, Base, #Type)
