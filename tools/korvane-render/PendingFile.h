#pragma once

#include <juce_core/juce_core.h>

namespace korvane::render
{

/** A file that is written under a hidden temporary name beside its target and
    renamed onto the target only once it is complete, so a failed or
    interrupted run never leaves a half-written OUT behind. The temporary file
    is removed when the object goes away uncommitted, and also when the process
    is stopped by SIGINT, SIGTERM or SIGHUP while it exists. */
class PendingFile final
{
public:
    explicit PendingFile (const juce::File& target);
    ~PendingFile();

    /** Creates the empty temporary file; fails with a readable reason when the
        target's folder is missing or not writable. */
    juce::Result create();

    const juce::File& getTemporaryFile() const noexcept { return temporary; }
    const juce::File& getTarget() const noexcept { return target; }

    /** Atomically replaces the target with the temporary file. */
    juce::Result commit();

    /** Installs the signal handlers that remove pending files; call once. */
    static void installSignalCleanup();

private:
    juce::File target;
    juce::File temporary;
    int slot = -1;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingFile)
};

} // namespace korvane::render
