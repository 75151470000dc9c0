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
        // Reads the file's control changes at `sampleRate`, in time linear in the file's size
        // however long its tempo map; returns "" or the one-line reason, naming the file as
        // `name`. SIGINT, SIGTERM or SIGHUP stop it, with the interruption as the reason.
        juce::String read (juce::InputStream& file, const juce::String& name, double sampleRate);

        // Adds to `midi` the controllers from `blockStart` up to `blockStart + numSamples`, in
        // time order (those at one sample in the file's track order), behind the events it
        // already holds at the same times.
        void deliver (juce::MidiBuffer& midi, juce::int64 blockStart, int numSamples);

        struct Event
        {
            juce::int64 sample;
            juce::uint8 bytes[3];
            juce::uint8 size;
        };

        // All of them, in time order.
        const std::vector<Event>& all() const { return events; }
        size_t size() const { return events.size(); }

    private:
        std::vector<Event> events;
        size_t next = 0;
        juce::MidiBuffer merged; // for a block that already held events
    };
}
