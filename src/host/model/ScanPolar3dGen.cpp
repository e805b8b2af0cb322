/*
 * Keeps three lists of creator functions for each precision and uses them to build the polar point
 * kind that fits a class. makePolar3d takes the class from a data interface and forwards to the
 * create functions. These pick a creator under the lock, call it after the lock is released, and
 * fall back to a plain Polar3d. Registration changes all three lists under the same lock.
 */
#include "host/model/ScanPolar3dGen.h"

#include "host/model/Operation.h"

namespace Tz {
namespace {

template <class T>
struct Lists {
    // Guards all three vectors, so addType and removeType change them as one step.
    std::mutex mutex;
    std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::DefaultCreator>> defaults;
    std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::CopyCreator>> copies;
    std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::CartesianCreator>> cartesian;
};

template <class T>
Lists<T>& lists()
{
    // Being never deleted, the mutex and the vectors outlast static destruction. Each T has its
    // own instance, so a class registered for float is unknown to double.
    static Lists<T>* l = new Lists<T>;  // plug-ins unregister during exit
    return *l;
}

// The creator of the last entry that cls derives from (a null class serves every class).
template <class Vec>
auto lastFor(const Vec& list, const Kr_1_1::TzClass* cls) -> decltype(list.front().second)
{
    auto it = Operation::findForClass(list, cls);
    return it == list.end() ? nullptr : it->second;
}

const Kr_1_1::TzClass* classOf(const Kr_1_1::BaseNode* interf) { return interf ? interf->getClassType() : nullptr; }

} // namespace

template <class T>
void ScanPolar3dGen<T>::addType(const Kr_1_1::TzClass* cls, DefaultCreator create, CopyCreator copy,
                                CartesianCreator fromCartesian)
{
    Lists<T>& l = lists<T>();
    std::lock_guard lock(l.mutex);
    // The position chosen here decides which creator wins, since lookups take the last entry that
    // fits.
    Operation::insertByClass(l.defaults, cls, std::make_pair(cls, create));
    Operation::insertByClass(l.copies, cls, std::make_pair(cls, copy));
    Operation::insertByClass(l.cartesian, cls, std::make_pair(cls, fromCartesian));
}

template <class T>
bool ScanPolar3dGen<T>::removeType(const Kr_1_1::TzClass* cls)
{
    Lists<T>& l = lists<T>();
    std::lock_guard lock(l.mutex);
    // Each removal runs as its own statement: chained with ||, the first success would skip the
    // other lists and leave their entries behind.
    bool a = Operation::removeFirstOfClass(l.defaults, cls);
    bool b = Operation::removeFirstOfClass(l.copies, cls);
    bool c = Operation::removeFirstOfClass(l.cartesian, cls);
    return a || b || c;
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::createPolar3d(const Kr_1_1::TzClass* cls)
{
    DefaultCreator f;
    {
        // The block ends the lock before the creator runs. The mutex is not recursive, so a
        // creator that calls back into this factory would otherwise deadlock.
        Lists<T>& l = lists<T>();
        std::lock_guard lock(l.mutex);
        f = lastFor(l.defaults, cls);
    }
    // A creator may decline by returning null; the plain point below then takes its place, so
    // callers get a point either way.
    if (f)
        if (auto p = f())
            return p;
    return std::make_unique<Polar3d<T>>();
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::createPolar3d(const Kr_1_1::TzClass* cls, const Polar3d<T>& p)
{
    CopyCreator f;
    {
        Lists<T>& l = lists<T>();
        std::lock_guard lock(l.mutex);
        f = lastFor(l.copies, cls);
    }
    if (f)
        if (auto q = f(p))
            return q;
    // Copies just the three coordinates, so the result is a plain Polar3d even when p is of a
    // derived kind.
    return std::make_unique<Polar3d<T>>(p.r(), p.phi(), p.theta());
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::createPolar3dFromCartesian(const Kr_1_1::TzClass* cls, T x, T y, T z)
{
    CartesianCreator f;
    {
        Lists<T>& l = lists<T>();
        std::lock_guard lock(l.mutex);
        f = lastFor(l.cartesian, cls);
    }
    if (f)
        if (auto q = f(x, y, z))
            return q;
    auto q = std::make_unique<Polar3d<T>>();
    q->setFromCartesian(x, y, z);
    return q;
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::makePolar3d(const Kr_1_1::BaseNode* interf)
{
    return createPolar3d(classOf(interf));
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::makePolar3d(const Kr_1_1::BaseNode* interf, const Polar3d<T>& p)
{
    return createPolar3d(classOf(interf), p);
}

template <class T>
std::unique_ptr<Polar3d<T>> ScanPolar3dGen<T>::makePolar3d(const Kr_1_1::BaseNode* interf, const Kr_1_1::Vec3d<T>& xyz)
{
    return createPolar3dFromCartesian(classOf(interf), xyz.x, xyz.y, xyz.z);
}

template <class T>
std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::DefaultCreator>>
ScanPolar3dGen<T>::defaultCreators()
{
    Lists<T>& l = lists<T>();
    std::lock_guard lock(l.mutex);
    // Returns a copy made under the lock; later registrations do not show in it.
    return l.defaults;
}

template <class T>
std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::CopyCreator>>
ScanPolar3dGen<T>::copyCreators()
{
    Lists<T>& l = lists<T>();
    std::lock_guard lock(l.mutex);
    return l.copies;
}

template <class T>
std::vector<std::pair<const Kr_1_1::TzClass*, typename ScanPolar3dGen<T>::CartesianCreator>>
ScanPolar3dGen<T>::cartesianCreators()
{
    Lists<T>& l = lists<T>();
    std::lock_guard lock(l.mutex);
    return l.cartesian;
}

// The member bodies live in this source file, so these two precisions are the ones that link.
// Another needs a line here and a matching extern declaration in the header.
template class ScanPolar3dGen<float>;
template class ScanPolar3dGen<double>;

} // namespace Tz
