#include "AudioThreadWatch.h"

#if defined(__has_feature)
 #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
  #define LYRELLE_WATCH_UNDER_SANITIZER 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
 #define LYRELLE_WATCH_UNDER_SANITIZER 1
#endif

#if ! defined(LYRELLE_WATCH_UNDER_SANITIZER) && defined(__GLIBC__)
 #define LYRELLE_WATCH_ACTIVE 1
#endif

#if LYRELLE_WATCH_ACTIVE

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
#endif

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
std::atomic<pthread_t> watchedThread {};
std::atomic<long> allocations { 0 }, frees { 0 }, locks { 0 };
std::atomic<std::uint64_t> controlWord { 0 };

std::uint64_t readControlWord() noexcept
{
   #if defined(__x86_64__) || defined(__i386__)
    return _mm_getcsr();
   #elif defined(__aarch64__)
    std::uint64_t fpcr = 0;
    asm volatile ("mrs %0, fpcr" : "=r" (fpcr));
    return fpcr;
   #else
    return 0;
   #endif
}

bool watched() noexcept
{
    return armed.load (std::memory_order_acquire) && pthread_equal (pthread_self(), watchedThread.load());
}

void noteAllocation() noexcept
{
    if (watched())
    {
        allocations.fetch_add (1);
        controlWord.store (readControlWord());
    }
}

void noteFree (void* p) noexcept
{
    if (p != nullptr && watched())
        frees.fetch_add (1);
}

void noteLock() noexcept
{
    if (watched())
        locks.fetch_add (1);
}

// The C library's own lock functions, looked up on first use. No static guard
// here: its slow path could itself lock.
template <typename Function>
Function next (std::atomic<Function>& slot, const char* name) noexcept
{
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

std::atomic<MutexFunction> realMutexLock { nullptr }, realMutexTryLock { nullptr };
std::atomic<RwFunction> realReadLock { nullptr }, realWriteLock { nullptr };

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
    noteLock();
    return next (realMutexLock, "pthread_mutex_lock") (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    noteLock();
    return next (realMutexTryLock, "pthread_mutex_trylock") (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    noteLock();
    return next (realReadLock, "pthread_rwlock_rdlock") (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    noteLock();
    return next (realWriteLock, "pthread_rwlock_wrlock") (lock);
}
}

void* operator new (std::size_t size) { return allocateForNew (size); }
void* operator new[] (std::size_t size) { return allocateForNew (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAlignedForNew (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAlignedForNew (size, alignment); }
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

void arm() noexcept
{
    allocations = 0;
    frees = 0;
    locks = 0;
    controlWord = 0;
    watchedThread.store (pthread_self());
    armed.store (true, std::memory_order_release);
}

Counts disarm() noexcept
{
    armed.store (false, std::memory_order_release);
    return { allocations.load(), frees.load(), locks.load() };
}

std::uint64_t controlWordAtLastAllocation() noexcept { return controlWord.load(); }

} // namespace lyrelle::test::watch

#else

namespace lyrelle::test::watch
{

bool available() noexcept { return false; }
void arm() noexcept {}
Counts disarm() noexcept { return {}; }
std::uint64_t controlWordAtLastAllocation() noexcept { return 0; }

} // namespace lyrelle::test::watch

#endif
