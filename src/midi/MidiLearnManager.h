#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Placeholder: the MIDI-learn manager lands with the presets work.
class MidiLearnManager : private juce::Timer
{
public:
    explicit MidiLearnManager (juce::AudioProcessorValueTreeState& state) : valueTreeState (state) {}

    void processMidiBuffer (const juce::MidiBuffer&) noexcept {}
    void loadFromState() {}

    std::function<void()> onChange;
    juce::AudioProcessorValueTreeState& valueTreeState;

private:
    void timerCallback() override {}
};
