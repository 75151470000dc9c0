#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE's message manager and GUI layer must exist before any processor or component is built.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
