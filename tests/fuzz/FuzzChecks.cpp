/*
 * Drives real KorvaneAudioProcessor instances with arbitrary bytes and returns what went wrong as
 * text, an empty string meaning nothing did. checkStateBlock loads the bytes into a prepared
 * processor, then looks at ranges, audio and a save and reload, and each stage runs only if the
 * one before it found nothing. checkTypedText sends text through each parameter's parser, sets the
 * result and reads the display text back. State checks build new processors on each call, while
 * the text check keeps one static instance whose values change, so its calls must not overlap.
 */
#include "FuzzChecks.h"

#include "processor/PluginProcessor.h"
#include "processor/SafeText.h"

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace korvane::fuzz
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The downcast is unchecked: it holds only while each parameter the processor registers derives
// from RangedAudioParameter. The index must lie below getParameters().size().
juce::RangedAudioParameter& parameterAt (KorvaneAudioProcessor& processor, int index)
{
    return *static_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

// Reads the atomic that the value tree state keeps in plain units, not a conversion of getValue(),
// so the two can be checked separately. The parameter must belong to this processor's
// valueTreeState, as an unknown ID yields a null pointer.
float plainValue (KorvaneAudioProcessor& processor, juce::RangedAudioParameter& p)
{
    return processor.valueTreeState.getRawParameterValue (p.getParameterID())->load();
}

// Every parameter as the host and the engine see it: the normalised value
// inside 0..1 and the plain value the engine reads inside the range.
std::string checkRanges (KorvaneAudioProcessor& processor, const char* when)
{
    std::ostringstream failure;
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        auto& p = parameterAt (processor, i);
        const auto& range = p.getNormalisableRange();
        const auto normalised = p.getValue();
        const auto plain = plainValue (processor, p);

        // Written as a negated "inside" test because NaN fails every comparison: asking for "below
        // 0 or above 1" would let it through. The plain value is tested the same way.
        if (! (normalised >= 0.0f && normalised <= 1.0f))
            failure << when << ": " << p.getParameterID() << " normalised " << normalised << "; ";
        if (! (plain >= range.start && plain <= range.end))
            failure << when << ": " << p.getParameterID() << " plain " << plain << "; ";
    }
    return failure.str();
}

// A stereo block with a hit over noise and one non-finite sample, so the
// detector, the gate and the gain stage all run with the loaded values.
std::string checkStillProcesses (KorvaneAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The fixed seed gives the same noise on every run, so a finding can be replayed.
    juce::Random random (7);

    // Processing works in place, so the buffer is refilled each round. Round 0 is noise within
    // ±0.005; round 1 adds a hit of 0.8 from sample 40 that has decayed to about 0.29 by sample
    // 90; round 2 is noise again, run on whatever state the hit left.
    for (int round = 0; round < 4; ++round)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.01f * (random.nextFloat() - 0.5f) + (round == 1 && i >= 40 ? 0.8f * std::exp (-0.02f * (float) (i - 40)) : 0.0f));
        // The NaN alternates between the channels and comes before the hit at sample 40, so in
        // round 1 the hit meets any state the NaN has touched.
        buffer.setSample (round % 2, 17, std::numeric_limits<float>::quiet_NaN());

        // The last round takes the host's bypass entry point, with the state the three processed
        // rounds left behind.
        if (round == 3)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return "non-finite output after loading";
    }
    return {};
}
// A value may come back one float step away after passing through the
// parameter's skewed normalised range; that is not a lost setting.
bool nearlyEqual (double a, double b)
{
    // The tolerance is relative above 1 and absolute below it: 200 may differ by 0.002, 0.1 by
    // 0.00001. A NaN on either side compares as unequal.
    return std::abs (a - b) <= 1.0e-5 * juce::jmax (1.0, std::abs (a));
}

juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    // Eight header bytes and the closing zero byte make nine; anything shorter would give a
    // negative text length below.
    if (block.getSize() < 9)
        return {};
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                             static_cast<int> (block.getSize()) - 9));
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

