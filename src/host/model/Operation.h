#pragma once
// Per-class operation registries: for each operation an ordered list of (runtime class,
// function) entries. Plug-ins edit the lists directly; the host looks an operation up for a
// class from the end of its list.
#include "host/base/TzClass.h"

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tz {

namespace PointSetOps {
// Tag naming the class family a registry is keyed by.
template <class K>
struct KeyType {
    using type = K;
};
} // namespace PointSetOps

namespace Operation {

// The insertion rule shared by every class-keyed list of the host: walking from the end,
// stop at the first entry whose class is null or from which cls derives (a null cls never
// stops); insert right after it, or at the front.
template <class Vec, class Entry>
void insertByClass(Vec& list, const Kr_1_1::TzClass* cls, Entry&& entry)
{
    auto pos = list.begin();
    if (cls) {
        for (auto it = list.end(); it != list.begin();) {
            --it;
            const Kr_1_1::TzClass* c = it->first;
            if (!c || cls->isDerivedFrom(c)) {
                pos = it + 1;
                break;
            }
        }
    }
    list.insert(pos, std::forward<Entry>(entry));
}

// Removes the first entry whose class is exactly cls; false when there is none.
template <class Vec>
bool removeFirstOfClass(Vec& list, const Kr_1_1::TzClass* cls)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == cls) {
            list.erase(it);
            return true;
        }
    return false;
}

// From the end, the first entry whose class is null, or cls or a base of it; end() when none.
template <class Vec>
auto findForClass(const Vec& list, const Kr_1_1::TzClass* cls)
{
    for (auto it = list.end(); it != list.begin();) {
        --it;
        const Kr_1_1::TzClass* c = it->first;
        if (!c || (cls && cls->isDerivedFrom(c)))
            return it;
    }
    return list.end();
}

// What every registry shows of itself, for comparisons in tests.
class ContextBase {
public:
    explicit ContextBase(const char* name);
    virtual ~ContextBase();
    ContextBase(const ContextBase&) = delete;
    ContextBase& operator=(const ContextBase&) = delete;

    const char* name() const noexcept { return name_; }
    // (class, function address) per entry, in order.
    virtual std::vector<std::pair<const Kr_1_1::TzClass*, const void*>> describe() const = 0;

    // Every registry of the process, in construction order.
    static std::vector<const ContextBase*> all();

private:
    const char* name_;
};

// F is a function type (stored as a pointer to it) or a callable type.
template <class Key, class F>
class Context : public ContextBase {
public:
    using KeyType = Key;
    using Function = std::conditional_t<std::is_function_v<F>, F*, F>;
    using Entry = std::pair<const Kr_1_1::TzClass*, Function>;

    explicit Context(const char* name) : ContextBase(name) {}

    std::vector<Entry>& entries() noexcept { return entries_; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // The entry that serves cls; null when none does.
    const Entry* find(const Kr_1_1::TzClass* cls) const
    {
        auto it = findForClass(entries_, cls);
        return it == entries_.end() ? nullptr : &*it;
    }
    // The function that serves cls; a null (empty) function when none does.
    Function findFunction(const Kr_1_1::TzClass* cls) const
    {
        const Entry* e = find(cls);
        return e ? e->second : Function{};
    }

    void add(const Kr_1_1::TzClass* cls, Function f) { insertByClass(entries_, cls, Entry(cls, std::move(f))); }
    bool remove(const Kr_1_1::TzClass* cls) { return removeFirstOfClass(entries_, cls); }

    std::vector<std::pair<const Kr_1_1::TzClass*, const void*>> describe() const override
    {
        std::vector<std::pair<const Kr_1_1::TzClass*, const void*>> out;
        for (const auto& e : entries_) {
            const void* address = nullptr;
            if constexpr (std::is_pointer_v<Function>)
                address = reinterpret_cast<const void*>(e.second);
            out.emplace_back(e.first, address);
        }
        return out;
    }

private:
    std::vector<Entry> entries_;
};

} // namespace Operation
} // namespace Tz
