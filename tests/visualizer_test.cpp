#include <gtest/gtest.h>

#include "HostRunner.h"
#include "alloc_counter.h"
#include "editor/PluginEditor.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "ui/HeroVisualizer.h"

#include <cmath>
#include <limits>
#include <vector>

namespace corv::ui
{
// Reaches the visualiser's private arrays and helpers, so that the tests can check
// figures directly where a pixel comparison would only restate the drawing code.
struct HeroVisualizerTestAccess
{
    explicit HeroVisualizerTestAccess (HeroVisualizer& v) : vis (v) {}

    float* bassDb() { return vis.bassDb; }
    float* kickDb() { return vis.kickDb; }
    std::vector<float>& bassColumns() { return vis.bassColumns; }
    std::vector<float>& kickColumns() { return vis.kickColumns; }
    std::vector<float>& scratch() { return vis.smoothingScratch; }
    juce::Rectangle<int> plot() const { return vis.plotArea; }
    juce::Rectangle<int> curve() const { return vis.curveArea; }
    bool draggingFocus() const { return vis.draggingFocus; }

    void updateSpectrum (bool sidechain) { vis.updateSpectrum (sidechain, sidechain ? vis.kickDb : vis.bassDb); }
    void resample (const float* levels, std::vector<float>& columns, int n, float binHz) { vis.resampleToColumns (levels, columns, n, binHz); }
    float frequencyToX (float f) const { return vis.frequencyToX (f); }
    float xToFrequency (float x) const { return vis.xToFrequency (x); }
    float dbToY (float d) const { return vis.dbToY (d); }
    HeroVisualizer::LabelBoxes placeLabels (float thresholdDb, float focusHz) const
    {
        return vis.placeLabels (vis.plotArea.toFloat(), juce::Font (10.5f), thresholdDb, focusHz);
    }

    HeroVisualizer& vis;
};
} // namespace corv::ui

using corv::ui::HeroVisualizer;
using corv::ui::HeroVisualizerTestAccess;

namespace
{
    constexpr juce::uint32 red = 0xFFFF3B30;

    // A software renderer that also notes each filled rectangle and path with the
    // fill in force, so tests can check what was drawn in which colour.
    struct RecordingContext : juce::LowLevelGraphicsSoftwareRenderer
    {
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

        struct Rect { juce::Rectangle<float> area; juce::Colour colour; };
        struct Fill { juce::Rectangle<float> bounds; bool gradient; juce::Colour colour; };

        void setFill (const juce::FillType& f) override
        {
            current = f;
            LowLevelGraphicsSoftwareRenderer::setFill (f);
        }

        void fillRect (const juce::Rectangle<float>& r) override
        {
            rects.push_back ({ r, current.colour });
            LowLevelGraphicsSoftwareRenderer::fillRect (r);
        }

        void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
        {
            paths.push_back ({ p.getBounds(), current.isGradient(), current.colour });
            LowLevelGraphicsSoftwareRenderer::fillPath (p, t);
        }

        std::vector<Rect> collisionStrips (float plotHeight) const
        {
            std::vector<Rect> strips;
            for (auto& r : rects)
                if (r.colour.withAlpha ((juce::uint8) 0xFF).getARGB() == red && r.area.getWidth() == 2.0f
                    && r.area.getHeight() == plotHeight)
                    strips.push_back (r);
            return strips;
        }

        juce::FillType current;
        std::vector<Rect> rects;
        std::vector<Fill> paths;
    };

    class VisualizerTest : public ::testing::Test
    {
    protected:
        void SetUp() override { vis.setSize (602, 170); }

        void setPlain (const char* id, float value)
        {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

        juce::Image paintImage()
        {
            juce::Image img (juce::Image::ARGB, vis.getWidth(), vis.getHeight(), true);
            juce::Graphics g (img);
            vis.paint (g);
            return img;
        }

        std::unique_ptr<RecordingContext> paintRecorded (juce::Image& img)
        {
            img = juce::Image (juce::Image::ARGB, vis.getWidth(), vis.getHeight(), true);
            auto ctx = std::make_unique<RecordingContext> (img);
            juce::Graphics g (*ctx);
            vis.paint (g);
            return ctx;
        }

        // Publishes one 4096-sample snapshot of the given signal on a feed.
        template <typename Fn>
        void publish (SpectrumFifo& fifo, Fn&& sampleAt)
        {
            fifo.reset();
            for (int n = 0; n <= SpectrumFifo::capacity; ++n)
                fifo.push (sampleAt (n));
        }

        juce::MouseEvent event (int x, int y)
        {
            const juce::Point<float> pos ((float) x, (float) y);
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, {},
                                     juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, &vis, &vis, now, pos, now, 1, false);
        }

