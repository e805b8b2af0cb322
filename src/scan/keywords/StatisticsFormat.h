/*
 * Both records share one pair of loops: a table of member pointers fixes the order, putAll writes
 * the values through it, and getAll reads them back through the same table. The four
 * specialisations only choose the table, so writing and reading cannot disagree about the order.
 */
#pragma once
// Statistics records in the keyword format: their members in declaration order.
//
//   StatisticVal<double>        mean minimum maximum deviation
//   StatisticValLimits<double>  the same, then lowerLimit1 upperLimit1 lowerLimit2 upperLimit2,
//                               the four fractions in that order, median
//
// Reading sets failbit and leaves the record unchanged when a member does not parse.
#include "host/storage/DataFormat.h"
#include "scan/stats/StatisticValLimits.h"

namespace Tz {

namespace statformat {

template <class R, size_t N>
std::ostream& putAll(std::ostream& os, const R& rec, double R::*const (&members)[N], int format)
{
    for (size_t i = 0; i < N; ++i) {
        // Separators stand between values only: four members give three separators, none leading
        // or trailing.
        if (i > 0)
            keyword::putSeparator(os);
        DataOutFormat<double>::put(os, rec.*members[i], format);
    }
    return os;
}

template <class R, size_t N>
std::istream& getAll(std::istream& is, R& rec, double R::*const (&members)[N], int format)
{
    // Values collect here first, so a failure at the third member leaves the first two of rec
    // untouched as well.
    double v[N];
    for (size_t i = 0; i < N; ++i) {
        v[i] = 0.0;
        DataInFormat<double>::get(is, v[i], format);
    }
    // Tested once after all N reads. Nothing here clears the stream, so one that had failed before
    // the call leaves rec alone too.
    if (!is.fail())
        for (size_t i = 0; i < N; ++i)
            rec.*members[i] = v[i];
    return is;
}

inline double StatisticVal<double>::*const valMembers[] = {
    &StatisticVal<double>::mean, &StatisticVal<double>::minimum, &StatisticVal<double>::maximum,
    &StatisticVal<double>::deviation};

using Limits = StatisticValLimits<double>;
// The order of these thirteen entries is the stored order. Moving or inserting one makes text
// written earlier read into the wrong members.
inline double Limits::*const limitsMembers[] = {
    &Limits::mean,           &Limits::minimum,        &Limits::maximum,        &Limits::deviation,
    &Limits::lowerLimit1,    &Limits::upperLimit1,    &Limits::lowerLimit2,    &Limits::upperLimit2,
    &Limits::lowerFraction1, &Limits::upperFraction1, &Limits::lowerFraction2, &Limits::upperFraction2,
    &Limits::median};

} // namespace statformat

template <>
struct DataOutFormat<StatisticVal<double>> {
    static std::ostream& put(std::ostream& os, const StatisticVal<double>& v, int format = ModelFormat::FORMAT)
    {
        return statformat::putAll(os, v, statformat::valMembers, format);
    }
};

template <>
struct DataInFormat<StatisticVal<double>> {
    static std::istream& get(std::istream& is, StatisticVal<double>& v, int format = ModelFormat::FORMAT)
    {
        return statformat::getAll(is, v, statformat::valMembers, format);
    }
};

template <>
struct DataOutFormat<StatisticValLimits<double>> {
    static std::ostream& put(std::ostream& os, const StatisticValLimits<double>& v, int format = ModelFormat::FORMAT)
    {
        return statformat::putAll(os, v, statformat::limitsMembers, format);
    }
};

template <>
struct DataInFormat<StatisticValLimits<double>> {
    static std::istream& get(std::istream& is, StatisticValLimits<double>& v, int format = ModelFormat::FORMAT)
    {
        return statformat::getAll(is, v, statformat::limitsMembers, format);
    }
};

} // namespace Tz
