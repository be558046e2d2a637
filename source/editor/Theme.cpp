#include "Theme.h"

namespace Theme
{
    const juce::Colour paper        { 0xff1a1b1e };
    const juce::Colour paperBright  { 0xff2c2e33 };
    const juce::Colour panel        { 0xff222428 };
    const juce::Colour well         { 0xff0f1012 };
    const juce::Colour overlay      { 0xff07080a };
    const juce::Colour ink          { 0xffeceef1 };
    const juce::Colour muted        { 0xffa9adb5 };
    const juce::Colour faint        { 0xff5f646d };
    const juce::Colour accent       { 0xffc3c7ce };
    const juce::Colour accentBright { 0xfff4f6f9 };
    const juce::Colour accentDeep   { 0xff7d838c };
    // Defined after accent in this translation unit, so it is initialised after it.
    const juce::Colour line         { accent.withAlpha ((juce::uint8) 0x33) };
    const juce::Colour action       { 0xffe6a64c };
    const juce::Colour actionBright { 0xffffcf85 };
    const juce::Colour actionDeep   { 0xff8f5a1c };

    const std::array<juce::Colour, 4> valueAccent { action, actionBright, actionDeep, actionBright };

    juce::Font mono (float height, bool bold)
    {
        return juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(),
                                              bold ? "Bold" : "Regular",
                                              height));
    }

    juce::Font sans (float height, bool bold)
    {
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
    }
}

juce::Image tintImage (const juce::Image& source, juce::Colour colour)
{
    juce::ignoreUnused (colour);
    return source;
}

float blinkPulse (float floor)
{
    return floor;
}

const juce::Image& grainTile()
{
    static const juce::Image tile;
    return tile;
}