        VondrelAudioProcessor processor;
        HeroVisualizer vis { processor };
        HeroVisualizerTestAccess access { vis };
    };
}

//==============================================================================
TEST (VisualizerLayout, AreasForSizes)
{
    struct Case { int w, h; juce::Rectangle<int> plot, curve; };
    const Case cases[] = {
        { 602, 170, { 8, 8, 586, 103 }, { 8, 116, 586, 46 } },
        { 722, 204, { 8, 8, 706, 127 }, { 8, 140, 706, 56 } },  // the editor at its largest
        { 602, 23, { 8, 8, 586, 0 }, { 8, 13, 586, 2 } },       // too low for a plot
        { 10, 10, { 8, 8, 0, 0 }, { 8, 8, 0, 0 } },             // smaller than the margins
    };

    VondrelAudioProcessor processor;
    HeroVisualizer vis (processor);
    HeroVisualizerTestAccess access (vis);

    for (const auto& c : cases)
    {
        vis.setSize (c.w, c.h);
        EXPECT_EQ (access.plot(), c.plot) << c.w << " x " << c.h;
        EXPECT_EQ (access.curve(), c.curve) << c.w << " x " << c.h;

        juce::Image img (juce::Image::ARGB, c.w, c.h, true);
        juce::Graphics g (img);
        vis.paint (g);  // must not fail on degenerate areas
    }
}

TEST_F (VisualizerTest, AxisMappings)
{
    // Plot (8, 8, 586, 103): 20 Hz .. 20 kHz logarithmic, 0 .. -72 dB linear.
    EXPECT_FLOAT_EQ (access.frequencyToX (20.0f), 8.0f);
    EXPECT_NEAR (access.frequencyToX (20000.0f), 594.0f, 1e-3f);
    EXPECT_NEAR (access.frequencyToX (632.4555f), 8.0f + 293.0f, 1e-2f);  // geometric middle
    EXPECT_FLOAT_EQ (access.frequencyToX (5.0f), 8.0f);
    EXPECT_NEAR (access.frequencyToX (40000.0f), 594.0f, 1e-3f);

    EXPECT_FLOAT_EQ (access.xToFrequency (8.0f), 20.0f);
    EXPECT_NEAR (access.xToFrequency (594.0f), 20000.0f, 0.05f);
    EXPECT_NEAR (access.xToFrequency (301.0f), 632.4555f, 0.01f);
    EXPECT_FLOAT_EQ (access.xToFrequency (-50.0f), 20.0f);
    EXPECT_NEAR (access.xToFrequency (900.0f), 20000.0f, 0.05f);

    EXPECT_FLOAT_EQ (access.dbToY (0.0f), 8.0f);
    EXPECT_FLOAT_EQ (access.dbToY (-72.0f), 111.0f);
    EXPECT_FLOAT_EQ (access.dbToY (-36.0f), 59.5f);
    EXPECT_FLOAT_EQ (access.dbToY (-100.0f), 111.0f);
    EXPECT_FLOAT_EQ (access.dbToY (6.0f), 8.0f);
}

//==============================================================================
// The visualiser's size in the shipped editor at its smallest and its default height.
static std::vector<juce::Rectangle<int>> visualizerSizesInTheEditor()
{
    VondrelAudioProcessor processor;
    processor.skinImages = corv::skin::SkinImages();
    processor.skinImages.load (juce::File (CORVELLE_SOURCE_DIR).getChildFile ("resources"));
    VondrelAudioProcessorEditor editor (processor);

    std::vector<juce::Rectangle<int>> sizes;
    for (int height : { editor.getConstrainer()->getMinimumHeight(), 820 })
    {
        editor.setSize (juce::roundToInt (editor.getConstrainer()->getFixedAspectRatio() * height), height);
        sizes.push_back (editor.mapFromDesign ({ 200, 352, 602, 170 }).withZeroOrigin());
    }
    return sizes;
}

TEST_F (VisualizerTest, LabelsStayClearOfTheLegendAndInsideThePlot)
{
    struct Case { float thresholdDb, focusHz; };
    const Case cases[] = {
        { -24.0f, 100.0f },   // the defaults
        { 0.0f, 100.0f },     // the threshold line on the plot's top edge
        { -24.0f, 1200.0f },  // the focus line as far right as it goes
    };

    for (const auto& size : visualizerSizesInTheEditor())
    {
        vis.setSize (size.getWidth(), size.getHeight());
        const auto plot = access.plot().toFloat();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (size.toString() + ", threshold " + juce::String (c.thresholdDb) + ", focus " + juce::String (c.focusHz));
            const auto boxes = access.placeLabels (c.thresholdDb, c.focusHz);

            EXPECT_FALSE (boxes.threshold.intersects (boxes.legend)) << boxes.threshold.toString() << " / " << boxes.legend.toString();
            EXPECT_FALSE (boxes.focus.intersects (boxes.legend)) << boxes.focus.toString() << " / " << boxes.legend.toString();
            EXPECT_FALSE (boxes.focus.intersects (boxes.threshold));
            EXPECT_TRUE (plot.contains (boxes.threshold)) << boxes.threshold.toString() << " in " << plot.toString();
            EXPECT_TRUE (plot.contains (boxes.focus)) << boxes.focus.toString() << " in " << plot.toString();
        }
    }
}

