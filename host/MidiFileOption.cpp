// `render --midi FILE.mid`: feed the control changes of a standard MIDI file to the
// plug-in in the blocks where they fall, so mapped controllers can be tried offline
// (the mappings come from --state-in).

#include "InputFiles.h"
#include "MidiControllers.h"
#include "RenderCommand.h"

#include "processor/PluginProcessor.h"

namespace
{
    // Read once before playback; the render runs on one thread.
    host::ControllerSchedule controllers;

    juce::String readMidiFile (host::RenderContext& context)
    {
        if (! context.options.has ("--midi"))
            return {};

        const auto file = context.options.file ("--midi");
        if (host::isMissing (file))
            return "no MIDI file '" + file.getFullPathName() + "'";

        juce::String error;
        const auto stream = host::openInputFile (file, error);
        if (stream == nullptr)
            return "cannot read MIDI file '" + file.getFullPathName() + "': " + error;
        return host::unlessInterrupted (controllers.read (*stream, file.getFileName(), context.sampleRate));
    }

    juce::String deliverControllers (host::RenderContext&, juce::MidiBuffer& midi, juce::int64 blockStart, int numSamples)
    {
        controllers.deliver (midi, blockStart, numSamples);
        return {};
    }

    // A host's message thread runs the MIDI-learn timer every 16 ms while it plays;
    // offline, one tick after every block stands in for it, so a controller moved in
    // one block has reached its parameter by the next.
    juce::String runMidiLearnTimer (host::RenderContext& context, juce::int64, int)
    {
        if (context.options.has ("--midi"))
            context.processor.midiLearn.timerCallback();
        return {};
    }

    const host::RenderExtensionRegistration midiOption { {
        "--midi", "FILE.mid", "play the control changes of a standard MIDI file to the mapped controllers", 20,
        readMidiFile, deliverControllers, runMidiLearnTimer, {}, host::FileUse::input } };
}
