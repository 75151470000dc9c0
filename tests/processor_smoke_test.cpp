/*
 * Checks that the plugin's entry point builds a processor with the expected name and twenty
 * parameters.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

TEST (ProcessorSmoke, CreatesThroughEntryPointWithTwentyParameters)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    EXPECT_EQ (p->getName(), "Corvelle Free Demo");
    EXPECT_EQ (p->getParameters().size(), 20);
}
