#include "PluginProcessor.h"
#include "FactoryPresets.h"
#include "ParameterIds.h"
#include "SafeText.h"
#include "../editor/PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace
{
// An attribute written twice in a state block reaches the tree twice: the
// parameter takes the first, but a later save would write the last. Only the
// first of each name is kept, so what is saved is what is running.
void keepFirstOfEachProperty (juce::ValueTree tree)
{
    juce::NamedValueSet first;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName (i); ! first.contains (name))
            first.set (name, tree.getProperty (name));

    if (first.size() != tree.getNumProperties())
    {
        tree.removeAllProperties (nullptr);
        for (const auto& property : first)
            tree.setProperty (property.name, property.value, nullptr);
    }

    for (auto child : tree)
        keepFirstOfEachProperty (child);
}

// A host routes a side-chain into an optional bus when asked; the Standalone
// has no one to ask, so there the key is a second input pair from the start.
bool keyBusOnByDefault()
{
    return juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Key", juce::AudioChannelSet::stereo(), keyBusOnByDefault())),
      valueTreeState (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout())
{
    raw.threshold   = valueTreeState.getRawParameterValue (korvane::param::threshold.id);
    raw.open        = valueTreeState.getRawParameterValue (korvane::param::open.id);
    raw.hpf         = valueTreeState.getRawParameterValue (korvane::param::hpf.id);
    raw.sensitivity = valueTreeState.getRawParameterValue (korvane::param::sensitivity.id);
    raw.depth       = valueTreeState.getRawParameterValue (korvane::param::depth.id);
    raw.retrigger   = valueTreeState.getRawParameterValue (korvane::param::retrigger.id);
    raw.release     = valueTreeState.getRawParameterValue (korvane::param::release.id);
    raw.output      = valueTreeState.getRawParameterValue (korvane::param::output.id);
    raw.tail        = valueTreeState.getRawParameterValue (korvane::param::tail.id);
    raw.target      = valueTreeState.getRawParameterValue (korvane::param::target.id);
    raw.listen      = valueTreeState.getRawParameterValue (korvane::param::listen.id);
    raw.bypass      = valueTreeState.getRawParameterValue (korvane::param::bypass.id);
    raw.key         = valueTreeState.getRawParameterValue (korvane::param::key.id);
    raw.lpf         = valueTreeState.getRawParameterValue (korvane::param::lpf.id);
    raw.keylisten   = valueTreeState.getRawParameterValue (korvane::param::keylisten.id);
    raw.note        = valueTreeState.getRawParameterValue (korvane::param::note.id);
    raw.midi        = valueTreeState.getRawParameterValue (korvane::param::midi.id);
    raw.trigger     = valueTreeState.getRawParameterValue (korvane::param::trigger.id);
    raw.live        = valueTreeState.getRawParameterValue (korvane::param::live.id);

    // Wrappers ask for it on every block; a lookup by ID there is a string search.
    bypassParameter = valueTreeState.getParameter (korvane::param::bypass.id);

    learnSession = std::make_unique<korvane::LearnSession> (*learnTap, valueTreeState, [this] { return getSampleRate(); });
}

KorvaneAudioProcessor::~KorvaneAudioProcessor() = default;

void KorvaneAudioProcessor::LatencyFollower::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    if (tree.getProperty ("id").toString() == korvane::param::live.id)
        report();
}

const juce::String KorvaneAudioProcessor::getName() const { return "KORVANE"; }

void KorvaneAudioProcessor::releaseResources() {}

void KorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processCore (buffer, midi, false);
}

// Bypassed, the gate still listens and its notes still go out: what a host's
// bypass silences is the gating, and a trigger track keeps its notes.
void KorvaneAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processCore (buffer, midi, true);
}

double KorvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool KorvaneAudioProcessor::acceptsMidi() const { return true; }
bool KorvaneAudioProcessor::producesMidi() const { return true; }
bool KorvaneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* KorvaneAudioProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor() { return new KorvaneAudioProcessorEditor (*this); }
bool KorvaneAudioProcessor::hasEditor() const { return true; }

int KorvaneAudioProcessor::getNumPrograms() { return 1; }
int KorvaneAudioProcessor::getCurrentProgram() { return 0; }
void KorvaneAudioProcessor::setCurrentProgram (int) {}
// Hosts list the one program in their preset menus (the VST3 program list, the
// LV2 preset's label), where an empty name shows as a blank entry.
const juce::String KorvaneAudioProcessor::getProgramName (int) { return "Default"; }
void KorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

bool KorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.getMainInputChannelSet() != output)
        return false;

    // The key: off, mono or stereo; the detector hears the mean of its channels.
    if (layouts.inputBuses.size() > 1)
    {
        const auto key = layouts.getChannelSet (true, 1);
        return key.isDisabled() || key == juce::AudioChannelSet::mono() || key == juce::AudioChannelSet::stereo();
    }
    return true;
}

//==============================================================================
// State: the framework's binary XML of the parameter tree. "listen" and
// "keylisten" are audition switches, so they are never stored as on and never
// come back on.

namespace
{
// Parameters added together after the first twelve. A block that holds no
// entry of a group comes from before it, and sounds as it did with the group
// at its defaults.
namespace param = korvane::param;
constexpr param::Parameter keyGroup[] { param::key, param::lpf, param::keylisten };
constexpr param::Parameter midiGroup[] { param::note, param::midi, param::trigger };
constexpr param::Parameter liveGroup[] { param::live };

bool isAuditionSwitch (const juce::String& id)
{
    return id == korvane::param::listen.id || id == korvane::param::keylisten.id;
}
} // namespace

void KorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = valueTreeState.copyState();

    for (auto child : state)
        if (isAuditionSwitch (child.getProperty ("id").toString()))
            child.setProperty ("value", 0, nullptr);

    state.setProperty ("stateVersion", 1, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

namespace
{
// An unpatched JUCE parser loops for ever on a processing instruction followed
// by text inside an element (our build patches the parser; see fetch-juce.sh).
// A saved state holds one only before its root element (the XML declaration),
// so one anywhere later makes the block unreadable whichever JUCE reads it.
bool hasInstructionAfterProlog (std::string_view text)
{
    size_t pos = 0;
    for (;;)
    {
        pos = text.find_first_not_of (" \t\r\n", pos);
        if (pos == std::string_view::npos)
            return false;

        const auto rest = text.substr (pos);
        const auto isInstruction = rest.substr (0, 2) == "<?";
        if (! isInstruction && rest.substr (0, 4) != "<!--")
            break;

        const std::string_view close = isInstruction ? "?>" : "-->";
        const auto end = rest.find (close, isInstruction ? 2 : 4);
        if (end == std::string_view::npos)
            return false; // unterminated: the parser stops at the end of the text
        pos += end + close.size();
    }

    return text.find ("<?", pos) != std::string_view::npos;
}

// The framework's binary XML block, read like getXmlFromBinary but only after
// checking that the text is well-formed UTF-8: JUCE's parser reads past the end
// of a string built from broken UTF-8, and a saved state is always valid UTF-8.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int size)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (size <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto declaredLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (declaredLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto available = juce::jmin (size - 8, declaredLength);
    const auto length = static_cast<int> (std::find (text, text + available, '\0') - text);

    if (! korvane::isWellFormedUtf8 (text, length)
        || hasInstructionAfterProlog (std::string_view (text, static_cast<size_t> (length))))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, length));
}
} // namespace

void KorvaneAudioProcessor::setStateInformation (const void* data, int size)
{
    bool isPreset = false;
    if (data != nullptr)
    {
        if (auto xml = readStateXml (data, size);
            xml != nullptr && xml->getTagName().equalsIgnoreCase (valueTreeState.state.getType().toString()))
        {
            auto tree = juce::ValueTree::fromXml (*xml);
            keepFirstOfEachProperty (tree);

            // A non-finite value would poison the parameter; drop the entry so the
            // parameter keeps what it has.
            for (int i = tree.getNumChildren(); --i >= 0;)
            {
                const auto child = tree.getChild (i);
                if (child.hasProperty ("value") && ! std::isfinite (static_cast<double> (child.getProperty ("value"))))
                    tree.removeChild (i, nullptr);
            }

            // A factory preset's block sets only its own values: whatever it
            // leaves out (the MIDI routing, the editor's scale) keeps what it has.
            isPreset = tree.hasProperty (korvane::presetStateKey);
            tree.removeProperty (korvane::presetStateKey, nullptr);
            if (isPreset)
                for (int i = 0; i < valueTreeState.state.getNumProperties(); ++i)
                    if (const auto name = valueTreeState.state.getPropertyName (i); ! tree.hasProperty (name))
                        tree.setProperty (name, valueTreeState.state.getProperty (name), nullptr);

            // A block from before a group holds none of its entries.
            const auto defaultWhereMissing = [&tree] (const auto& group)
            {
                const auto predates = std::none_of (std::begin (group), std::end (group), [&tree] (const param::Parameter& parameter)
                                                    { return tree.getChildWithProperty ("id", parameter.id).isValid(); });
                if (predates)
                    for (const auto& parameter : group)
                        tree.appendChild (juce::ValueTree ("PARAM", { { "id", parameter.id }, { "value", parameter.defaultValue } }),
                                          nullptr);
            };
            if (! isPreset)
            {
                defaultWhereMissing (keyGroup);
                defaultWhereMissing (midiGroup);
                defaultWhereMissing (liveGroup);
            }

            // The framework resets a parameter that has no entry to its default;
            // an entry holding the current value makes it keep what it has.
            juce::StringArray kept;
            for (auto* parameter : getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                    if (! tree.getChildWithProperty ("id", ranged->paramID).isValid())
                    {
                        tree.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->paramID },
                                                                      { "value", ranged->convertFrom0to1 (ranged->getValue()) } }),
                                          nullptr);
                        kept.add (ranged->paramID);
                    }

            valueTreeState.replaceState (tree);

            // The framework moves a parameter only where the entry's plain value
            // differs from the parameter's. A switch keeps the raw value a host
            // gave it (0.32 reads as Off), so loading Off left 0.32 for the host
            // to read back. Each parameter the block sets ends on the normalised
            // form of what the framework took from its entry; one already there
            // is left alone, so the host hears only of what moved.
            for (auto* parameter : getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                    ranged != nullptr && ! kept.contains (ranged->paramID) && ! isAuditionSwitch (ranged->paramID))
                    if (const auto loaded = ranged->convertTo0to1 (valueTreeState.getRawParameterValue (ranged->paramID)->load());
                        ! juce::exactlyEqual (ranged->getValue(), loaded))
                        ranged->setValueNotifyingHost (loaded);

            // The tree held "live" before its parameter took it.
            setLatencySamples (latencyForLive());
        }
    }

    // A restored session never starts auditioning; a preset leaves listening as it is.
    if (! isPreset)
        for (const auto* id : { korvane::param::listen.id, korvane::param::keylisten.id })
            if (auto* audition = valueTreeState.getParameter (id))
                audition->setValueNotifyingHost (0.0f);
}

int KorvaneAudioProcessor::pullUiPoints (UiPoint* destination, int maximum)
{
    return korvane::readFromFifo (uiFifo, uiPoints, destination, maximum);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}
