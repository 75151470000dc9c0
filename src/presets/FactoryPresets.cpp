#include "processor/PluginProcessor.h"

// Placeholder until the factory bank lands.
void VondrelAudioProcessor::applyFactoryPreset (int) {}
