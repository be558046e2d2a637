// Long-run soak: hours of a session in minutes of CPU. Processes audio at
// 48 kHz offline in random blocks (also empty ones and ones far beyond the
// announced size) with every parameter automated every block, bypass flips,
// bursts of NaN, inf and denormals and long silences. At the start, at
// regular points and at the end the same probe runs with the same settings:
// a quiet DC bed with hits at known places, so the output shows the gate's
// own gain. Every probe must open the gate at exactly the same samples as the
// first one and give the same output; every sample ever written must be finite.
//
// Usage: korvane_soak [--minutes N] [--seed S]   (default 60 minutes)

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int announcedBlock = 512;
constexpr int probeHits = 8;
constexpr int hitSpacing = 12000;     // 250 ms
constexpr int settleSamples = 144000; // 3 s: every envelope and filter state decays to zero
constexpr float bed = 0.001f;         // -60 dB DC: no trigger, but shows the gate gain in the output

struct Probe
{
    std::vector<int> rampStarts; // per hit: first sample of the opening ramp, relative to the hit
    std::vector<float> output;   // the probe's left channel after the settling silence
};

struct Soak
{
    KorvaneAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, 8192 };
    juce::MidiBuffer midi;
    long long samplesProcessed = 0;
    long long nonFinite = 0;

    void setPlain (const char* id, float value)
    {
        auto* p = processor.valueTreeState.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    void process (int numSamples, bool bypassedCall)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numSamples);
        if (bypassedCall)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* data = block.getReadPointer (ch);
            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (data[i]))
                    ++nonFinite;
        }
        samplesProcessed += numSamples;
    }

    Probe probe()
    {
        // Every parameter at its default (the random automation moves them
        // all), with an instant release so the ramp's start is exact.
        for (const auto& parameter : korvane::param::all)
            setPlain (parameter.id, parameter.defaultValue);
        setPlain (korvane::param::release.id, 0.0f);

        // Silence until every state of the engine has decayed away.
        for (int done = 0; done < settleSamples; done += announcedBlock)
        {
            buffer.clear();
            process (announcedBlock, false);
        }

        const auto length = probeHits * hitSpacing;
        std::vector<float> input (static_cast<size_t> (length));
        for (int n = 0; n < length; ++n)
        {
            const auto t = n % hitSpacing;
            const auto start = hitSpacing / 2;
            auto x = bed;
            if (t >= start)
            {
                const auto s = static_cast<float> (t - start);
                x += 0.6f * std::exp (-s / 1500.0f) * std::sin (juce::MathConstants<float>::twoPi * 180.0f * s / 48000.0f);
            }
            input[static_cast<size_t> (n)] = x;
        }

        Probe result;
        result.output.reserve (input.size());
        for (int done = 0; done < length; done += announcedBlock)
        {
            const auto n = juce::jmin (announcedBlock, length - done);
            for (int ch = 0; ch < 2; ++ch)
                std::memcpy (buffer.getWritePointer (ch), input.data() + done, sizeof (float) * static_cast<size_t> (n));
            process (n, false);
            result.output.insert (result.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }

        // The depth is 100 %, so the output is the gate gain times the delayed
        // input; between hits the delayed input is the bed alone.
        for (int k = 0; k < probeHits; ++k)
        {
            const auto hit = k * hitSpacing + hitSpacing / 2;
            int rampStart = std::numeric_limits<int>::min();
            for (int n = hit - hitSpacing / 4; n < hit + hitSpacing / 4; ++n)
                if (result.output[static_cast<size_t> (n)] != 0.0f)
                {
                    rampStart = n - hit;
                    break;
                }
            result.rampStarts.push_back (rampStart);
        }
        return result;
    }

    // Random automation for the given number of samples.
    void session (long long samples, juce::Random& random)
    {
        auto& parameters = processor.getParameters();
        int silenceLeft = 0, nonFiniteLeft = 0, denormalLeft = 0;
        float hitLevel = 0.0f, hitPhase = 0.0f;

        for (long long done = 0; done < samples;)
        {
            // Mostly ordinary blocks; now and then empty ones and ones far
            // beyond the size announced to prepareToPlay.
            const auto kind = random.nextInt (100);
            int n = kind < 3 ? 0 : kind < 8 ? 1 + random.nextInt (8192) : 1 + random.nextInt (announcedBlock);
            n = static_cast<int> (std::min<long long> (n, samples - done));

            for (auto* p : parameters)
                if (random.nextInt (4) == 0)
                    p->setValueNotifyingHost (random.nextFloat());
            if (random.nextInt (50) == 0)
                parameters[11]->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);

            if (silenceLeft == 0 && random.nextInt (2000) == 0)
                silenceLeft = 48000 * (10 + random.nextInt (170)); // up to three minutes of silence
            if (nonFiniteLeft == 0 && random.nextInt (500) == 0)
                nonFiniteLeft = 1 + random.nextInt (2000);
            if (denormalLeft == 0 && random.nextInt (500) == 0)
                denormalLeft = 1 + random.nextInt (48000);

            for (int i = 0; i < n; ++i)
            {
                float x0 = 0.0f, x1 = 0.0f;
                if (silenceLeft > 0)
                {
                    --silenceLeft;
                }
                else if (nonFiniteLeft > 0)
                {
                    --nonFiniteLeft;
                    constexpr float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                                   -std::numeric_limits<float>::infinity(), 1.0f };
                    x0 = specials[random.nextInt (4)];
                    x1 = specials[random.nextInt (4)];
                }
                else if (denormalLeft > 0)
                {
                    --denormalLeft;
                    x0 = std::numeric_limits<float>::denorm_min() * static_cast<float> (random.nextInt (1000));
                    x1 = -x0;
                }
                else
                {
                    if (random.nextInt (6000) == 0)
                        hitLevel = 0.05f + 0.9f * random.nextFloat();
                    hitLevel *= 0.9995f;
                    hitPhase += 0.02f + 0.01f * random.nextFloat();
                    const auto noise = 0.002f * (random.nextFloat() - 0.5f);
                    x0 = hitLevel * std::sin (hitPhase) + noise;
                    x1 = 0.8f * hitLevel * std::sin (1.3f * hitPhase) - noise;
                }
                buffer.setSample (0, i, x0);
                buffer.setSample (1, i, x1);
            }

            process (n, random.nextInt (40) == 0);
            done += n;
        }
    }
};

