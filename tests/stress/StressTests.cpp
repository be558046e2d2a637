// The host's audio thread against everything the message thread does while a
// musician works: state saves and loads, every parameter moved through the
// attachments of a live editor, resizing, closing and reopening the editor,
// painting it and pulling display points. Built with ThreadSanitizer in CI,
// where any data race fails the run; in every build it checks that the
// audio path never allocates, every output sample is finite and no display
// point comes out torn.

#include "AudioThreadAllocations.h"

#include "editor/PluginEditor.h"
#include "editor/SettingsPanel.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

namespace juce::detail
{
// JUCE's Linux message loop entry: dispatches one pending message, or
// returns false when there is none.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using korvane::test::AudioWork;
using korvane::test::ScopedAudioWork;

namespace
{
void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

template <typename Type>
void collect (juce::Component& parent, std::vector<Type*>& found)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* match = dynamic_cast<Type*> (child))
            found.push_back (match);
        collect (*child, found);
    }
}

// The controls a musician moves. The settings panel's toggle is left alone:
// it writes the user's own settings file.
struct Controls
{
    std::vector<juce::Slider*> sliders;
    std::vector<juce::Button*> toggles;

    explicit Controls (juce::Component& editor)
    {
        collect (editor, sliders);
        std::vector<juce::Button*> buttons;
        collect (editor, buttons);
        for (auto* b : buttons)
            if (b->getClickingTogglesState() && b->findParentComponentOfClass<SettingsPanel>() == nullptr)
                toggles.push_back (b);
    }
};

// A point is whole when every field holds a value the producer can write.
bool isWhole (const KorvaneAudioProcessor::UiPoint& point)
{
    unsigned char hitByte = 0;
    std::memcpy (&hitByte, reinterpret_cast<const unsigned char*> (&point) + offsetof (KorvaneAudioProcessor::UiPoint, hit), 1);
    return std::isfinite (point.level) && point.level >= 0.0f && point.gain >= 0.0f && point.gain <= 1.0f && hitByte <= 1;
}

struct AudioThreadResults
{
    std::atomic<long long> blocks { 0 };
    std::atomic<long long> nonFinite { 0 };
    std::atomic<long long> oversizedBlocks { 0 };
};

// Plays the host: random block sizes (some empty, some beyond the announced
// maximum), automation of every automatable parameter each block, bypass
// flips and the bypassed entry point, bursts of NaN and inf.
void playHost (KorvaneAudioProcessor& processor, int announcedBlock, std::atomic<bool>& stop, AudioThreadResults& results)
{
    juce::AudioBuffer<float> storage (2, 4 * announcedBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (2048); // as the VST3 wrapper reserves it, for notes out
    juce::Random random (99);
    auto& parameters = processor.getParameters();
    auto* bypass = processor.getBypassParameter();
    float phase = 0.0f;

    while (! stop.load())
    {
        const auto roll = random.nextInt (100);
        const auto numSamples = roll < 5 ? 0 : roll < 15 ? announcedBlock + random.nextInt (3 * announcedBlock + 1) : 1 + random.nextInt (announcedBlock);
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, numSamples);

        {
            // What a plug-in wrapper does with the host's automation in its process call.
            const ScopedAudioWork marker (AudioWork::notification);
            for (auto* p : parameters)
                if (p->isAutomatable())
                    p->setValueNotifyingHost (random.nextFloat());
            if (random.nextInt (8) == 0)
                bypass->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
        }

        for (int i = 0; i < numSamples; ++i)
        {
            phase += 0.05f;
            const auto hit = (i % 300 == 0) ? 0.9f : 0.0f;
            block.setSample (0, i, 0.3f * std::sin (phase) + hit);
            block.setSample (1, i, 0.2f * std::sin (1.7f * phase) - hit);
        }
        if (numSamples > 0 && random.nextInt (10) == 0)
        {
            block.setSample (0, random.nextInt (numSamples), std::numeric_limits<float>::quiet_NaN());
            block.setSample (1, random.nextInt (numSamples), std::numeric_limits<float>::infinity());
        }

        {
            const ScopedAudioWork marker (AudioWork::processing);
            if (random.nextInt (20) == 0)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (block.getSample (ch, i)))
                    results.nonFinite.fetch_add (1);

        results.blocks.fetch_add (1);
        if (numSamples > announcedBlock)
            results.oversizedBlocks.fetch_add (1);
    }
}
} // namespace

