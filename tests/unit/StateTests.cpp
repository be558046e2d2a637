// The plug-in state block: byte layout, round trips, the listen rule and a
// table of bad or odd blocks built by hand.

#include "ProcessorAccess.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace korvane::test;

namespace
{
// Stored low byte first, this becomes 56 43 32 21 at the start of a block.
constexpr uint32_t magic = 0x21324356;

using Values = std::map<std::string, float>;

// What a test instance holds before a block is loaded: every parameter away
// from its default, listen on, and an editor scale in the live tree.
const Values before = {
    { "threshold", -40.0f }, { "open", 200.0f }, { "hpf", 100.0f }, { "sensitivity", 75.0f },
    { "depth", 30.0f }, { "retrigger", 150.0f }, { "release", 250.0f }, { "output", -6.0f },
    { "tail", 0.0f }, { "target", 0.0f }, { "listen", 1.0f }, { "bypass", 0.0f },
};
// Differs from the scales the blocks below carry (1.25, 1.5 and 1.1), so a scale that was kept
// cannot be mistaken for one that was loaded.
constexpr double beforeScale = 1.3;

// What the well-formed blocks below carry: different from `before` everywhere.
const std::vector<std::pair<std::string, std::string>> savedEntries = {
    { "threshold", "-12.5" }, { "open", "150" }, { "hpf", "400" }, { "sensitivity", "20" },
    { "depth", "60" }, { "retrigger", "30" }, { "release", "90" }, { "output", "2.5" },
    { "tail", "1" }, { "target", "1" }, { "listen", "1" }, { "bypass", "1" },
};

// The numbers come from the same texts that document() writes into the block, so a change to
// savedEntries alters the block and the expectation together.
Values savedValues()
{
    Values v;
    for (const auto& [id, text] : savedEntries)
        v[id] = std::stof (text);
    v["listen"] = 0.0f; // never comes back on
    return v;
}

// The shift runs through 0, 8, 16 and 24, and the cast keeps the low eight bits each time, so the
// result does not depend on the byte order of the machine.
void appendLittleEndian (std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back (static_cast<uint8_t> (value >> shift));
}

// magic, length, text, NUL: the framework's binary XML layout.
std::vector<uint8_t> block (const std::string& text, std::optional<uint32_t> length = std::nullopt,
                            uint32_t magicNumber = magic)
{
    std::vector<uint8_t> bytes;
    appendLittleEndian (bytes, magicNumber);
    // A caller can claim a length that does not match the text. An explicit 0 is used as given;
    // nullopt alone selects the real size, which leaves out the closing NUL.
    appendLittleEndian (bytes, length.value_or (static_cast<uint32_t> (text.size())));
    bytes.insert (bytes.end(), text.begin(), text.end());
    // With the 8 header bytes and this one, a block is 9 bytes longer than its text.
    bytes.push_back (0);
    return bytes;
}

// Changes that document() makes to the twelve saved entries. An id in both remove and replace is
// removed, because remove is looked at first.
struct Edit
{
    std::map<std::string, std::string> replace; // id -> new value text, or "" to drop the value attribute
    std::vector<std::string> remove;
    // Pasted as it is after the twelve entries, so it must be markup already.
    std::string extraChildren;
};

// Builds the XML by joining strings, with no escaping, so names and values must not hold quotes or
// angle brackets. rootAttributes has to bring its own leading space, or it would run into the
// root's name.
std::string document (const std::string& root = "PARAMS", const std::string& rootAttributes = " stateVersion=\"1\"",
                      const Edit& edit = {})
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root + rootAttributes + ">";
    for (const auto& [id, value] : savedEntries)
    {
        if (std::find (edit.remove.begin(), edit.remove.end(), id) != edit.remove.end())
            continue;

        auto replaced = edit.replace.find (id);
        if (replaced == edit.replace.end())
            xml += "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
        else if (replaced->second.empty())
            xml += "<PARAM id=\"" + id + "\"/>";
        else
            xml += "<PARAM id=\"" + id + "\" value=\"" + replaced->second + "\"/>";
    }
    return xml + edit.extraChildren + "</" + root + ">";
}