//==============================================================================
TEST_F (VisualizerTest, StartsAtFloorLevels)
{
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (access.bassDb()[i], -100.0f);
        ASSERT_EQ (access.kickDb()[i], -100.0f);
    }
}

TEST_F (VisualizerTest, FullScaleSineOnABinReadsZeroDb)
{
    constexpr int bin = 100;
    publish (processor.analysisFeed.bassFifo, [] (int n) {
        return (float) std::sin (juce::MathConstants<double>::twoPi * bin * n / 4096.0);
    });
    access.updateSpectrum (false);

    EXPECT_NEAR (access.bassDb()[bin], 0.0f, 0.05f);
    EXPECT_NEAR (access.bassDb()[bin - 1], -6.02f, 0.05f);  // Hann main lobe
    EXPECT_NEAR (access.bassDb()[bin + 1], -6.02f, 0.05f);
    EXPECT_LT (access.bassDb()[bin + 10], -60.0f);
    EXPECT_EQ (access.kickDb()[bin], -100.0f);  // the other feed is untouched

    // The same on the sidechain feed through the timer.
    publish (processor.analysisFeed.kickFifo, [] (int n) {
        return (float) std::sin (juce::MathConstants<double>::twoPi * 37 * n / 4096.0);
    });
    vis.timerCallback();
    EXPECT_NEAR (access.kickDb()[37], 0.0f, 0.05f);
}

TEST_F (VisualizerTest, LevelsFallPerSnapshotOnlyAndRiseAtOnce)
{
    auto& fifo = processor.analysisFeed.bassFifo;
    auto sine = [] (int n) { return (float) std::sin (juce::MathConstants<double>::twoPi * 64 * n / 4096.0); };
    auto silence = [] (int) { return 0.0f; };

    publish (fifo, sine);
    vis.timerCallback();
    const float peak = access.bassDb()[64];
    ASSERT_NEAR (peak, 0.0f, 0.05f);

    publish (fifo, silence);
    vis.timerCallback();
    EXPECT_NEAR (access.bassDb()[64], peak - 2.2f, 1e-4f);

    // No snapshot ready: nothing moves, however many ticks pass.
    for (int i = 0; i < 5; ++i)
        vis.timerCallback();
    EXPECT_NEAR (access.bassDb()[64], peak - 2.2f, 1e-4f);

    publish (fifo, silence);
    vis.timerCallback();
    EXPECT_NEAR (access.bassDb()[64], peak - 4.4f, 1e-4f);
    EXPECT_EQ (access.bassDb()[1000], -100.0f);  // never below the floor

    publish (fifo, sine);
    vis.timerCallback();
    EXPECT_NEAR (access.bassDb()[64], peak, 1e-4f);
}

//==============================================================================
TEST_F (VisualizerTest, ColumnsMapToBinsForSampleRate)
{
    struct Case { double rate; float firstBin, lastBin; };
    const Case cases[] = {
        { 48000.0, 1.70667f, 1706.667f },
        { 44100.0, 1.85760f, 1857.596f },
        { 0.0, 10.24f, 2046.999f },     // not prepared: 8000 Hz floor, top columns on the last bins
        { 4000.0, 10.24f, 2046.999f },
    };

    // Level = bin index, so the unsmoothed column value is the bin position itself.
    for (int i = 0; i < 2048; ++i)
        access.kickDb()[i] = access.bassDb()[i] = (float) i;

    for (const auto& c : cases)
    {
        processor.setRateAndBufferSizeDetails (c.rate, 512);
        paintImage();

        // After a paint the scratch holds the kick's columns before smoothing.
        ASSERT_EQ (access.scratch().size(), 587u);
        EXPECT_NEAR (access.scratch()[0], c.firstBin, 1e-3f * c.firstBin) << c.rate;
        EXPECT_NEAR (access.scratch()[586], c.lastBin, 1e-4f * c.lastBin) << c.rate;
        EXPECT_EQ (access.kickColumns().size(), 587u);
        EXPECT_EQ (access.bassColumns().size(), 587u);
    }
}

