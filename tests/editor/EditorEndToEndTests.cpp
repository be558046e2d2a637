// A drum-like signal through the real processor while the editor's timer
// runs: the hits the engine takes show up as marker columns in the display.

#include "EditorHarness.h"

namespace
{
// The block from `start` on of decaying noise bursts (30 ms time constant)
// on silence, the same on both channels.
template <size_t numBursts>
void fillWithBursts (juce::AudioBuffer<float>& block, int start, const int (&burstStarts)[numBursts], juce::Random& random)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const auto n = start + i;
        auto sample = 0.0f;
        for (const auto burst : burstStarts)
            if (n >= burst && n < burst + 9600)
                sample += 0.9f * std::exp (-(float) (n - burst) / 1440.0f) * (2.0f * random.nextFloat() - 1.0f);
        block.setSample (0, i, sample);
        block.setSample (1, i, sample);
    }
}
} // namespace

TEST (EditorEndToEnd, HitsInTheAudioShowAsMarkerColumns)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int totalSamples = 3 * (int) sampleRate;
    constexpr int samplesPerPoint = 800;
    const int burstStarts[] { 4800, 28800, 52800, 76800, 100800, 124800 }; // every 0.5 s from 0.1 s

    ScopedTempHome home;
    KorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    OnScreenEditor editor (processor);
    KorvaneEditorProbe probe (editor);

    juce::Random random (20240611);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int pulled = 0;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        fillWithBursts (block, start, burstStarts, random);

        processor.processBlock (block, midi);
        editor.timerCallback(); // a tick every 10.7 ms of audio: faster than the points arrive
        pulled += probe.uiPointsPulled();
    }

    const auto produced = totalSamples / samplesPerPoint;
    EXPECT_EQ (pulled + processor.getNumUiPointsReady(), produced);

    // Entry i of the history holds point (pulled - 150 + i).
    const auto& hits = probe.view().hits;
    std::vector<int> expected;
    for (const auto burst : burstStarts)
    {
        const auto index = burst / samplesPerPoint - (pulled - 150);
        if (index >= 0)
            expected.push_back (index);
    }

    std::vector<int> seen;
    for (int i = 0; i < (int) hits.size(); ++i)
        if (hits[(size_t) i] != 0)
            seen.push_back (i);

    ASSERT_EQ (seen.size(), expected.size());
    for (size_t k = 0; k < seen.size(); ++k)
        EXPECT_NEAR (seen[k], expected[k], 1) << "hit " << k;

    // Each hit is drawn at or above the threshold line.
    const auto thresholdGain = std::pow (10.0f, 0.05f * -24.0f);
    for (const auto i : seen)
        EXPECT_GE (probe.view().levels[(size_t) i], thresholdGain);

    // And on screen: an amber column from y = 40 at each hit outside the right fade.
    auto& view = probe.view();
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    savePng (image, "end-to-end-view.png");
    savePng (editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), "end-to-end-editor.png");

    const auto plotRight = (float) (view.getWidth() - 1 - view.plotRightInset);
    const auto step = (plotRight - 1.0f) / 149.0f;
    const auto warmth = [&image] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return (int) c.getRed() - (int) c.getBlue();
    };

    int checked = 0;
    for (const auto i : seen)
    {
        const auto x = 1.0f + (float) i * step;
        if (x > plotRight - 64.0f) // in the right fade
            continue;
        EXPECT_GT (warmth ((int) std::floor (x), 42), 80) << "marker of entry " << i;
        ++checked;
    }
    EXPECT_GE (checked, 3);

    // Away from any hit, the top of the display has no marker.
    for (const auto i : seen)
        for (const auto offset : { -7, 7 })
            if (const auto x = (int) (1.0f + (float) (i + offset) * step); x > 0 && (float) x < plotRight - 64.0f)
                EXPECT_LT (warmth (x, 42), 40) << "between hits near entry " << i;
}

