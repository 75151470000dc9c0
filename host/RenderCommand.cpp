// `corvelle-host render`: runs audio through the plug-in the way a host's offline
// bounce does, with delay compensation, and writes the result as a float WAV file.

#include "HostCommand.h"
#include "InputFiles.h"
#include "Interrupts.h"
#include "Paths.h"
#include "RenderCommand.h"
#include "WavStreams.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "skin/SkinImages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

namespace host
{
    namespace
    {
        // Parses the render command's options, resolves its file paths and refuses any output that
        // would overwrite an input or another output. It then creates the plug-in with a bus
        // layout that matches the main input and the optional sidechain, applies the extensions'
        // hooks and the --set values, and drives the plug-in block by block. Extensions registered
        // from other files add their own options, are sorted by `order` before a render, and are
        // called at fixed points: before prepare, before and after each block, after the render,
        // and at the end whatever the outcome. Every step reports failure as a Problem, whose
        // message ends the command and whose exit code is returned. The output is
        // delay-compensated: each block's samples are placed at the input position implied by the
        // latency reported at that moment, held in a pending buffer, and written only once no
        // later block can reach them.
        constexpr const char* commandName = "render";
        constexpr int maxBlockSize = 65536;

        std::vector<RenderExtension>& extensions()
        {
            // A function-local static, so registrations made during static initialisation of other
            // translation units find the list already constructed, whatever order those units
            // initialise in.
            static std::vector<RenderExtension> list;
            return list;
        }

        // A failure with its exit code; an empty message means success.
        struct Problem
        {
            juce::String message;
            // Any failure without an explicit code gets exitFailure; usageProblem below is the
            // only place that picks exitUsage, for command-line mistakes.
            int exitCode = exitFailure;
            // Lets callers write `if (auto p = step())` and return p unchanged, so the first
            // failing step's message and exit code go straight up to runRender.
            explicit operator bool() const { return message.isNotEmpty(); }
        };

        Problem usageProblem (const juce::String& message) { return { message, exitUsage }; }

        //==============================================================================
        // Command line

        struct CoreOption
        {
            const char* name;
            const char* valueName;
            const char* help;
            Problem (*apply) (RenderOptions&, const juce::String& value);
        };

        // The command's own file options. Like those of the extensions, each is kept as
        // given and resolved once parsing is done, from its last value.
        struct FileOption
        {
            const char* name;
            // A pointer to member, so one loop in parseArguments can resolve every core file
            // option into its own RenderOptions field.
            juce::File RenderOptions::*file;
            FileUse use;
        };
        const FileOption coreFileOptions[] = {
            { "--input", &RenderOptions::input, FileUse::input },
            { "--sidechain", &RenderOptions::sidechain, FileUse::input },
            { "--output", &RenderOptions::output, FileUse::output },
        };

        Problem keepPath (RenderOptions& o, const char* option, const juce::String& value)
        {
            // Only the raw text is stored, under the option's name; several values can pile up,
            // and parseArguments turns just the last one into a juce::File once all arguments are
            // read.
            o.extra[option].add (value);
            return {};
        }

        const CoreOption coreOptions[] = {
            { "--input", "MAIN.wav", "main input (the bass); mono or stereo. Without it: the embedded demo",
              [] (RenderOptions& o, const juce::String& v) { return keepPath (o, "--input", v); } },
            { "--sidechain", "KICK.wav", "sidechain input (the kick); mono or stereo, same sample rate as the input",
              [] (RenderOptions& o, const juce::String& v) { return keepPath (o, "--sidechain", v); } },
            { "--output", "OUT.wav", "where to write the result (default: corvelle-render.wav)",
              [] (RenderOptions& o, const juce::String& v) { return keepPath (o, "--output", v); } },
            { "--set", "ID=VALUE", "set a parameter before playback, in its own unit; repeatable",
              [] (RenderOptions& o, const juce::String& v)
              {
                  // indexOfChar gives -1 when there is no '='.
                  const int eq = v.indexOfChar ('=');
                  // Rejects a missing '=' (eq == -1), an empty ID ("=5", eq == 0) and an empty
                  // value ("focus="). The trims come after this check, so "focus= " passes and
                  // only fails later in applySetting as not a number.
                  if (eq <= 0 || eq == v.length() - 1)
                      return usageProblem ("--set needs ID=VALUE, not '" + v + "'");
                  // Settings are kept in command-line order, and render applies them in that
                  // order, so a later --set of the same ID overrides an earlier one.
                  o.settings.emplace_back (v.substring (0, eq).trim(), v.substring (eq + 1).trim());
                  return Problem();
              } },
            { "--block", "N", "block size in samples, 1 to 65536 (default 512)",
              [] (RenderOptions& o, const juce::String& v)
              {
                  // Capping the text at six digits keeps getIntValue far from int overflow, while
                  // still allowing values such as "065536", which is 65536.
                  const bool digits = v.isNotEmpty() && v.length() <= 6 && v.containsOnly ("0123456789");
                  // Empty or non-digit text becomes 0, which the range check below rejects with
                  // the same message as "0" or "70000".
                  const int n = digits ? v.getIntValue() : 0;
                  if (n < 1 || n > maxBlockSize)
                      return usageProblem ("--block needs a whole number from 1 to " + juce::String (maxBlockSize) + ", not '" + v + "'");
                  o.blockSize = n;
                  return Problem();
              } },
        };

