#pragma once

#include "processor/PluginProcessor.h"

// The three edits of the MIDI mapping list the user can make. Each one replaces the state's
// MIDI_MAPPINGS child, which is what loses a parameter bound to a child not its own.
enum class MappingChange { learn, forget, clear };

inline constexpr MappingChange allMappingChanges[] = { MappingChange::learn, MappingChange::forget, MappingChange::clear };

inline const char* nameOf (MappingChange change)
{
    return change == MappingChange::learn ? "learn" : change == MappingChange::forget ? "forget" : "clear all";
}

// Learns channel 2, controller 30 for paramID as the editor drives a learn, forgets
// paramID's mappings, or clears them all. False if the learn did not assign.
inline bool changeMappings (MidiLearnManager& ml, MappingChange change, const juce::String& paramID)
{
    switch (change)
    {
        case MappingChange::learn:
        {
            ml.beginLearn();
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (2, 30, 0), 0);
            ml.processMidiBuffer (midi);
            ml.timerCallback();
            ml.assignLearnedControl (paramID);
            return ml.learnState == MidiLearnManager::assigned;
        }
        case MappingChange::forget: ml.forgetParameter (paramID); return true;
        case MappingChange::clear:  ml.clearAllMappings(); return true;
    }
    return false;
}
