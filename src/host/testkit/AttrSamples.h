#pragma once
// Sample attribute values of every type code for round-trip tests: distinct per seed and
// chosen to hit the awkward cases (NaN, -0, infinities, the smallest subnormal, texts with
// quotes, escapes and non-ASCII characters, empty and long vectors).
#include "host/model/Attribute.h"

#include <cstdint>

namespace host::testkit {

// A value for seed; seed 0 gives the type's default.
template <class T>
T sampleValue(uint32_t seed);

// A new attribute of the code at index holding sampleValue(seed) (with a value); null for a
// code that holds no value.
Kr_1_1::SmartPtr<Tz::Attribute> makeSampleAttribute(int32_t typeCode, uint32_t index, uint32_t seed);

// Sets attr to sampleValue(seed) of its type, as an unannounced change.
void setSampleValue(Tz::Attribute& attr, uint32_t seed);

} // namespace host::testkit