// Goes through setPlain, so values snap to the parameter's grid and an unknown id throws.
// Parameters that are not in the map keep what they have.
void loadValues (KorvaneAudioProcessor& processor, const Values& values)
{
    for (const auto& [id, value] : values)
        setPlain (processor, id, value);
}

// Checks two views of a parameter: its own value, and the raw atomic of the tree. A load that
// updated just one of them would fail here. Ids absent from the map are not checked, so a test can
// pass a small map for the parameters it cares about.
void expectValues (KorvaneAudioProcessor& processor, const Values& expected, const std::string& context)
{
    for (const auto& [id, value] : expected)
    {
        EXPECT_NEAR (plain (processor, id), value, 1.0e-4f) << context << ": " << id;
        EXPECT_NEAR (processor.valueTreeState.getRawParameterValue (id)->load(), value, 1.0e-4f)
            << context << ": " << id;
    }
}

std::vector<uint8_t> save (KorvaneAudioProcessor& processor)
{
    juce::MemoryBlock destination;
    processor.getStateInformation (destination);
    const auto* data = static_cast<const uint8_t*> (destination.getData());
    // The braces pick the vector's iterator-range constructor, as pointers cannot be elements of
    // type uint8_t. The bytes are copied, so the result outlives the MemoryBlock.
    return { data, data + destination.getSize() };
}

// For an empty vector the size is 0 and the pointer may be null, which is how the "empty" blocks
// reach the processor.
void load (KorvaneAudioProcessor& processor, const std::vector<uint8_t>& bytes)
{
    processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

// The caller must make sure that four bytes exist from offset on. Each byte is widened to unsigned
// before its shift, since a plain uint8_t would promote to int and shifting a high byte by 24
// could reach the sign bit.
uint32_t readLittleEndian (const std::vector<uint8_t>& bytes, size_t offset)
{
    return static_cast<uint32_t> (bytes[offset]) | static_cast<uint32_t> (bytes[offset + 1]) << 8
         | static_cast<uint32_t> (bytes[offset + 2]) << 16 | static_cast<uint32_t> (bytes[offset + 3]) << 24;
}

// Records the normalised values the host is told for one parameter, in order. The processor holds
// a plain pointer to its listeners and does not own them, so this must be removed before it is
// destroyed.
class ListenChanges final : public juce::AudioProcessorListener
{
public:
    explicit ListenChanges (int parameterIndex) : watched (parameterIndex) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // A load can move many parameters, and the others would hide whether this one was
        // reported.
        if (index == watched)
            values.push_back (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    const int watched;
    std::vector<float> values;
};

// The audition switches: on only while the user listens, never saved on.
const char* const auditionSwitches[] = { "listen", "keylisten" };
} // namespace

//==============================================================================
TEST (State, BlockHasTheFrameworksBinaryXmlLayout)
{
    KorvaneAudioProcessor processor;
    const auto bytes = save (processor);

    // Eight header bytes, the NUL and some text. The fixed offsets below and the range that ends
    // at end() - 1 rely on this.
    ASSERT_GT (bytes.size(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ (readLittleEndian (bytes, 4), bytes.size() - 9);
    EXPECT_EQ (bytes.back(), 0);

    const std::string text (bytes.begin() + 8, bytes.end() - 1);
    // A NUL inside the text would end it early for a reader that treats it as a C string.
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    EXPECT_EQ (text.find_first_of ("\r\n"), std::string::npos) << "written on one line";

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), juce::String ("PARAMS"));
    EXPECT_EQ (xml->getStringAttribute ("stateVersion"), juce::String ("1"));
    EXPECT_FALSE (xml->hasAttribute ("uiScale")) << "no editor has been shown";
    // The twelve entries up to bypass, three for the key, three for MIDI, and live: 12 + 3 + 3 + 1
    // = 19.
    EXPECT_EQ (xml->getNumChildElements(), 19);

    const Values defaults = {
        { "threshold", -24.0f }, { "open", 80.0f }, { "hpf", 30.0f }, { "sensitivity", 50.0f },
        { "depth", 100.0f }, { "retrigger", 70.0f }, { "release", 20.0f }, { "output", 0.0f },
        { "tail", 0.0f }, { "target", 0.0f }, { "listen", 0.0f }, { "bypass", 0.0f },
        { "key", 0.0f }, { "lpf", 20000.0f }, { "keylisten", 0.0f },
        { "note", 38.0f }, { "midi", 0.0f }, { "trigger", 0.0f }, { "live", 0.0f },
    };
    std::set<std::string> seen;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), juce::String ("PARAM"));
        const auto id = child->getStringAttribute ("id").toStdString();
        ASSERT_EQ (defaults.count (id), 1u) << id;
        // The fallback of 1.0e9 makes an entry without a value fail. A fallback of 0 would pass
        // for the many parameters whose default is 0.
        EXPECT_NEAR (child->getDoubleAttribute ("value", 1.0e9), defaults.at (id), 1.0e-4) << id;
        seen.insert (id);
    }
    // A set drops duplicates, so 19 distinct ids among 19 children means that each expected id
    // occurs exactly once.
    EXPECT_EQ (seen.size(), 19u);
}

