#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The control changes of a standard MIDI file, timed in samples and handed to the plug-in
// in the blocks where they fall.
namespace host
{
    // Guarantees each controller reaches its block once, in time order, at a cost linear in their number.
    class ControllerSchedule
    {
    public:
        // Reads the file's control changes at `sampleRate`; returns "" or the one-line reason,
        // naming the file as `name`.
        juce::String read (juce::InputStream& file, const juce::String& name, double sampleRate);

        // Adds to `midi` the controllers from `blockStart` up to `blockStart + numSamples`, in
        // time order (those at one sample in the file's track order), behind the events it
        // already holds at the same times.
        void deliver (juce::MidiBuffer& midi, juce::int64 blockStart, int numSamples);

        size_t size() const { return events.size(); }

    private:
        struct Event
        {
            juce::int64 sample;
            juce::uint8 bytes[3];
            juce::uint8 size;
        };

        std::vector<Event> events;
        size_t next = 0;
        juce::MidiBuffer merged; // for a block that already held events
    };
}
