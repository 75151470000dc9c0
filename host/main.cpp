#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    std::cout << plugin->getName() << "\n";
    return 0;
}
