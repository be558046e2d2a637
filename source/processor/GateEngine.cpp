#include "PluginProcessor.h"

// Placeholder until the gate engine lands: reports the look-ahead latency and
// passes audio through.

void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int)
{
    currentSampleRate = static_cast<float> (sampleRate);
    lookaheadSamples = juce::jmax (1, static_cast<int> (std::lround (0.01f * currentSampleRate)));
    setLatencySamples (lookaheadSamples);
}

void KorvaneAudioProcessor::processCore (juce::AudioBuffer<float>&, bool) {}

void KorvaneAudioProcessor::updateDetectorFilter (float hpfHz) { lastHpf = hpfHz; }

void KorvaneAudioProcessor::updateReleaseLengths (float releaseMs) { lastRelease = releaseMs; }
