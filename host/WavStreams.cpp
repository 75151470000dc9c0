#include "WavStreams.h"

#include "WavHeader.h"

namespace host
{
    juce::String WavBlockReader::open (const juce::File& file, const juce::String& role, int largestBlock)
    {
        const auto name = role + " file '" + file.getFullPathName() + "'";
        if (! file.existsAsFile())
            return "cannot read " + name + ": " + (file.isDirectory() ? "it is a folder" : "no such file");
        auto stream = file.createInputStream();
        if (stream == nullptr)
            return "cannot read " + name + ": it cannot be opened";

        WavHeader header;
        if (auto problem = readWavHeader (*stream, header); problem.isNotEmpty())
            return "cannot read " + name + ": " + problem;
        if (header.channels < 1 || header.channels > 2)
            return name + " has " + juce::String (header.channels) + " channels; the plug-in takes mono or stereo";
        if (header.sampleRate < 8000 || header.sampleRate > 768000)
            return name + " has an unusable sample rate (" + juce::String (header.sampleRate) + " Hz)";
        const auto bits = header.bitsPerSample;
        const bool decodable = header.formatTag == 1 ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
                                                     : header.isFloat() && bits == 32;
        if (! decodable)
            return name + " is " + header.formatName()
                   + "; the host reads integer PCM of 8, 16, 24 or 32 bits and 32-bit float";
        if (header.frames <= 0)
            return name + " holds no audio (zero length)";

        stream->setPosition (0);
        reader.reset (juce::WavAudioFormat().createReaderFor (new juce::BufferedInputStream (stream.release(), 1 << 16, true), true));
        // JUCE's reader must see the file as the walk did; anything else is a file we do not understand.
        if (reader == nullptr || reader->numChannels != header.channels || reader->sampleRate != (double) header.sampleRate
            || reader->bitsPerSample != bits || reader->usesFloatingPointData != header.isFloat()
            || reader->lengthInSamples != header.frames)
            return "cannot read " + name + ": damaged or truncated";

        channels = (int) header.channels;
        sampleRate = reader->sampleRate;
        length = reader->lengthInSamples;
        block.setSize (channels, largestBlock);
        return {};
    }

    bool WavBlockReader::read (juce::AudioBuffer<float>& dest, int firstChannel, juce::int64 start, int numSamples)
    {
        block.setSize (channels, numSamples, false, false, true);
        block.clear();
        const bool ok = reader->read (&block, 0, numSamples, start, true, true);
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
        stream.release(); // the writer owns it now
        return writer;
    }
}
