// `render --midi FILE.mid`: feed the control changes of a standard MIDI file to the
// plug-in in the blocks where they fall, so mapped controllers can be tried offline
// (the mappings come from --state-in).

#include "RenderCommand.h"

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
    struct TimedController
    {
        juce::int64 sample;
        juce::MidiMessage message;
    };

    // Read once before playback; the render runs on one thread.
    std::vector<TimedController> controllers;
    size_t nextController = 0;

    juce::String readMidiFile (host::RenderContext& context)
    {
        if (! context.options.has ("--midi"))
            return {};

        const auto file = context.options.file ("--midi");
        if (! file.existsAsFile())
            return "no MIDI file '" + file.getFullPathName() + "'";

        juce::FileInputStream stream (file);
        juce::MidiFile midiFile;
        if (! stream.openedOk() || ! midiFile.readFrom (stream))
            return "'" + file.getFileName() + "' cannot be read as a standard MIDI file";

        // Without ticks per beat (or per SMPTE frame) no event has a time.
        const int division = midiFile.getTimeFormat();
        if (division == 0 || (division < 0 && (division & 0xff) == 0))
            return "'" + file.getFileName() + "' is not a usable MIDI file: its time division is 0";

        // Ticks become seconds through the file's own tempo map (or its SMPTE rate).
        midiFile.convertTimestampTicksToSeconds();

        controllers.clear();
        nextController = 0;
        for (int t = 0; t < midiFile.getNumTracks(); ++t)
        {
            const auto* track = midiFile.getTrack (t);
            for (const auto* holder : *track)
            {
                const auto& message = holder->message;
                if (message.isController())
                    controllers.push_back ({ (juce::int64) std::llround (message.getTimeStamp() * context.sampleRate),
                                             message });
            }
        }

        // In time order; events at the same sample keep their track order.
        std::stable_sort (controllers.begin(), controllers.end(),
                          [] (const TimedController& a, const TimedController& b) { return a.sample < b.sample; });
        return {};
    }

    juce::String deliverControllers (host::RenderContext& context, juce::MidiBuffer& midi,
                                     juce::int64 blockStart, int numSamples)
    {
        while (nextController < controllers.size() && controllers[nextController].sample < blockStart + numSamples)
        {
            const auto& c = controllers[nextController++];
            midi.addEvent (c.message, (int) juce::jmax ((juce::int64) 0, c.sample - blockStart));
        }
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
