#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VondrelAudioProcessor;

// Applies factory presets, saves and loads user preset files (the parameter state
// without its MIDI mappings, as indented XML) and remembers the name of the preset
// last loaded or saved. Every operation runs on the message thread.
class PresetManager
{
public:
    explicit PresetManager (VondrelAudioProcessor& owner);

    void loadFactoryPreset (int index);
    juce::StringArray getFactoryPresetNames() const;
    juce::File getPresetFolder() const;

    // True when the file was a preset and has been applied; otherwise nothing changes.
    bool loadUserPreset (const juce::File& file);
    // True when the preset was written; a failed write leaves any existing file intact.
    bool saveUserPreset (const juce::File& file);
    // The file that saveUserPreset (file) writes: the file itself when it has the preset
    // extension, else the same name with everything from its last dot replaced by it.
    juce::File getTargetFile (const juce::File& file) const;

    VondrelAudioProcessor& processor;
    juce::String extension;
    juce::String relativeFolder;
    juce::String currentPresetName;
    // Why the last loadUserPreset or saveUserPreset returned false, in a few words for the
    // user; empty after one that succeeded.
    juce::String lastFailure;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
