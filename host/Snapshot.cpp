// `corvelle-host render --snapshot OUT.png [--size WxH]`: while the render runs, the
// plug-in's visualiser takes the analysis feed at its own pace (one tick per 22 ms of
// audio, as its timer would during playback); afterwards it paints into an image that
// is written as PNG. No display is needed.

#include "HostCommand.h"
#include "RenderCommand.h"

#include "processor/PluginProcessor.h"
#include "ui/HeroVisualizer.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
    constexpr const char* snapshotOption = "--snapshot";
    constexpr const char* sizeOption = "--size";
    constexpr int defaultWidth = 602, defaultHeight = 170;
    constexpr int minSide = 16, maxSide = 4096;
    constexpr double tickSeconds = 0.022;

    // The editor's skin normally shows through where the visualiser draws nothing;
    // a plain dark ground keeps the picture readable on its own.
    const juce::Colour background { 0xFF16191F };

    struct SnapshotState
    {
        juce::File output;
        int width = defaultWidth, height = defaultHeight;
        std::unique_ptr<corv::ui::HeroVisualizer> visualiser;
        juce::int64 samplesSinceTick = 0, samplesPerTick = 1;
    };

    SnapshotState& state()
    {
        static SnapshotState s;
        return s;
    }

    // "602x170" -> true with w and h set; anything else -> false.
    bool parseSize (const juce::String& text, int& w, int& h)
    {
        const auto x = text.indexOfChar ('x');
        if (x <= 0)
            return false;

        const auto ws = text.substring (0, x), hs = text.substring (x + 1);
        if (! ws.containsOnly ("0123456789") || ! hs.containsOnly ("0123456789") || hs.isEmpty()
            || ws.length() > 5 || hs.length() > 5)
            return false;

        w = ws.getIntValue();
        h = hs.getIntValue();
        return w >= minSide && w <= maxSide && h >= minSide && h <= maxSide;
    }

    juce::String beforePrepare (host::RenderContext& context)
    {
        auto& s = state();
        const auto& options = context.options;

        if (! options.has (snapshotOption))
        {
            if (options.has (sizeOption))
                return "--size applies to --snapshot; give --snapshot OUT.png as well";
            return {};
        }

        // The render has claimed the path before anything ran (see FileUse).
        s.output = options.file (snapshotOption);

        s.width = defaultWidth;
        s.height = defaultHeight;
        if (options.has (sizeOption) && ! parseSize (options.last (sizeOption), s.width, s.height))
            return "--size must be WIDTHxHEIGHT in pixels, each " + juce::String (minSide) + " to "
                   + juce::String (maxSide) + " (e.g. 602x170), not '" + options.last (sizeOption) + "'";

        s.visualiser = std::make_unique<corv::ui::HeroVisualizer> (context.processor);
        // Ticks are driven by the audio below, not by the wall clock.
        s.visualiser->stopTimer();
        s.visualiser->setSize (s.width, s.height);

        s.samplesPerTick = std::max<juce::int64> (1, (juce::int64) std::llround (context.sampleRate * tickSeconds));
        s.samplesSinceTick = 0;
        return {};
    }

    juce::String afterBlock (host::RenderContext&, juce::int64, int numSamples)
    {
        auto& s = state();
        if (s.visualiser == nullptr)
            return {};

        for (s.samplesSinceTick += numSamples; s.samplesSinceTick >= s.samplesPerTick; s.samplesSinceTick -= s.samplesPerTick)
            s.visualiser->timerCallback();
        return {};
    }

    juce::String afterRender (host::RenderContext& context)
    {
        auto& s = state();
        if (s.visualiser == nullptr)
            return {};

        juce::Image picture (juce::Image::ARGB, s.width, s.height, true);
        {
            juce::Graphics g (picture);
            g.fillAll (background);
            s.visualiser->paint (g);
        }
        if (auto error = context.outputs.write (s.output, [&] (juce::OutputStream& out)
                                                { return juce::PNGImageFormat().writeImageToStream (picture, out); });
            error.isNotEmpty())
            return error;

        context.report.add ("Snapshot " + s.output.getFullPathName() + " (" + juce::String (s.width) + " x "
                            + juce::String (s.height) + ")");
        return {};
    }

    // Also when another step stopped the render early: the visualiser goes before the
    // processor it watches.
    void atEnd (host::RenderContext&)
    {
        state().visualiser.reset();
    }

    const host::RenderExtensionRegistration snapshotExtension {
        { snapshotOption, "OUT.png", "also write a picture of the visualiser at the end (spectra, collision, duck curve)",
          100, beforePrepare, {}, afterBlock, afterRender, host::FileUse::output, atEnd }
    };

    const host::RenderExtensionRegistration sizeExtension {
        { sizeOption, "WxH", "size of the --snapshot picture in pixels (default 602x170)", 101, {}, {}, {}, {} }
    };
}
