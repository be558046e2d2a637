// LEARN in the plug-in: listening, the decision off the audio thread, and the
// learned settings as gestures the host records.

#include "LearnSession.h"
#include "ParameterIds.h"

namespace korvane
{
LearnSession::LearnSession (LearnTap& t, juce::AudioProcessorValueTreeState& p, std::function<double()> rate)
    : tap (t), parameters (p), sampleRate (std::move (rate))
{
}

// Stops the timer before the tap, the same order finish() uses.
LearnSession::~LearnSession()
{
    stopTimer();
    tap.stop();
}

void LearnSession::toggle()
{
    if (isListening())
        finish();
    else
        start();
}

void LearnSession::start()
{
    tap.start();
    candidates.clear();
    hitsSoFar = 0;
    lostCandidates = false;
    changed.clear();
    decision = {};
    state = State::listening;
    startTimer (pollIntervalMs);
    if (onChange)
        onChange();
}

void LearnSession::finish()
{
    // Both toggle() and poll() can end a session, so a call after it has ended must not decide or
    // apply a second time.
    if (! isListening())
        return;

    stopTimer();
    tap.stop();
    drain(); // what the last blocks pushed before the tap stopped
    // Read after the stop, so drops during the last blocks count too.
    lostCandidates = tap.getNumDropped() > 0;
    decision = ThresholdLearner::decide (candidates, currentSensitivity());
    state = State::finished;
    // Onsets the ring lost could have been the quietest hits or the loudest
    // bleed: a decision without them is not to be trusted with the settings.
    if (! lostCandidates)
        apply();
    if (onChange)
        onChange();
}

void LearnSession::poll()
{
    if (! isListening())
        return;

    drain();
    // Decides over everything gathered so far, but keeps only the hit count; parameters stay
    // untouched until finish().
    hitsSoFar = ThresholdLearner::decide (candidates, currentSensitivity()).numHits;

    const auto seconds = getSecondsHeard();
    // Enough time and enough hits are needed together; at longestSeconds the session ends however
    // few hits there are.
    if ((seconds >= shortestSeconds && hitsSoFar >= fewestHits) || seconds >= longestSeconds)
        finish();
    else if (onChange)
        onChange();
}

void LearnSession::drain()
{
    // Candidates carry the session they were taken in, so any left in the ring from an earlier one
    // are pulled and discarded here.
    const auto session = tap.currentSession();
    LearnCandidate chunk[256];
    // Pulls until the ring is empty: 600 waiting candidates come as 256, 256 and 88, and the next
    // pull returns 0.
    for (int got; (got = tap.pull (chunk, 256)) > 0;)
        for (int i = 0; i < got; ++i)
            if (chunk[i].session == session)
                candidates.push_back (chunk[i]);
}

void LearnSession::apply()
{
    changed.clear();
    if (! decision.changesSettings())
        return;

    const auto set = [this] (const char* id, float plain)
    {
        auto* p = parameters.getParameter (id);
        if (p == nullptr)
            return;
        const auto value = p->convertTo0to1 (plain);
        // Compared in the normalised range the host sees. An equal value opens no gesture and
        // stays out of `changed`, which getResultText() relies on.
        if (juce::exactlyEqual (p->getValue(), value))
            return;
        p->beginChangeGesture();
        p->setValueNotifyingHost (value);
        p->endChangeGesture();
        changed.add (id);
    };
    set (param::threshold.id, decision.thresholdDb);
    if (decision.setsSensitivity)
        set (param::sensitivity.id, decision.sensitivity);
}

float LearnSession::currentSensitivity() const
{
    return parameters.getRawParameterValue (param::sensitivity.id)->load();
}

double LearnSession::getSecondsHeard() const noexcept
{
    // Without a rate callback or a positive rate this stays at 0, so poll() never reaches its time
    // limits and only toggle() ends the session.
    const auto rate = sampleRate ? sampleRate() : 0.0;
    return rate > 0.0 ? (double) tap.getSamplesHeard() / rate : 0.0;
}

float LearnSession::getProgress() const noexcept
{
    const auto byTime = getSecondsHeard() / shortestSeconds;
    const auto byHits = (double) hitsSoFar / (double) fewestHits;
    // The scarcer of the two sets the progress: half the time with all the hits gives 0.5.
    return (float) juce::jlimit (0.0, 1.0, juce::jmin (byTime, byHits));
}

juce::String LearnSession::getResultText() const
{
    switch (state)
    {
        case State::idle:
            return {};
        case State::listening:
            return "Listening: " + juce::String (getSecondsHeard(), 1) + " s, " + juce::String (hitsSoFar)
                   + (hitsSoFar == 1 ? " hit" : " hits") + ". Click LEARN again to stop.";
        case State::finished:
            break;
    }
    // Checked first, because `decision` still holds a result that was never applied.
    if (lostCandidates)
        return "LEARN missed onsets while the host was busy: nothing changed, try again";
    if (decision.changesSettings() && changed.isEmpty())
        return decision.describe() + ", as already set";
    return decision.describe();
}
} // namespace korvane
