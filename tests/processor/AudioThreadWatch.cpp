/*
 * Counts heap calls and lock attempts made by one chosen thread, by replacing the C allocation
 * functions, global operator new and delete, and the pthread lock functions with versions that
 * record a call and then forward it. Allocations go straight to glibc's internal entry points, and
 * locks go to the next definition found by dlsym. arm zeroes every counter and records the calling
 * thread; only that thread is counted, and only until disarm, which returns the totals. Mutex and
 * read-write locks inside regions given to attributeToJuce are counted apart. In sanitizer or
 * non-glibc builds, every entry point is a no-op stub.
 */
#include "AudioThreadWatch.h"

#include "engine/Simd.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// Clang reports sanitizers through __has_feature, while GCC defines __SANITIZE_THREAD__ and
// __SANITIZE_ADDRESS__; both branches set the same flag.
#define LYRELLE_WATCH_UNDER_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define LYRELLE_WATCH_UNDER_SANITIZER 1
#endif

#if ! defined(LYRELLE_WATCH_UNDER_SANITIZER) && defined(__GLIBC__)
// The replacements call glibc's __libc_* functions, so they are built only with glibc and never
// under a sanitizer.
#define LYRELLE_WATCH_ACTIVE 1
#endif

#if LYRELLE_WATCH_ACTIVE

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

// glibc's own allocator entry points let the replacements below reach the real heap without
// calling back into themselves.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{

std::atomic<bool> armed { false };
// Compared with pthread_equal, so counting depends on thread identity and not on which code runs.
std::atomic<pthread_t> watchedThread {};
std::atomic<long> allocations { 0 }, frees { 0 }, locks { 0 }, spinLocks { 0 }, juceLocks { 0 };
// Holds the value from the most recent counted allocation only; each new one overwrites it.
std::atomic<std::uint64_t> controlWord { 0 };
std::atomic<const void*> lastLock { nullptr };

// Written only while disarmed; arming publishes them to the watched thread.
struct Region
{
    std::uintptr_t begin = 0, end = 0;
};

constexpr int maxRegions = 64;
Region juceRegions[maxRegions];
int numJuceRegions = 0;

// The acquire load pairs with the release store in arm, so the zeroed counters and the JUCE
// regions are visible before the first count.
bool watched() noexcept
{
    return armed.load (std::memory_order_acquire) && pthread_equal (pthread_self(), watchedThread.load());
}

void noteAllocation() noexcept
{
    if (watched())
    {
        allocations.fetch_add (1);
        controlWord.store (lyrelle::floatControlWord());
    }
}

void noteFree (void* p) noexcept
{
    // Freeing null releases nothing and is not counted.
    if (p != nullptr && watched())
        frees.fetch_add (1);
}

// Ranges are half-open: an object at 0x1000 of size 0x40 covers 0x1000 to 0x103F, so a lock at
// 0x1040 falls outside it.
bool isJuceOwn (const void* lock) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (lock);

    for (int i = 0; i < numJuceRegions; ++i)
        if (address >= juceRegions[i].begin && address < juceRegions[i].end)
            return true;

    return false;
}

void noteLock (const void* lock) noexcept
{
    if (watched())
    {
        (isJuceOwn (lock) ? juceLocks : locks).fetch_add (1);
        lastLock.store (lock);
    }
}

void noteSpinLock (const void* lock) noexcept
{
    if (watched())
    {
        spinLocks.fetch_add (1);
        lastLock.store (lock);
    }
}

// The C library's own lock functions, looked up on first use. No static guard
// here: its slow path could itself lock.
template <typename Function>
Function next (std::atomic<Function>& slot, const char* name) noexcept
{
    // RTLD_NEXT skips this object and finds the next definition in lookup order, not these
    // overrides.
    auto function = slot.load (std::memory_order_acquire);

    if (function == nullptr)
    {
        function = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        slot.store (function, std::memory_order_release);
    }

    return function;
}

using MutexFunction = int (*) (pthread_mutex_t*);
using RwFunction = int (*) (pthread_rwlock_t*);
using SpinFunction = int (*) (pthread_spinlock_t*);

std::atomic<MutexFunction> realMutexLock { nullptr }, realMutexTryLock { nullptr };
std::atomic<RwFunction> realReadLock { nullptr }, realWriteLock { nullptr };
std::atomic<SpinFunction> realSpinLock { nullptr }, realSpinTryLock { nullptr };

