// `corvelle-host render`: runs audio through the plug-in the way a host's offline
// bounce does, with delay compensation, and writes the result as a float WAV file.

#include "HostCommand.h"
#include "RenderCommand.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>

namespace host
{
    namespace
    {
        constexpr const char* commandName = "render";
        constexpr int maxBlockSize = 65536;

        std::vector<RenderExtension>& extensions()
        {
            static std::vector<RenderExtension> list;
            return list;
        }

        // A failure with its exit code; an empty message means success.
        struct Problem
        {
            juce::String message;
            int exitCode = exitFailure;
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

        juce::File fileArgument (const juce::String& value)
        {
            return juce::File::getCurrentWorkingDirectory().getChildFile (value);
        }

        const CoreOption coreOptions[] = {
            { "--input", "MAIN.wav", "main input (the bass); mono or stereo. Without it: the embedded demo",
              [] (RenderOptions& o, const juce::String& v) { o.input = fileArgument (v); return Problem(); } },
            { "--sidechain", "KICK.wav", "sidechain input (the kick); mono or stereo, same sample rate as the input",
              [] (RenderOptions& o, const juce::String& v) { o.sidechain = fileArgument (v); return Problem(); } },
            { "--output", "OUT.wav", "where to write the result (default: corvelle-render.wav)",
              [] (RenderOptions& o, const juce::String& v) { o.output = fileArgument (v); return Problem(); } },
            { "--set", "ID=VALUE", "set a parameter before playback, in its own unit; repeatable",
              [] (RenderOptions& o, const juce::String& v)
              {
                  const int eq = v.indexOfChar ('=');
                  if (eq <= 0 || eq == v.length() - 1)
                      return usageProblem ("--set needs ID=VALUE, not '" + v + "'");
                  o.settings.emplace_back (v.substring (0, eq).trim(), v.substring (eq + 1).trim());
                  return Problem();
              } },
            { "--block", "N", "block size in samples, 1 to 65536 (default 512)",
              [] (RenderOptions& o, const juce::String& v)
              {
                  const bool digits = v.isNotEmpty() && v.length() <= 6 && v.containsOnly ("0123456789");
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
            for (int i = 0; i < args.size(); ++i)
            {
                const auto& arg = args[i];
                if (arg == "--help" || arg == "-h")
                {
                    helpWanted = true;
                    return {};
                }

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
                    if (ext->valueName.isNotEmpty())
                        if (auto p = takeValue (value))
                            return p;
                    options.extra[ext->option].add (value);
                    continue;
                }

                return usageProblem ("unknown option '" + arg + "' (try render --help)");
            }

            if (options.output == juce::File())
                options.output = fileArgument ("corvelle-render.wav");
            if (options.input == juce::File() && options.sidechain != juce::File())
                return usageProblem ("--sidechain needs --input (the demo brings its own kick)");
            return {};
        }

        //==============================================================================
        // Audio files

        struct LoadedAudio
        {
            juce::AudioBuffer<float> samples;
            double sampleRate = 0.0;
        };

        Problem readAudioFile (const juce::File& file, const char* role, LoadedAudio& result)
        {
            const auto name = "'" + file.getFullPathName() + "'";
            if (! file.existsAsFile())
                return { juce::String ("cannot read ") + role + " file " + name + ": "
                         + (file.isDirectory() ? "it is a folder" : "no such file") };

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
            if (reader == nullptr)
                return { juce::String ("cannot read ") + role + " file " + name + ": not a readable audio file (WAV, AIFF, FLAC or Ogg)" };

            const auto channels = (int) reader->numChannels;
            if (channels < 1 || channels > 2)
                return { juce::String (role) + " file " + name + " has " + juce::String (channels)
                         + " channels; the plug-in takes mono or stereo" };
            if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 768000.0))
                return { juce::String (role) + " file " + name + " has an unusable sample rate ("
                         + juce::String (reader->sampleRate) + " Hz)" };
            if (reader->lengthInSamples <= 0)
                return { juce::String (role) + " file " + name + " holds no audio (zero length)" };
            // One buffer holds the whole file; keep clear of int overflow in its size.
            if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() - 2 * maxBlockSize)
                return { juce::String (role) + " file " + name + " is too long to render in one piece" };

            const auto length = (int) reader->lengthInSamples;
            result.samples.setSize (channels, length);
            if (! reader->read (&result.samples, 0, length, 0, true, true))
                return { juce::String ("cannot read ") + role + " file " + name + ": the audio data is damaged" };
            result.sampleRate = reader->sampleRate;
            return {};
        }

