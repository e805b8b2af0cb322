#pragma once
// The host's factories of polar points by point-set class, one per precision: a plug-in
// registers how its point sets express polar coordinates; makePolar3d builds the kind that
// serves a given data interface.
#include "host/base/BaseNode.h"
#include "host/base/Polar3d.h"
#include "host/base/TzClass.h"
#include "host/base/Vec.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Tz {

template <class T>
class ScanPolar3dGen {
public:
    using DefaultCreator = std::unique_ptr<Polar3d<T>> (*)();
    using CopyCreator = std::unique_ptr<Polar3d<T>> (*)(const Polar3d<T>& p);
    using CartesianCreator = std::unique_ptr<Polar3d<T>> (*)(T x, T y, T z);

    // Adds the class's three creators, each list ordered by the registry insertion rule.
    static void addType(const Kr_1_1::TzClass* cls, DefaultCreator create, CopyCreator copy,
                        CartesianCreator fromCartesian);
    // Removes the first entry of exactly this class from each list; false when none had one.
    static bool removeType(const Kr_1_1::TzClass* cls);

    // By the last entry that cls derives from; otherwise a plain Polar3d.
    static std::unique_ptr<Polar3d<T>> createPolar3d(const Kr_1_1::TzClass* cls);
    // The point p (plain convention) in cls's polar kind.
    static std::unique_ptr<Polar3d<T>> createPolar3d(const Kr_1_1::TzClass* cls, const Polar3d<T>& p);
    static std::unique_ptr<Polar3d<T>> createPolar3dFromCartesian(const Kr_1_1::TzClass* cls, T x, T y, T z);

    // The same, by the class of a point set's data interface (null: plain Polar3d).
    static std::unique_ptr<Polar3d<T>> makePolar3d(const Kr_1_1::BaseNode* interf);
    static std::unique_ptr<Polar3d<T>> makePolar3d(const Kr_1_1::BaseNode* interf, const Polar3d<T>& p);
    static std::unique_ptr<Polar3d<T>> makePolar3d(const Kr_1_1::BaseNode* interf, const Kr_1_1::Vec3d<T>& xyz);

    // The three lists (class, creator), for inspection.
    static std::vector<std::pair<const Kr_1_1::TzClass*, DefaultCreator>> defaultCreators();
    static std::vector<std::pair<const Kr_1_1::TzClass*, CopyCreator>> copyCreators();
    static std::vector<std::pair<const Kr_1_1::TzClass*, CartesianCreator>> cartesianCreators();
};

extern template class ScanPolar3dGen<float>;
extern template class ScanPolar3dGen<double>;

} // namespace Tz