TEST (State, SavingOverwritesTheDestinationFromItsStart)
{
    KorvaneAudioProcessor processor;
    const auto expected = save (processor);

    // Larger than the state and filled with a pattern, so appending to the old content or keeping
    // its tail would change the size or the bytes compared below.
    juce::MemoryBlock destination (expected.size() + 4096, true);
    destination.fillWith (0xEE);
    processor.getStateInformation (destination);

    ASSERT_EQ (destination.getSize(), expected.size());
    EXPECT_EQ (std::memcmp (destination.getData(), expected.data(), expected.size()), 0);
}

TEST (State, RoundTripsIntoAFreshInstance)
{
    // The four parameters not listed here (note, midi, trigger and live) stay at their defaults in
    // both instances, which the comparison of the two saved blocks relies on.
    const Values values = {
        { "threshold", -31.7f }, { "open", 321.0f }, { "hpf", 777.0f }, { "sensitivity", 12.0f },
        { "depth", 0.0f }, { "retrigger", 199.0f }, { "release", 0.0f }, { "output", -11.9f },
        { "tail", 1.0f }, { "target", 1.0f }, { "listen", 1.0f }, { "bypass", 1.0f },
        { "key", 1.0f }, { "lpf", 4321.0f }, { "keylisten", 1.0f },
    };

    KorvaneAudioProcessor source;
    loadValues (source, values);
    // The scale is no parameter but a property on the root of the tree, so it travels as a root
    // attribute. The null argument means that no undo step is recorded.
    source.valueTreeState.state.setProperty ("uiScale", 1.25, nullptr);
    const auto bytes = save (source);

    KorvaneAudioProcessor restored;
    load (restored, bytes);

    auto expected = values;
    expected["listen"] = 0.0f;
    expected["keylisten"] = 0.0f;
    expectValues (restored, expected, "restored");
    EXPECT_EQ (static_cast<double> (restored.valueTreeState.state.getProperty ("uiScale")), 1.25);

    // Saving changed nothing in the source: listen stays on there.
    expectValues (source, values, "source after saving");
    // The two instances differ in both audition switches at this point, and the blocks still match
    // because saving writes those as off.
    EXPECT_EQ (save (restored), save (source)) << "a restored instance saves the same block";
}