TEST_F (VisualizerTest, SmoothingWeighsNeighbours)
{
    // A plot 3 px wide has columns at 20, 200, 2000 and 20000 Hz; with 20 Hz bins
    // they read bins 1, 10, 100 and 1000.
    vis.setSize (19, 170);
    ASSERT_EQ (access.plot().getWidth(), 3);

    std::vector<float> levels (2048, -100.0f);
    levels[1] = 0.0f;
    std::vector<float> columns;
    access.resample (levels.data(), columns, 4, 20.0f);

    ASSERT_EQ (columns.size(), 4u);
    EXPECT_FLOAT_EQ (columns[0], -50.0f);
    EXPECT_FLOAT_EQ (columns[1], -75.0f);
    EXPECT_FLOAT_EQ (columns[2], -87.5f);
    EXPECT_FLOAT_EQ (columns[3], -100.0f);

    // Interior columns divide by 9: a lone 0 dB column among -100 reads -100 * 6 / 9.
    vis.setSize (602, 170);
    std::vector<float> flat (2048, -100.0f);
    std::vector<float> wide;
    access.resample (flat.data(), wide, 587, 48000.0f / 4096.0f);
    for (float v : wide)
        ASSERT_NEAR (v, -100.0f, 1e-3f);
}

TEST_F (VisualizerTest, ColumnBuffersKeepTheirStorage)
{
    paintImage();
    const auto* bass = access.bassColumns().data();
    const auto* kick = access.kickColumns().data();
    const auto* scratch = access.scratch().data();

    paintImage();
    vis.setSize (400, 170);
    paintImage();
    vis.setSize (602, 170);
    paintImage();

    EXPECT_EQ (access.bassColumns().data(), bass);
    EXPECT_EQ (access.kickColumns().data(), kick);
    EXPECT_EQ (access.scratch().data(), scratch);
}

//==============================================================================
TEST_F (VisualizerTest, CollisionStripAlphas)
{
    struct Case { float db; int leftAlpha, rightAlpha; };
    const Case cases[] = {
        { -33.0f, 0x40, 0x17 },
        { -12.0f, 0x80, 0x2E },
        { 0.0f, 0x80, 0x2E },
        { -54.0f, -1, -1 },
        { -90.0f, -1, -1 },
    };

    processor.setRateAndBufferSizeDetails (48000.0, 512);
    const float focusHz = plain (ParamIDs::focus);

    for (const auto& c : cases)
    {
        std::fill (access.bassDb(), access.bassDb() + 2048, c.db);
        std::fill (access.kickDb(), access.kickDb() + 2048, c.db);

        juce::Image img;
        auto ctx = paintRecorded (img);
        const auto strips = ctx->collisionStrips (103.0f);

        if (c.leftAlpha < 0)
        {
            EXPECT_TRUE (strips.empty()) << c.db;
            continue;
        }

        // Every second column, touching: 0, 2, ..., 584 cover the 586 px plot exactly.
        ASSERT_EQ (strips.size(), 293u) << c.db;
        for (size_t k = 0; k < strips.size(); ++k)
        {
            const auto& s = strips[k];
            ASSERT_FLOAT_EQ (s.area.getX(), 8.0f + 2.0f * (float) k);
            ASSERT_FLOAT_EQ (s.area.getY(), 8.0f);
            const float columnHz = 20.0f * std::pow (1000.0f, 2.0f * (float) k / 586.0f);
            EXPECT_EQ ((int) s.colour.getAlpha(), columnHz <= focusHz ? c.leftAlpha : c.rightAlpha)
                << c.db << " dB, column " << 2 * k;
        }
    }
}

TEST_F (VisualizerTest, OddWidthStripsReachOnePixelPast)
{
    vis.setSize (601, 170);  // plot 585 px
    std::fill (access.bassDb(), access.bassDb() + 2048, -20.0f);
    std::fill (access.kickDb(), access.kickDb() + 2048, -20.0f);

    juce::Image img;
    const auto strips = paintRecorded (img)->collisionStrips (103.0f);
    ASSERT_EQ (strips.size(), 293u);
    EXPECT_FLOAT_EQ (strips.back().area.getRight(), 8.0f + 586.0f);
}

TEST_F (VisualizerTest, QuietStartDrawsMarkersButNoCollision)
{
    juce::Image img;
    auto ctx = paintRecorded (img);
    EXPECT_TRUE (ctx->collisionStrips (103.0f).empty());

    // Focus line at the default 100 Hz: a 1.5 px white bar the plot's height.
    const float fx = access.frequencyToX (100.0f);
    bool focusLine = false;
    for (auto& r : ctx->rects)
        focusLine |= r.colour == juce::Colours::white && std::abs (r.area.getCentreX() - fx) < 1e-3f
                     && r.area.getHeight() == 103.0f;
    EXPECT_TRUE (focusLine);

    // Bass curve on the bottom edge: nothing drawn in the middle of the plot below the
    // -60 dB grid line, away from markers and labels.
    const auto p = img.getPixelAt (400, 100);
    EXPECT_EQ (p.getAlpha(), 0);
}

