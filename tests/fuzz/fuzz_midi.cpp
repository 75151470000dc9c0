// Feeds each input to the stand-in host as `render --midi` reads its file (JUCE's MIDI file
// reader, the time division check, ticks to samples), then delivers its controllers block
// by block, some blocks already holding an event, and checks what each block receives.

#include "MidiControllers.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void fail (const char* what)
    {
        std::fprintf (stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryInputStream in (data, size, false);
    host::ControllerSchedule controllers;
    if (controllers.read (in, "input.mid", 48000.0).isNotEmpty())
        return 0;

    constexpr int block = 4096;
    juce::MidiBuffer midi;
    size_t delivered = 0;
    for (juce::int64 start = 0; start < 10 * 48000; start += block)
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