TEST (State, ListenIsSavedOffButStaysOnInTheRunningInstance)
{
    for (const auto* id : auditionSwitches)
    {
        KorvaneAudioProcessor processor;
        setPlain (processor, id, 1.0f);

        const auto bytes = save (processor);
        // Skips the 8 header bytes and takes the length from offset 4, which leaves out the
        // closing NUL.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()) + 8,
                                                                 static_cast<int> (readLittleEndian (bytes, 4))));
        ASSERT_NE (xml, nullptr);
        auto* listen = xml->getChildByAttribute ("id", id);
        ASSERT_NE (listen, nullptr) << id;
        // The fallback of -1 tells a missing value from a written 0.
        EXPECT_EQ (listen->getDoubleAttribute ("value", -1.0), 0.0) << id;

        EXPECT_EQ (plain (processor, id), 1.0f) << id;
        // A ValueTree is a handle to shared data, so this reads the live node. Clearing the switch
        // in the tree itself, and not in a copy, would fail here.
        const auto liveChild = processor.valueTreeState.state.getChildWithProperty ("id", id);
        EXPECT_EQ (static_cast<float> (liveChild.getProperty ("value")), 1.0f) << id << ": the live tree is not touched";
    }
}

TEST (State, AnyLoadSwitchesListenOffAndTellsTheHost)
{
    KorvaneAudioProcessor source;
    const auto good = save (source);
    // One block that loads and three that do not: no bytes, fewer than the header needs, and a
    // correct header around broken XML. The switches must go off in all four cases.
    const std::vector<std::vector<uint8_t>> blocks = { good, {}, { 1, 2, 3 }, block ("<nonsense") };

    for (const auto* id : auditionSwitches)
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            KorvaneAudioProcessor processor;
            setPlain (processor, id, 1.0f);
            // The listener is added after the switch was turned on, so what it records comes from
            // the load.
            ListenChanges changes (parameter (processor, id).getParameterIndex());
            processor.addListener (&changes);

            load (processor, blocks[i]);

            EXPECT_EQ (plain (processor, id), 0.0f) << id << ", block " << i;
            // Asserted because back() on an empty vector is undefined. The next line looks at the
            // last value, so how many times the host was told does not matter.
            ASSERT_FALSE (changes.values.empty()) << id << ", block " << i;
            EXPECT_EQ (changes.values.back(), 0.0f) << id << ", block " << i;
            processor.removeListener (&changes);
        }
}

// A block saved before the key existed holds only the first twelve entries:
// the key, its low-pass and key listen go to their defaults, so the session
// sounds as it did. A block that holds any of them keeps the usual rule that
// a missing entry leaves its parameter as it is.
TEST (State, BlocksFromBeforeTheKeyLoadWithTheKeyAtItsDefaults)
{
    // All three are away from their defaults of 0, 20000 and 0, so leaving them alone cannot look
    // like resetting them.
    const Values keyed = { { "key", 1.0f }, { "lpf", 2500.0f }, { "keylisten", 1.0f } };

    KorvaneAudioProcessor processor;
    loadValues (processor, keyed);
    load (processor, block (document()));
    auto expected = savedValues();
    expected["key"] = 0.0f;
    expected["lpf"] = 20000.0f;
    expected["keylisten"] = 0.0f;
    expectValues (processor, expected, "twelve-entry block");

    KorvaneAudioProcessor partial;
    loadValues (partial, keyed);
    load (partial, block (document ("PARAMS", " stateVersion=\"1\"", { {}, {}, "<PARAM id=\"key\" value=\"0\"/>" })));
    // The low-pass keeps 2500 because one entry of its group is present. Key listen is 0 for
    // another reason: any load switches it off.
    expectValues (partial, { { "key", 0.0f }, { "lpf", 2500.0f }, { "keylisten", 0.0f } }, "block with the key entry");
}

