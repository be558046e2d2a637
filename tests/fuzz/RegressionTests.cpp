// Replays the seed corpus and every saved fuzzer finding through the fuzz
// checks, plus hand-made blocks and texts at the edges the parsers must
// survive. Runs in every build, so a mended finding stays mended.

#include "FuzzChecks.h"

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
juce::File fuzzFolder (const char* relative)
{
    return juce::File (KORVANE_FUZZ_DIR).getChildFile (relative);
}

// Looks at the folder itself and not at its subfolders. A missing folder gives an empty array,
// just as an empty one does, so callers that need files must check for that themselves.
juce::Array<juce::File> filesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false);
    // A dot file that only keeps a folder in place is no test input, and it would also make an
    // empty corpus look filled.
    files.removeIf ([] (const juce::File& f) { return f.getFileName().startsWithChar ('.'); });
    // The file system lists files in no fixed order; sorting makes runs and their logs comparable.
    files.sort();
    return files;
}

using Check = std::string (*) (const void*, size_t);

// Stays void because ASSERT_TRUE returns from the enclosing function without a value. An
// unreadable file therefore ends the replay of its folder, while a failed check is recorded and
// the next file still runs.
void replayFolder (const char* relative, Check check)
{
    for (const auto& file : filesIn (fuzzFolder (relative)))
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        EXPECT_EQ (check (bytes.getData(), bytes.getSize()), "") << file.getFileName();
    }
}

// The framework's binary XML layout: magic, length, text, a zero byte. The
// length field may be given explicitly to describe a lying block.
juce::MemoryBlock stateBlock (const std::string& xml, int lengthField)
{
    juce::MemoryOutputStream out;
    // writeInt stores the low byte first, so the block begins with the bytes "VC2!", as the
    // hand-written nine-byte case below does.
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The honest length counts the text alone and leaves out the zero byte that follows it.
juce::MemoryBlock stateBlock (const std::string& xml) { return stateBlock (xml, static_cast<int> (xml.size())); }

// Both arguments go into the XML unescaped, which lets a case plant odd text. rootAttributes must
// bring its own leading space, as in " uiScale=\"nan\"". "listen" is stored as on, so the state
// check's demand that it end up off is put to work.
std::string paramsXml (const std::string& thresholdValue, const std::string& rootAttributes = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS stateVersion=\"1\"" + rootAttributes
         + "><PARAM id=\"threshold\" value=\"" + thresholdValue + "\"/><PARAM id=\"listen\" value=\"1\"/></PARAMS>";
}
} // namespace

TEST (FuzzCorpus, EverySavedStateSeedPassesTheStateChecks)
{
    // Replaying an empty folder would pass without checking anything, so a lost corpus has to fail
    // here first.
    ASSERT_FALSE (filesIn (fuzzFolder ("corpus/state")).isEmpty()) << "the seed corpus is missing";
    replayFolder ("corpus/state", korvane::fuzz::checkStateBlock);
}

TEST (FuzzCorpus, EveryTypedTextSeedPassesTheTextChecks)
{
    ASSERT_FALSE (filesIn (fuzzFolder ("corpus/text")).isEmpty()) << "the seed corpus is missing";
    replayFolder ("corpus/text", korvane::fuzz::checkTypedText);
}

TEST (FuzzCorpus, EveryFastPathSeedGivesThePlainPathsBits)
{
    ASSERT_FALSE (filesIn (fuzzFolder ("corpus/fastPaths")).isEmpty()) << "the seed corpus is missing";
    replayFolder ("corpus/fastPaths", korvane::fuzz::checkFastPathsAgree);
}

TEST (FuzzRegressions, EveryStateFindingStaysMended)
{
    // Unlike the corpus tests, this asks for no files: a folder without findings is a valid state
    // and passes.
    replayFolder ("regressions/state", korvane::fuzz::checkStateBlock);
}

