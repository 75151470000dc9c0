/*
 * Walks a WAV or RF64 file's chunk headers by hand and fills a WavHeader with the format, the
 * frame count and where the audio starts, checking every length against the real file size before
 * trusting it. readWavHeader reads the RIFF header, takes the real sizes from ds64 for RF64, then
 * steps from chunk to chunk, reading only fmt and data. At the end it checks that a format was
 * seen, that a data chunk exists and that the data holds every counted frame. formatName turns the
 * result into text for messages.
 */
#include "WavHeader.h"

#include "Interrupts.h"

#include <cstring>

namespace host
{
    namespace
    {
        // Packs four characters little-endian, the way readInt reads a chunk id, so ids compare as
        // plain ints.
        constexpr int chunkId (const char (&name)[5])
        {
            return (int) ((juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
                          | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24));
        }

        // The part of WAVE_FORMAT_EXTENSIBLE's subformat GUID after its leading format tag.
        const juce::uint8 subformatGuidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    }

    // Tags 1 and 3 give the bit depth and kind, e.g. 24 bits with tag 3 gives "24-bit float". Any
    // other tag is printed as four hex digits without the depth, so tag 2 gives "format 0x0002".
    juce::String WavHeader::formatName() const
    {
        const auto bits = juce::String (bitsPerSample) + "-bit ";
        if (formatTag == 1)
            return bits + "integer PCM";
        if (formatTag == 3)
            return bits + "float";
        return "format 0x" + juce::String::toHexString (formatTag).paddedLeft ('0', 4);
    }

    juce::String readWavHeader (juce::InputStream& in, WavHeader& header)
    {
        const juce::String damaged = "damaged or truncated";
        const auto fileSize = in.getTotalLength();
        in.setPosition (0);
        const int riff = in.readInt();
        const auto riffSize = (juce::uint32) in.readInt();
        const bool rf64 = riff == chunkId ("RF64");
        if ((riff != chunkId ("RIFF") && ! rf64) || in.readInt() != chunkId ("WAVE"))
            return "not a WAV file";

        // Outside RF64 the RIFF size counts from byte 8, so the walk ends at 8 + riffSize. Chunks
        // start at 12, after the WAVE id.
        juce::int64 end = 8 + (juce::int64) riffSize, pos = 12, rf64DataLength = 0;
        if (rf64)
        {
            // RF64 keeps its real sizes in a "ds64" chunk, which must come first.
            const auto length = (juce::uint32) (in.readInt() == chunkId ("ds64") ? in.readInt() : 0);
            // A missing ds64 id reads as length 0 and is refused here, as is a ds64 too short for
            // its sizes or one reaching past the file.
            if (length < 28 || length > fileSize - 20)
                return damaged;
            const auto riffLength = in.readInt64();
            rf64DataLength = in.readInt64();
            if (riffLength > fileSize - 8)
                return damaged;
            end = 8 + riffLength;
            // The walk resumes after ds64, padded to even: a 28-byte ds64 puts the next chunk at
            // 48.
            pos = 20 + length + (length & 1);
        }
        // Holds for both layouts: the declared end must cover the WAVE id and lie inside the file.
        if (end < 12 || end > fileSize)
            return damaged;

        juce::int64 dataLength = -1;
        juce::int64 bytesPerFrame = 0;
        bool haveFormat = false;
        while (pos < end)
        {
            if (interruptSignal() != 0)
                return interruptMessage();
            if (pos > fileSize - 8)
                return damaged;
            in.setPosition (pos);
            const int id = in.readInt();
            juce::int64 length = (juce::uint32) in.readInt();
            // In RF64 the data chunk takes its length from ds64 whenever ds64 gave one above zero.
            if (id == chunkId ("data") && rf64 && rf64DataLength > 0)
                length = rf64DataLength;
            // The chunk's body must fit in the file. All values are 64-bit here, so the
            // subtraction cannot wrap.
            if (length > fileSize - pos - 8)
                return damaged;

            if (id == chunkId ("fmt "))
            {
                if (length < 16)
                    return damaged;
                header.formatTag = (juce::uint16) in.readShort();
                header.channels = (juce::uint16) in.readShort();
                header.sampleRate = (juce::uint32) in.readInt();
                in.skipNextBytes (4); // bytes per second, which nothing needs
                header.blockAlign = (juce::uint16) in.readShort();
                header.bitsPerSample = (juce::uint16) in.readShort();
                // The subformat replaces the tag only when it is 1 or 3 and the rest of the GUID
                // matches. Otherwise the tag stays 0xfffe.
                if (header.formatTag == 0xfffe && length >= 40)
                {
                    in.skipNextBytes (8); // extension size, valid bits, channel mask
                    const int subformat = in.readInt();
                    juce::uint8 tail[12] = {};
                    in.read (tail, sizeof (tail));
                    if ((subformat == 1 || subformat == 3) && std::memcmp (tail, subformatGuidTail, sizeof (tail)) == 0)
                        header.formatTag = subformat;
                }
                // Channels times bits: 2 channels of 24 bits give 6 bytes. blockAlign plays no
                // part in this.
                bytesPerFrame = (juce::int64) header.channels * header.bitsPerSample / 8;
                haveFormat = true;
            }
            else if (id == chunkId ("data"))
            {
                // The frame count comes from the format known at this point, as JUCE's own
                // walk counts it.
                dataLength = length;
                header.dataStart = pos + 8;
                // A data chunk seen before any fmt chunk counts 0 frames. A later data chunk
                // overwrites every value set here.
                header.frames = bytesPerFrame > 0 ? length / bytesPerFrame : 0;
            }
            // Chunks are padded to even length, so a 13-byte chunk at 36 moves pos to 36 + 8 + 13
            // + 1 = 58.
            pos += 8 + length + (length & 1);
        }

        if (! haveFormat)
            return damaged + " (no format chunk)";
        if (dataLength < 0)
            return "it holds no audio (no data chunk)";
        // A format chunk after the data changes the frame size; the data must still hold every frame.
        if (bytesPerFrame > 0 && header.frames > dataLength / bytesPerFrame)
            return damaged;
        return {};
    }
}
