#pragma once

#include "OutputFiles.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class VondrelAudioProcessor;

// `corvelle-host render`: the plug-in's options and the order in which a render runs.
//
//   1. parse the command line (core options and those of the extensions below)
//   2. read the input and sidechain files, or synthesise the demo
//   3. create the plug-in through createPluginFilter and set its bus layout
//   4. extensions' beforePrepare hooks (in ascending `order`)
//   5. the --set values, so they win over anything a hook loaded
//   6. setRateAndBufferSizeDetails + prepareToPlay
//   7. per block: beforeBlock hooks, processBlock, afterBlock hooks
//   8. extensions' afterRender hooks
//   9. the output files, written to temporary files as the render goes, move into place,
//      and only then the report is printed
//  10. extensions' atEnd hooks, also when a step above failed
// Before step 2 every file option is checked: an output may not name an input or another
// output. Any failure stops the render with a one-line error and no output file changes;
// so does SIGINT, SIGTERM or SIGHUP, at the next block.
namespace host
{
    struct RenderOptions
    {
        juce::File input;      // none: the embedded demo
        juce::File sidechain;  // none: the sidechain bus is off (the demo brings its own kick)
        juce::File output;
        std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in the order given
        int blockSize = 512;

        // Values of the file options and of the options that extensions add, keyed by
        // option name ("--preset"), in the order given; a flag without value appears once
        // per use as "".
        std::map<juce::String, juce::StringArray> extra;

        bool has (const juce::String& option) const { return extra.count (option) > 0; }
        juce::String last (const juce::String& option) const
        {
            auto it = extra.find (option);
            return it == extra.end() || it->second.isEmpty() ? juce::String() : it->second[it->second.size() - 1];
        }
        // The file an extension's file option names, as the system resolves the last value
        // given (see Paths.h); juce::File() for an option not given.
        std::map<juce::String, juce::File> files;
        juce::File file (const juce::String& option) const
        {
            auto it = files.find (option);
            return it == files.end() ? juce::File() : it->second;
        }
    };

    struct RenderContext
    {
        const RenderOptions& options;
        VondrelAudioProcessor& processor;
        OutputFiles& outputs; // extensions write their files through it
        double sampleRate = 0.0;
        int blockSize = 0;
        int mainChannels = 0;
        int sidechainChannels = 0; // 0: sidechain bus off
        juce::int64 numSamples = 0; // input length; the output has the same
        // Lines for the report, printed after the summary once every file is in place.
        juce::StringArray report = {};
    };

    // Whether an extension's option names a file that the render reads or writes.
    enum class FileUse
    {
        none,
        input,
        output
    };

    // An option of `render` that lives in another file, with hooks that run at the
    // points listed above. Each hook returns an empty string on success, else the
    // one-line error that stops the render. Hooks of an extension run whether or not
    // its option was given; they check options.has (option) themselves.
    struct RenderExtension
    {
        juce::String option;    // e.g. "--preset"
        juce::String valueName; // e.g. "NAME"; empty for a flag that takes no value
        juce::String help;      // one line for `render --help`
        int order = 0;          // hooks run in ascending order

        std::function<juce::String (RenderContext&)> beforePrepare;
        std::function<juce::String (RenderContext&, juce::MidiBuffer&, juce::int64 blockStart, int numSamples)> beforeBlock;
        std::function<juce::String (RenderContext&, juce::int64 blockStart, int numSamples)> afterBlock;
        std::function<juce::String (RenderContext&)> afterRender;
        FileUse file = FileUse::none;
        // Runs once the render stops, whether it succeeded or failed, while the plug-in
        // still exists: the place to let go of anything that watches it.
        std::function<void (RenderContext&)> atEnd = {};
    };

    void registerRenderExtension (RenderExtension extension);

    struct RenderExtensionRegistration
    {
        explicit RenderExtensionRegistration (RenderExtension e) { registerRenderExtension (std::move (e)); }
    };

    // The demo material: a sustained bass line (main) and a kick pattern (sidechain),
    // both stereo at `demoSampleRate`.
    inline constexpr double demoSampleRate = 48000.0;
    void synthesiseDemo (juce::AudioBuffer<float>& bass, juce::AudioBuffer<float>& kick);
}
