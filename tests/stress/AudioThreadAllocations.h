#pragma once

// Counts heap allocations and mutex locks made on a thread while it is marked
// as the host's audio thread. Linked into a test binary, the counter sees
// every malloc and operator new of the process, also those of a plug-in bundle
// loaded into it, and the locks where the binary exports its pthread functions.

namespace korvane::test
{
/** What the marked thread is doing, so that allocations can be told apart. */
enum class AudioWork
{
    none,
    processing,  // inside processBlock or processBlockBypassed
    notification // delivering host automation to the parameter listeners
};

/** Marks the calling thread for the scope's lifetime. */
class ScopedAudioWork
{
public:
    explicit ScopedAudioWork (AudioWork work) noexcept;
    ~ScopedAudioWork();
    ScopedAudioWork (const ScopedAudioWork&) = delete;
    ScopedAudioWork& operator= (const ScopedAudioWork&) = delete;

private:
    AudioWork previous;
};

/** Allocations counted so far while the given work was marked. */
long long allocationsDuring (AudioWork work) noexcept;

/** Mutex locks (pthread_mutex_lock and trylock, which JUCE's CriticalSection
    uses) counted so far while the given work was marked; -1 under a
    sanitizer, whose interceptors own the pthread functions. */
long long locksDuring (AudioWork work) noexcept;
} // namespace korvane::test
