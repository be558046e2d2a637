// What the processor answers to a host: identity, buses and layouts,
// programs and the bypass parameter.

#include "ProcessorAccess.h"

using namespace korvane::test;

TEST (ProcessorContract, AnswersTheHostsQuestions)
{
    KorvaneAudioProcessor processor;

    EXPECT_EQ (processor.getName(), juce::String ("KORVANE"));
    // The look-ahead counts as latency, not as tail, so this is zero here without prepareToPlay
    // and, as the last test checks, after it too.
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // Notes in can open the gate, and notes out follow the hits.
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
}

namespace
{
// A host's layout of the main buses, with the optional key left off.
juce::AudioProcessor::BusesLayout mainOnly (juce::AudioChannelSet input, juce::AudioChannelSet output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    // The disabled set holds the key's place. JUCE refuses a layout whose number of buses differs
    // from the processor's, so without this entry even stereo to stereo would fail.
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (ProcessorContract, DeclaresOneStereoInputAndOutputBusAndAnOptionalKey)
{
    KorvaneAudioProcessor processor;

    // These two assert rather than expect because getBus returns null past the last bus, and the
    // lines below dereference its result.
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    // Two, not four: the key is stereo by default but disabled, and a disabled bus adds no
    // channels to the total.
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    // The key: a stereo pair that stays off until the host routes something into it.
    EXPECT_EQ (processor.getBus (true, 1)->getName(), juce::String ("Key"));
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabledByDefault());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
}

TEST (ProcessorContract, AcceptsOnlyMonoToMonoAndStereoToStereo)
{
    using Set = juce::AudioChannelSet;
    // "left alone" and "discrete pair" have the channel counts of mono and stereo but are
    // different sets, so a check that compared counts alone would accept them. "5.1" and "LCR"
    // show that an equal input and output is not enough either.
    const struct { const char* name; Set input; Set output; bool supported; } cases[] = {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
        { "both disabled", Set::disabled(), Set::disabled(), false },
        { "left alone", Set::channelSetWithChannels ({ Set::left }), Set::channelSetWithChannels ({ Set::left }), false },
        { "discrete pair", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
    };

    KorvaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        EXPECT_EQ (processor.checkBusesLayoutSupported (mainOnly (c.input, c.output)), c.supported) << c.name;
    }

    // Here the bus is absent from the list, unlike the disabled rows above, where it is present
    // with no channels.
    juce::AudioProcessor::BusesLayout noOutputBus;
    noOutputBus.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutputBus));

    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));

    EXPECT_FALSE (processor.checkBusesLayoutSupported ({}));
}

TEST (ProcessorContract, TakesAMonoLayoutWhenTheHostAsksForOne)
{
    KorvaneAudioProcessor processor;

    ASSERT_TRUE (processor.setBusesLayout (mainOnly (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);

    // A refused layout must leave the current one in force, so the output count stays at the 1 set
    // above and does not go to 2.
    EXPECT_FALSE (processor.setBusesLayout (mainOnly (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

TEST (ProcessorContract, HasExactlyOneProgramNamedDefaultAndIgnoresProgramCalls)
{
    KorvaneAudioProcessor processor;
    // With the threshold away from its default of -24, a program call that reset the parameters
    // would show up in the last check.
    setPlain (processor, "threshold", -33.3f);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));

    // In range, past the end and negative: none of them may move the current program from 0.
    processor.setCurrentProgram (0);
    processor.setCurrentProgram (5);
    processor.setCurrentProgram (-1);
    processor.changeProgramName (0, "My Preset");

    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
    EXPECT_NEAR (plain (processor, "threshold"), -33.3f, 1.0e-4f);
}

TEST (ProcessorContract, ReportsTheBypassParameterOfTheTree)
{
    KorvaneAudioProcessor processor;

    auto* bypass = processor.getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // This compares pointers, so a second parameter with the same value would not pass.
    EXPECT_EQ (bypass, processor.valueTreeState.getParameter ("bypass"));
    // The index counts from zero, so bypass is the twelfth parameter, and inserting another ahead
    // of it breaks this check.
    EXPECT_EQ (bypass->getParameterIndex(), 11);

    // A host's bypass switch writes this parameter; the engine reads its atomic.
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_EQ (processor.valueTreeState.getRawParameterValue ("bypass")->load(), 1.0f);
    bypass->setValueNotifyingHost (0.0f);
    EXPECT_EQ (processor.valueTreeState.getRawParameterValue ("bypass")->load(), 0.0f);
}

TEST (ProcessorContract, ReportsTheLookaheadAsLatencyOncePrepared)
{
    // The latency is 10 ms in samples: 48000 * 0.01 = 480. At 50 Hz that is half a sample and 1 is
    // expected, so truncating to an integer would fail the last row.
    const struct { double rate; int latency; } cases[] = {
        { 44100.0, 441 }, { 48000.0, 480 }, { 96000.0, 960 }, { 50.0, 1 },
    };

    for (const auto& c : cases)
    {
        // A new processor for each rate keeps the latency of the row before from passing for this
        // one.
        KorvaneAudioProcessor processor;
        processor.prepareToPlay (c.rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    }
}
