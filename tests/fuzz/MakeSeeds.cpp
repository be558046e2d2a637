// Writes the seed corpus of the state fuzzer: blocks saved by the real
// processor in the states a session really holds (defaults, the ends of
// every range, a mid-session mix, an enlarged editor).
// Usage: korvane_fuzz_seeds <folder>

#include "processor/PluginProcessor.h"

#include <iostream>

namespace
{
// The value is normalised, so 0 and 1 put each parameter at the ends of its own range, whatever
// its units.
void setAll (KorvaneAudioProcessor& processor, float normalised)
{
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (normalised);
}

void save (KorvaneAudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    file.replaceWithData (block.getData(), block.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: korvane_fuzz_seeds <folder>\n";
        return 2;
    }

    // Declared ahead of the processors so that it is destroyed after them; they need JUCE's
    // message manager while they live.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory, while an absolute one is used
    // as it stands.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    {
        // Each scope starts a new processor, so no setting leaks from one seed into the next.
        // Minimum and maximum can share one because setAll overwrites every parameter.
        KorvaneAudioProcessor processor;
        save (processor, folder.getChildFile ("defaults.bin"));
    }
    {
        KorvaneAudioProcessor processor;
        setAll (processor, 0.0f);
        save (processor, folder.getChildFile ("minimum.bin"));
        setAll (processor, 1.0f);
        save (processor, folder.getChildFile ("maximum.bin"));
    }
    {
        KorvaneAudioProcessor processor;
        // A fixed seed, so a rerun draws the same values as long as the parameters keep their
        // order.
        juce::Random random (2024);
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (random.nextFloat());
        save (processor, folder.getChildFile ("session.bin"));
    }
    {
        KorvaneAudioProcessor processor;
        processor.valueTreeState.getParameter ("target")->setValueNotifyingHost (1.0f);
        processor.valueTreeState.getParameter ("listen")->setValueNotifyingHost (1.0f);
        // These are normalised positions: 0.35 is a point along the threshold's range, not a
        // threshold in its own units.
        processor.valueTreeState.getParameter ("threshold")->setValueNotifyingHost (0.35f);
        // uiScale is a property of the state's root, not a parameter, so it is set on the tree
        // itself. The null pointer means no undo manager.
        processor.valueTreeState.state.setProperty ("uiScale", 1.5, nullptr);
        save (processor, folder.getChildFile ("side-enlarged.bin"));
    }
    {
        KorvaneAudioProcessor processor;
        processor.valueTreeState.getParameter ("key")->setValueNotifyingHost (1.0f);
        processor.valueTreeState.getParameter ("lpf")->setValueNotifyingHost (0.4f);
        processor.valueTreeState.getParameter ("keylisten")->setValueNotifyingHost (1.0f);
        processor.valueTreeState.getParameter ("hpf")->setValueNotifyingHost (0.6f);
        save (processor, folder.getChildFile ("keyed.bin"));
    }
    return 0;
}
