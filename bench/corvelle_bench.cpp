// Renders 60 s of stereo 48 kHz bass with a stereo kick on the sidechain through the
// plug-in's processBlock, as a host would drive it, and prints the realtime factor
// (seconds of audio per second of CPU) per block size and character.
//
// A last row per block size runs every parameter at its default (character "Opto",
// no lookahead), as the LV2 peer comparison (bench/run-peerbench) does.
//
//   corvelle_bench [SECONDS] [--defaults]   (default 60 s; --defaults: only those rows)

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;

    double cpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
    }

    // The processor's preset manager creates its folder under the documents folder;
    // a benchmark must not leave anything in the user's real one, nor in /tmp.
    struct TemporaryHome
    {
        TemporaryHome()
        {
            char pattern[] = "/tmp/corvelle-bench-home-XXXXXX";
            if (const char* dir = ::mkdtemp (pattern))
            {
                folder = juce::File (dir);
                ::setenv ("HOME", dir, 1);
                ::unsetenv ("XDG_CONFIG_HOME");
                ::unsetenv ("XDG_DOCUMENTS_DIR");
            }
        }

        ~TemporaryHome()
        {
            if (folder != juce::File())
                folder.deleteRecursively();
        }

        juce::File folder;
    };

    // Bass on channels 0-1, kick (two beats per second, pitch sweep) on 2-3.
    std::vector<std::vector<float>> makeMaterial (long total)
    {
        std::vector<std::vector<float>> sig (4, std::vector<float> ((size_t) total));
        constexpr double twoPi = 6.283185307179586;
        for (long i = 0; i < total; ++i)
        {
            const double t = (double) i / sampleRate, beat = std::fmod (t, 0.5);
            const double kick = 0.9 * std::exp (-beat * 14) * std::sin (twoPi * (50 * beat + 90 * (1 - std::exp (-beat * 40)) / 40));
            sig[0][(size_t) i] = (float) (0.45 * std::sin (twoPi * 55 * t) + 0.18 * std::sin (twoPi * 110 * t + 0.3) + 0.05 * std::sin (twoPi * 3000 * t));
            sig[1][(size_t) i] = (float) (0.40 * std::sin (twoPi * 55 * t + 0.5) + 0.15 * std::sin (twoPi * 165 * t));
            sig[2][(size_t) i] = (float) kick;
            sig[3][(size_t) i] = (float) (0.6 * kick);
        }
        return sig;
    }

    void setPlain (juce::AudioProcessor& p, const char* id, float value)
    {
        auto* vts = dynamic_cast<VondrelAudioProcessor*> (&p);
        auto* param = vts->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Best CPU time of a few runs over the whole material, in seconds. A negative
    // character leaves every parameter at its default.
    double render (const std::vector<std::vector<float>>& sig, int block, int character, int runs)
    {
        std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! p->setBusesLayout (layout))
        {
            std::fprintf (stderr, "corvelle_bench: stereo layout with stereo sidechain refused\n");
            std::exit (1);
        }

        if (character >= 0)
        {
            setPlain (*p, ParamIDs::character, (float) character);
            setPlain (*p, ParamIDs::lookahead, 5.0f);
        }

        p->setRateAndBufferSizeDetails (sampleRate, block);
        p->prepareToPlay (sampleRate, block);

        const long total = (long) sig[0].size();
        juce::AudioBuffer<float> buffer (4, block);
        juce::MidiBuffer midi;

        double best = 1e30;
        for (int run = 0; run < runs; ++run)
        {
            const double t0 = cpuSeconds();
            for (long pos = 0; pos + block <= total; pos += block)
            {
                for (int c = 0; c < 4; ++c)
                    buffer.copyFrom (c, 0, sig[(size_t) c].data() + pos, block);
                p->processBlock (buffer, midi);
            }
            best = std::min (best, cpuSeconds() - t0);
        }

        p->releaseResources();
        return best;
    }
}

void runVisualizerBench(); // visualizer_bench.cpp

int main (int argc, char** argv)
{
    double seconds = 60.0;
    bool defaultsOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--defaults") == 0)
        {
            defaultsOnly = true;
            continue;
        }
        char* end = nullptr;
        seconds = std::strtod (argv[i], &end);
        if (end == argv[i] || *end != '\0' || ! (seconds > 0.0 && seconds <= 3600.0))
        {
            std::fprintf (stderr, "usage: corvelle_bench [SECONDS] [--defaults]   (seconds of audio, 0 < SECONDS <= 3600; default 60)\n");
            return 2;
        }
    }

    const TemporaryHome home;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const long total = (long) (seconds * sampleRate);
    const auto material = makeMaterial (total);
    const char* names[] = { "Clean", "Opto", "FET" };

    std::printf ("Corvelle processBlock: %.0f s of stereo bass + stereo kick sidechain, 48 kHz, best of 3\n"
                 "(characters with lookahead 5 ms; \"defaults\": every parameter at its default)\n", seconds);
    for (int block : { 64, 512 })
        for (int character : { 0, 1, 2, -1 })   // -1: every parameter at its default
        {
            if (defaultsOnly && character >= 0)
                continue;
            const double cpu = render (material, block, character, 3);
            const double audio = (double) (total / block * block) / sampleRate;
            std::printf ("block %4d  %-8s  %8.1f x realtime  (%.3f s CPU)\n", block, character < 0 ? "defaults" : names[character],
                         audio / cpu, cpu);
            std::fflush (stdout);
        }

    if (! defaultsOnly)
        runVisualizerBench();
    return 0;
}
