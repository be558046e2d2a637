#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

// JUCE needs its message manager (and, for editors, its GUI singletons) to
// exist on the thread that runs the tests; no display is required.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
