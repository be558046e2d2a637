#include "AudioThreadAllocations.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include <pthread.h>

// Under a sanitizer every malloc and operator new goes through the
// sanitizer's allocator, which offers a hook. Without one, the malloc family
// is interposed here; libstdc++'s operator new calls malloc, so it is covered.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KORVANE_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define KORVANE_SANITIZED 1
 #endif
#endif

namespace korvane::test
{
namespace
{
// Initial-exec TLS of the executable: reading it never allocates.
thread_local AudioWork currentWork = AudioWork::none;
std::atomic<long long> counts[3] {};
std::atomic<long long> lockCounts[3] {};

void noteAllocation() noexcept
{
    if (currentWork != AudioWork::none)
        counts[static_cast<int> (currentWork)].fetch_add (1, std::memory_order_relaxed);
}

[[maybe_unused]] void noteLock() noexcept
{
    if (currentWork != AudioWork::none)
        lockCounts[static_cast<int> (currentWork)].fetch_add (1, std::memory_order_relaxed);
}
} // namespace

ScopedAudioWork::ScopedAudioWork (AudioWork work) noexcept : previous (currentWork) { currentWork = work; }
ScopedAudioWork::~ScopedAudioWork() { currentWork = previous; }

long long allocationsDuring (AudioWork work) noexcept
{
    return counts[static_cast<int> (work)].load();
}

long long locksDuring (AudioWork work) noexcept
{
   #if KORVANE_SANITIZED
    (void) work;
    return -1;
   #else
    return lockCounts[static_cast<int> (work)].load();
   #endif
}
} // namespace korvane::test

#if KORVANE_SANITIZED
 #include <sanitizer/allocator_interface.h>

namespace
{
void onMalloc (const volatile void*, size_t) { korvane::test::noteAllocation(); }
void onFree (const volatile void*) {}
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree);
} // namespace
#else
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size)
{
    korvane::test::noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    korvane::test::noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    korvane::test::noteAllocation();
    return __libc_realloc (pointer, size);
}

void* memalign (size_t alignment, size_t size)
{
    korvane::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    korvane::test::noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    korvane::test::noteAllocation();
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *result = __libc_memalign (alignment, size);
    return *result == nullptr && size != 0 ? 12 : 0; // ENOMEM
}

void free (void* pointer) { __libc_free (pointer); }

// glibc's own entry points under their other names, bound by version (they
// are not offered for new links), so that counting needs no lookup of the
// next definition, which could itself lock or allocate.
int korvane_glibc_mutex_lock (pthread_mutex_t*);
int korvane_glibc_mutex_trylock (pthread_mutex_t*);
__asm__ (".symver korvane_glibc_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver korvane_glibc_mutex_trylock, __pthread_mutex_trylock@GLIBC_2.2.5");

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    korvane::test::noteLock();
    return korvane_glibc_mutex_lock (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    korvane::test::noteLock();
    return korvane_glibc_mutex_trylock (mutex);
}
}
#endif