        void printHelp()
        {
            std::cout << "Usage: " << programName << " render [--input MAIN.wav] [--sidechain KICK.wav] [--output OUT.wav]\n"
                      << "                            [--set ID=VALUE]... [--block N] [options]\n\n"
                      << "Runs audio through the plug-in as a host does and writes the result as a 32-bit\n"
                      << "float WAV file at the input's sample rate and channel count. The plug-in's latency\n"
                      << "(its lookahead) is compensated: the output lines up with the input, sample for sample.\n"
                      << "Without --input it renders a built-in demo: four bars of kick and bass at 120 bpm,\n"
                      << "48 kHz stereo, the bass on the main input and the kick on the sidechain.\n\n"
                      << "Options:\n";

            // Pads the option and its value name to 22 columns so the help texts line up.
            // Extensions are listed in registration order, because the sort by order only happens
            // inside render.
            auto line = [] (const juce::String& name, const juce::String& valueName, const juce::String& help)
            {
                const auto left = name + (valueName.isEmpty() ? "" : " " + valueName);
                std::cout << "  " << left.paddedRight (' ', 22) << " " << help << "\n";
            };
            for (const auto& o : coreOptions)
                line (o.name, o.valueName, o.help);
            for (const auto& e : extensions())
                line (e.option, e.valueName, e.help);
            line ("--help", {}, "show this help");

            std::cout << "\nParameter values (--set): numbers in the parameter's own unit, e.g.\n"
                      << "  --set threshold=-30 --set focus=120 --set lookahead=5\n"
                      << "switches take 0/1 or on/off (--set bypass=on), \"character\" takes 0..2 or\n"
                      << "Clean, Opto, FET. A value outside the parameter's range is an error.\n"
                      << "Parameter IDs: ";
            const char* const ids[] = { ParamIDs::bypass, ParamIDs::focus, ParamIDs::depth, ParamIDs::threshold,
                                        ParamIDs::ratio, ParamIDs::attack, ParamIDs::release, ParamIDs::mix,
                                        ParamIDs::character, ParamIDs::scHpf, ParamIDs::scLpf, ParamIDs::lookahead,
                                        ParamIDs::hold, ParamIDs::knee, ParamIDs::stereoLink, ParamIDs::input,
                                        ParamIDs::makeup, ParamIDs::output, ParamIDs::autoGain, ParamIDs::listen };
            std::cout << juce::StringArray (ids, (int) std::size (ids)).joinIntoString (", ") << ".\n";
        }

