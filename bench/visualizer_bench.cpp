// Time of one visualiser frame: paint at the editor's design size (602 x 170) and at
// the largest window (the design scaled by 1.2: 722 x 204), software renderer, with
// live-looking spectra, collision and a moving duck curve; and one timer tick that
// takes a snapshot from both feeds (two 4096-point transforms).
//
// runVisualizerBench() is called by the bench program's main once JUCE is initialised.

#include "processor/PluginProcessor.h"
#include "ui/HeroVisualizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    void publishSnapshot (SpectrumFifo& fifo, double phase, bool kick)
    {
        constexpr double twoPi = 6.283185307179586, rate = 48000.0;
        fifo.reset();
        juce::Random noise (kick ? 7 : 3);
        for (int n = 0; n <= SpectrumFifo::capacity; ++n)
        {
            const double t = n / rate + phase;
            const double s = kick ? 0.8 * std::exp (-std::fmod (t, 0.5) * 12) * std::sin (twoPi * 60 * t)
                                  : 0.5 * std::sin (twoPi * 55 * t) + 0.2 * std::sin (twoPi * 110 * t) + 0.05 * std::sin (twoPi * 880 * t);
            fifo.push ((float) (s + 0.01 * (noise.nextFloat() - 0.5f)));
        }
    }

    struct Figures { double medianUs, p95Us; };

    template <typename Fn>
    Figures timeIt (int runs, Fn&& fn)
    {
        std::vector<double> us;
        us.reserve ((size_t) runs);
        for (int i = 0; i < runs; ++i)
        {
            const auto t0 = Clock::now();
            fn (i);
            us.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
        }
        std::sort (us.begin(), us.end());
        return { us[us.size() / 2], us[(us.size() * 95) / 100] };
    }
}

void runVisualizerBench()
{
    VondrelAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    corv::ui::HeroVisualizer vis (processor);
    vis.stopTimer();  // ticks are driven below

    for (int i = 0; i < AnalysisFeed::historyLength; ++i)
        processor.analysisFeed.pushGainReduction (6.0f + 5.0f * (float) std::sin (i * 0.09));

    // Settle the levels on a steady bass and kick.
    for (int k = 0; k < 8; ++k)
    {
        publishSnapshot (processor.analysisFeed.bassFifo, k * 0.0427, false);
        publishSnapshot (processor.analysisFeed.kickFifo, k * 0.0427, true);
        vis.timerCallback();
    }

    std::printf ("\nHeroVisualizer, software renderer, median / 95th percentile per call\n");

    constexpr int runs = 400;
    for (auto [w, h] : { std::pair { 602, 170 }, std::pair { 722, 204 } })
    {
        vis.setSize (w, h);
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);

        for (int i = 0; i < 50; ++i)  // warm up: column buffers, glyph cache
            vis.paint (g);

        const auto paint = timeIt (runs, [&] (int i)
        {
            processor.analysisFeed.pushGainReduction (6.0f + 5.0f * (float) std::sin (i * 0.09));
            vis.paint (g);
        });
        std::printf ("paint %4d x %3d   %8.1f us  %8.1f us   (%.1f%% of a 22 ms tick)\n",
                     w, h, paint.medianUs, paint.p95Us, paint.medianUs / 220.0);
        std::fflush (stdout);
    }

    const auto tick = timeIt (runs, [&] (int) { vis.timerCallback(); });
    std::printf ("tick, no snapshot ready  %8.1f us  %8.1f us\n", tick.medianUs, tick.p95Us);

    std::vector<double> withSnapshot;
    for (int i = 0; i < runs; ++i)
    {
        publishSnapshot (processor.analysisFeed.bassFifo, i * 0.0427, false);
        publishSnapshot (processor.analysisFeed.kickFifo, i * 0.0427, true);
        const auto t0 = Clock::now();
        vis.timerCallback();
        withSnapshot.push_back (std::chrono::duration<double, std::micro> (Clock::now() - t0).count());
    }
    std::sort (withSnapshot.begin(), withSnapshot.end());
    std::printf ("tick, both snapshots     %8.1f us  %8.1f us\n", withSnapshot[withSnapshot.size() / 2],
                 withSnapshot[(withSnapshot.size() * 95) / 100]);
}
