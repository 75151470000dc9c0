#pragma once

#include "OutputFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// WAV files read and written a block at a time, so that a render's memory does not grow
// with the length of its files.
namespace host
{
    // Guarantees that only checked files in a format JUCE decodes exactly are read, that JUCE
    // sees nothing of them but their format and audio (no metadata chunk reaches a parser),
    // that frames are the size their format gives (block align), and that every read clears
    // what it fills first: nothing undefined reaches the caller.
    class WavBlockReader
    {
    public:
        // Returns "" or the one-line reason; `role` ("input", "sidechain") names the file in it.
        juce::String open (const juce::File& file, const juce::String& role, int largestBlock);
        // The same for a file already opened; `name` ("input file 'x.wav'") names it in the reason.
        juce::String open (std::unique_ptr<juce::InputStream> file, const juce::String& name, int largestBlock);

        int getNumChannels() const { return channels; }
        double getSampleRate() const { return sampleRate; }
        juce::int64 getLength() const { return length; }

        // Reads `numSamples` frames from `start` into `dest`, from its channel `firstChannel` on.
        // False when the file held less than its header said, now or at any read before.
        bool read (juce::AudioBuffer<float>& dest, int firstChannel, juce::int64 start, int numSamples);

    private:
        std::unique_ptr<juce::AudioFormatReader> reader;
        const bool* shortRead = nullptr; // set by the stream that `reader` owns
        juce::AudioBuffer<float> block; // the file's own channels, as JUCE converts them
        int channels = 0;
        double sampleRate = 0.0;
        juce::int64 length = 0;
    };

    // A 32-bit float WAV writer into a target claimed in `outputs`, or nullptr with `error` set.
    std::unique_ptr<juce::AudioFormatWriter> createFloatWavWriter (OutputFiles& outputs, const juce::File& target,
                                                                   double sampleRate, int channels, juce::String& error);
}