// The same for a block saved before the trigger note, MIDI Out and the
// trigger source: a session from then sends no notes and listens to no notes.
TEST (State, BlocksFromBeforeTheMidiParametersLoadWithThemAtTheirDefaults)
{
    // Away from the defaults of 38, 0 and 0, so a reset can be told from a value that was kept.
    const Values midi = { { "note", 45.0f }, { "midi", 1.0f }, { "trigger", 1.0f } };
    const std::string keyEntries = "<PARAM id=\"key\" value=\"1\"/><PARAM id=\"lpf\" value=\"6000\"/>"
                                   "<PARAM id=\"keylisten\" value=\"0\"/>";

    KorvaneAudioProcessor processor;
    loadValues (processor, midi);
    // The block holds the key's group but none of the MIDI group. The key and its low-pass must
    // load as written while the MIDI parameters reset, so each group is judged on its own entries.
    load (processor, block (document ("PARAMS", " stateVersion=\"1\"", { {}, {}, keyEntries })));
    auto expected = savedValues();
    expected["key"] = 1.0f;
    expected["lpf"] = 6000.0f;
    expected["note"] = 38.0f;
    expected["midi"] = 0.0f;
    expected["trigger"] = 0.0f;
    expectValues (processor, expected, "fifteen-entry block");

    KorvaneAudioProcessor twelve;
    loadValues (twelve, midi);
    load (twelve, block (document()));
    expectValues (twelve, { { "note", 38.0f }, { "midi", 0.0f }, { "trigger", 0.0f } }, "twelve-entry block");

    KorvaneAudioProcessor partial;
    loadValues (partial, midi);
    load (partial, block (document ("PARAMS", " stateVersion=\"1\"", { {}, {}, keyEntries + "<PARAM id=\"midi\" value=\"0\"/>" })));
    // Note and trigger keep 45 and 1 because the midi entry shows that the block knows the group;
    // midi itself takes the 0 from its entry.
    expectValues (partial, { { "note", 45.0f }, { "midi", 0.0f }, { "trigger", 1.0f } }, "block with the MIDI Out entry");
}

// A block saved before "live" comes back with the look-ahead, whatever the
// instance had: the session was mixed with its latency. One saved live stays live.
TEST (State, BlocksFromBeforeLiveLoadWithTheLookahead)
{
    const std::string keyAndMidi = "<PARAM id=\"key\" value=\"0\"/><PARAM id=\"lpf\" value=\"20000\"/>"
                                   "<PARAM id=\"keylisten\" value=\"0\"/><PARAM id=\"note\" value=\"40\"/>"
                                   "<PARAM id=\"midi\" value=\"1\"/><PARAM id=\"trigger\" value=\"0\"/>";
    const struct { const char* name; std::string extra; float live; } cases[] = {
        { "twelve-entry block", "", 0.0f },
        { "eighteen-entry block", keyAndMidi, 0.0f },
        { "block saved live", keyAndMidi + "<PARAM id=\"live\" value=\"1\"/>", 1.0f },
    };
    for (const auto& c : cases)
    {
        KorvaneAudioProcessor processor;
        // Starts from the opposite of the expected value, so each row passes only if the load
        // really moves the parameter.
        loadValues (processor, { { "live", 1.0f - c.live } });
        // Prepared before the load, because the latency has to follow the loaded value with no
        // second prepareToPlay. At 48 kHz the look-ahead is 480 samples.
        processor.prepareToPlay (48000.0, 512);
        load (processor, block (document ("PARAMS", " stateVersion=\"1\"", { {}, {}, c.extra })));
        expectValues (processor, { { "live", c.live } }, c.name);
        // The host hears the latency the loaded block asks for at once.
        EXPECT_EQ (processor.getLatencySamples(), c.live > 0.5f ? 0 : 480) << c.name;
    }
}

TEST (State, NullDataLeavesTheStateAsItWas)
{
    KorvaneAudioProcessor processor;
    loadValues (processor, before);

    // The size claims 4096 bytes, so a check of the size alone would go on to read through the
    // null pointer.
    processor.setStateInformation (nullptr, 4096);

    auto expected = before;
    // Even a call without data counts as a load for the audition switch.
    expected["listen"] = 0.0f;
    expectValues (processor, expected, "null data");
}