        Problem parseArguments (const juce::StringArray& args, RenderOptions& options, bool& helpWanted)
        {
            // Options are matched in order: core options first, then extension options, and
            // anything else is an error. An extension can never take over a core option's name.
            for (int i = 0; i < args.size(); ++i)
            {
                const auto& arg = args[i];
                if (arg == "--help" || arg == "-h")
                {
                    // Stops at the first --help, so arguments after it are never checked. Bad
                    // arguments before it have already returned their Problem.
                    helpWanted = true;
                    return {};
                }

                // Consumes the next argument as the value by advancing the shared loop index, so
                // that value is never itself parsed as an option.
                auto takeValue = [&] (juce::String& value) -> Problem
                {
                    if (i + 1 >= args.size())
                        return usageProblem (arg + " needs a value");
                    value = args[++i];
                    return {};
                };

                if (auto core = std::find_if (std::begin (coreOptions), std::end (coreOptions),
                                              [&] (const CoreOption& o) { return arg == o.name; });
                    core != std::end (coreOptions))
                {
                    juce::String value;
                    if (auto p = takeValue (value))
                        return p;
                    if (auto p = core->apply (options, value))
                        return p;
                    continue;
                }

                if (auto ext = std::find_if (extensions().begin(), extensions().end(),
                                             [&] (const RenderExtension& e) { return arg == e.option; });
                    ext != extensions().end())
                {
                    juce::String value;
                    // An extension with no value name is a flag. An empty string is still added,
                    // so that options.has reports it as given.
                    if (ext->valueName.isNotEmpty())
                        if (auto p = takeValue (value))
                            return p;
                    options.extra[ext->option].add (value);
                    continue;
                }

                return usageProblem ("unknown option '" + arg + "' (try render --help)");
            }

            // The default output is added as if it had been typed, so it is resolved and claimed
            // like any other output path.
            if (! options.has ("--output"))
                options.extra["--output"].add ("corvelle-render.wav");
            auto resolve = [&] (const juce::String& option, FileUse use, juce::File& file)
            {
                // Only options that were given are resolved, each from its last value. optionPath
                // is told whether the path is for writing and fills `file`, and a non-empty result
                // becomes the Problem.
                return Problem { options.has (option) ? optionPath (option, options.last (option), use == FileUse::output, file) : juce::String() };
            };
            for (const auto& o : coreFileOptions)
                if (auto p = resolve (o.name, o.use, options.*(o.file)))
                    return p;
            for (const auto& e : extensions())
                if (e.file != FileUse::none)
                    if (auto p = resolve (e.option, e.file, options.files[e.option]))
                        return p;
            // A sidechain without an input is refused, because the demo always replaces both buses
            // together.
            if (options.input == juce::File() && options.sidechain != juce::File())
                return usageProblem ("--sidechain needs --input (the demo brings its own kick)");
            return {};
        }

        //==============================================================================
        // Files

        // Refuses, before anything runs, an output that names an input or another output.
        Problem claimFiles (const RenderOptions& options, OutputFiles& outputs)
        {
            // Every input is registered before any output is added, so each outputs.add call can
            // compare its path against the complete set of inputs.
            if (options.input != juce::File())
                outputs.addInput (options.input, "--input");
            if (options.sidechain != juce::File())
                outputs.addInput (options.sidechain, "--sidechain");
            for (const auto& e : extensions())
                if (e.file == FileUse::input && options.has (e.option))
                    outputs.addInput (options.file (e.option), e.option);
            // The plug-in reads its skin as it is created.
            outputs.addInputs (corv::skin::SkinImages::filesRead (corv::skin::getResourcesFolder()), "skin");

            // Outputs are added one at a time, and the first clash stops the render before any
            // audio is read or any plug-in is created.
            if (auto error = outputs.add (options.output, "--output"); error.isNotEmpty())
                return { error };
            for (const auto& e : extensions())
                if (e.file == FileUse::output && options.has (e.option))
                    if (auto error = outputs.add (options.file (e.option), e.option); error.isNotEmpty())
                        return { error };
            return {};
        }

        // What a render plays on one bus: the embedded demo, or a file read a block at a time.
        struct Material
        {
            juce::AudioBuffer<float> demo;
            WavBlockReader file;
            bool fromFile = false;
            // Stays 0 for a bus that is never opened, which gives it length 0 too. fill then
            // copies nothing, and channelSet disables that bus.
            int channels = 0; // 0: nothing (no sidechain)
            juce::int64 length = 0;
            double sampleRate = 0.0;

            Problem open (const juce::File& f, const char* role, int largestBlock)
            {
                if (auto error = file.open (f, role, largestBlock); error.isNotEmpty())
                    return { error };
                fromFile = true;
                channels = file.getNumChannels();
                length = file.getLength();
                sampleRate = file.getSampleRate();
                return {};
            }

