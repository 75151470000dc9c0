#include "MidiControllers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace host
{
    namespace
    {
        // Appends one event in juce::MidiBuffer's own layout (sample position, size, bytes),
        // which is in order as long as no event before it is later. MidiBuffer::addEvent
        // would search the whole buffer for its place, once per event.
        void append (juce::MidiBuffer& buffer, int samplePosition, const juce::uint8* bytes, int size)
        {
            juce::uint8 header[sizeof (juce::int32) + sizeof (juce::uint16)];
            juce::writeUnaligned<juce::int32> (header, samplePosition);
            juce::writeUnaligned<juce::uint16> (header + sizeof (juce::int32), (juce::uint16) size);
            buffer.data.addArray (static_cast<const juce::uint8*> (header), (int) sizeof (header));
            buffer.data.addArray (bytes, size);
        }
    }

    juce::String ControllerSchedule::read (juce::InputStream& file, const juce::String& name, double sampleRate)
    {
        events.clear();
        next = 0;

        juce::MidiFile midiFile;
        if (! midiFile.readFrom (file))
            return "'" + name + "' cannot be read as a standard MIDI file";

        // Without ticks per beat (or per SMPTE frame) no event has a time.
        const int division = midiFile.getTimeFormat();
        if (division == 0 || (division < 0 && (division & 0xff) == 0))
            return "'" + name + "' is not a usable MIDI file: its time division is 0";

        // Ticks become seconds through the file's own tempo map (or its SMPTE rate).
        midiFile.convertTimestampTicksToSeconds();

        for (int t = 0; t < midiFile.getNumTracks(); ++t)
            for (const auto* holder : *midiFile.getTrack (t))
            {
                const auto& message = holder->message;
                if (! message.isController())
                    continue;
                // A time past what a render can reach (or none at all) is never delivered.
                const double sample = std::round (message.getTimeStamp() * sampleRate);
                Event e { std::isfinite (sample) ? (juce::int64) juce::jlimit (0.0, 9.0e18, sample)
                                                 : std::numeric_limits<juce::int64>::max(),
                          {}, (juce::uint8) juce::jmin (3, message.getRawDataSize()) };
                std::copy (message.getRawData(), message.getRawData() + e.size, e.bytes);
                events.push_back (e);
            }

        // In time order; events at the same sample keep their track order.
        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.sample < b.sample; });
        return {};
    }

    void ControllerSchedule::deliver (juce::MidiBuffer& midi, juce::int64 blockStart, int numSamples)
    {
        const auto end = blockStart + numSamples;
        auto position = [blockStart] (const Event& e) { return (int) juce::jmax ((juce::int64) 0, e.sample - blockStart); };

        if (midi.isEmpty())
        {
            for (; next < events.size() && events[next].sample < end; ++next)
                append (midi, position (events[next]), events[next].bytes, events[next].size);
            return;
        }

        // Merged in one pass with what the block holds, which goes first at equal times.
        merged.clear();
        for (const auto held : midi)
        {
            for (; next < events.size() && events[next].sample < end && position (events[next]) < held.samplePosition; ++next)
                append (merged, position (events[next]), events[next].bytes, events[next].size);
            append (merged, held.samplePosition, held.data, held.numBytes);
        }
        for (; next < events.size() && events[next].sample < end; ++next)
            append (merged, position (events[next]), events[next].bytes, events[next].size);
        midi.swapWith (merged);
    }
}
