#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** The editor's palette and fonts. Colours are AARRGGBB; every control names
    its colours from here so the look can be tuned in one place. */
namespace Theme
{
    extern const juce::Colour paper;
    extern const juce::Colour paperBright;
    extern const juce::Colour panel;
    extern const juce::Colour well;
    extern const juce::Colour overlay;
    extern const juce::Colour ink;
    extern const juce::Colour muted;
    extern const juce::Colour faint;
    extern const juce::Colour accent;
    extern const juce::Colour accentBright;
    extern const juce::Colour accentDeep;
    extern const juce::Colour line;         // accent at alpha 0x33
    extern const juce::Colour action;
    extern const juce::Colour actionBright;
    extern const juce::Colour actionDeep;

    /** Knob value colours: [0] normal, [1] hot, [2] start of the arc, [3] hot. */
    extern const std::array<juce::Colour, 4> valueAccent;

    /** The platform's default monospaced typeface, "Bold" or "Regular". */
    juce::Font mono (float height, bool bold);

    /** The platform's default sans-serif typeface. */
    juce::Font sans (float height, bool bold);
}

/** A copy of source in which every pixel is colour (its own alpha ignored)
    with the source pixel's alpha. */
juce::Image tintImage (const juce::Image& source, juce::Colour colour);

/** Brightness factor in [floor, 1] that cycles every 560 ms; computed at paint time. */
float blinkPulse (float floor);

/** blinkPulse at the given millisecond counter value. */
float blinkPulse (float floor, juce::uint32 nowMs);

/** A 64 x 64 ARGB noise texture: each pixel white at whiteAlpha x f or black
    at blackAlpha x f, f uniform in [0, 1), drawn from a Random with the seed. */
juce::Image makeGrainTile (juce::int64 seed, float whiteAlpha, float blackAlpha);

/** 64 x 64 grain texture of the editor backdrop, built once per process. */
const juce::Image& grainTile();
