/*
 * Turns a seed into a repeatable value of whichever attribute type is asked for. sampleValue picks
 * its branch by type at compile time: numbers and strings go to the helpers, while pairs, vectors
 * and fixed vectors call sampleValue again with shifted seeds for their elements.
 * makeSampleAttribute creates an attribute from a type code and hands it to setSampleValue, which
 * maps that run-time code back to a C++ type and stores the sample.
 */
#include "host/testkit/AttrSamples.h"

#include <cmath>
#include <limits>
#include <random>

namespace host::testkit {

namespace {

// Seeds 0 to 11 index the table of special values; from 12 on the value is drawn from a generator
// seeded with the seed, so a seed repeats its value from run to run.
double sampleDouble(uint32_t seed)
{
    static const double special[] = {0.0,
                                     0.1 + 0.2,
                                     -0.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::denorm_min(),
                                     std::numeric_limits<double>::max(),
                                     -1.5707963267948966,
                                     122070.3125,
                                     1e21,
                                     -std::numeric_limits<double>::quiet_NaN()};
    constexpr uint32_t n = sizeof special / sizeof special[0];
    if (seed < n)
        return special[seed];
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    // The exponent runs from -20 to 19: seed 12 scales by 1e-8, seed 39 by 1e19. The cast to int
    // comes before the subtraction, which would wrap around in unsigned arithmetic.
    return d(rng) * std::pow(10.0, static_cast<int>(seed % 40) - 20);
}

Kr_1_1::String sampleString(uint32_t seed)
{
    static const char* texts[] = {"",
                                  "Scan 001",
                                  "quote \" and backslash \\ end",
                                  "line\nbreak\ttab\rreturn",
                                  "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                                  "  leading and trailing blanks  ",
                                  "{ } # not a comment",
                                  "SYN0000001"};
    constexpr uint32_t n = sizeof texts / sizeof texts[0];
    // Seeds 0 to 7 pick a table text; seed 8 gives "text 8", and so on.
    if (seed < n)
        return Kr_1_1::String(texts[seed]);
    return Kr_1_1::String("text " + std::to_string(seed));
}

template <class I>
I sampleInt(uint32_t seed)
{
    if (seed == 0)
        return I{};
    if (seed == 1)
        return std::numeric_limits<I>::max();
    if (seed == 2)
        return std::numeric_limits<I>::min();
    std::mt19937_64 rng(seed);
    // For types narrower than 64 bits the cast keeps only the low bits of the draw.
    return static_cast<I>(rng());
}

} // namespace

template <class T>
T sampleValue(uint32_t seed)
{
    using namespace Kr_1_1;
    // Comes before the type branches, so seed 0 gives a value-initialised T for pairs, vectors and
    // matrices too.
    if (seed == 0)
        return T{};
    // bool has to be tested before the integral branch, because std::is_integral_v is true for it
    // as well.
    if constexpr (std::is_same_v<T, bool>) {
        return seed % 2 == 1;
    } else if constexpr (std::is_integral_v<T>) {
        return sampleInt<T>(seed);
    } else if constexpr (std::is_same_v<T, double>) {
        return sampleDouble(seed);
    } else if constexpr (std::is_same_v<T, float>) {
        return static_cast<float>(sampleDouble(seed));
    } else if constexpr (std::is_same_v<T, String>) {
        return sampleString(seed);
    } else if constexpr (std::is_same_v<T, Tz::Uuid>) {
        Tz::Uuid::Bytes b{};
        std::mt19937 rng(seed);
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        return Tz::Uuid(b);
    } else if constexpr (std::is_same_v<T, Tz::Time>) {
        // The day stays within 1 to 28, so it exists in every month. Seed 59 gives 2009-12-04
        // 11:34:56.413.
        return Tz::Time(2000 + static_cast<int>(seed % 50), 1 + static_cast<int>(seed % 12),
                        1 + static_cast<int>(seed % 28), static_cast<int>(seed % 24), 34, 56,
                        static_cast<int>(seed * 7 % 1000));
    } else if constexpr (std::is_same_v<T, Mat4d<double>>) {
        Mat4d<double> m;
        // The elements take 16 consecutive seeds, so a matrix for seed 1 holds table entries 1 to
        // 11, NaN and the infinities among them, followed by five drawn values.
        for (int i = 0; i < 16; ++i)
            m.m[i] = sampleDouble(seed + static_cast<uint32_t>(i));
        return m;
    } else if constexpr (std::is_same_v<T, Tz::AxisAngle>) {
        return {sampleDouble(seed), sampleDouble(seed + 1), sampleDouble(seed + 2), sampleDouble(seed + 3)};
    } else if constexpr (Tz::detail::IsPair<T>::value) {
        // The second half uses the next seed, so that two halves of the same type do not simply
        // repeat one sample.
        return {sampleValue<typename T::first_type>(seed), sampleValue<typename T::second_type>(seed + 1)};
    } else if constexpr (Tz::detail::IsVector<T>::value) {
        T v;
        // The length follows the seed's remainder by 5: seed 5 gives an empty vector, seed 7 two
        // elements and seed 9 the long case of 300.
        const uint32_t n = seed % 5 == 4 ? 300 : seed % 5;
        for (uint32_t i = 0; i < n; ++i)
            v.push_back(sampleValue<typename T::value_type>(seed + i + 1));
        return v;
    } else if constexpr (Tz::detail::FixedVec<T>) {
        T v;
        for (size_t i = 0; i < T::dimension; ++i)
            v[i] = sampleValue<typename T::value_type>(seed + static_cast<uint32_t>(i));
        return v;
    } else {
        // The condition depends on T, so it fails only when this branch is instantiated for an
        // unsupported type, not whenever the template is parsed.
        static_assert(sizeof(T) == 0, "no sample for this type");
    }
}

// The header only declares sampleValue, so its code must be emitted here; using it with a type
// outside the list ends in a link error.
#define TZ_SAMPLE_INSTANTIATE(T) template T sampleValue<T>(uint32_t);
TZ_FOR_EACH_ATTR_TYPE(TZ_SAMPLE_INSTANTIATE)
#undef TZ_SAMPLE_INSTANTIATE

Kr_1_1::SmartPtr<Tz::Attribute> makeSampleAttribute(int32_t typeCode, uint32_t index, uint32_t seed)
{
    Kr_1_1::SmartPtr<Tz::Attribute> a(Tz::Attribute::create(typeCode, index));
    if (a)
        setSampleValue(*a, seed);
    return a;
}

void setSampleValue(Tz::Attribute& attr, uint32_t seed)
{
    Tz::withAttrType(attr.getTypeCode(), [&](auto id) {
        using T = typename decltype(id)::type;
        // The cast is unchecked and relies on the type code naming the attribute's real value
        // type.
        static_cast<Tz::Attr<T>&>(attr).setValueDirect(sampleValue<T>(seed));
    });
}

} // namespace host::testkit
