#pragma once
// Base of every model node: an intrusive atomic reference count and a runtime class.
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KELVO_HAS_SINGLE_THREADED 1
#endif

namespace Kr_1_1 {

class TzClass;

// How a node came to be; 3 marks a node made without a source.
enum CreateType : int { CREATE_DEFAULT = 0, CREATE_NO_SOURCE = 3 };

inline constexpr uint32_t DEAD_REFCOUNT = 0xF000DEAD;

namespace detail {

// True until the process starts its first thread. Counting then needs no locked
// instructions, the same shortcut std::shared_ptr takes.
inline bool singleThreaded() noexcept
{
#ifdef KELVO_HAS_SINGLE_THREADED
    return __libc_single_threaded;
#else
    return false;
#endif
}

} // namespace detail

class BaseNode {
public:
    explicit BaseNode(CreateType = CREATE_DEFAULT) noexcept {}
    // A copy is a new object: its count starts at 0.
    BaseNode(const BaseNode&) noexcept {}
    BaseNode& operator=(const BaseNode&) noexcept { return *this; }
    virtual ~BaseNode() = default;

    static const TzClass* Class();
    virtual const TzClass* getClassType() const;
    bool isKindOf(const TzClass* cls) const;

    void addRef() const noexcept
    {
        if (detail::singleThreaded())
            refCount_.store(refCount_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            refCount_.fetch_add(1, std::memory_order_relaxed);
    }
    // On the last release the count is overwritten with 0xF000DEAD, then the node deletes
    // itself.
    void release() const noexcept
    {
        uint32_t before;
        if (detail::singleThreaded()) {
            before = refCount_.load(std::memory_order_relaxed);
            refCount_.store(before - 1, std::memory_order_relaxed);
        } else {
            before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
        }
        if (before == 1) {
            refCount_.exchange(DEAD_REFCOUNT, std::memory_order_acq_rel);
            delete this;
        }
    }
    uint32_t getRefCount() const noexcept { return refCount_.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<uint32_t> refCount_{0};
};

template <class T>
class SmartPtr {
public:
    using element_type = T;

    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    SmartPtr(T* p) noexcept : p_(p) { if (p_) p_->addRef(); }
    SmartPtr(const SmartPtr& o) noexcept : p_(o.p_) { if (p_) p_->addRef(); }
    SmartPtr(SmartPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(const SmartPtr<U>& o) noexcept : p_(o.get()) { if (p_) p_->addRef(); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(SmartPtr<U>&& o) noexcept : p_(o.detach()) {}
    ~SmartPtr() { if (p_) p_->release(); }

    SmartPtr& operator=(const SmartPtr& o) noexcept { reset(o.p_); return *this; }
    SmartPtr& operator=(SmartPtr&& o) noexcept
    {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    SmartPtr& operator=(T* p) noexcept { reset(p); return *this; }
    SmartPtr& operator=(std::nullptr_t) noexcept { reset(nullptr); return *this; }

    void reset(T* p = nullptr) noexcept
    {
        if (p) p->addRef();
        T* old = p_;
        p_ = p;
        if (old) old->release();
    }
    // Gives up the reference without releasing it.
    T* detach() noexcept { T* p = p_; p_ = nullptr; return p; }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    bool isNull() const noexcept { return p_ == nullptr; }
    operator T*() const noexcept { return p_; }

private:
    T* p_ = nullptr;
};

template <class U, class T>
SmartPtr<U> smart_cast(const SmartPtr<T>& p) noexcept
{
    return SmartPtr<U>(dynamic_cast<U*>(p.get()));
}

template <class T, class... Args>
SmartPtr<T> makeSmart(Args&&... args)
{
    return SmartPtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace Kr_1_1
