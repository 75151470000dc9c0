// Feeds each input to the stand-in host as `render --midi` reads its file (the file's
// controllers, timed through its tempo map), then delivers its controllers block by block,
// some blocks already holding an event, and checks what each block receives. A small input
// is also read with JUCE's own MIDI file reader and tick conversion, which must give the
// same answer: the same files refused, the same controllers at the same samples.

#include "MidiControllers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }

    constexpr double rate = 48000.0;

    // The controllers as juce::MidiFile reads and times them; "" or the refusal. `defined` is
    // false where JUCE reads bytes past a tempo event too short for its three.
    juce::String readWithJuce (const std::uint8_t* data, std::size_t size, std::vector<host::ControllerSchedule::Event>& events,
                               bool& defined)
    {
        juce::MemoryInputStream in (data, size, false);
        juce::MidiFile midiFile;
        if (! midiFile.readFrom (in))
            return "'input.mid' cannot be read as a standard MIDI file";
        const int division = midiFile.getTimeFormat();
        if (division == 0 || (division < 0 && (division & 0xff) == 0))
            return "'input.mid' is not a usable MIDI file: its time division is 0";

        for (int t = 0; t < midiFile.getNumTracks(); ++t)
            for (const auto* holder : *midiFile.getTrack (t))
                if (const auto& m = holder->message; m.isTempoMetaEvent() && m.getRawDataSize() - (m.getMetaEventData() - m.getRawData()) < 3)
                    defined = false;

        midiFile.convertTimestampTicksToSeconds();
        for (int t = 0; t < midiFile.getNumTracks(); ++t)
            for (const auto* holder : *midiFile.getTrack (t))
            {
                const auto& message = holder->message;
                if (! message.isController())
                    continue;
                const double sample = std::round (message.getTimeStamp() * rate);
                host::ControllerSchedule::Event e { std::isfinite (sample) ? (juce::int64) juce::jlimit (0.0, 9.0e18, sample)
                                                                          : std::numeric_limits<juce::int64>::max(),
                                                    {}, (juce::uint8) juce::jmin (3, message.getRawDataSize()) };
                std::copy (message.getRawData(), message.getRawData() + e.size, e.bytes);
                events.push_back (e);
            }
        std::stable_sort (events.begin(), events.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
        return {};
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    host::ControllerSchedule controllers;
    const auto error = controllers.read (in, "input.mid", rate);

    // JUCE's conversion costs the square of the tempo map: only small inputs.
    if (size <= 16384)
    {
        std::vector<host::ControllerSchedule::Event> expected;
        bool defined = true;
        if (readWithJuce (data, size, expected, defined) != error)
            fail ("a file refused by one reader and not the other, or for another reason");
        const auto& got = controllers.all();
        if (error.isEmpty() && defined
            && ! std::equal (got.begin(), got.end(), expected.begin(), expected.end(), [] (const auto& a, const auto& b)
                             { return a.sample == b.sample && a.size == b.size && std::memcmp (a.bytes, b.bytes, a.size) == 0; }))
            fail ("the controllers or their times differ from JUCE's reading");
    }
    if (error.isNotEmpty())
        return 0;

    constexpr int block = 4096;
    juce::MidiBuffer midi;
    size_t delivered = 0;
    for (juce::int64 start = 0; start < 10 * (juce::int64) rate; start += block)
    {
        midi.clear();
        const bool held = (start / block) % 2 == 1;
        if (held)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), block / 2);
        controllers.deliver (midi, start, block);

        int last = 0;
        bool noteSeen = false;
        for (const auto event : midi)
        {
            if (event.samplePosition < last || event.samplePosition >= block)
                fail ("an event out of order or outside its block");
            last = event.samplePosition;
            const auto message = event.getMessage();
            if (message.isNoteOn())
                noteSeen = true;
            else if (message.isController())
                ++delivered;
            else
                fail ("an event that is not a controller");
        }
        if (noteSeen != held)
            fail ("the block's own event was lost");
    }
    if (delivered > controllers.size())
        fail ("a controller delivered twice");
    return 0;
}