TEST_F (VisualizerTest, DashedLinesMatchJuceDashes)
{
    // The grid and threshold dashes are filled as one path each; they must look
    // exactly like juce::Graphics::drawDashedLine's dash-by-dash drawing.
    setPlain (ParamIDs::threshold, -30.0f);
    const auto img = paintImage();

    juce::Image reference (juce::Image::ARGB, 602, 170, true);
    {
        juce::Graphics g (reference);
        const float grid[] = { 2.0f, 3.0f }, thresh[] = { 5.0f, 4.0f };
        const float yGrid = access.dbToY (-36.0f), yT = access.dbToY (-30.0f);
        g.setColour (juce::Colour (0xFF2B313D).withAlpha ((juce::uint8) 0x59));
        g.drawDashedLine ({ 8.0f, yGrid, 594.0f, yGrid }, grid, 2, 1.0f);
        g.setColour (juce::Colour (red).withAlpha ((juce::uint8) 0xE6));
        g.drawDashedLine ({ 8.0f, yT, 594.0f, yT }, thresh, 2, 1.3f);
    }

    // Right of the focus label and left of the "thresh" label, nothing else is drawn there.
    for (int y : { 49, 50, 51, 52, 58, 59, 60, 61 })
        for (int x = 300; x < 540; ++x)
            ASSERT_EQ (img.getPixelAt (x, y).getARGB(), reference.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

TEST_F (VisualizerTest, InfiniteLevelsAndBrokenParametersDrawFiniteAndRecover)
{
    // An infinite sidechain (and so infinite and NaN FFT bins), a threshold and a focus
    // that are not numbers: everything reaches the drawing finite and within the plot.
    publish (processor.analysisFeed.kickFifo, [] (int) { return std::numeric_limits<float>::infinity(); });
    vis.timerCallback();
    for (int i = 0; i < 2048; ++i)
        ASSERT_TRUE (access.kickDb()[i] >= -100.0f && access.kickDb()[i] <= 0.0f) << "bin " << i << ": " << access.kickDb()[i];

    processor.parameters.getRawParameterValue (ParamIDs::threshold)->store (std::numeric_limits<float>::quiet_NaN());
    processor.parameters.getRawParameterValue (ParamIDs::focus)->store (std::numeric_limits<float>::quiet_NaN());
    juce::Image img;
    auto ctx = paintRecorded (img);
    const auto bounds = vis.getLocalBounds().toFloat().expanded (8.0f);
    for (auto& r : ctx->rects)
        ASSERT_TRUE (bounds.contains (r.area)) << r.area.toString();
    for (auto& f : ctx->paths)
        ASSERT_TRUE (bounds.contains (f.bounds)) << f.bounds.toString();

    // The audio is normal again: the curve falls from the top edge at once.
    publish (processor.analysisFeed.kickFifo, [] (int) { return 0.0f; });
    vis.timerCallback();
    for (int i = 0; i < 2048; ++i)
        ASSERT_LE (access.kickDb()[i], -2.2f + 1e-4f) << "bin " << i;
}

TEST_F (VisualizerTest, PlotTooLowDrawsOnlyThePanel)
{
    vis.setSize (602, 23);
    processor.analysisFeed.pushGainReduction (6.0f);

    juce::Image img;
    auto ctx = paintRecorded (img);
    for (auto& r : ctx->rects)                // only the panel's 1 px separator
        EXPECT_EQ (r.area, juce::Rectangle<float> (8.0f, 13.0f, 586.0f, 1.0f));
    EXPECT_FALSE (ctx->paths.empty());        // the duck curve is drawn
}

//==============================================================================
TEST_F (VisualizerTest, DuckCurveHeightFollowsGainReduction)
{
    // Panel (8, 116, 586, 46): 0 dB hangs 3 px below its top, 24 dB and more sits
    // 3 px above its bottom, 12 dB halfway between.
    struct Case { float db; int curveY; };
    const Case cases[] = { { 0.0f, 119 }, { 12.0f, 139 }, { 30.0f, 159 } };

    for (const auto& c : cases)
    {
        for (int i = 0; i < AnalysisFeed::historyLength; ++i)
            processor.analysisFeed.pushGainReduction (c.db);

        const auto img = paintImage();
        const int x = 300;  // clear of the texts and the rounded corners

        const auto onCurve = img.getPixelAt (x, c.curveY - 1);
        EXPECT_GT (onCurve.getAlpha(), 0x80) << c.db;
        EXPECT_GT (onCurve.getRed(), onCurve.getGreen() + 100) << c.db;
        EXPECT_EQ (img.getPixelAt (x, c.curveY + 1).getAlpha(), 0) << c.db;
        EXPECT_EQ (img.getPixelAt (x, c.curveY + 2).getAlpha(), 0) << c.db;

        // Filled between the panel's top and the curve.
        if (c.curveY > 125)
        {
            EXPECT_GT (img.getPixelAt (x, 125).getAlpha(), 0) << c.db;
        }
    }

    // 30 dB draws exactly what 24 dB draws.
    const auto at30 = paintImage();
    for (int i = 0; i < AnalysisFeed::historyLength; ++i)
        processor.analysisFeed.pushGainReduction (24.0f);
    const auto at24 = paintImage();
    for (int y = 116; y < 162; ++y)
        for (int x = 8; x < 594; ++x)
            ASSERT_EQ (at30.getPixelAt (x, y), at24.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (VisualizerTest, DuckCurveScrollsOldestLeft)
{
    // Older half 0 dB, newer half 24 dB: the deep part is on the right.
    for (int i = 0; i < AnalysisFeed::historyLength; ++i)
        processor.analysisFeed.pushGainReduction (i < AnalysisFeed::historyLength / 2 ? 0.0f : 24.0f);

    const auto img = paintImage();
    EXPECT_EQ (img.getPixelAt (200, 150).getAlpha(), 0);
    EXPECT_GT (img.getPixelAt (450, 150).getAlpha(), 0);
}

//==============================================================================
namespace
{
    struct GestureWatcher : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
        int changes = 0, gestures = 0;
    };
}

TEST_F (VisualizerTest, PressNearFocusLineGrabsIt)
{
    // With the focus at 20 Hz its line lies exactly on the plot's left edge, x = 8.
    setPlain (ParamIDs::focus, 20.0f);
    setPlain (ParamIDs::threshold, -30.0f);

    GestureWatcher watcher;
    processor.addListener (&watcher);

    vis.mouseDown (event (8 + 13, 50));
    EXPECT_TRUE (access.draggingFocus());
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), 23.0f);  // 20 * 1000^(13/586), whole hertz
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -30.0f);

    setPlain (ParamIDs::focus, 20.0f);
    vis.mouseDown (event (8 + 14, 50));
    EXPECT_FALSE (access.draggingFocus());
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), 20.0f);
    EXPECT_NEAR (plain (ParamIDs::threshold), -29.4f, 1e-4f);  // -72 * 42 / 103, tenths of a dB

    EXPECT_GT (watcher.changes, 0);
    EXPECT_EQ (watcher.gestures, 0);
    processor.removeListener (&watcher);
}