        Problem checkOutputPath (const juce::File& output)
        {
            if (output.isDirectory())
                return { "cannot write output '" + output.getFullPathName() + "': it is a folder" };
            if (! output.getParentDirectory().isDirectory())
                return { "cannot write output '" + output.getFullPathName() + "': the folder does not exist" };
            return {};
        }

        // Writes to a hidden temporary file beside the target and renames it into place
        // only when every sample is on disk, so a failed write never looks like a result.
        Problem writeFloatWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate)
        {
            const auto name = "'" + target.getFullPathName() + "'";
            juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);

            auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
            if (stream->failedToOpen())
                return { "cannot write output " + name + ": " + stream->getStatus().getErrorMessage() };

            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
            if (writer == nullptr)
                return { "cannot write output " + name + ": the WAV writer refused the format" };
            stream.release(); // the writer owns it now

            const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            writer.reset(); // completes the header and closes the file

            const auto expectedBytes = (juce::int64) audio.getNumSamples() * audio.getNumChannels() * 4;
            if (! written || temp.getFile().getSize() < expectedBytes)
                return { "cannot write output " + name + ": the disk refused the data (full or read-only?)" };
            if (! temp.overwriteTargetFileWithTemporary())
                return { "cannot write output " + name + ": moving the finished file into place failed" };
            return {};
        }

        //==============================================================================
        // Parameters

        Problem applySetting (juce::AudioProcessor& plugin, const juce::String& id, const juce::String& text)
        {
            juce::RangedAudioParameter* param = nullptr;
            juce::StringArray known;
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
                if (text.isNotEmpty() && text.containsOnly ("0123456789") && text.length() <= 3)
                    index = text.getIntValue();
                else
                    for (int i = 0; i < choice->choices.size(); ++i)
                        if (choice->choices[i].equalsIgnoreCase (text))
                            index = i;
                if (index < 0 || index >= choice->choices.size())
                    return { "value " + quoted + " must be 0.." + juce::String (choice->choices.size() - 1)
                             + " or one of " + choice->choices.joinIntoString (", ") };
                param->setValueNotifyingHost (param->convertTo0to1 ((float) index));
                return {};
            }

            // A plain number in the parameter's own unit, the whole text and nothing else.
            const auto utf8 = text.toStdString();
            char* end = nullptr;
            const double value = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
            if (utf8.empty() || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
                return { "value " + quoted + " is not a number" };

            const auto& range = param->getNormalisableRange();
            if (value < (double) range.start || value > (double) range.end)
                return { "value " + quoted + " is out of range (" + juce::String (range.start) + " to "
                         + juce::String (range.end) + ")" };
            param->setValueNotifyingHost (param->convertTo0to1 ((float) value));
            return {};
        }

        //==============================================================================

        juce::AudioChannelSet channelSet (int channels)
        {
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
            if (auto p = checkOutputPath (options.output))
                return p;

            // The material.
            LoadedAudio main, sidechain;
            const bool demo = options.input == juce::File();
            if (demo)
            {
                synthesiseDemo (main.samples, sidechain.samples);
                main.sampleRate = sidechain.sampleRate = demoSampleRate;
            }
            else
            {
                if (auto p = readAudioFile (options.input, "input", main))
                    return p;
                if (options.sidechain != juce::File())
                {
                    if (auto p = readAudioFile (options.sidechain, "sidechain", sidechain))
                        return p;
                    if (sidechain.sampleRate != main.sampleRate)
                        return { "the sidechain's sample rate (" + juce::String (sidechain.sampleRate)
                                 + " Hz) differs from the input's (" + juce::String (main.sampleRate)
                                 + " Hz); convert one of them first" };
                }
            }

            const double rate = main.sampleRate;
            const int block = options.blockSize;
            const int mainChannels = main.samples.getNumChannels();
            const int sidechainChannels = sidechain.samples.getNumChannels();
            const int numSamples = main.samples.getNumSamples();

            // The plug-in, created as a host creates it.
            std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
            auto* processor = dynamic_cast<VondrelAudioProcessor*> (plugin.get());
            if (processor == nullptr)
                return { "the plug-in entry point returned no Corvelle processor" };

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSet (mainChannels));
            layout.inputBuses.add (channelSet (sidechainChannels));
            layout.outputBuses.add (channelSet (mainChannels));
            if (! plugin->setBusesLayout (layout))
                return { "the plug-in refused a " + channelName (mainChannels) + " input with the sidechain "
                         + channelName (sidechainChannels) };

            RenderContext context { options, *processor, rate, block, mainChannels, sidechainChannels, numSamples };
            std::stable_sort (extensions().begin(), extensions().end(),
                              [] (const RenderExtension& a, const RenderExtension& b) { return a.order < b.order; });

            if (auto p = runHooks (&RenderExtension::beforePrepare, context))
                return p;
            for (const auto& [id, value] : options.settings)
                if (auto p = applySetting (*plugin, id, value))
                    return p;

            plugin->setRateAndBufferSizeDetails (rate, block);
            plugin->prepareToPlay (rate, block);

            // The block loop. The host's buffer holds the main channels, then the
            // sidechain's; the plug-in works in place. Past the end of the input the
            // plug-in gets silence until its delayed output has caught up.
            juce::AudioBuffer<float> buffer (mainChannels + sidechainChannels, block);
            juce::AudioBuffer<float> output (mainChannels, numSamples);
            output.clear();
            juce::MidiBuffer midi;

            juce::int64 processed = 0;
            int latency = 0, blocks = 0;
            float largestReduction = 0.0f;
            double reductionSum = 0.0;

            while (blocks == 0 || processed - latency < numSamples)
            {
                buffer.clear();
                // Copies the part of `source` that this block covers; past its end the block stays silent.
                auto fill = [&] (const juce::AudioBuffer<float>& source, int firstChannel)
                {
                    const auto length = (juce::int64) source.getNumSamples();
                    const auto start = std::min (processed, length);
                    const auto count = (int) std::min ((juce::int64) block, length - start);
                    for (int c = 0; c < source.getNumChannels(); ++c)
                        buffer.copyFrom (firstChannel + c, 0, source, c, (int) start, count);
                };
                fill (main.samples, 0);
                fill (sidechain.samples, mainChannels);

                midi.clear();
                if (auto p = runHooks (&RenderExtension::beforeBlock, context, midi, processed, block))
                    return p;

                const int historyBefore = processor->analysisFeed.historyWriteIndex.load();
                plugin->processBlock (buffer, midi);

                // Delay compensation as a host does it: the latency reported now tells
                // which input sample this block's output belongs to.
                latency = juce::jmax (0, plugin->getLatencySamples());
                for (int s = 0; s < block; ++s)
                {
                    const auto destination = processed + s - latency;
                    if (destination >= 0 && destination < numSamples)
                        for (int c = 0; c < mainChannels; ++c)
                            output.setSample (c, (int) destination, buffer.getSample (c, s));
                }

                // A fully bypassed block leaves the engine (and its meter) standing: nothing is ducked.
                const bool engineRan = processor->analysisFeed.historyWriteIndex.load() != historyBefore;
                const float reduction = engineRan ? processor->engine.gainReductionDb.load() : 0.0f;
                largestReduction = juce::jmax (largestReduction, reduction);
                reductionSum += reduction;

                if (auto p = runHooks (&RenderExtension::afterBlock, context, processed, block))
                    return p;
                processed += block;
                ++blocks;
            }

            plugin->releaseResources();
            if (auto p = runHooks (&RenderExtension::afterRender, context))
                return p;

            if (auto p = writeFloatWav (options.output, output, rate))
                return p;

            const auto source = demo ? juce::String ("demo (kick and bass)")
                                     : options.input.getFileName()
                                           + (sidechainChannels > 0 ? " + sidechain " + options.sidechain.getFileName() : "");
            std::cout << "Rendered " << source << " -> " << options.output.getFullPathName() << "\n"
                      << "  sample rate     " << rate << " Hz, " << channelName (mainChannels) << ", sidechain "
                      << channelName (sidechainChannels) << ", " << juce::String (numSamples / rate, 2) << " s\n"
                      << "  blocks          " << blocks << " of " << block << " samples\n"
                      << "  latency         " << latency << " samples (" << juce::String (1000.0 * latency / rate, 2) << " ms)\n"
                      << "  gain reduction  largest " << juce::String (largestReduction, 2) << " dB, average "
                      << juce::String (reductionSum / blocks, 2) << " dB\n";
            return {};
        }

        int runRender (const juce::StringArray& args)
        {
            RenderOptions options;
            bool helpWanted = false;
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
        extensions().push_back (std::move (extension));
    }
}