// In "MIDI" mode the trigger note opens the gate: each note-on fed through
// processBlock marks its display point as a hit, and the view draws the
// marker as it draws a detected hit's. Loud bursts in the audio between the
// notes open nothing and mark nothing, and notes of another pitch neither.
TEST (EditorEndToEnd, NotesInMidiModeShowAsMarkerColumns)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int totalSamples = 3 * (int) sampleRate;
    constexpr int samplesPerPoint = 800;
    const int noteStarts[] { 7000, 31000, 55000, 79000, 103000, 127000 }; // every 0.5 s
    const int otherNotes[] { 19000, 67000 };                             // note 36: not the trigger note
    const int burstStarts[] { 43000, 91000 };                            // hits in the audio, between the notes

    ScopedTempHome home;
    KorvaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto& trigger = *processor.valueTreeState.getParameter ("trigger");
    trigger.setValueNotifyingHost (trigger.convertTo0to1 (1.0f)); // "MIDI"
    OnScreenEditor editor (processor);
    KorvaneEditorProbe probe (editor);
    EXPECT_EQ (probe.settingsPanel().triggerChips->getSelectedIndex(), 1);

    juce::Random random (20240612);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int pulled = 0;

    for (int start = 0; start < totalSamples; start += blockSize)
    {
        midi.clear();
        for (const auto n : noteStarts)
            if (n >= start && n < start + blockSize)
            {
                midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 100), n - start);
                midi.addEvent (juce::MidiMessage::noteOff (10, 38), juce::jmin (blockSize - 1, n - start + 200));
            }
        for (const auto n : otherNotes)
            if (n >= start && n < start + blockSize)
                midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), n - start);

        fillWithBursts (block, start, burstStarts, random);

        processor.processBlock (block, midi);
        editor.timerCallback();
        pulled += probe.uiPointsPulled();
    }

    const auto produced = totalSamples / samplesPerPoint;
    EXPECT_EQ (pulled + processor.getNumUiPointsReady(), produced);

    // Entry i of the history holds point (pulled - 150 + i); a note's point is the one its sample falls in.
    const auto& hits = probe.view().hits;
    std::vector<int> expected;
    for (const auto n : noteStarts)
        if (const auto index = n / samplesPerPoint - (pulled - 150); index >= 0)
            expected.push_back (index);

    std::vector<int> seen;
    for (int i = 0; i < (int) hits.size(); ++i)
        if (hits[(size_t) i] != 0)
            seen.push_back (i);

    ASSERT_GE (expected.size(), 4u);
    EXPECT_EQ (seen, expected);

    // Drawn at or above the threshold line, as a detected hit is, though the audio there is silent.
    const auto thresholdGain = std::pow (10.0f, 0.05f * -24.0f);
    for (const auto i : seen)
        EXPECT_GE (probe.view().levels[(size_t) i], thresholdGain);

    auto& view = probe.view();
    const auto image = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    savePng (image, "end-to-end-midi-view.png");

    const auto plotRight = (float) (view.getWidth() - 1 - view.plotRightInset);
    const auto step = (plotRight - 1.0f) / 149.0f;
    const auto warmth = [&image] (int x, int y)
    {
        const auto c = image.getPixelAt (x, y);
        return (int) c.getRed() - (int) c.getBlue();
    };

    int checked = 0;
    for (const auto i : seen)
    {
        const auto x = 1.0f + (float) i * step;
        if (x > plotRight - 64.0f)
            continue;
        EXPECT_GT (warmth ((int) std::floor (x), 42), 80) << "marker of entry " << i;
        ++checked;
    }
    EXPECT_GE (checked, 3);

    // No marker at the bursts or at the other note.
    for (const auto n : { burstStarts[0], burstStarts[1], otherNotes[0], otherNotes[1] })
        if (const auto index = n / samplesPerPoint - (pulled - 150); index >= 0)
        {
            EXPECT_EQ (hits[(size_t) index], 0) << "entry " << index;
            if (const auto x = 1.0f + (float) index * step; x < plotRight - 64.0f)
                EXPECT_LT (warmth ((int) std::floor (x), 42), 40) << "entry " << index;
        }
}
