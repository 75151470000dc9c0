#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "TemporaryHome.h"

// JUCE's message manager and GUI layer must exist before any processor or component is built.
int main (int argc, char** argv)
{
    const auto home = useTemporaryHome ("tests");
    int result = 0;
    {
        ::testing::InitGoogleTest (&argc, argv);
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    if (home != juce::File())
        home.deleteRecursively();
    return result;
}
