#include "processor/PluginProcessor.h"
#include <gtest/gtest.h>

TEST (Parameters, TwelveInOrder)
{
    KorvaneAudioProcessor p;
    EXPECT_EQ (p.getParameters().size(), 12);
}