//==============================================================================
namespace
{
// One row of the table. The test starts from savedValues() or `before`, lays the exceptions over
// it and then sets listen to off, so exceptions need to name just the parameters that depart from
// the general rule.
struct BlockCase
{
    const char* name;
    std::vector<uint8_t> bytes;
    bool applies;                   // the block's values replace `before`
    Values exceptions;              // ids whose outcome differs from that rule
    // A block that loads replaces the root's properties as well, so the earlier scale disappears
    // unless the block brings its own.
    std::optional<double> uiScale;  // expected scale afterwards; nullopt means absent
};

std::vector<BlockCase> blockCases()
{
    const auto good = document();
    const auto goodLength = static_cast<uint32_t> (good.size());
    // Takes the bytes by value, so it shortens a copy. Cutting at 8 leaves the header and no text.
    auto cut = [] (std::vector<uint8_t> bytes, size_t size) { bytes.resize (size); return bytes; };

    // Lengths decide several rows. Taking 10 off the length drops the 9 characters of the closing
    // root tag and the end of the last entry, so the XML no longer parses. A length 1000 too large
    // still loads, as the reader stops at the data it has. 0xFFFFFFFF reads as -1 in a signed int.
    // The last row takes the new scale although applies is false: the root is accepted, but it has
    // no entries that could move a parameter.
    return {
        // Blocks the framework refuses: the state stays as it was.
        { "empty", {}, false, {}, beforeScale },
        { "shorter than the header", { 0x56, 0x43, 0x32 }, false, {}, beforeScale },
        { "header only", cut (block (good), 8), false, {}, beforeScale },
        { "wrong magic", block (good, std::nullopt, 0x21324357), false, {}, beforeScale },
        { "magic in big-endian order", block (good, std::nullopt, 0x56433221), false, {}, beforeScale },
        { "zero length", block (good, 0u), false, {}, beforeScale },
        { "negative length", block (good, 0xFFFFFFFFu), false, {}, beforeScale },
        { "most negative length", block (good, 0x80000000u), false, {}, beforeScale },
        { "text cut short", cut (block (good), 8 + good.size() / 2), false, {}, beforeScale },
        { "length shorter than the text", block (good, goodLength - 10), false, {}, beforeScale },
        { "broken XML", block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMS stateVersion=\"1\"><PARAM id=\"open\" value=\"150\"/>"),
          false, {}, beforeScale },
        { "not XML at all", block ("threshold=-12.5"), false, {}, beforeScale },
        { "text that is not UTF-8", block (std::string (good).replace (good.find ("open"), 1, "\xE2\x28")), false, {}, beforeScale },
        { "blank text", block ("   "), false, {}, beforeScale },
        { "foreign root", block (document ("STATE")), false, {}, beforeScale },
        { "processing instruction and text inside the root",
          block (std::string (good).insert (good.find ("<PARAM "), "<?x?>text")), false, {}, beforeScale },
        { "root with a longer name", block (document ("PARAMSX")), false, {}, beforeScale },

        // Blocks that load.
        { "well formed", block (good), true, {}, std::nullopt },
        { "length beyond the data", block (good, goodLength + 1000), true, {}, std::nullopt },
        { "no XML declaration", block (good.substr (good.find ("<PARAMS"))), true, {}, std::nullopt },
        { "comments and a second instruction before the root",
          block ("<!-- a --> " + std::string (good).insert (good.find ("<PARAMS"), "\n<?other x?><!-- b -->\n")), true, {}, std::nullopt },
        { "lower-case root", block (document ("params")), true, {}, std::nullopt },
        { "stateVersion 2", block (document ("PARAMS", " stateVersion=\"2\"")), true, {}, std::nullopt },
        { "no stateVersion", block (document ("PARAMS", "")), true, {}, std::nullopt },
        { "uiScale kept", block (document ("PARAMS", " stateVersion=\"1\" uiScale=\"1.25\"")), true, {}, 1.25 },
        { "extra root attributes", block (document ("PARAMS", " stateVersion=\"1\" colour=\"red\" uiScale=\"1.5\"")),
          true, {}, 1.5 },
        { "NaN entry", block (document ("PARAMS", " stateVersion=\"1\"", { { { "threshold", "nan" } }, {}, {} })),
          true, { { "threshold", before.at ("threshold") } }, std::nullopt },
        { "inf entries", block (document ("PARAMS", " stateVersion=\"1\"",
                                          { { { "threshold", "inf" }, { "output", "-inf" }, { "depth", "1e999" } }, {}, {} })),
          true, { { "threshold", before.at ("threshold") }, { "output", before.at ("output") }, { "depth", before.at ("depth") } },
          std::nullopt },
        // JUCE's number reader wrapped long exponents in an int (-1e2 and 1e1
        // here) and wrote a long run of digits as 1e17.
        { "numbers too long for the reader",
          block (document ("PARAMS", " stateVersion=\"1\"",
                           { { { "threshold", "-1e4294967298" }, { "open", "1" + std::string (1100, '0') },
                               { "output", "1e-4294967295" } }, {}, {} })),
          true, { { "threshold", before.at ("threshold") }, { "open", before.at ("open") }, { "output", 0.0f } },
          std::nullopt },
        { "missing entry", block (document ("PARAMS", " stateVersion=\"1\"", { {}, { "depth" }, {} })),
          true, { { "depth", before.at ("depth") } }, std::nullopt },
        { "entry without a value", block (document ("PARAMS", " stateVersion=\"1\"", { { { "open", "" } }, {}, {} })),
          true, { { "open", 80.0f } }, std::nullopt },
        { "value that is no number", block (document ("PARAMS", " stateVersion=\"1\"", { { { "open", "abc" }, { "output", "loud" } }, {}, {} })),
          true, { { "open", 2.0f }, { "output", 0.0f } }, std::nullopt },
        { "values off the range and the grid",
          block (document ("PARAMS", " stateVersion=\"1\"",
                           { { { "threshold", "20" }, { "hpf", "5" }, { "release", "12.6" }, { "output", "-3.04" }, { "target", "7" } }, {}, {} })),
          true, { { "threshold", 0.0f }, { "hpf", 20.0f }, { "release", 13.0f }, { "output", -3.0f }, { "target", 1.0f } },
          std::nullopt },
        { "extra children", block (document ("PARAMS", " stateVersion=\"1\"",
                                             { {}, {}, "<PARAM id=\"unknown\" value=\"5\"/><OTHER id=\"x\"/><PARAM value=\"3\"/>" })),
          true, {}, std::nullopt },
        { "no entries at all", block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMS stateVersion=\"1\" uiScale=\"1.1\"/>"),
          false, {}, 1.1 },
    };
}
} // namespace

