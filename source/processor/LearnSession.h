#pragma once

#include "LearnTap.h"
#include "ThresholdLearner.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <vector>

namespace korvane
{
/** One run of LEARN in the plug-in, on the message thread: it starts the tap
    listening, drains its candidates on a timer, stops after 8 seconds of
    audio with at least 8 hits, at the user's second click or after 30
    seconds of audio, decides, and sets what the decision changes through
    the parameters, one gesture each. The processor owns it, so a run started
    from the editor finishes and applies with the editor closed. Not saved. */
class LearnSession final : private juce::Timer
{
public:
    static constexpr double shortestSeconds = 8.0;
    static constexpr int fewestHits = 8;
    static constexpr double longestSeconds = 30.0;
    static constexpr int pollIntervalMs = 100; // the tap's ring holds far more than 100 ms of onsets

    enum class State
    {
        idle,      // never run since the plug-in opened
        listening,
        finished   // the last run's decision is in getDecision()
    };

    /** `sampleRate` tells how much audio a count of samples is. */
    LearnSession (LearnTap& tap, juce::AudioProcessorValueTreeState& parameters, std::function<double()> sampleRate);
    ~LearnSession() override;

    /** The chip's click: starts listening, or when listening, stops and decides. */
    void toggle();
    void start();
    /** Stops listening and decides from what was heard; applies a decision that changes settings. */
    void finish();

    /** Drains the tap and finishes once enough was heard. The timer calls it;
        tests may call it between blocks. */
    void poll();

    State getState() const noexcept { return state; }
    bool isListening() const noexcept { return state == State::listening; }
    double getSecondsHeard() const noexcept;
    /** Hits the decision would count in what has been heard so far. */
    int getHitsSoFar() const noexcept { return hitsSoFar; }
    /** How far towards stopping on its own: the lesser of the time and the hits asked for, 0 to 1. */
    float getProgress() const noexcept;

    const LearnDecision& getDecision() const noexcept { return decision; }
    /** The parameter IDs the last run changed (none for an overlap or too little heard). */
    const juce::StringArray& getChanged() const noexcept { return changed; }
    /** The last run's one line for the editor. */
    juce::String getResultText() const;

    /** Called on the message thread after each start, finish and progress step. */
    std::function<void()> onChange;

private:
    void timerCallback() override { poll(); }
    void drain();
    void apply();
    float currentSensitivity() const;

    LearnTap& tap;
    juce::AudioProcessorValueTreeState& parameters;
    std::function<double()> sampleRate;

    State state = State::idle;
    std::vector<LearnCandidate> candidates;
    int hitsSoFar = 0;
    bool lostCandidates = false;
    LearnDecision decision;
    juce::StringArray changed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnSession)
};
} // namespace korvane
