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
    // The user preset folder, found anew on each call; juce::File() when there is none (no
    // home folder given as a full path that exists), and then user presets are unavailable
    // while factory presets work as ever.
    juce::File getPresetFolder() const;
    bool hasPresetFolder() const;
    // True when there is a user preset folder; otherwise false, with lastFailure saying why,
    // for a save or load dialog that has nowhere to open.
    bool checkPresetFolder();

    // True when the file was a preset and has been applied; otherwise nothing changes. Like
    // saveUserPreset, refuses a file whose path is not a full one: the system would look
    // for it in the current folder, which is the host's, not one the user chose.
    bool loadUserPreset (const juce::File& file);
    // True when the preset was written; a failed write leaves any existing file intact,
    // and a path that is not a full one writes nothing.
    bool saveUserPreset (const juce::File& file);
    // The file that saveUserPreset (file) writes: the file itself when it has the preset
    // extension, else the same name with everything from its last dot replaced by it.
    juce::File getTargetFile (const juce::File& file) const;

    VondrelAudioProcessor& processor;
    juce::String extension;
    juce::String relativeFolder;
    juce::String currentPresetName;
    // Why the last loadUserPreset, saveUserPreset or checkPresetFolder returned false, in a
    // few words for the user; empty after a load or save that succeeded.
    juce::String lastFailure;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetManager)
};
