#pragma once
// Critical sections, events and interlocked operations.
#include "host/platform/Handles.h"
#include "host/platform/WinTypes.h"

#include <atomic>
#include <mutex>

// A re-entrant lock. It is usable from construction on (a static one needs no initialiser
// run); Initialize/Delete are kept for the callers' sake. Depth counters are the callers'.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// The spin count means nothing here; always TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Unnamed events only: a name is ignored. A manual-reset event stays signalled until
// ResetEvent; an auto-reset event lets one wait through and clears itself.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// The interlocked family works on plain (or volatile) 32- and 64-bit integers through
// std::atomic_ref; the operand must be naturally aligned, as on Windows.
namespace platform::detail {
template <class T>
std::atomic_ref<T> atomicOf(volatile T* target)
{
    // The Windows prototypes take volatile pointers; the object itself is a plain integer.
    return std::atomic_ref<T>(*const_cast<T*>(target));
}
} // namespace platform::detail

inline LONG InterlockedIncrement(volatile LONG* target)
{
    return platform::detail::atomicOf(target).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(volatile LONG* target)
{
    return platform::detail::atomicOf(target).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value)
{
    return platform::detail::atomicOf(target).exchange(value);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value)
{
    return platform::detail::atomicOf(target).fetch_add(value);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand)
{
    platform::detail::atomicOf(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
inline LONG64 InterlockedIncrement64(volatile LONG64* target)
{
    return platform::detail::atomicOf(target).fetch_add(1) + 1;
}
inline LONG64 InterlockedDecrement64(volatile LONG64* target)
{
    return platform::detail::atomicOf(target).fetch_sub(1) - 1;
}
inline LONG64 InterlockedExchange64(volatile LONG64* target, LONG64 value)
{
    return platform::detail::atomicOf(target).exchange(value);
}
inline LONG64 InterlockedExchangeAdd64(volatile LONG64* target, LONG64 value)
{
    return platform::detail::atomicOf(target).fetch_add(value);
}
inline LONG64 InterlockedCompareExchange64(volatile LONG64* target, LONG64 exchange,
                                           LONG64 comparand)
{
    platform::detail::atomicOf(target).compare_exchange_strong(comparand, exchange);
    return comparand;
}
