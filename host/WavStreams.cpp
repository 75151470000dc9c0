/*
 * Reads WAV audio a block at a time by showing JUCE's WAV reader a rebuilt stream: an 80-byte RF64
 * header made from the walked header, then only the file's data chunk, read on demand.
 * WavBlockReader::open checks the walked header and wraps the file in that stream. It then keeps
 * JUCE's reader only if the reader reports the same channels, rate, bits, float flag and length.
 * read clears a scratch block, fills it and copies it into the caller's channels, and it fails
 * once the stream has ever come up short. createFloatWavWriter hands a claimed output stream to a
 * 32-bit float WAV writer.
 */
#include "WavStreams.h"

#include "InputFiles.h"
#include "WavHeader.h"

#include <cstring>

namespace host
{
    namespace
    {
        // A WAV file made of a short header of our own (RF64, so one layout holds audio of
        // any size) and the data chunk's region of the real file, read through as asked.
        // Whatever else the file holds, metadata above all, is never read.
        class AudioOnlyWavStream : public juce::InputStream
        {
        public:
            // The audio's byte length is frames times bytes per frame: a stereo 24-bit file of
            // 1000 frames has 6 bytes per frame and 6000 bytes of audio.
            AudioOnlyWavStream (std::unique_ptr<juce::InputStream> f, const WavHeader& h)
                : file (std::move (f)), dataStart (h.dataStart), dataLength (h.frames * h.bytesPerFrame())
            {
                // Each chunk starts with its 4-byte id and then a 32-bit length.
                auto chunk = [this] (const char* id, juce::uint32 length)
                {
                    header.write (id, 4);
                    header.writeInt ((int) length);
                };
                // The 0xffffffff lengths on RF64 and data tell readers to take the real sizes from
                // ds64, so any size fits.
                chunk ("RF64", 0xffffffff);
                header.write ("WAVE", 4);
                // The ds64 body is 28 bytes: three 64-bit sizes and the 4-byte table count.
                chunk ("ds64", 28);
                // The RIFF length leaves out the first 8 bytes (id and length), so 6000 bytes of
                // audio give 80 - 8 + 6000 = 6072.
                header.writeInt64 (headerSize - 8 + dataLength); // RIFF length
                header.writeInt64 (dataLength);
                header.writeInt64 (h.frames);
                header.writeInt (0); // no table of other chunk sizes
                chunk ("fmt ", 16);
                header.writeShort ((short) h.formatTag);
                header.writeShort ((short) h.channels);
                header.writeInt ((int) h.sampleRate);
                // The byte rate is the sample rate times the frame size, for example 48000 × 6 =
                // 288000.
                header.writeInt ((int) (h.sampleRate * (juce::uint32) h.bytesPerFrame()));
                header.writeShort ((short) h.bytesPerFrame());
                header.writeShort ((short) h.bitsPerSample);
                chunk ("data", 0xffffffff);
                // read and getTotalLength depend on the header being exactly headerSize bytes.
                jassert ((int) header.getDataSize() == headerSize);
            }

            juce::int64 getTotalLength() override { return headerSize + dataLength; }
            bool isExhausted() override { return position >= getTotalLength(); }
            juce::int64 getPosition() override { return position; }

            bool setPosition (juce::int64 newPosition) override
            {
                // A seek past either end is clamped and still succeeds, so isExhausted turns true
                // at the end.
                position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
                return true;
            }

            int read (void* dest, int numBytes) override
            {
                auto* out = static_cast<char*> (dest);
                int done = 0;
                // The header is served from memory, and a read that starts inside it can run on
                // into the audio in the same call.
                if (position < headerSize && numBytes > 0)
                {
                    const int count = juce::jmin (numBytes, headerSize - (int) position);
                    std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) count);
                    done = count;
                    position += count;
                }
                // The rest comes from the file, capped at the end of the rebuilt stream.
                const auto wanted = (int) juce::jmin ((juce::int64) (numBytes - done), getTotalLength() - position);
                if (wanted > 0)
                {
                    // A stream position maps to a file offset of dataStart + (position - 80). A
                    // failed seek counts as zero bytes read, and so as a short read.
                    const bool placed = file->setPosition (dataStart + position - headerSize);
                    const int count = placed ? juce::jmax (0, file->read (out + done, wanted)) : 0;
                    done += count;
                    position += count;
                    // JUCE's reader fills what is missing with silence and calls it a success.
                    shortRead = shortRead || count < wanted;
                }
                return done;
            }

            // Whether the file ever held less of the audio than its header promised (it
            // shrank, or claimed more than it had): the audio read is then not the file's.
            bool shortRead = false;

