#pragma once

class VondrelAudioProcessor;

// Placeholder: the preset manager lands with the presets work.
class PresetManager
{
public:
    explicit PresetManager (VondrelAudioProcessor& p) : processor (p) {}

    VondrelAudioProcessor& processor;
};
