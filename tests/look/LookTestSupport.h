#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace juce::detail
{
// JUCE's Linux message loop entry, also declared by its own plug-in client:
// dispatches one pending message, or returns false when there is none.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace looktest
{
/** Delivers every message already posted (callAsync, command messages). */
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

/** The pixel that holds a design coordinate in a snapshot at the given scale. */
inline int px (double design, float scale) { return (int) std::floor (design * scale); }

/** Straight-alpha colour as plain doubles, for compositing by hand. */
struct Rgb
{
    double r, g, b;
};

inline Rgb rgbOf (juce::Colour c) { return { (double) c.getRed(), (double) c.getGreen(), (double) c.getBlue() }; }

/** src at alpha a (0..1) over an opaque dst. */
inline Rgb over (Rgb src, double a, Rgb dst)
{
    return { src.r * a + dst.r * (1.0 - a), src.g * a + dst.g * (1.0 - a), src.b * a + dst.b * (1.0 - a) };
}

inline Rgb over (juce::Colour src, Rgb dst) { return over (rgbOf (src), src.getFloatAlpha(), dst); }

inline Rgb lerp (Rgb a, Rgb b, double t)
{
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
}

/** Length of the overlap of [a0, a1) and [b0, b1): the coverage of a pixel span. */
inline double overlap (double a0, double a1, double b0, double b1)
{
    return std::max (0.0, std::min (a1, b1) - std::max (a0, b0));
}

inline ::testing::AssertionResult pixelNear (const juce::Image& image, int x, int y, Rgb expected, int tolerance)
{
    const auto p = image.getPixelAt (x, y);
    const auto dr = std::abs (p.getRed() - expected.r);
    const auto dg = std::abs (p.getGreen() - expected.g);
    const auto db = std::abs (p.getBlue() - expected.b);

    if (dr <= tolerance && dg <= tolerance && db <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << (int) p.getRed() << ", "
                                         << (int) p.getGreen() << ", " << (int) p.getBlue() << " (alpha "
                                         << (int) p.getAlpha() << "), expected " << expected.r << ", "
                                         << expected.g << ", " << expected.b << " within " << tolerance;
}

/** Opaque parent that fills itself with one colour, so translucent drawing
    can be checked against a known background. */
struct Backing final : juce::Component
{
    explicit Backing (juce::Colour c) : colour (c) { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};

/** Keeps a PNG of what a test looked at, beside the test binary's working directory. */
inline void saveArtefact (const juce::Image& image, const juce::String& name)
{
    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("look-artefacts");
    dir.createDirectory();
    auto file = dir.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                    int clicks = 1, juce::Component* eventComponent = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    auto* component = eventComponent != nullptr ? eventComponent : &target;
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, component, component, now, position, now,
                             clicks, false);
}
}
