/*
 * Pins the exact ARGB value of the theme's line colour.
 */
#include "editor/Theme.h"

#include <gtest/gtest.h>

TEST (Theme, LineIsAccentAtAlpha0x33)
{
    EXPECT_EQ (Theme::line.getARGB(), 0x33c3c7ceu);
}