// Same shape and properties; "value" entries compared as numbers.
bool sameState (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // With the property counts equal, finding each property of a in b is enough to show that
    // neither has extras. Children are compared in order, so a reordered tree counts as different.
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return false;

    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        if (! b.hasProperty (name))
            return false;
        const auto& x = a.getProperty (name);
        const auto& y = b.getProperty (name);
        if (name.toString() == "value" ? ! nearlyEqual (static_cast<double> (x), static_cast<double> (y)) : x.toString() != y.toString())
            return false;
    }

    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! sameState (a.getChild (i), b.getChild (i)))
            return false;
    return true;
}
} // namespace

std::string checkStateBlock (const void* data, size_t size)
{
    // setStateInformation takes an int, so a larger block cannot be passed on and counts as having
    // nothing to report.
    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return {};

    KorvaneAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    // Switched on before the load, so finding them off afterwards shows that loading turned them
    // off, not that they were never on.
    for (const auto* audition : { "listen", "keylisten" })
        processor.valueTreeState.getParameter (audition)->setValueNotifyingHost (1.0f);

    processor.setStateInformation (data, static_cast<int> (size));

    auto failure = checkRanges (processor, "after loading");
    for (const auto* audition : { "listen", "keylisten" })
        if (processor.valueTreeState.getRawParameterValue (audition)->load() != 0.0f)
            failure += std::string (audition) + " is still on after loading; ";
    if (! failure.empty())
        return failure;

    if (auto audio = checkStillProcesses (processor); ! audio.empty())
        return audio;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    // This instance is never prepared, since only its values and its own save are compared and no
    // audio runs through it.
    KorvaneAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    std::ostringstream mismatch;
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        auto& original = parameterAt (processor, i);
        auto& copy = parameterAt (reloaded, i);
        if (! nearlyEqual (plainValue (processor, original), plainValue (reloaded, copy)))
            mismatch << original.getParameterID() << " saved " << plainValue (processor, original)
                     << " reloaded " << plainValue (reloaded, copy) << "; ";
    }
    if (! mismatch.str().empty())
        return "a save does not reload the same values: " + mismatch.str();

    juce::MemoryBlock savedAgain;
    reloaded.getStateInformation (savedAgain);
    if (! sameState (treeOf (saved), treeOf (savedAgain)))
        return "a reloaded save does not save to the same bytes: " + saved.toString().toStdString()
             + " | " + savedAgain.toString().toStdString();

    return {};
}

std::string checkTypedText (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // The encoding is checked before the bytes become a String, because fromUTF8 expects
    // well-formed input.
    if (size > 4096 || ! korvane::isWellFormedUtf8 (bytes, static_cast<int> (size)))
        return {};

    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (size));

    // Parsing holds no state, so one instance serves every input.
    static auto processor = std::make_unique<KorvaneAudioProcessor>();

    std::ostringstream failure;
    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto& p = parameterAt (*processor, i);
        const auto& range = p.getNormalisableRange();
        const auto id = p.getParameterID();

        const auto typed = p.getValueForText (text);
        // An unusable value is reported and skipped, so it is never stored in the shared processor
        // and the remaining parameters still get their turn.
        if (! (typed >= 0.0f && typed <= 1.0f))
        {
            failure << id << ": typed value " << typed << "; ";
            continue;
        }

        p.setValueNotifyingHost (typed);
        const auto plain = plainValue (*processor, p);
        if (! (plain >= range.start && plain <= range.end))
        {
            failure << id << ": plain value " << plain << "; ";
            continue;
        }

        // What the knob then shows must read back as the same value, or a
        // second Enter on the unchanged field would move the parameter.
        const auto shown = p.getCurrentValueAsText();
        // getValueForText returns a normalised value, so it is converted to plain units before
        // being compared with the stored one.
        const auto readBack = p.convertFrom0to1 (p.getValueForText (shown));
        // A quarter of a step means the text must lead back to the same step: an interval of 0.1
        // allows 0.025. A continuous range has interval 0 and falls back to 1.0e-6, which allows
        // 0.00000025.
        const auto tolerance = 0.25f * juce::jmax (range.interval, 1.0e-6f);
        if (! (std::abs (readBack - plain) <= tolerance))
            failure << id << ": shows \"" << shown << "\" for " << plain << " which reads back as " << readBack << "; ";
    }
    return failure.str();
}
} // namespace korvane::fuzz
