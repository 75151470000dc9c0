#include "MidiControllers.h"

#include "Interrupts.h"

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

        // A place where the time per tick may change: a tempo or a time signature event.
        struct Mark
        {
            double tick;
            bool isTempo;                 // false: a time signature, or a tempo without its data
            double secondsPerQuarterNote; // of a tempo
        };

        // Ticks to seconds as juce::MidiFile::convertTimestampTicksToSeconds reckons them, to
        // the bit. That sums the spans between all marks before an event again for every
        // event, so a long tempo map costs its length squared; here the same sums are made
        // once, in the same order, and each event looks up the last mark before it.
        class TickClock
        {
        public:
            // `marks` in track order, each track's in file order, as the file holds them.
            TickClock (int timeFormatToUse, std::vector<Mark>& marks) : timeFormat (timeFormatToUse)
            {
                if (timeFormat < 0)
                    return;
                const double tickLength = 1.0 / (timeFormat & 0x7fff);

                // By tick; of the tempos at one tick the last in that order wins.
                std::stable_sort (marks.begin(), marks.end(), [] (const Mark& a, const Mark& b) { return a.tick < b.tick; });

                // Before the first mark: 120 beats per minute.
                spans.push_back ({ 0.0, 0.0, 0.5 * tickLength });
                for (size_t i = 0; i < marks.size();)
                {
                    auto span = spans.back();
                    span.seconds += (marks[i].tick - span.tick) * span.secondsPerTick;
                    span.tick = marks[i].tick;
                    for (; i < marks.size() && marks[i].tick == span.tick; ++i)
                        if (marks[i].isTempo)
                            span.secondsPerTick = tickLength * marks[i].secondsPerQuarterNote;
                    spans.push_back (span);
                }
            }

            double seconds (double tick) const
            {
                if (timeFormat < 0)
                    return tick / (-(timeFormat >> 8) * (timeFormat & 0xff));

                // A mark exactly at the tick does not count for it yet.
                const auto after = std::lower_bound (spans.begin() + 1, spans.end(), tick,
                                                     [] (const Span& s, double t) { return s.tick < t; });
                const auto& span = *(after - 1);
                return span.seconds + (tick - span.tick) * span.secondsPerTick;
            }

        private:
            struct Span
            {
                double tick;           // where it starts
                double seconds;        // the time of that tick
                double secondsPerTick; // from there on
            };

            const int timeFormat;
            std::vector<Span> spans;
        };

        // The bytes of a file, read as juce::MidiFile::readFrom reads them: big-endian fields,
        // none past the end.
        struct Cursor
        {
            const juce::uint8* data;
            size_t remaining;

            bool skip (size_t n)
            {
                if (remaining < n)
                    return false;
                data += n;
                remaining -= n;
                return true;
            }

            bool read (juce::uint32& value) { return remaining >= 4 && (value = juce::ByteOrder::bigEndianInt (data), skip (4)); }
            bool read (juce::uint16& value) { return remaining >= 2 && (value = juce::ByteOrder::bigEndianShort (data), skip (2)); }
        };

        // The header's fields as juce::MidiFile::readFrom takes them (also from inside a RIFF
        // wrapper); false where it refuses the file.
        bool readHeader (Cursor& in, short& timeFormat, short& numTracks)
        {
            juce::uint32 id = 0, length = 0;
            if (! in.read (id))
                return false;
            const auto header = juce::ByteOrder::bigEndianInt ("MThd");
            if (id != header)
            {
                bool found = false;
                if (id == juce::ByteOrder::bigEndianInt ("RIFF"))
                {
                    for (int i = 0; i < 8 && ! found; ++i)
                    {
                        if (! in.read (id))
                            return false;
                        found = id == header;
                    }
                }
                if (! found)
                    return false;
            }

            juce::uint16 type = 0, tracks = 0, division = 0;
            if (! in.read (length) || length > in.remaining || ! in.read (type) || type > 2
                || ! in.read (tracks) || (type == 0 && tracks != 1) || ! in.read (division))
                return false;
            timeFormat = (short) division;
            numTracks = (short) tracks;
            return true;
        }

        // JUCE's largest MIDI file.
        constexpr size_t maxFileSize = 200 * 1024 * 1024;
    }

    // The file is read here, not through juce::MidiFile, which keeps every event of it (about
    // 60 bytes each), and converts each event's time with a pass over the whole tempo map,
    // all without a way to stop for a signal. What it yields is the same: the same files
    // refused, the same controllers in the same order at the same times.
    juce::String ControllerSchedule::read (juce::InputStream& file, const juce::String& name, double sampleRate)
    {
        events.clear();
        next = 0;
        const auto unreadable = "'" + name + "' cannot be read as a standard MIDI file";

        std::vector<juce::uint8> bytes;
        while (bytes.size() < maxFileSize)
        {
            if (interruptSignal() != 0)
                return interruptMessage();
            const auto at = bytes.size();
            bytes.resize (std::min (maxFileSize, at + 65536));
            const int got = file.read (bytes.data() + at, (int) (bytes.size() - at));
            bytes.resize (at + (size_t) juce::jmax (0, got));
            if (got <= 0)
                break;
        }

        Cursor in { bytes.data(), bytes.size() };
        short timeFormat = 0, numTracks = 0;
        if (bytes.empty() || ! readHeader (in, timeFormat, numTracks))
            return unreadable;

        // The controllers, each with its time in ticks beside it.
        std::vector<Event> found;
        std::vector<double> ticks;
        std::vector<Mark> marks;
        for (int t = 0; t < numTracks; ++t)
        {
            juce::uint32 type = 0, length = 0;
            if (! in.read (type) || ! in.read (length) || in.remaining < length)
                return unreadable;

            // Event by event as JUCE reads a track: where one cannot be read, the track ends.
            auto* data = in.data;
            int size = type == juce::ByteOrder::bigEndianInt ("MTrk") ? (int) length : 0;
            double tick = 0;
            juce::uint8 runningStatus = 0;
            while (size > 0)
            {
                if (interruptSignal() != 0)
                    return interruptMessage();
                const auto delay = juce::MidiMessage::readVariableLengthValue (data, size);
                if (! delay.isValid())
                    break;
                data += delay.bytesUsed;
                size -= delay.bytesUsed;
                tick += delay.value;
                if (size <= 0)
                    break;

                int used = 0;
                const juce::MidiMessage message (data, size, used, runningStatus, tick);
                if (used <= 0)
                    break;
                data += used;
                size -= used;
                if ((message.getRawData()[0] & 0xf0) != 0xf0)
                    runningStatus = message.getRawData()[0];

                if (message.isController())
                {
                    Event e { 0, {}, (juce::uint8) juce::jmin (3, message.getRawDataSize()) };
                    std::copy (message.getRawData(), message.getRawData() + e.size, e.bytes);
                    found.push_back (e);
                    ticks.push_back (tick);
                }
                else if (message.isTempoMetaEvent())
                {
                    // One cut short of its three bytes keeps the tempo as it was (JUCE would read
                    // bytes past the event, whatever they are).
                    const auto dataSize = message.getRawDataSize() - (int) (message.getMetaEventData() - message.getRawData());
                    marks.push_back ({ tick, dataSize >= 3, dataSize >= 3 ? message.getTempoSecondsPerQuarterNote() : 0.0 });
                }
                else if (message.isTimeSignatureMetaEvent())
                    marks.push_back ({ tick, false, 0.0 });
            }
            in.skip (length);
        }
        if (in.remaining != 0)
            return unreadable;

        // Without ticks per beat (or per SMPTE frame) no event has a time.
        const int division = timeFormat;
        if (division == 0 || (division < 0 && (division & 0xff) == 0))
            return "'" + name + "' is not a usable MIDI file: its time division is 0";

        // Ticks become seconds through the file's own tempo map (or its SMPTE rate).
        const TickClock clock (timeFormat, marks);
        for (size_t i = 0; i < found.size(); ++i)
        {
            // A time past what a render can reach (or none at all) is never delivered.
            const double sample = std::round (clock.seconds (ticks[i]) * sampleRate);
            found[i].sample = std::isfinite (sample) ? (juce::int64) juce::jlimit (0.0, 9.0e18, sample)
                                                      : std::numeric_limits<juce::int64>::max();
        }

        // In time order; events at the same sample keep their track order. Each track is in
        // order already, so one track needs no sort.
        const auto earlier = [] (const Event& a, const Event& b) { return a.sample < b.sample; };
        if (! std::is_sorted (found.begin(), found.end(), earlier))
            std::stable_sort (found.begin(), found.end(), earlier);
        events = std::move (found);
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
