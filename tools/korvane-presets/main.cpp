// korvane-presets: writes the factory presets into the built bundles at build
// time, so the LV2 and VST3 preset files follow the one table.
//
//   korvane-presets --lv2 KORVANE.lv2     presets.ttl, and their section of manifest.ttl
//   korvane-presets --vst3 DIRECTORY      one NAME.vstpreset per preset

#include "PresetFiles.h"

#include <cstdio>

namespace
{
int fail (const juce::String& message)
{
    std::fprintf (stderr, "korvane-presets: %s\n", message.toRawUTF8());
    return 1;
}

// Written beside the target and moved over it, so that a build stopped
// half-way never leaves a host a truncated file.
bool replaceFile (const juce::File& target, const void* data, size_t size)
{
    juce::TemporaryFile temporary (target);
    return temporary.getFile().replaceWithData (data, size) && temporary.overwriteTargetFileWithTemporary();
}

bool replaceFile (const juce::File& target, const juce::String& text)
{
    return replaceFile (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

int writeLv2 (const juce::File& bundle)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    if (! manifestFile.existsAsFile())
        return fail ("no manifest.ttl in " + bundle.getFullPathName() + " (build the LV2 first)");

    const auto manifest = manifestFile.loadFileAsString();
    if (manifest.isEmpty())
        return fail ("cannot read " + manifestFile.getFullPathName());

    if (! replaceFile (bundle.getChildFile ("presets.ttl"), korvane::presets::lv2PresetsTurtle())
        || ! replaceFile (manifestFile, korvane::presets::manifestWithPresets (manifest)))
        return fail ("cannot write the presets into " + bundle.getFullPathName());
    return 0;
}

int writeVst3 (const juce::File& directory)
{
    if (! directory.createDirectory())
        return fail ("cannot create " + directory.getFullPathName());

    for (const auto& preset : korvane::factoryPresets())
    {
        const auto file = korvane::presets::vst3PresetFile (preset);
        const auto target = directory.getChildFile (korvane::presets::vst3PresetFileName (preset));
        if (! replaceFile (target, file.getData(), file.getSize()))
            return fail ("cannot write " + target.getFullPathName());
    }
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: korvane-presets --lv2 BUNDLE | --vst3 DIRECTORY");

    const juce::String option (argv[1]);
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));

    if (option == "--lv2")
        return writeLv2 (target);
    if (option == "--vst3")
        return writeVst3 (target);
    return fail ("unknown option " + option + " (--lv2 or --vst3)");
}