TEST_F (VisualizerTest, FocusDragIsClampedAndStopsAtRightEdge)
{
    const float fx = access.frequencyToX (plain (ParamIDs::focus));
    vis.mouseDown (event (juce::roundToInt (fx), 50));
    ASSERT_TRUE (access.draggingFocus());

    vis.mouseDrag (event (-40, 50));   // left of the plot: its left edge
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), 20.0f);

    vis.mouseDrag (event (500, 50));   // beyond 1200 Hz on the axis
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), 1200.0f);

    vis.mouseDrag (event (200, 50));
    const float set = plain (ParamIDs::focus);
    EXPECT_NEAR (set, std::round (access.xToFrequency (200.0f)), 0.5f);

    for (int x : { 594, 650 })          // on or past the right edge: ignored
    {
        vis.mouseDrag (event (x, 50));
        EXPECT_FLOAT_EQ (plain (ParamIDs::focus), set) << x;
    }

    vis.mouseDrag (event (200, 111));   // bottom edge: ignored as well
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), set);

    vis.mouseDrag (event (100, -30));   // above: counts as the top row
    EXPECT_NEAR (plain (ParamIDs::focus), std::round (access.xToFrequency (100.0f)), 0.5f);
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -24.0f);  // a focus drag never touches the threshold
}

TEST_F (VisualizerTest, ThresholdFollowsPointerHeight)
{
    struct Case { int y; float expected; };
    const Case cases[] = {
        { 8, 0.0f },          // top row
        { -20, 0.0f },        // above the plot: its top edge
        { 36, -19.6f },       // -72 * 28 / 103
        { 94, -60.0f },       // 5/6 of the height down
        { 110, -60.0f },      // last row
    };

    for (const auto& c : cases)
    {
        setPlain (ParamIDs::threshold, -30.0f);
        vis.mouseDown (event (400, c.y));
        ASSERT_FALSE (access.draggingFocus());
        EXPECT_NEAR (plain (ParamIDs::threshold), c.expected, 1e-4f) << c.y;
    }

    setPlain (ParamIDs::threshold, -30.0f);
    for (int y : { 111, 140, 300 })   // on or below the bottom edge: nothing changes
    {
        vis.mouseDrag (event (400, y));
        EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -30.0f) << y;
    }
}

