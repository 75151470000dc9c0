#include "processor/PluginProcessor.h"

// Placeholder until the skinned editor lands.
juce::AudioProcessorEditor* VondrelAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