// A request for 0 bytes asks for 1, so each new still gets its own non-null block.
void* allocateForNew (std::size_t size)
{
    noteAllocation();

    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAlignedForNew (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();

    // The alignment enum is passed as memalign's byte count.
    if (void* p = __libc_memalign ((std::size_t) alignment, size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void freeForDelete (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}

} // namespace

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size)
{
    // Each realloc counts as one allocation, whether it grows, shrinks or moves the block.
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);

    // On failure *result is left unchanged.
    if (p == nullptr)
        return ENOMEM;

    *result = p;
    return 0;
}

void free (void* p)
{
    noteFree (p);
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    // The note is taken before forwarding, so attempts are counted, including trylocks that fail
    // and locks that block.
    noteLock (mutex);
    return next (realMutexLock, "pthread_mutex_lock") (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    noteLock (mutex);
    return next (realMutexTryLock, "pthread_mutex_trylock") (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    noteLock (lock);
    return next (realReadLock, "pthread_rwlock_rdlock") (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    noteLock (lock);
    return next (realWriteLock, "pthread_rwlock_wrlock") (lock);
}

int pthread_spin_lock (pthread_spinlock_t* lock)
{
    noteSpinLock ((const void*) lock); // a spin lock is a volatile int
    return next (realSpinLock, "pthread_spin_lock") (lock);
}

int pthread_spin_trylock (pthread_spinlock_t* lock)
{
    noteSpinLock ((const void*) lock); // a spin lock is a volatile int
    return next (realSpinTryLock, "pthread_spin_trylock") (lock);
}

// juce::SpinLock::enter, reached through the linker's --wrap (see the test
// program's link options): every call from outside the object that defines
// it lands here. The member function takes `this` as its one argument.
void __real__ZNK4juce8SpinLock5enterEv (const void* spinLock);

void __wrap__ZNK4juce8SpinLock5enterEv (const void* spinLock)
{
    // Noted before the real enter spins, so a contended lock is still counted only once.
    noteSpinLock (spinLock);
    __real__ZNK4juce8SpinLock5enterEv (spinLock);
}
}

void* operator new (std::size_t size) { return allocateForNew (size); }
void* operator new[] (std::size_t size) { return allocateForNew (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedForNew (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedForNew (size, alignment); }
// The size and alignment passed to the delete forms are ignored, because __libc_free needs
// neither.
void operator delete (void* p) noexcept { freeForDelete (p); }
void operator delete[] (void* p) noexcept { freeForDelete (p); }
void operator delete (void* p, std::size_t) noexcept { freeForDelete (p); }
void operator delete[] (void* p, std::size_t) noexcept { freeForDelete (p); }
void operator delete (void* p, std::align_val_t) noexcept { freeForDelete (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { freeForDelete (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { freeForDelete (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { freeForDelete (p); }

namespace lyrelle::test::watch
{

bool available() noexcept { return true; }

void attributeToJuce (const void* object, std::size_t size) noexcept
{
    // Objects beyond the 64th are dropped without notice, so their locks count under locks.
    if (numJuceRegions < maxRegions)
    {
        const auto begin = reinterpret_cast<std::uintptr_t> (object);
        juceRegions[numJuceRegions++] = { begin, begin + size };
    }
}

// Old entries stay in the array but are no longer scanned.
void clearJuceObjects() noexcept { numJuceRegions = 0; }

void arm() noexcept
{
    // The counters are zeroed before the thread is recorded and armed is set with release, so the
    // watched thread never sees stale totals.
    allocations = 0;
    frees = 0;
    locks = 0;
    spinLocks = 0;
    juceLocks = 0;
    controlWord = 0;
    lastLock = nullptr;
    watchedThread.store (pthread_self());
    armed.store (true, std::memory_order_release);
}

Counts disarm() noexcept
{
    // armed is cleared before the counters are read, so nothing counts after this point.
    armed.store (false, std::memory_order_release);

    Counts counts;
    counts.allocations = allocations.load();
    counts.frees = frees.load();
    counts.locks = locks.load();
    counts.spinLocks = spinLocks.load();
    counts.juceLocks = juceLocks.load();
    return counts;
}

// Still holds the last armed value after disarm; only arm resets it to 0.
std::uint64_t controlWordAtLastAllocation() noexcept { return controlWord.load(); }
const void* lastLockObject() noexcept { return lastLock.load(); }

} // namespace lyrelle::test::watch

#else

// The link options wrap juce::SpinLock::enter whatever the build; here the
// wrapper only passes the call on.
extern "C"
{
void __real__ZNK4juce8SpinLock5enterEv (const void* spinLock);
// Still needed here because the link options always wrap this symbol.
void __wrap__ZNK4juce8SpinLock5enterEv (const void* spinLock) { __real__ZNK4juce8SpinLock5enterEv (spinLock); }
}

namespace lyrelle::test::watch
{

bool available() noexcept { return false; }
void attributeToJuce (const void*, std::size_t) noexcept {}
void clearJuceObjects() noexcept {}
void arm() noexcept {}
// Every count is zero, so a test can run but cannot tell clean code from code that allocates.
Counts disarm() noexcept { return {}; }
std::uint64_t controlWordAtLastAllocation() noexcept { return 0; }
const void* lastLockObject() noexcept { return nullptr; }

} // namespace lyrelle::test::watch

#endif