TEST_F (VisualizerTest, PressesOutsideThePlot)
{
    setPlain (ParamIDs::threshold, -30.0f);

    vis.mouseDown (event (300, 130));          // duck-curve panel
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -30.0f);
    vis.mouseDown (event (300, 113));          // margin between plot and panel
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -30.0f);
    vis.mouseDown (event (598, 50));           // right margin
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -30.0f);

    vis.mouseDown (event (300, 130));          // ... but a drag up into the plot sets it
    vis.mouseDrag (event (300, 36));
    EXPECT_NEAR (plain (ParamIDs::threshold), -19.6f, 1e-4f);

    vis.mouseDown (event (300, 3));            // top margin: 0 dB
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), 0.0f);

    vis.mouseDown (event (3, 36));             // left margin: from the height
    EXPECT_NEAR (plain (ParamIDs::threshold), -19.6f, 1e-4f);

    // Near the focus line but outside the plot: a threshold press, not a focus grab.
    setPlain (ParamIDs::focus, 20.0f);
    vis.mouseDown (event (3, 94));
    EXPECT_FALSE (access.draggingFocus());
    EXPECT_FLOAT_EQ (plain (ParamIDs::focus), 20.0f);
    EXPECT_FLOAT_EQ (plain (ParamIDs::threshold), -60.0f);
}

TEST_F (VisualizerTest, CursorShowsWhatADragWouldMove)
{
    EXPECT_TRUE (vis.getMouseCursor() == juce::MouseCursor::PointingHandCursor);

    const float fx = access.frequencyToX (plain (ParamIDs::focus));  // about 144.5
    struct Case { int x, y; juce::MouseCursor::StandardCursorType cursor; };
    const Case cases[] = {
        { (int) std::floor (fx) + 13, 50, juce::MouseCursor::LeftRightResizeCursor },
        { (int) std::ceil (fx) - 13, 50, juce::MouseCursor::LeftRightResizeCursor },
        { (int) std::ceil (fx) + 14, 50, juce::MouseCursor::UpDownResizeCursor },
        { (int) std::floor (fx) - 14, 50, juce::MouseCursor::UpDownResizeCursor },
        { juce::roundToInt (fx), 140, juce::MouseCursor::LeftRightResizeCursor },  // over the panel
        { juce::roundToInt (fx), 2, juce::MouseCursor::LeftRightResizeCursor },    // top margin
        { 400, 140, juce::MouseCursor::UpDownResizeCursor },
        { 599, 168, juce::MouseCursor::UpDownResizeCursor },
    };

    for (const auto& c : cases)
    {
        vis.mouseMove (event (c.x, c.y));
        EXPECT_TRUE (vis.getMouseCursor() == c.cursor) << c.x << ", " << c.y;
    }
}

//==============================================================================
TEST_F (VisualizerTest, TickRepaintsOnlyWhenSomethingNewArrived)
{
    // Counts the repaints the component asks for, with no window needed.
    struct RepaintCounter : juce::CachedComponentImage
    {
        int* requests;
        explicit RepaintCounter (int* r) : requests (r) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++*requests; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++*requests; return false; }
        void releaseResources() override {}
    };

    int requests = 0;
    vis.setVisible (true);
    vis.setCachedComponentImage (new RepaintCounter (&requests));
    paintImage();
    requests = 0;

    vis.timerCallback();
    EXPECT_EQ (requests, 0) << "nothing new";

    publish (processor.analysisFeed.bassFifo, [] (int n) { return (float) std::sin (0.05 * n); });
    vis.timerCallback();
    EXPECT_EQ (requests, 1) << "a new snapshot";
}

TEST_F (VisualizerTest, TickAllocatesNothing)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    auto sine = [] (int n) { return (float) std::sin (0.05 * n); };
    paintImage();

    for (bool snapshotsReady : { true, false })
    {
        if (snapshotsReady)
        {
            publish (processor.analysisFeed.bassFifo, sine);
            publish (processor.analysisFeed.kickFifo, sine);
        }

        AllocationCounter counter;
        vis.timerCallback();
        EXPECT_EQ (counter.allocations(), 0u) << snapshotsReady;
    }
}