TEST (State, BadOrOddBlocksHaveADefinedOutcome)
{
    for (const auto& c : blockCases())
    {
        KorvaneAudioProcessor processor;
        loadValues (processor, before);
        // Written straight into the live tree, so the checks below can tell whether the load kept,
        // replaced or dropped it.
        processor.valueTreeState.state.setProperty ("uiScale", beforeScale, nullptr);

        load (processor, c.bytes);

        auto expected = c.applies ? savedValues() : before;
        for (const auto& [id, value] : c.exceptions)
            expected[id] = value;
        // Set last so that it holds for both starting points. A refused block has to switch listen
        // off too, though `before` has it on.
        expected["listen"] = 0.0f;
        expectValues (processor, expected, c.name);

        const auto& root = processor.valueTreeState.state;
        if (c.uiScale.has_value())
            EXPECT_DOUBLE_EQ (static_cast<double> (root.getProperty ("uiScale")), *c.uiScale) << c.name;
        else
            EXPECT_FALSE (root.hasProperty ("uiScale")) << c.name;

        // Whatever was loaded, the instance still saves a block holding all twelve.
        const auto saved = save (processor);
        // The saved block is parsed again from its own header, so an odd load that spoiled later
        // saves would be caught in the same row.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (saved.data()) + 8,
                                                                 static_cast<int> (readLittleEndian (saved, 4))));
        ASSERT_NE (xml, nullptr) << c.name;
        // The ids come from the parameter table, so a parameter added there is checked without an
        // edit here. Rows with missing entries show that a save fills the gaps again.
        for (const auto& id : allIds())
            EXPECT_NE (xml->getChildByAttribute ("id", id), nullptr) << c.name << ": " << id;
    }
}

