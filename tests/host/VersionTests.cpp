// Every place a user or a host reads the version from, read from the built
// artefacts and held to the CMake project's version, the one place it is set.
// Hosts that cache plug-in descriptions by version rescan only when it moves.

#include "HostExpectations.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
const juce::String projectVersion (KORVANE_PROJECT_VERSION);

juce::String versionPart (int index)
{
    return juce::StringArray::fromTokens (projectVersion, ".", "")[index];
}
} // namespace

TEST (Version, TheVst3DescribesItselfWithTheProjectVersion)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, KORVANE_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->version, projectVersion);

    // The module info hosts read without loading the bundle: the module's
    // version and each class's.
    const auto info = juce::JSON::parse (juce::File (KORVANE_VST3_BUNDLE).getChildFile ("Contents/Resources/moduleinfo.json"));
    ASSERT_TRUE (info.isObject());
    EXPECT_EQ (info["Version"].toString(), projectVersion);
    const auto* classes = info["Classes"].getArray();
    ASSERT_TRUE (classes != nullptr && ! classes->isEmpty());
    for (const auto& c : *classes)
        EXPECT_EQ (c["Version"].toString(), projectVersion) << c["Name"].toString();
}

TEST (Version, TheLv2CarriesTheProjectsMinorAndMicroVersion)
{
    const auto dsp = juce::File (KORVANE_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    ASSERT_TRUE (dsp.isNotEmpty());
    const auto valueOf = [&] (const char* property)
    {
        const auto from = dsp.indexOf (property);
        return from < 0 ? juce::String ("(none)")
                        : dsp.substring (from + (int) strlen (property)).trimStart().upToFirstOccurrenceOf (" ", false, false);
    };
    EXPECT_EQ (valueOf ("lv2:minorVersion"), versionPart (1));
    EXPECT_EQ (valueOf ("lv2:microVersion"), versionPart (2));
    EXPECT_TRUE (dsp.contains ("doap:revision \"" + projectVersion + "\""));

}

TEST (Version, KorvaneRenderPrintsTheProjectVersion)
{
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { KORVANE_RENDER_BINARY, "--version" }));
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (10000));
    EXPECT_EQ (tool.getExitCode(), 0u);
    EXPECT_EQ (output, "korvane-render " + projectVersion + "\n");
}

// The about box's text is built from literals at compile time, so the built
// app holds it whole; the Standalone window check opens the box itself.
TEST (Version, TheStandaloneCarriesItsAboutText)
{
    juce::MemoryBlock binary;
    ASSERT_TRUE (juce::File (KORVANE_STANDALONE_BINARY).loadFileAsData (binary));
    const auto holds = [&] (const juce::String& text)
    {
        const auto* begin = static_cast<const char*> (binary.getData());
        const auto* end = begin + binary.getSize();
        const std::string wanted = text.toStdString();
        return std::search (begin, end, wanted.begin(), wanted.end()) != end;
    };
    EXPECT_TRUE (holds ("KORVANE " + projectVersion)); // the box's title
    EXPECT_TRUE (holds ("Version " + projectVersion + "\n"));
}