            void useDemo()
            {
                channels = demo.getNumChannels();
                length = demo.getNumSamples();
                sampleRate = demoSampleRate;
            }

            // Copies the part of the material that a block from `start` covers into `buffer`,
            // from its channel `firstChannel` on; past the end the block stays as it is (silent).
            bool fill (juce::AudioBuffer<float>& buffer, int firstChannel, juce::int64 start, int numSamples)
            {
                // Clamps the remaining length to the block. For example, with length 1000, a block
                // of 512 starting at 900 copies 100 samples, and one starting at 1024 gets a
                // negative remainder that becomes 0, so the caller's cleared buffer stays silent.
                const auto count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, length - start);
                if (count == 0)
                    return true;
                // A file read can fail (short data or an interrupt), and false is passed back so
                // render can say which file it was; the embedded demo cannot fail.
                if (fromFile)
                    return file.read (buffer, firstChannel, start, count);
                for (int c = 0; c < channels; ++c)
                    buffer.copyFrom (firstChannel + c, 0, demo, c, (int) start, count);
                return true;
            }
        };

        Problem loadMaterial (const RenderOptions& options, int largestBlock, Material& main, Material& sidechain)
        {
            // Without --input both buses come from the synthesised demo, which fixes the sample
            // rate at demoSampleRate and the channel counts at the demo buffers'.
            if (options.input == juce::File())
            {
                synthesiseDemo (main.demo, sidechain.demo);
                main.useDemo();
                sidechain.useDemo();
                return {};
            }
            if (auto p = main.open (options.input, "input", largestBlock))
                return p;
            // No sidechain was given, so it keeps zero channels and the plug-in's sidechain bus is
            // disabled.
            if (options.sidechain == juce::File())
                return {};
            if (auto p = sidechain.open (options.sidechain, "sidechain", largestBlock))
                return p;
            // Nothing here resamples, so the sidechain must match the input exactly; the block
            // loop reads both at the same sample positions.
            if (sidechain.sampleRate != main.sampleRate)
                return { "the sidechain's sample rate (" + juce::String (sidechain.sampleRate)
                         + " Hz) differs from the input's (" + juce::String (main.sampleRate)
                         + " Hz); convert one of them first" };
            return {};
        }

        // The most latency the plug-in can report: its lookahead, at most the parameter's top.
        int largestLatency (juce::AudioProcessor& plugin, double rate)
        {
            // Uses the lookahead parameter's top value, taken as milliseconds, plus one sample of
            // margin. For example, 10 ms at 48000 Hz gives ceil(480) + 1 = 481. With no such
            // parameter this returns 0, and any reported latency then fails the render.
            for (auto* p : plugin.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == ParamIDs::lookahead)
                    return (int) std::ceil (ranged->getNormalisableRange().end * 0.001 * rate) + 1;
            return 0;
        }

        //==============================================================================
        // Parameters

        Problem applySetting (juce::AudioProcessor& plugin, const juce::String& id, const juce::String& text)
        {
            juce::RangedAudioParameter* param = nullptr;
            juce::StringArray known;
            // Scans every ranged parameter, both to find the ID and to collect all IDs for the
            // error message.
            for (auto* p : plugin.getParameters())
                if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                {
                    known.add (ranged->paramID);
                    if (ranged->paramID == id)
                        param = ranged;
                }

            if (param == nullptr)
                return { "unknown parameter ID '" + id + "'; known IDs: " + known.joinIntoString (", ") };

            const auto quoted = "'" + text + "' for '" + id + "'";

            // The bool check comes before the choice check. Switches accept 0, 1, on or off, in
            // any case, and anything else is an error rather than being read as false.
            if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
            {
                const auto v = text.toLowerCase();
                if (v != "0" && v != "1" && v != "on" && v != "off")
                    return { "value " + quoted + " must be 0, 1, on or off" };
                param->setValueNotifyingHost (v == "1" || v == "on" ? 1.0f : 0.0f);
                return {};
            }

            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
            {
                int index = -1;
                // Up to three digits is taken as an index. Any other text is matched against the
                // choice names ignoring case, and if several match the last one wins.
                if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 3)
                    index = text.getIntValue();
                else
                    for (int i = 0; i < choice->choices.size(); ++i)
                        if (choice->choices[i].equalsIgnoreCase (text))
                            index = i;
                if (index < 0 || index >= choice->choices.size())
                    return { "value " + quoted + " must be 0.." + juce::String (choice->choices.size() - 1)
                             + " or one of " + choice->choices.joinIntoString (", ") };
                // A choice index is given in the parameter's own units and normalised with
                // convertTo0to1, the same as a plain number.
                param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
                return {};
            }

