#include "processor/PluginProcessor.h"

// Placeholder until host state save and restore lands.
void VondrelAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void VondrelAudioProcessor::setStateInformation (const void*, int) {}
