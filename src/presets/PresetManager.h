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

    // True when `file` can name a preset to save or load: a full path that is not a folder;
    // otherwise false, with lastFailure saying why. JUCE's dialogs give a typed "~" or "~ann"
    // back as that home folder, and "~Kick" (no such user) as the relative path "~Kick",
    // which the system would read from the current folder, the host's.
    bool checkFileName (const juce::File& file);

    // True when the file was a preset and has been applied; otherwise nothing changes. Like
    // saveUserPreset, refuses a file that checkFileName refuses.
    bool loadUserPreset (const juce::File& file);
    // True when the preset was written; a failed write leaves any existing file intact.
    // Writes nothing when checkFileName refuses the file or the file the save would write:
    // never "Kit.corv" beside a folder "Kit".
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
