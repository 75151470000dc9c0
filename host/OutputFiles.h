#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace host
{
    // Guarantees that a command's output files are all or nothing: no target changes unless
    // every file was written whole (to a hidden temporary file beside it) and commit() runs.
    class OutputFiles
    {
    public:
        OutputFiles();
        ~OutputFiles();
        OutputFiles (const OutputFiles&) = delete;
        OutputFiles& operator= (const OutputFiles&) = delete;

        // A file the command reads; no output may name it. `option` names it in errors.
        void addInput (const juce::File& file, const juce::String& option);

        // Claims `target` before anything runs. Returns "" or why it cannot be written: a
        // folder, a missing folder, or the same file as an input or another output.
        juce::String add (const juce::File& target, const juce::String& option);

        // A checked stream into the claimed target's temporary file, or nullptr with `error` set.
        std::unique_ptr<juce::OutputStream> open (const juce::File& target, juce::String& error);

        // Writes a claimed target in one go through `writeTo`, which returns false on failure.
        juce::String write (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writeTo);

        // Checks that every stream was closed with all its bytes on disk, then moves the
        // files into place. Returns "" or the first failure.
        juce::String commit();

    private:
        struct Pending;
        struct CheckedStream;
        struct Named
        {
            juce::File file;
            juce::String option;
        };

        Pending* find (const juce::File& target) const;

        std::vector<Named> inputs;
        std::vector<std::unique_ptr<Pending>> outputs;
    };
}
