#include "processor/DuckingEngine.h"

// Placeholder until the engine lands: passes the signal through unchanged.
void DuckingEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = 2;
    lowBand.setSize (2, maximumBlockSize);
    highBand.setSize (2, maximumBlockSize);
    sidechainBand.setSize (2, maximumBlockSize);
    smoothedFocusHz = settings.focusHz;
    updateCoefficients();
    reset();
}

void DuckingEngine::reset()
{
    gainReductionDb.store (0.0f);
}

void DuckingEngine::updateCoefficients() {}

void DuckingEngine::process (juce::AudioBuffer<float>&, const juce::AudioBuffer<float>*) {}