            // A plain number in the parameter's own unit, the whole text and nothing else.
            const auto utf8 = text.toStdString();
            char* end = nullptr;
            const double value = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
            // The text must parse completely: "5dB" stops early and fails the end check, and "inf"
            // or "nan" parse fully but fail isfinite.
            if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
                return { "value " + quoted + " is not a number" };

            const auto& range = param->getNormalisableRange();
            // The value is checked against the real range before normalising, because
            // convertTo0to1 would otherwise quietly clamp it.
            if (value < (double) range.start || value > (double) range.end)
                return { "value " + quoted + " is out of range (" + juce::String (range.start) + " to "
                         + juce::String (range.end) + ")" };
            param->setValueNotifyingHost (param->convertTo0to1 ((float) value));
            return {};
        }

        //==============================================================================

        juce::AudioChannelSet channelSet (int channels)
        {
            // One channel is mono; any other non-zero count asks for stereo.
            return channels == 0 ? juce::AudioChannelSet::disabled()
                 : channels == 1 ? juce::AudioChannelSet::mono()
                                 : juce::AudioChannelSet::stereo();
        }

        juce::String channelName (int channels)
        {
            return channels == 0 ? "off" : channels == 1 ? "mono" : "stereo";
        }

        template <typename Hook, typename... Args>
        Problem runHooks (Hook RenderExtension::*hook, Args&&... args)
        {
            for (const auto& e : extensions())
                if (e.*hook)
                    if (auto message = (e.*hook) (std::forward<Args> (args)...); message.isNotEmpty())
                        return { message };
            return {};
        }

        Problem render (const RenderOptions& options)
        {
            // From here on SIGINT, SIGTERM and SIGHUP only set the flag that the reads and the
            // block loop poll, also while the inputs are opened and read.
            InterruptGuard interrupts;
            // Declared before the writers below, which hold streams into it.
            OutputFiles outputs;
            if (auto p = claimFiles (options, outputs))
                return p;

            // The block size also limits the block reader's largest read, so the inputs can be
            // read one block at a time.
            const int block = options.blockSize;
            Material main, sidechain;
            if (auto p = loadMaterial (options, block, main, sidechain))
                return p;

            const double rate = main.sampleRate;
            const int mainChannels = main.channels;
            const int sidechainChannels = sidechain.channels;
            // The main input's length sets the output's length; a longer sidechain is cut off and
            // a shorter one runs out into silence.
            const auto numSamples = main.length;

            // The plug-in, created as a host creates it.
            std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
            // The processor's own type is needed for its preset manager, analysis feed and engine
            // meter, which extensions and the block loop use.
            auto* processor = dynamic_cast<VondrelAudioProcessor*> (plugin.get());
            if (processor == nullptr)
                return { "the plug-in entry point returned no Corvelle processor" };

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSet (mainChannels));
            layout.inputBuses.add (channelSet (sidechainChannels));
            layout.outputBuses.add (channelSet (mainChannels));
            // The layout has three buses: main input, sidechain input and main output, with the
            // output matching the main input's channel count.
            if (! plugin->setBusesLayout (layout))
                return { "the plug-in refused a " + channelName (mainChannels) + " input with the sidechain "
                         + channelName (sidechainChannels) };

            RenderContext context { options, *processor, outputs, rate, block, mainChannels, sidechainChannels, numSamples };
            // A stable sort, so extensions with equal order keep their registration order. For
            // example, both preset options use order 10, so their relative order is kept.
            std::stable_sort (extensions().begin(), extensions().end(),
                              [] (const RenderExtension& a, const RenderExtension& b) { return a.order < b.order; });

            // Runs every extension's atEnd on every return from here on, whether the render
            // succeeded or failed, and after the plug-in and writer have already been released.
            const juce::ScopeGuard endHooks { [&] {
                for (const auto& e : extensions())
                    if (e.atEnd)
                        e.atEnd (context);
            } };

            // Presets and other beforePrepare hooks run first, then the --set values, so a --set
            // always overrides what a preset loaded; all of it happens before prepareToPlay.
            if (auto p = runHooks (&RenderExtension::beforePrepare, context))
                return p;
            for (const auto& [id, value] : options.settings)
                if (auto p = applySetting (*plugin, id, value))
                    return p;

            plugin->setRateAndBufferSizeDetails (rate, block);
            plugin->prepareToPlay (rate, block);

            juce::String error;
            // The writer is created only after the plug-in has been prepared, so a failing setting
            // or layout never creates an output file.
            auto writer = createFloatWavWriter (outputs, options.output, rate, mainChannels, error);
            if (writer == nullptr)
                return { error };
            const auto readFailed = [] (const juce::File& f)
            {
                // unlessInterrupted presumably turns an interrupt into its own message; otherwise
                // a failed read means the file ended before its header said it would.
                return Problem { unlessInterrupted ("cannot read '" + f.getFullPathName()
                                                    + "': it holds less audio than its header says (cut short, or damaged)") };
            };
            const auto writeFailed = [&] { return Problem { outputs.writeError (options.output) }; };

            // The block loop. The host's buffer holds the main channels, then the
            // sidechain's; the plug-in works in place. Past the end of the input the
            // plug-in gets silence until its delayed output has caught up.
            juce::AudioBuffer<float> buffer (mainChannels + sidechainChannels, block);
            juce::MidiBuffer midi;

            // Output samples wait in `pending` until no later block can reach them (the
            // latency never exceeds the largest lookahead), then go to the file in runs of
            // at least a few thousand samples.
            const int maxLatency = largestLatency (*plugin, rate);
            // Capacity is maxLatency + block for the samples a later block may still write, plus
            // at least 8192 more so that each flush writes a long run.
            juce::AudioBuffer<float> pending (mainChannels, maxLatency + block + std::max (block, 8192));
            pending.clear();
            // pending[0] always holds output sample `written`; every index into pending is offset
            // by it.
            juce::int64 written = 0; // the output samples in the file; `pending` starts after them

            auto writeUpTo = [&] (juce::int64 end)
            {
                // Writes only what lies before `end`, and never past numSamples, so the latency
                // tail the plug-in keeps producing is dropped. An `end` at or behind `written`
                // writes nothing.
                const auto count = (int) (std::min (end, numSamples) - written);
                if (count <= 0)
                    return true;
                if (! writer->writeFromAudioSampleBuffer (pending, 0, count))
                    return false;
                const int rest = pending.getNumSamples() - count;
                for (int c = 0; c < mainChannels; ++c)
                {
                    auto* samples = pending.getWritePointer (c);
                    // Shifts the unwritten rest to the front of pending, then clears the freed
                    // tail so later partial copies land on silence.
                    std::memmove (samples, samples + count, (size_t) rest * sizeof (float));
                }
                pending.clear (rest, count);
                written += count;
                return true;
            };

            juce::int64 processed = 0;
            int latency = 0, blocks = 0;
            float largestReduction = 0.0f;
            double reductionSum = 0.0;

            // Keeps running until the output for every input sample has arrived, which is
            // numSamples plus the latency. blocks == 0 forces at least one block even for empty
            // input, so the latency report is filled and the average below never divides by zero.
            while (blocks == 0 || processed - latency < numSamples)
            {
                if (interruptSignal() != 0)
                    return { interruptMessage() };
                // Cleared each time because the plug-in works in place: input that runs out
                // partway through a block must not leave the previous block's output behind.
                buffer.clear();
                if (! main.fill (buffer, 0, processed, block))
                    return readFailed (options.input);
                if (! sidechain.fill (buffer, mainChannels, processed, block))
                    return readFailed (options.sidechain);

                midi.clear();
                // beforeBlock hooks may add MIDI events for this block. midi is cleared first so
                // events never carry over between blocks.
                if (auto p = runHooks (&RenderExtension::beforeBlock, context, midi, processed, block))
                    return p;

                // Read before processBlock so that a change afterwards shows the engine actually
                // ran this block.
                const int historyBefore = processor->analysisFeed.historyWriteIndex.load();
                plugin->processBlock (buffer, midi);

                // Delay compensation as a host does it: the latency reported now tells
                // which input sample this block's output belongs to.
                latency = juce::jmax (0, plugin->getLatencySamples());
                if (latency > maxLatency)
                    return { "the plug-in reported a latency of " + juce::String (latency) + " samples, more than its lookahead allows" };
                // This block's output belongs to input samples [processed - latency, processed +
                // block - latency). For example, with latency 240 and block 512, the first block
                // copies its samples 240 to 511 to output 0 to 271, and the second block copies 0
                // to 511 to output 272 to 783. The max against written skips negative positions
                // and anything already written.
                const auto first = std::max (processed - latency, written);
                const auto end = std::min (processed + block - latency, numSamples);
                for (int c = 0; c < mainChannels && end > first; ++c)
                    pending.copyFrom (c, (int) (first - written), buffer, c, (int) (first - (processed - latency)), (int) (end - first));

                // A fully bypassed block leaves the engine (and its meter) standing: nothing is ducked.
                const bool engineRan = processor->analysisFeed.historyWriteIndex.load() != historyBefore;
                // The meter is read once per block, so the largest and average figures are
                // per-block readings, and the blocks after the input ends count towards the
                // average too.
                const float reduction = engineRan ? processor->engine.gainReductionDb.load() : 0.0f;
                largestReduction = juce::jmax (largestReduction, reduction);
                reductionSum += reduction;

                if (auto p = runHooks (&RenderExtension::afterBlock, context, processed, block))
                    return p;
                processed += block;
                ++blocks;
                // Flushes only when the next block could run past pending's end. Output before
                // processed - maxLatency can no longer change, because the latency never exceeds
                // maxLatency, and after the flush the next block fits in maxLatency + block.
                if (processed + block - written > pending.getNumSamples() && ! writeUpTo (processed - maxLatency))
                    return writeFailed();
            }

            plugin->releaseResources();
            // Writes out whatever is left in pending, up to the input's length.
            if (! writeUpTo (numSamples))
                return writeFailed();
            writer.reset(); // completes the header and closes the file

            if (auto p = runHooks (&RenderExtension::afterRender, context))
                return p;
            // commit runs only after the WAV is complete and every afterRender hook has succeeded,
            // so any earlier failure skips it.
            if (auto e = outputs.commit(); e.isNotEmpty())
                return { e };

            const auto source = main.fromFile ? options.input.getFileName()
                                                    + (sidechainChannels > 0 ? " + sidechain " + options.sidechain.getFileName() : "")
                                              : juce::String ("demo (kick and bass)");
            report ("Rendered " + source + " -> " + options.output.getFullPathName());
            std::cout << "  sample rate     " << rate << " Hz, " << channelName (mainChannels) << ", sidechain "
                      << channelName (sidechainChannels) << ", " << juce::String ((double) numSamples / rate, 2) << " s\n"
                      << "  blocks          " << blocks << " of " << block << " samples\n"
                      << "  latency         " << latency << " samples (" << juce::String (1000.0 * latency / rate, 2) << " ms)\n"
                      << "  gain reduction  largest " << juce::String (largestReduction, 2) << " dB, average "
                      << juce::String (reductionSum / blocks, 2) << " dB\n";
            // Extensions' lines are reported after the render's own summary, in the order they
            // were added to context.report.
            for (const auto& line : context.report)
                report (line);
            return {};
        }

        int runRender (const juce::StringArray& args)
        {
            RenderOptions options;
            bool helpWanted = false;
            // Parse errors and render errors both leave through fail, each with its Problem's exit
            // code: exitUsage for command-line mistakes, exitFailure otherwise.
            if (auto p = parseArguments (args, options, helpWanted))
                return fail (commandName, p.message, p.exitCode);
            if (helpWanted)
            {
                printHelp();
                return exitOk;
            }
            if (auto p = render (options))
                return fail (commandName, p.message, p.exitCode);
            return exitOk;
        }

        const CommandRegistration renderCommand {
            { commandName, "run audio (or the built-in demo) through the plug-in into a WAV file", runRender }
        };
    }

    void registerRenderExtension (RenderExtension extension)
    {
        // Only appended here; the order that hooks run in is settled by the stable sort at the
        // start of each render.
        extensions().push_back (std::move (extension));
    }
}