TEST (FuzzRegressions, EveryTextFindingStaysMended)
{
    replayFolder ("regressions/text", korvane::fuzz::checkTypedText);
}

TEST (FuzzRegressions, EveryFastPathFindingStaysMended)
{
    replayFolder ("regressions/fastPaths", korvane::fuzz::checkFastPathsAgree);
}

TEST (FuzzEdges, OddStateBlocksLeaveAUsableProcessor)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };

    const std::string valid = paramsXml ("-30");
    // The number after a text is the length the header claims. 40 ends just after the "<" of the
    // root, since the XML declaration takes 38 characters and its newline one more. The nine-byte
    // block gives its size explicitly because its literal contains zeros; it holds the magic, a
    // length of 1 and one character, with no closing zero byte. 1e39 and -3.5e38 fit a double but
    // lie outside float's range of about 3.4e38 either way, and 1e-310 is too small for a float to
    // hold.
    const Case cases[] = {
        { "empty", {} },
        { "header only", stateBlock ("", 0) },
        { "nine bytes", juce::MemoryBlock ("VC2!\x01\0\0\0x", 9) },
        { "negative length", stateBlock (valid, -5) },
        { "length beyond the data", stateBlock (valid, 1 << 30) },
        { "length cuts the text", stateBlock (valid, 40) },
        { "value nan", stateBlock (paramsXml ("nan")) },
        { "value -inf", stateBlock (paramsXml ("-inf")) },
        { "value beyond float", stateBlock (paramsXml ("1e39")) },
        { "value below float", stateBlock (paramsXml ("-3.5e38")) },
        { "value tiny", stateBlock (paramsXml ("1e-310")) },
        { "value not a number", stateBlock (paramsXml ("loud")) },
        { "value with a long exponent", stateBlock (paramsXml ("-1e39999984741210;")) },
        { "value with a long negative exponent", stateBlock (paramsXml ("5e-000000000012345678901")) },
        { "uiScale with a long exponent", stateBlock (paramsXml ("-30", " uiScale=\"1e99999999999\"")) },
        { "value empty", stateBlock (paramsXml ("")) },
        { "uiScale nan", stateBlock (paramsXml ("-30", " uiScale=\"nan\"")) },
        { "uiScale huge", stateBlock (paramsXml ("-30", " uiScale=\"1e300\"")) },
        { "root in lower case", stateBlock ("<params><PARAM id=\"depth\" value=\"20\"/></params>") },
        { "other root", stateBlock ("<PRESET><PARAM id=\"depth\" value=\"20\"/></PRESET>") },
        { "nested children", stateBlock ("<PARAMS><PARAM id=\"depth\" value=\"20\"><PARAM id=\"open\" value=\"9\"/></PARAM></PARAMS>") },
        { "duplicate ids", stateBlock ("<PARAMS><PARAM id=\"open\" value=\"9\"/><PARAM id=\"open\" value=\"400\"/></PARAMS>") },
        { "no id", stateBlock ("<PARAMS><PARAM value=\"9\"/></PARAMS>") },
        { "unknown id", stateBlock ("<PARAMS><PARAM id=\"gain\" value=\"9\"/></PARAMS>") },
        { "broken xml", stateBlock ("<PARAMS><PARAM id=\"open\" value=\"9\"></PARAMS>") },
        { "not xml", stateBlock ("\x01\x02\x03 hello") },
        { "instruction then text in the root", stateBlock ("<PARAMS><?x?>a<PARAM id=\"depth\" value=\"20\"/></PARAMS>") },
        { "instruction then text in a child", stateBlock ("<PARAMS><PARAM id=\"depth\" value=\"20\"><?x y?> z</PARAM></PARAMS>") },
        { "second declaration after the root", stateBlock (paramsXml ("-30") + "<?xml version=\"1.0\"?>x") },
        { "unterminated instruction in the root", stateBlock ("<PARAMS><?x a</PARAMS>") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (korvane::fuzz::checkStateBlock (c.block.getData(), c.block.getSize()), "") << c.name;
}

TEST (FuzzEdges, OddTypedTextGivesAValueInsideEveryRange)
{
    // The last literal is split in two because a hex escape takes in every hex digit after it, and
    // "72e05..." would be read as part of \xa9.
    const char* texts[] = { "nan", "NaN dB", "-nan", " nan", "inf", "-INF ms", "1e39", "-1e39", "1e-50",
                            "0x10", "", "   ", "--5", "+7", "5e", ".", "-", "12,5", "\xc3\xa9", "On", "Side Only",
                            "1e12345678901", "-2E-00000999999999 dB", "x7e99999999999", "\xc3\xa9""72e0532666666666" };

    for (const auto* text : texts)
        EXPECT_EQ (korvane::fuzz::checkTypedText (text, std::strlen (text)), "") << '"' << text << '"';
}

TEST (FuzzEdges, NonFiniteAutomationNeitherReachesTheOutputNorDisablesTheGate)
{
    // A broken host can send NaN as a normalised value, which no range clamps.
    // While it lasts the output must stay finite, and once the host sends
    // valid values again a hit must open the gate as before.
    constexpr int blockSize = 512;
    const float badValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };

    // Going by index reaches each parameter the processor has, so a new one is covered without
    // being listed here.
    for (int index = 0; index < KorvaneAudioProcessor().getParameters().size(); ++index)
        for (const auto bad : badValues)
        {
            // A new processor for each pair of parameter and value keeps what one bad value leaves
            // behind out of the next round.
            KorvaneAudioProcessor processor;
            processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
            processor.prepareToPlay (48000.0, blockSize);
            auto* parameter = processor.getParameters()[index];
            SCOPED_TRACE (parameter->getName (32) + " at " + juce::String (bad));

            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            // Plays 8 blocks, 4096 samples: a decaying tone in the first four, then silence in
            // which delayed output and the gate's tail can still emerge. Returns the loudest
            // output sample, or -1 as soon as one is not finite; a magnitude is never negative, so
            // the two cannot be confused.
            auto playHit = [&]
            {
                float loudest = 0.0f;
                for (int b = 0; b < 8; ++b)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            // Time runs on across the blocks, so the hit is one continuous decay
                            // and does not start again every 512 samples.
                            const auto t = static_cast<float> (b * blockSize + i);
                            buffer.setSample (c, i, b < 4 ? 0.8f * std::exp (-t / 2000.0f) * std::sin (0.04f * t) : 0.0f);
                        }
                    processor.processBlock (buffer, midi);
                    // Must come before the peak is taken: comparisons with NaN are false, so jmax
                    // could drop a NaN unnoticed.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            if (! std::isfinite (buffer.getSample (c, i)))
                                return -1.0f;
                    loudest = juce::jmax (loudest, buffer.getMagnitude (0, blockSize));
                }
                return loudest;
            };

            parameter->setValueNotifyingHost (bad);
            // Silence passes here, since with a bad value in force only finite output is required.
            EXPECT_GE (playHit(), 0.0f) << "non-finite output";

            // getDefaultValue is normalised, the same scale setValueNotifyingHost expects.
            parameter->setValueNotifyingHost (parameter->getDefaultValue());
            // 200 blocks of 512 samples are about 2.1 seconds at 48 kHz, time for the first hit to
            // die away so that the next one has to open the gate itself.
            for (int b = 0; b < 200; ++b)
            {
                // processBlock writes its output into the same buffer, so without clearing, each
                // block's output would become the next one's input.
                buffer.clear();
                processor.processBlock (buffer, midi);
            }
            // The hit peaks just under 0.8, so 0.3 leaves room for the gate's gain while a closed
            // gate falls short. The -1 for non-finite output fails here too.
            EXPECT_GT (playHit(), 0.3f) << "the gate no longer opens";
        }
}