//==============================================================================
namespace
{
// Keeps the index with each value, for all parameters, because the test below must also prove that
// the host was not told of anything else.
class ParameterChanges final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> changes;
};
} // namespace

// A switch keeps the raw value a host gives it (0.32 reads as Off), and the
// framework moves a parameter on a load only where the block's plain value
// differs from the one it has: a load of Off left 0.32 behind for the host to
// read back. After a load each parameter holds the normalised form of its
// entry, and the host hears of it, but only of what moved.
TEST (State, ALoadLeavesEachParameterOnTheNormalisedFormOfItsEntry)
{
    const struct
    {
        const char* id;
        // A normalised value between the two positions of a switch: 0.49 reads as Off and 0.5 as
        // On.
        float raw;           // set before the load, everything else already as the block holds
        const char* entry;   // the block's value text; nullptr: the block has no entry
        // The normalised value after the load, compared exactly, so 0.32 left behind where 0 is
        // due fails.
        float expected;
        bool told;
    } cases[] = {
        { "tail", 0.32f, "0", 0.0f, true },
        { "tail", 0.77f, "1", 1.0f, true },
        { "bypass", 0.49f, "0", 0.0f, true },
        { "bypass", 0.5f, "1", 1.0f, true },
        { "bypass", 0.5f, "0.7", 1.0f, true },   // an entry off the grid snaps first
        { "tail", 0.0f, "0", 0.0f, false },      // already there: nothing to tell
        { "bypass", 1.0f, "1", 1.0f, false },
        { "target", 1.0f, "1", 1.0f, false },
        { "tail", 0.32f, nullptr, 0.32f, false }, // no entry: the parameter keeps what it has
    };

    for (const auto& c : cases)
    {
        const auto name = std::string (c.id) + " at " + std::to_string (c.raw) + " loading " + (c.entry != nullptr ? c.entry : "no entry");
        Edit edit;
        if (c.entry != nullptr)
            edit.replace[c.id] = c.entry;
        else
            edit.remove.push_back (c.id);

        KorvaneAudioProcessor processor;
        // This first load brings the other parameters to the block's values. Without it the second
        // load would move them as well, and the host would rightly hear of them.
        load (processor, block (document ("PARAMS", " stateVersion=\"1\"", edit)));
        // Sets the normalised value directly. setPlain would snap it to the grid first, and 0.32
        // could not be set up.
        parameter (processor, c.id).setValueNotifyingHost (c.raw);
        // Added after the set-up, so it hears the second load and nothing before it.
        ParameterChanges heard;
        processor.addListener (&heard);

        load (processor, block (document ("PARAMS", " stateVersion=\"1\"", edit)));
        processor.removeListener (&heard);

        auto& p = parameter (processor, c.id);
        EXPECT_EQ (p.getValue(), c.expected) << name;
        for (const auto& [index, value] : heard.changes)
        {
            const auto heardId = processor.getParameters()[index]->getName (64);
            // The audition switches are exempt, since a load may report them whatever they held
            // before.
            const auto isAudition = index == parameter (processor, "listen").getParameterIndex()
                                 || index == parameter (processor, "keylisten").getParameterIndex();
            // Apart from those, the host may hear of the parameter under test, and of that only in
            // rows that expect it. In a row with told false, any report of it fails here, whatever
            // its value.
            EXPECT_TRUE (isAudition || (c.told && index == p.getParameterIndex()))
                << name << ": the host was told of " << heardId << " at " << value;
        }
        // Looks for the index together with the final value, so a report that carried the old raw
        // value would not count as telling the host.
        const auto toldOfIt = std::any_of (heard.changes.begin(), heard.changes.end(),
                                           [&] (const auto& change) { return change.first == p.getParameterIndex()
                                                                             && change.second == c.expected; });
        EXPECT_EQ (toldOfIt, c.told) << name;
    }
}
