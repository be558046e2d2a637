// --learn: a first pass over the whole file with LEARN listening.

#include "LearnPass.h"
#include "processor/ParameterIds.h"

namespace korvane::render
{
juce::StringArray applyLearnDecision (juce::AudioProcessorValueTreeState& state, const LearnDecision& decision,
                                      const juce::StringArray& keep)
{
    juce::StringArray set;
    if (! decision.changesSettings())
        return set;

    const auto apply = [&] (const juce::String& id, float plain)
    {
        if (keep.contains (id))
            return;
        if (auto* p = state.getParameter (id))
        {
            // The decision holds plain values while setValueNotifyingHost takes a normalised 0 to
            // 1, so the parameter's own range converts first.
            const auto value = p->convertTo0to1 (plain);
            p->beginChangeGesture();
            p->setValueNotifyingHost (value);
            p->endChangeGesture();
            set.add (id);
        }
    };
    apply (param::threshold.id, decision.thresholdDb);
    if (decision.setsSensitivity)
        apply (param::sensitivity.id, decision.sensitivity);
    return set;
}

Outcome learnFromFile (KorvaneAudioProcessor& processor, const RenderOptions& options, LearnReport& learned)
{
    // The listening pass runs on a copy with its outputs cleared, so the caller's options still
    // name theirs for a later render.
    auto listenOnly = options;
    listenOnly.output = juce::File();
    listenOnly.plot = juce::File();
    listenOnly.hitMaps.clear();
    listenOnly.floatOutput = false;

    auto& tap = processor.getLearnTap();
    learned.candidates.clear();
    const auto drain = [&]
    {
        // Candidates left from an earlier session carry another session number: they are pulled
        // out of the tap but not kept.
        const auto session = tap.currentSession();
        LearnCandidate chunk[256];
        for (int got; (got = tap.pull (chunk, 256)) > 0;)
            for (int i = 0; i < got; ++i)
                if (chunk[i].session == session)
                    learned.candidates.push_back (chunk[i]);
    };

    tap.start();
    RenderReport report;
    const auto outcome = renderFile (processor, listenOnly, report, [&drain] (double) { drain(); });
    // The callback drains during the render so the tap does not fill up; this call takes what came
    // after the last callback, before the tap stops.
    drain();
    tap.stop();
    if (! outcome.ok())
        return outcome;
    // A decision from an incomplete set could be wrong, so one lost candidate fails the pass
    // before anything is set.
    if (tap.getNumDropped() > 0)
        return Outcome::internalError ("learning lost candidates; try a smaller --block");

    const auto sensitivity = processor.valueTreeState.getRawParameterValue (param::sensitivity.id)->load();
    learned.decision = ThresholdLearner::decide (learned.candidates, sensitivity);

    // Being named in options.parameters is enough to protect a setting, whatever value it was
    // given.
    juce::StringArray given;
    for (const auto& setting : options.parameters)
        given.add (setting.id);
    learned.applied = applyLearnDecision (processor.valueTreeState, learned.decision, given);
    return Outcome::success();
}
} // namespace korvane::render
