// Temporary-file-and-rename writing, with clean-up on interruption.

#include "PendingFile.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace korvane::render
{
namespace
{
// The signal handler may only touch plain memory, so the paths of the files in
// flight are kept in fixed slots: OUT, the plot and the hit maps of every file
// a batch runs at a time.
constexpr int numSlots = 512;
constexpr size_t maxPath = 4096;
std::array<std::array<char, maxPath>, numSlots> slotPaths {};
std::array<std::atomic<bool>, numSlots> slotUsed {};    // read by the signal handler
std::array<std::atomic<bool>, numSlots> slotClaimed {}; // owned by a PendingFile

int claimSlot (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= maxPath)
        return -1;

    for (int i = 0; i < numSlots; ++i)
    {
        // Batch jobs claim slots from several threads at once; the handler
        // reads a path only once it is complete and marked in use.
        bool expected = false;
        if (slotClaimed[(size_t) i].compare_exchange_strong (expected, true))
        {
            std::memcpy (slotPaths[(size_t) i].data(), path.c_str(), path.size() + 1);
            slotUsed[(size_t) i].store (true);
            return i;
        }
    }

    return -1;
}

void releaseSlot (int slot)
{
    if (slot >= 0)
    {
        slotUsed[(size_t) slot].store (false);
        slotClaimed[(size_t) slot].store (false);
    }
}

// A signal handler wants C linkage; declared first so clang sees a prototype.
extern "C" void removePendingFilesAndExit (int signalNumber);
extern "C" void removePendingFilesAndExit (int signalNumber)
{
    for (int i = 0; i < numSlots; ++i)
        if (slotUsed[(size_t) i].load())
            ::unlink (slotPaths[(size_t) i].data());

    // Die of the same signal so the caller sees how we ended.
    std::signal (signalNumber, SIG_DFL);
    ::raise (signalNumber);
}
} // namespace

PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile)
{
}

PendingFile::~PendingFile()
{
    if (! committed && temporary != juce::File())
        temporary.deleteFile();

    releaseSlot (slot);
}

juce::Result PendingFile::create()
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("folder " + folder.getFullPathName() + " does not exist");

    // Hidden, and not ending in an audio extension, so batch scripts globbing
    // the folder never pick up an unfinished file.
    const auto base = "." + target.getFileName() + ".korvane-"
                      + juce::String::toHexString (juce::Random().nextInt()) + ".part"; // the shared one is not thread-safe
    auto candidate = folder.getChildFile (base).getNonexistentSibling (false);

    slot = claimSlot (candidate);
    temporary = candidate;

    if (const auto created = temporary.create(); created.failed())
    {
        temporary = juce::File();
        return juce::Result::fail ("cannot create a file in " + folder.getFullPathName() + ": "
                                   + created.getErrorMessage());
    }

    return juce::Result::ok();
}

juce::Result PendingFile::commit()
{
    // rename(2) replaces an existing target in one step, unlike File::moveFileTo,
    // which deletes the target first.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return juce::Result::fail (juce::String (std::strerror (errno)));

    committed = true;
    releaseSlot (slot);
    slot = -1;
    return juce::Result::ok();
}

void PendingFile::installSignalCleanup()
{
    for (auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
    {
        struct sigaction action {};
        action.sa_handler = removePendingFilesAndExit;
        sigemptyset (&action.sa_mask);
        ::sigaction (signalNumber, &action, nullptr);
    }
}

} // namespace korvane::render
