/*
 * Defines the editor's shared colours and fonts, along with helpers that tint images, time a blink
 * and generate a noise texture. The colours are namespace-scope objects initialised in the order
 * written here, so static objects in other translation units must not read them while
 * initialising. The blink and noise results depend only on their arguments once a time or seed is
 * given.
 */
#include "Theme.h"

#include <cmath>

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

    // Holds copies, so it must stay below the action colours it reads.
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
    if (! source.isValid())
        return {};

    // The source's format is kept; a source without an alpha channel comes out as solid colour.
    juce::Image result (source.getFormat(), source.getWidth(), source.getHeight(), true);

    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
            result.setPixelAt (x, y, colour.withAlpha (source.getPixelAt (x, y).getAlpha()));

    return result;
}

float blinkPulse (float floor)
{
    return blinkPulse (floor, juce::Time::getMillisecondCounter());
}

float blinkPulse (float floor, juce::uint32 nowMs)
{
    // The remainder is taken in integers first, because a float cannot hold every millisecond of a
    // large counter value.
    const auto phase = (float) (nowMs % 560u) / 560.0f;
    const auto c = 0.5f + 0.5f * std::cos (juce::MathConstants<float>::twoPi * phase);
    // Smoothstep flattens both ends of the cosine. With floor 0.4 the result is 1 at 0 ms, 0.7 at
    // 140 ms and 0.4 at 280 ms.
    const auto s = c * c * (3.0f - 2.0f * c);
    return floor + (1.0f - floor) * s;
}

juce::Image makeGrainTile (juce::int64 seed, float whiteAlpha, float blackAlpha)
{
    juce::Image tile (juce::Image::ARGB, 64, 64, true);
    juce::Random random (seed);

    // Row by row, the boolean before the float: this order is what makes the
    // texture identical on every run.
    for (int y = 0; y < 64; ++y)
    {
        for (int x = 0; x < 64; ++x)
        {
            // Both values are drawn for every pixel, so changing the alphas alters the strength of
            // the grain but not its pattern.
            const auto white = random.nextBool();
            const auto f = random.nextFloat();
            tile.setPixelAt (x, y, white ? juce::Colours::white.withAlpha (whiteAlpha * f)
                                         : juce::Colours::black.withAlpha (blackAlpha * f));
        }
    }

    return tile;
}

const juce::Image& grainTile()
{
    // Built on the first call; later calls return a reference to the same image.
    static const juce::Image tile = makeGrainTile (1414090053, 0.06f, 0.09f);
    return tile;
}
