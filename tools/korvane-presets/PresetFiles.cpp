// Writes the factory presets in the forms the LV2 and VST3 hosts read.

#include "PresetFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvane::presets
{
namespace
{
    const juce::String pluginUri { JucePlugin_LV2URI };

    // JUCE's LV2 wrapper stores and retrieves the whole state under this key,
    // as a string of its own base64 (see LV2PluginInstance::store).
    const juce::String stateKey = pluginUri + ":StateString";

    // Where the presets' section of the manifest starts; everything after it is ours.
    const juce::String manifestMarker = "# Factory presets, from the preset table.";

    juce::String slug (const juce::String& name)
    {
        juce::String out;
        for (auto c : name.toLowerCase())
            out += juce::CharacterFunctions::isLetterOrDigit (c) ? juce::String::charToString (c) : juce::String ("-");
        return out;
    }

    // A Turtle string literal: the names are plain text, but a quote or a
    // backslash must not end the literal early.
    juce::String quoted (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }
} // namespace

juce::String lv2PresetUri (const FactoryPreset& preset) { return pluginUri + ":factory:" + slug (preset.name); }

juce::String lv2PresetsTurtle()
{
    juce::String ttl = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                       "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                       "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                       "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                       "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                       "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                       "\n"
                       "<" + stateKey + ">\n"
                       "\ta rdf:Property ;\n"
                       "\trdfs:label \"state\" ;\n"
                       "\trdfs:range atom:String .\n";

    for (const auto& preset : factoryPresets())
        ttl << "\n<" << lv2PresetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << quoted (preset.name) << " ;\n"
            << "\tstate:state [\n"
            << "\t\t<" << stateKey << "> " << quoted (factoryPresetState (preset).toBase64Encoding()) << "\n"
            << "\t] .\n";
    return ttl;
}

juce::String manifestWithPresets (const juce::String& manifest)
{
    auto ttl = manifest.contains (manifestMarker) ? manifest.upToFirstOccurrenceOf (manifestMarker, false, false)
                                                  : manifest;
    ttl = ttl.trimEnd() + "\n\n" + manifestMarker + "\n";
    for (const auto& preset : factoryPresets())
        ttl << "\n<" << lv2PresetUri (preset) << ">\n"
            << "\ta pset:Preset ;\n"
            << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
            << "\trdfs:label " << quoted (preset.name) << " ;\n"
            << "\trdfs:seeAlso <presets.ttl> .\n";
    return ttl;
}

juce::MemoryBlock vst3PresetFile (const FactoryPreset& preset)
{
    // The layout of the VST3 SDK's PresetFile (vstpresetfile.h): a 48-byte
    // header ("VST3", version 1, the class ID as 32 ASCII hex digits, the
    // chunk list's offset), the chunks, then the list. Little-endian, as the stream writes.
    const auto classId = juce::VST3ClientExtensions::convertJucePluginId (JucePlugin_ManufacturerCode,
                                                                          JucePlugin_PluginCode,
                                                                          juce::VST3ClientExtensions::InterfaceType::component);
    juce::String classIdText;
    for (auto byte : classId)
        classIdText << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    jassert (classIdText.length() == 32);

    const auto state = factoryPresetState (preset);
    constexpr juce::int64 headerSize = 48;

    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classIdText.toRawUTF8(), 32);
    out.writeInt64 (headerSize + (juce::int64) state.getSize());
    out.write (state.getData(), state.getSize());
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (headerSize);
    out.writeInt64 ((juce::int64) state.getSize());
    return out.getMemoryBlock();
}

juce::String vst3PresetFileName (const FactoryPreset& preset)
{
    return juce::File::createLegalFileName (preset.name) + ".vstpreset";
}
} // namespace korvane::presets
