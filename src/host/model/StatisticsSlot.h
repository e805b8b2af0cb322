#pragma once
// One stored statistics record of a point set.
//
// The record types (reflectance and distance statistics) belong to the library and derive
// from Kr_1_1::BaseNode, so the host cannot name them. A slot keeps its own copy of whatever
// record it is given, of the type it is given, and hands it back by any base of that type:
//
//   ps->setReflStat(limits, true, Tz::PointSet::REFL_STAT_NORMAL);     // stores a copy
//   auto s = ps->getReflStat(Tz::PointSet::REFL_STAT_NORMAL);           // a StatisticsSlot
//   Kr_1_1::SmartPtr<const StatisticValLimits<double>> r = s.ref<StatisticValLimits<double>>();
//
// A stored record is never changed; storing again replaces it, and copies of the slot keep
// the record they were made with. Types that are not nodes are boxed in a node of their own
// and read back with as<T>().
#include "host/base/BaseNode.h"

#include <type_traits>

namespace Tz {

class StatisticsSlot {
public:
    StatisticsSlot() = default;

    template <class S>
    void store(const S& record)
    {
        static_assert(std::is_copy_constructible_v<S>, "a statistics record is stored as a copy");
        if constexpr (std::is_base_of_v<Kr_1_1::BaseNode, S>)
            node_ = Kr_1_1::SmartPtr<const Kr_1_1::BaseNode>(new S(record));
        else
            node_ = Kr_1_1::SmartPtr<const Kr_1_1::BaseNode>(new Boxed<S>(record));
    }
    void clear() noexcept { node_ = nullptr; }

    bool empty() const noexcept { return !node_; }
    explicit operator bool() const noexcept { return static_cast<bool>(node_); }

    // The stored record as an S (or a base of the stored type); null when empty or of
    // another type. The pointer lives as long as this slot object.
    template <class S>
    const S* as() const
    {
        if constexpr (std::is_base_of_v<Kr_1_1::BaseNode, S>) {
            return dynamic_cast<const S*>(node_.get());
        } else {
            const auto* boxed = dynamic_cast<const Boxed<S>*>(node_.get());
            return boxed ? &boxed->value : nullptr;
        }
    }
    // A new reference to a node record; null as for as<S>().
    template <class S>
        requires std::is_base_of_v<Kr_1_1::BaseNode, S>
    Kr_1_1::SmartPtr<const S> ref() const
    {
        return Kr_1_1::SmartPtr<const S>(as<S>());
    }
    const Kr_1_1::SmartPtr<const Kr_1_1::BaseNode>& node() const noexcept { return node_; }

    // The flag that came with the last store (recorded; the stand-in gives it no effect).
    bool flag = false;

private:
    template <class T>
    struct Boxed : Kr_1_1::BaseNode {
        explicit Boxed(const T& v) : value(v) {}
        T value;
    };

    Kr_1_1::SmartPtr<const Kr_1_1::BaseNode> node_;
};

} // namespace Tz