TEST_F (VisualizerTest, PaintAllocationsDoNotScaleWithWidth)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // The visualiser's own buffers and paths are reused; what remains is the
    // renderer's per-call work (edge tables, glyph runs, gradients), a fixed number
    // of calls per frame. Anything allocated per column or per dash would show up
    // here as hundreds more allocations on the wider plot.
    std::fill (access.bassDb(), access.bassDb() + 2048, -20.0f);
    std::fill (access.kickDb(), access.kickDb() + 2048, -20.0f);

    auto allocationsPerPaint = [&] (int w, int h)
    {
        vis.setSize (w, h);
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        vis.paint (g);  // first paint at this width: column vectors grow, glyphs get cached
        AllocationCounter counter;
        vis.paint (g);
        return (long) counter.allocations();
    };

    const long wide = allocationsPerPaint (1602, 204);
    const long small = allocationsPerPaint (602, 170);
    EXPECT_LT (std::abs (wide - small), 40) << wide << " vs " << small;
}

//==============================================================================
// `corvelle-host render --snapshot`, run as a user runs it.
namespace
{
    using corv::test::runHost;

    struct Tally { int red = 0, amber = 0, white = 0; };

    Tally tally (const juce::Image& img, juce::Rectangle<int> area)
    {
        Tally t;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = img.getPixelAt (x, y);
                const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
                t.red += r > 150 && r > g + 80 && r > b + 80;
                t.amber += r > 150 && g > r * 55 / 100 && g < r * 85 / 100 && b < r * 40 / 100;
                t.white += r > 230 && g > 230 && b > 230;
            }
        return t;
    }
}

TEST (VisualizerSnapshot, DemoPictureShowsSpectraAndDuckCurve)
{
    corv::test::ScratchFolder folder { "corvelle-snapshot-test" };
    const auto dir = folder.root;
    ASSERT_TRUE (dir.isDirectory());

    struct Case { juce::StringArray size; int w, h; };
    const Case cases[] = { { {}, 602, 170 }, { { "--size", "722x204" }, 722, 204 } };

    for (const auto& c : cases)
    {
        const auto png = dir.getChildFile ("vis.png");
        juce::StringArray args { "render", "--output", dir.getChildFile ("out.wav").getFullPathName(),
                                 "--snapshot", png.getFullPathName() };
        args.addArray (c.size);

        const auto run = runHost (args);
        const auto& output = run.output;
        ASSERT_EQ (run.exitCode, 0) << output;

        const auto img = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (img.isValid()) << output;
        ASSERT_EQ (img.getWidth(), c.w);
        ASSERT_EQ (img.getHeight(), c.h);

        // The demo's kick and bass are loud below the focus: both curves, the focus
        // line and the collision are in the plot; the duck curve is in the panel.
        {
            VondrelAudioProcessor processor;
            HeroVisualizer layout (processor);
            layout.setSize (c.w, c.h);
            HeroVisualizerTestAccess access (layout);

            const auto plot = tally (img, access.plot());
            EXPECT_GT (plot.amber, 50) << c.w;
            EXPECT_GT (plot.white, 50) << c.w;
            EXPECT_GT (plot.red, 0) << c.w;

            const auto panel = tally (img, access.curve().withTrimmedTop (2));
            EXPECT_GT (panel.red, access.curve().getWidth() / 2) << c.w;
        }
        png.deleteFile();
    }
}

TEST (VisualizerSnapshot, BadSizeIsRefusedAndWritesNothing)
{
    corv::test::ScratchFolder folder { "corvelle-snapshot-test" };
    ASSERT_TRUE (folder.root.isDirectory());
    const auto png = folder.file ("vis.png");
    const auto wav = folder.file ("out.wav");

    for (auto size : { "10x10", "602", "x170", "602x", "602x170x3", "6o2x170", "-602x170", "5000x170", "602x99999999" })
    {
        const auto run = runHost ({ "render", "--output", wav.getFullPathName(), "--snapshot", png.getFullPathName(),
                                    "--size", size });
        EXPECT_NE (run.exitCode, 0) << size;
        EXPECT_TRUE (run.output.contains ("--size")) << size << ": " << run.output;
        EXPECT_FALSE (png.exists()) << size;
        EXPECT_FALSE (wav.exists()) << size;
    }

    const auto withoutSnapshot = runHost ({ "render", "--output", wav.getFullPathName(), "--size", "602x170" });
    EXPECT_NE (withoutSnapshot.exitCode, 0);
    EXPECT_TRUE (withoutSnapshot.output.contains ("--snapshot")) << withoutSnapshot.output;
    EXPECT_NE (runHost ({ "render", "--output", wav.getFullPathName(), "--snapshot", folder.path ("missing/vis.png") }).exitCode, 0);
    EXPECT_FALSE (wav.exists());
}