TEST (Concurrency, MarkedAudioThreadAllocationsAreCounted)
{
    // The counter behind the stress test must see what it is meant to see.
    // Explicit calls through a volatile sink cannot be optimised away.
    static void* volatile sink = nullptr;
    const auto before = korvane::test::allocationsDuring (AudioWork::processing);
    {
        const ScopedAudioWork marker (AudioWork::processing);
        sink = ::operator new (64);
        ::operator delete (sink);
        sink = std::malloc (64);
        std::free (sink);
    }
    EXPECT_GE (korvane::test::allocationsDuring (AudioWork::processing) - before, 2);

    const auto unmarked = korvane::test::allocationsDuring (AudioWork::processing);
    sink = std::malloc (64);
    std::free (sink);
    EXPECT_EQ (korvane::test::allocationsDuring (AudioWork::processing), unmarked);
}

TEST (Concurrency, HostAudioThreadAgainstALiveEditorStateCallsAndDisplay)
{
    constexpr int announcedBlock = 512;
    KorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, 48000.0, announcedBlock);
    processor.prepareToPlay (48000.0, announcedBlock);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        const Controls controls (*editor);
        ASSERT_EQ (controls.sliders.size(), 10u) << "the nine knobs and the settings panel's trigger note";
        ASSERT_GE (controls.toggles.size(), 3u) << "bypass, soft tail, listen, key listen and the segments";
    }

    std::vector<juce::MemoryBlock> saved (1);
    processor.getStateInformation (saved[0]);

    const auto allocationsBefore = korvane::test::allocationsDuring (AudioWork::processing);
    const auto notificationAllocationsBefore = korvane::test::allocationsDuring (AudioWork::notification);

    std::atomic<bool> stop { false };
    AudioThreadResults results;
    std::thread audio ([&] { playHost (processor, announcedBlock, stop, results); });

    juce::Random random (5);
    long long editorMoves = 0, stateLoads = 0, reopenings = 0, resizes = 0, paints = 0, pointsPulled = 0, tornPoints = 0;
    KorvaneAudioProcessor::UiPoint points[32];

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (4);
    while (std::chrono::steady_clock::now() < deadline)
    {
        switch (random.nextInt (7))
        {
            case 0:
            {
                juce::MemoryBlock block;
                processor.getStateInformation (block);
                if (saved.size() < 8)
                    saved.push_back (std::move (block));
                else
                    saved[static_cast<size_t> (random.nextInt (8))] = std::move (block);
                break;
            }
            case 1:
            {
                const auto& block = saved[static_cast<size_t> (random.nextInt (static_cast<int> (saved.size())))];
                processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
                ++stateLoads;
                break;
            }
            case 2:
            {
                // Every parameter through the live editor's attachments.
                const Controls controls (*editor);
                for (auto* slider : controls.sliders)
                    slider->setValue (slider->getMinimum() + random.nextDouble() * (slider->getMaximum() - slider->getMinimum()),
                                      juce::sendNotificationSync);
                for (auto* toggle : controls.toggles)
                    if (random.nextBool())
                        toggle->setToggleState (! toggle->getToggleState(), juce::sendNotificationSync);
                ++editorMoves;
                break;
            }
            case 3:
            {
                const auto scale = 0.8f + 0.9f * random.nextFloat();
                editor->setSize (juce::roundToInt (600.0f * scale), juce::roundToInt (486.0f * scale));
                ++resizes;
                break;
            }
            case 4:
                editor.reset();
                editor.reset (processor.createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                ++reopenings;
                break;
            case 5:
                editor->createComponentSnapshot (editor->getLocalBounds());
                ++paints;
                break;
            default:
            {
                // The editor's timer pulls too; both run on this thread, so the
                // feed keeps its single consumer.
                const auto n = processor.pullUiPoints (points, 32);
                for (int i = 0; i < n; ++i)
                    if (! isWhole (points[i]))
                        ++tornPoints;
                pointsPulled += n;
                break;
            }
        }
        pumpMessages();
    }

    stop = true;
    audio.join();
    editor.reset();
    pumpMessages();

    const auto processAllocations = korvane::test::allocationsDuring (AudioWork::processing) - allocationsBefore;
    const auto notificationAllocations = korvane::test::allocationsDuring (AudioWork::notification) - notificationAllocationsBefore;

    std::cout << "audio blocks " << results.blocks << " (beyond the announced size " << results.oversizedBlocks
              << "), editor moves " << editorMoves << ", state loads " << stateLoads << ", reopenings " << reopenings
              << ", resizes " << resizes << ", paints " << paints << ", display points pulled " << pointsPulled
              << "; allocations while processing " << processAllocations
              << ", while delivering automation to the editor's attachments " << notificationAllocations << std::endl;

    EXPECT_GT (results.blocks.load(), 0);
    EXPECT_GT (results.oversizedBlocks.load(), 0);
    EXPECT_GT (editorMoves, 0);
    EXPECT_GT (reopenings, 0);
    EXPECT_EQ (results.nonFinite.load(), 0);
    EXPECT_EQ (tornPoints, 0);
    EXPECT_EQ (processAllocations, 0);
    EXPECT_EQ (notificationAllocations, 0) << "the editor's attachments allocated on the audio thread";
}