        private:
            // 12 bytes for RF64/WAVE, 36 for ds64, 24 for fmt and 8 for the data chunk's head.
            static constexpr int headerSize = 80;
            std::unique_ptr<juce::InputStream> file;
            const juce::int64 dataStart, dataLength;
            juce::MemoryOutputStream header;
            // The position is in the rebuilt stream, from 0 to headerSize + dataLength.
            juce::int64 position = 0;
        };
    }

    juce::String WavBlockReader::open (const juce::File& file, const juce::String& role, int largestBlock)
    {
        const auto name = role + " file '" + file.getFullPathName() + "'";
        juce::String error;
        auto stream = openInputFile (file, error);
        if (stream == nullptr)
            return "cannot read " + name + ": " + error;
        // The file is buffered 64 KiB at a time, and the buffer owns the opened stream.
        return unlessInterrupted (open (std::make_unique<juce::BufferedInputStream> (stream.release(), 1 << 16, true), name, largestBlock));
    }

    juce::String WavBlockReader::open (std::unique_ptr<juce::InputStream> stream, const juce::String& name, int largestBlock)
    {
        WavHeader header;
        if (auto problem = readWavHeader (*stream, header); problem.isNotEmpty())
            return "cannot read " + name + ": " + problem;
        if (header.channels < 1 || header.channels > 2)
            return name + " has " + juce::String (header.channels) + " channels; the plug-in takes mono or stereo";
        if (header.sampleRate < 8000 || header.sampleRate > 768000)
            return name + " has an unusable sample rate (" + juce::String (header.sampleRate) + " Hz)";
        const auto bits = header.bitsPerSample;
        // Format tag 1 is integer PCM; any other tag passes only as float at 32 bits.
        const bool decodable = header.formatTag == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                                     : header.isFloat() && bits == 32;
        if (! decodable)
            return name + " is " + header.formatName()
                   + "; the host reads integer PCM of 8, 16, 24 or 32 bits and 32-bit float";
        // Frames of another size would be read as samples of the wrong channels and times.
        if (header.blockAlign != header.bytesPerFrame())
            return name + " has frames of " + juce::String (header.blockAlign) + " bytes (its block align), but "
                   + juce::String (header.channels) + " channels of " + juce::String (bits) + " bits take "
                   + juce::String (header.bytesPerFrame());
        if (header.frames <= 0)
            return name + " holds no audio (zero length)";

        // A raw pointer is kept so that the flag it sets can be watched after the reader takes
        // ownership.
        auto* audio = new AudioOnlyWavStream (std::move (stream), header);
        reader.reset (juce::WavAudioFormat().createReaderFor (audio, true));
        // JUCE's reader must see the file as the walk did; anything else is a file we do not understand.
        if (reader == nullptr || reader->numChannels != header.channels || reader->sampleRate != (double) header.sampleRate
            || reader->bitsPerSample != bits || reader->usesFloatingPointData != header.isFloat()
            || reader->lengthInSamples != header.frames)
            return "cannot read " + name + ": damaged or truncated";

        // This points into the stream the reader owns, so it stays valid as long as `reader` does.
        shortRead = &audio->shortRead;
        channels = (int) header.channels;
        sampleRate = reader->sampleRate;
        length = reader->lengthInSamples;
        // The block is sized to the largest block up front.
        block.setSize (channels, largestBlock);
        return {};
    }

    bool WavBlockReader::read (juce::AudioBuffer<float>& dest, int firstChannel, juce::int64 start, int numSamples)
    {
        // Because reallocation is avoided, any block up to largestBlock reuses the memory set
        // aside in open.
        block.setSize (channels, numSamples, false, false, true);
        block.clear();
        // The JUCE reader can report success with silence in place of missing audio, so the sticky
        // shortRead flag decides as well.
        const bool ok = reader->read (&block, 0, numSamples, start, true, true) && ! *shortRead;
        // A stereo file with firstChannel 2 fills dest's channels 2 and 3, which dest must already
        // have.
        for (int c = 0; c < channels; ++c)
            dest.copyFrom (firstChannel + c, 0, block, c, 0, numSamples);
        return ok;
    }

    std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter (OutputFiles& outputs, const juce::File& target,
                                                                   double sampleRate, int channels, juce::String& error)
    {
        auto stream = outputs.open (target, error);
        if (stream == nullptr)
            return nullptr;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 32, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write '" + target.getFullPathName() + "': the WAV writer refused the format";
            return nullptr;
        }
        // Ownership is released only once a writer exists to take the stream.
        stream.release(); // the writer owns it now
        return writer;
    }
}