long long argument (int argc, char** argv, const char* name, long long fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], name) == 0)
            return std::atoll (argv[i + 1]);
    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const auto minutes = argument (argc, argv, "--minutes", 60);
    const auto seed = argument (argc, argv, "--seed", 1);
    if (minutes < 1)
    {
        std::fprintf (stderr, "usage: korvane_soak [--minutes N] [--seed S]\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    auto soak = std::make_unique<Soak>();
    soak->processor.setPlayConfigDetails (2, 2, sampleRate, announcedBlock);
    soak->processor.prepareToPlay (sampleRate, announcedBlock);
    juce::Random random (seed);

    const auto wallStart = std::chrono::steady_clock::now();
    const auto first = soak->probe();
    bool failed = false;
    std::printf ("probe at 0 min: ramp starts");
    for (auto r : first.rampStarts)
        std::printf (" %d", r);
    std::printf ("\n");

    // Probes at regular points and at the end; the session between them is
    // random automation at 48 kHz.
    const auto probeEvery = std::max<long long> (1, minutes / 6);
    for (long long at = 0; at < minutes;)
    {
        const auto step = std::min (probeEvery, minutes - at);
        soak->session (step * 60 * 48000, random);
        at += step;

        const auto later = soak->probe();
        float deviation = 0.0f;
        for (size_t i = 0; i < later.output.size(); ++i)
            deviation = juce::jmax (deviation, std::abs (later.output[i] - first.output[i]));

        const bool sameTiming = later.rampStarts == first.rampStarts;
        std::printf ("probe at %lld min: ramp starts", at);
        for (auto r : later.rampStarts)
            std::printf (" %d", r);
        std::printf (" | %s, largest output difference to the first probe %g\n", sameTiming ? "same timing" : "TIMING DRIFTED", static_cast<double> (deviation));
        failed = failed || ! sameTiming || deviation != 0.0f;
    }

    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
    const auto audioSeconds = static_cast<double> (soak->samplesProcessed) / sampleRate;
    std::printf ("processed %.1f min of audio (%lld samples per channel) in %.1f s, %.0f times real time; non-finite output samples: %lld\n",
                 audioSeconds / 60.0, soak->samplesProcessed, wall, audioSeconds / wall, soak->nonFinite);

    failed = failed || soak->nonFinite != 0;

    // The probe must see real openings: about a look-ahead minus the attack
    // and pre-roll after each hit (the detector needs a few samples to cross
    // the threshold), never a missed hit.
    const auto expectedStart = soak->processor.getLatencySamples() - 48;
    bool plausible = true;
    for (auto r : first.rampStarts)
        plausible = plausible && std::abs (r - expectedStart) <= 8;
    std::printf ("first probe opens %s %d samples after each hit\n", plausible ? "within 8 samples of" : "FAR FROM", expectedStart);
    failed = failed || ! plausible;
    std::printf ("%s\n", failed ? "SOAK FAILED" : "soak passed");
    return failed ? 1 : 0;
}
