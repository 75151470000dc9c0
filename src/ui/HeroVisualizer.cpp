#include "ui/HeroVisualizer.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corv::ui
{

namespace
{
    namespace Palette
    {
        const juce::Colour grid { 0xFF2B313D };
        const juce::Colour white { 0xFFFFFFFF };
        const juce::Colour red { 0xFFFF3B30 };
        const juce::Colour amber { 0xFFF2B32E };
        const juce::Colour labelGrey { 0xFFB8B8B8 };
    }

    constexpr int grabDistance = 14;
    constexpr float fallPerSnapshotDb = 2.2f;
    constexpr float floorDb = -100.0f;
    constexpr float collisionFloorDb = -54.0f;
    constexpr float collisionRangeDb = 42.0f;
    constexpr float minFocusHz = 20.0f, maxFocusHz = 1200.0f;
    constexpr float minThresholdDb = -60.0f, maxThresholdDb = 0.0f;

    const juce::PathStrokeType curveStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    const juce::PathStrokeType duckStroke (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // Adds the dashes that juce::Graphics::drawDashedLine would draw one by one for a
    // horizontal line (first dash drawn, then a gap, and so on). Filling them as one
    // path gives the same pixels without a path and edge table per dash.
    void addDashedLine (juce::Path& path, juce::Line<float> line, const float (&dashes)[2], float thickness)
    {
        const auto delta = (line.getEnd() - line.getStart()).toDouble();
        const double totalLength = delta.getDistanceFromOrigin();

        if (totalLength < 0.1)
            return;

        const double onePixelAlpha = 1.0 / totalLength;
        int n = 0;

        for (double alpha = 0.0; alpha < 1.0;)
        {
            const double lastAlpha = alpha;
            alpha += dashes[n] * onePixelAlpha;
            n = (n + 1) % 2;

            if (n == 1)
                path.addLineSegment ({ line.getStart() + (delta * lastAlpha).toFloat(),
                                       line.getStart() + (delta * std::min (1.0, alpha)).toFloat() },
                                     thickness);
        }
    }

    float loadRaw (juce::AudioProcessorValueTreeState& state, const char* id) noexcept
    {
        return state.getRawParameterValue (id)->load (std::memory_order_relaxed);
    }

    constexpr float labelFontHeight = 10.5f;
    constexpr float labelGap = 2.0f;   // between a label and its line or the legend row

    // The legend, right to left at the plot's top right: swatch, 4 px, label, 10 px to the next.
    struct LegendItem { const char* label; juce::Colour colour; juce::Rectangle<float> text, swatch; };

    std::array<LegendItem, 3> layoutLegend (juce::Rectangle<float> pf, const juce::Font& font)
    {
        std::array<LegendItem, 3> items { { { "collision", Palette::red, {}, {} },
                                            { "kick", Palette::amber, {}, {} },
                                            { "bass", Palette::white, {}, {} } } };
        float x = pf.getRight() - 6.0f;

        for (auto& item : items)
        {
            const float tw = font.getStringWidthFloat (item.label);
            x -= tw;
            item.text = { x, pf.getY() + 3.0f, tw + 2.0f, 12.0f };
            x -= 12.0f;
            item.swatch = { x, pf.getY() + 7.0f, 8.0f, 4.0f };
            x -= 10.0f;
        }
        return items;
    }

    juce::String focusLabelText (float focusHz)
    {
        return "Focus " + juce::String (juce::roundToInt (focusHz)) + " Hz";
    }

    // Clamps into [low, high]; a value that is not a number (a host's broken automation,
    // a broken signal) counts as low. jlimit would pass it on into the drawing.
    float within (float value, float low, float high) noexcept
    {
        return value >= low ? std::min (value, high) : low;
    }
}

HeroVisualizer::HeroVisualizer (VondrelAudioProcessor& p)
    : processor (p)
{
    std::fill (std::begin (bassDb), std::end (bassDb), floorDb);
    std::fill (std::begin (kickDb), std::end (kickDb), floorDb);

    startTimer (22);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

HeroVisualizer::~HeroVisualizer()
{
    stopTimer();
}

//==============================================================================
float HeroVisualizer::frequencyToX (float frequency) const noexcept
{
    const auto f = juce::jlimit (minHz, maxHz, frequency);
    return (float) plotArea.getX() + (float) plotArea.getWidth() * std::log (f / minHz) / std::log (maxHz / minHz);
}

float HeroVisualizer::xToFrequency (float x) const noexcept
{
    const auto t = juce::jlimit (0.0f, 1.0f, (x - (float) plotArea.getX()) / (float) plotArea.getWidth());
    return minHz * std::pow (maxHz / minHz, t);
}

float HeroVisualizer::dbToY (float db) const noexcept
{
    const auto d = juce::jlimit (minDb, maxDb, db);
    return (float) plotArea.getY() + (float) plotArea.getHeight() * (d - maxDb) / (minDb - maxDb);
}

//==============================================================================
void HeroVisualizer::resized()
{
    auto area = getLocalBounds().reduced (8);
    curveArea = area.removeFromBottom (juce::roundToInt (0.3f * (float) area.getHeight()));
    area.removeFromBottom (5);
    plotArea = area;
}

void HeroVisualizer::timerCallback()
{
    // A frozen or silent display costs no painting: repaint only when the picture would
    // change, through the levels, the duck curve or a value the plot shows.
    const bool bassMoved = updateSpectrum (false, bassDb);
    const bool kickMoved = updateSpectrum (true, kickDb);
    const bool curveMoved = historyChanged();
    const bool valuesMoved = shownFocusHz() != drawnFocus
                          || shownThresholdDb() != drawnThreshold
                          || processor.engine.gainReductionDb.load (std::memory_order_relaxed) != drawnGainReduction
                          || processor.getSampleRate() != drawnSampleRate;

    if (bassMoved || kickMoved || curveMoved || valuesMoved)
        repaint();
}

float HeroVisualizer::shownFocusHz() const noexcept
{
    return within (loadRaw (processor.parameters, ParamIDs::focus), minHz, maxHz);
}

float HeroVisualizer::shownThresholdDb() const noexcept
{
    return within (loadRaw (processor.parameters, ParamIDs::threshold), minDb, maxDb);
}

bool HeroVisualizer::historyChanged() noexcept
{
    processor.analysisFeed.copyGainReductionHistory (historyCheck);
    return ! std::equal (std::begin (historyCheck), std::end (historyCheck), std::begin (historyCopy));
}

bool HeroVisualizer::updateSpectrum (bool sidechain, float* levels)
{
    auto& fifo = sidechain ? processor.analysisFeed.kickFifo : processor.analysisFeed.bassFifo;

    // Levels move only when fresh audio arrives, so a stopped host freezes the display.
    if (! fifo.pullSnapshot (fftData))
        return false;

    window.multiplyWithWindowingTable (fftData, (size_t) fftSize);
    fft.performFrequencyOnlyForwardTransform (fftData, false);

    bool moved = false;

    for (int i = 0; i < numBins; ++i)
    {
        const float m = fftData[i] * (1.0f / 2048.0f);
        // Anything above the plot's top edge reads as the top edge, so that the curve
        // comes down as soon as a signal stops, however loud (or infinite) it was.
        const float level = m > 0.0f ? within (20.0f * std::log10 (m), floorDb, maxDb) : floorDb;
        const float next = std::max (levels[i] - fallPerSnapshotDb, level);
        moved = moved || next != levels[i];
        levels[i] = next;
    }

    return moved;
}

void HeroVisualizer::resampleToColumns (const float* levels, std::vector<float>& columns, int numColumns, float binHz)
{
    // resize() keeps the capacity, so only a plot wider than ever before reallocates.
    columns.resize ((size_t) numColumns);

    for (int c = 0; c < numColumns; ++c)
    {
        const float f = xToFrequency ((float) (plotArea.getX() + c));
        const float b = juce::jlimit (1.0f, 2046.999f, f / binHz);
        const int i = (int) b;
        columns[(size_t) c] = levels[i] + (b - (float) i) * (levels[i + 1] - levels[i]);
    }

    smoothingScratch.resize ((size_t) numColumns);
    std::copy (columns.begin(), columns.end(), smoothingScratch.begin());

    static constexpr float weights[] = { 1.0f, 2.0f, 3.0f, 2.0f, 1.0f };

    for (int c = 0; c < numColumns; ++c)
    {
        float sum = 0.0f, weightSum = 0.0f;

        for (int k = -2; k <= 2; ++k)
        {
            const int n = c + k;

            if (n >= 0 && n < numColumns)
            {
                sum += weights[k + 2] * smoothingScratch[(size_t) n];
                weightSum += weights[k + 2];
            }
        }

        columns[(size_t) c] = sum / weightSum;
    }
}

//==============================================================================
void HeroVisualizer::paint (juce::Graphics& g)
{
    // Noted before drawing: a value that changes meanwhile costs one more paint, never a stale picture.
    drawnFocus = shownFocusHz();
    drawnThreshold = shownThresholdDb();
    drawnGainReduction = processor.engine.gainReductionDb.load (std::memory_order_relaxed);
    drawnSampleRate = processor.getSampleRate();

    drawSpectrum (g);
    drawDuckCurve (g);
}

void HeroVisualizer::drawSpectrum (juce::Graphics& g)
{
    const auto pf = plotArea.toFloat();

    if (pf.getWidth() < 1.0f || pf.getHeight() < 1.0f)
        return;

    const float focusHz = shownFocusHz();
    const float fx = frequencyToX (focusHz);

    // Grid.
    {
        static constexpr float dashes[] = { 2.0f, 3.0f };
        dashPath.clear();

        for (float d : { -60.0f, -48.0f, -36.0f, -24.0f, -12.0f })
        {
            const float y = dbToY (d);
            addDashedLine (dashPath, { pf.getX(), y, pf.getRight(), y }, dashes, 1.0f);
        }

        g.setColour (Palette::grid.withAlpha ((juce::uint8) 0x59));
        g.fillPath (dashPath);
    }

    const int w = plotArea.getWidth();
    const int numColumns = std::max (w + 1, 2);
    const float binHz = (float) std::max (processor.getSampleRate(), 8000.0) / (float) fftSize;

    resampleToColumns (bassDb, bassColumns, numColumns, binHz);
    resampleToColumns (kickDb, kickColumns, numColumns, binHz);

    // Focus shade: the band that gets ducked.
    g.setColour (Palette::white.withAlpha ((juce::uint8) 0x1A));
    g.fillRect (juce::Rectangle<float> (pf.getX(), pf.getY(), fx - pf.getX(), pf.getHeight()));

    // Collision: where kick and bass are loud together, stronger inside the ducked band.
    for (int c = 0; c < numColumns - 1; c += 2)
    {
        const float v = std::min (kickColumns[(size_t) c], bassColumns[(size_t) c]);

        if (v > collisionFloorDb)
        {
            const float amount = juce::jlimit (0.0f, 1.0f, (v - collisionFloorDb) / collisionRangeDb);
            const float columnHz = 20.0f * std::pow (1000.0f, (float) c / (float) w);
            const float side = columnHz <= focusHz ? 0.5f : 0.18f;

            g.setColour (Palette::red.withAlpha (side * amount));
            g.fillRect (juce::Rectangle<float> (pf.getX() + (float) c, pf.getY(), 2.0f, pf.getHeight()));
        }
    }

    // Bass: filled area under the curve, then its outline.
    bassPath.clear();
    bassPath.startNewSubPath (pf.getX(), pf.getBottom());

    for (int c = 0; c < numColumns; ++c)
        bassPath.lineTo (pf.getX() + (float) c, dbToY (bassColumns[(size_t) c]));

    bassPath.lineTo (pf.getRight(), pf.getBottom());
    bassPath.closeSubPath();

    g.setGradientFill (juce::ColourGradient (Palette::white.withAlpha ((juce::uint8) 0x66), pf.getCentreX(), pf.getY(),
                                             Palette::white.withAlpha ((juce::uint8) 0x05), pf.getCentreX(), pf.getBottom(),
                                             false));
    g.fillPath (bassPath);
    g.setColour (Palette::white);
    g.strokePath (bassPath, curveStroke);

    // Kick: a line only.
    kickPath.clear();
    kickPath.startNewSubPath (pf.getX(), dbToY (kickColumns[0]));

    for (int c = 1; c < numColumns; ++c)
        kickPath.lineTo (pf.getX() + (float) c, dbToY (kickColumns[(size_t) c]));

    g.setColour (Palette::amber);
    g.strokePath (kickPath, curveStroke);

    g.setFont (labelFontHeight);
    drawLegend (g, pf);

    const float thresholdDb = shownThresholdDb();
    const auto labels = placeLabels (pf, g.getCurrentFont(), thresholdDb, focusHz);

    // Threshold.
    {
        static constexpr float dashes[] = { 5.0f, 4.0f };
        const float yT = dbToY (thresholdDb);

        dashPath.clear();
        addDashedLine (dashPath, { pf.getX(), yT, pf.getRight(), yT }, dashes, 1.3f);
        g.setColour (Palette::red.withAlpha ((juce::uint8) 0xE6));
        g.fillPath (dashPath);

        g.setColour (Palette::red);
        g.drawText ("thresh", labels.threshold, juce::Justification::centredRight, true);
    }

    // Focus marker.
    g.setColour (Palette::white);
    g.fillRect (juce::Rectangle<float> (fx - 0.75f, pf.getY(), 1.5f, pf.getHeight()));
    g.fillEllipse (fx - 4.0f, pf.getY() - 1.0f, 8.0f, 8.0f);
    g.drawText (focusLabelText (focusHz), labels.focus,
                labels.focusOnLeft ? juce::Justification::centredRight : juce::Justification::centredLeft, true);

    // Frequency labels.
    g.setColour (Palette::labelGrey);
    g.setFont (9.5f);

    for (int hz : { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
    {
        const float x = frequencyToX ((float) hz);
        const auto text = hz < 1000 ? juce::String (hz) : juce::String (hz / 1000) + "k";
        g.drawText (text, juce::Rectangle<float> (x - 14.0f, pf.getBottom() - 12.0f, 28.0f, 12.0f),
                    juce::Justification::centred, true);
    }
}

void HeroVisualizer::drawLegend (juce::Graphics& g, juce::Rectangle<float> pf)
{
    for (const auto& item : layoutLegend (pf, g.getCurrentFont()))
    {
        g.setColour (Palette::labelGrey);
        g.drawText (item.label, item.text, juce::Justification::centredLeft, true);
        g.setColour (item.colour);
        g.fillRect (item.swatch);
    }
}

HeroVisualizer::LabelBoxes HeroVisualizer::placeLabels (juce::Rectangle<float> pf, const juce::Font& font,
                                                        float thresholdDb, float focusHz) const
{
    LabelBoxes boxes;

    for (const auto& item : layoutLegend (pf, font))
        boxes.legend = boxes.legend.getUnion (item.text).getUnion (item.swatch);

    // "thresh" sits above its line at the plot's right; where that would leave the plot or
    // meet the legend, it goes below the line, and below the legend when the line runs
    // through it.
    const float yT = dbToY (thresholdDb);
    boxes.threshold = { pf.getRight() - 52.0f, yT - 14.0f, 48.0f, 12.0f };

    if (boxes.threshold.getY() < pf.getY() || boxes.threshold.intersects (boxes.legend))
    {
        boxes.threshold.setY (yT + labelGap);
        if (boxes.threshold.intersects (boxes.legend))
            boxes.threshold.setY (boxes.legend.getBottom() + labelGap);
    }

    // The focus label starts 6 px right of its line; where it would meet the legend, it
    // ends 6 px left of the line instead. In a small plot the line itself can run through
    // the legend row: then the label drops below the row, on the left unless that would
    // leave the plot.
    const float fx = frequencyToX (focusHz);
    const float width = font.getStringWidthFloat (focusLabelText (focusHz)) + 2.0f;
    const juce::Rectangle<float> right { fx + 6.0f, pf.getY() + 2.0f, width, 12.0f };
    const auto left = right.withX (fx - 6.0f - width);
    const bool leftFits = left.getX() >= pf.getX();

    if (! right.intersects (boxes.legend))
    {
        boxes.focus = right;
    }
    else if (leftFits && ! left.intersects (boxes.legend))
    {
        boxes.focus = left;
        boxes.focusOnLeft = true;
    }
    else
    {
        boxes.focus = (leftFits ? left : right).withY (boxes.legend.getBottom() + labelGap);
        boxes.focusOnLeft = leftFits;
    }

    return boxes;
}

void HeroVisualizer::drawDuckCurve (juce::Graphics& g)
{
    const auto cf = curveArea.toFloat();

    g.setColour (Palette::grid.withAlpha ((juce::uint8) 0x80));
    g.drawHorizontalLine (juce::roundToInt (cf.getY()), cf.getX(), cf.getRight());

    juce::Graphics::ScopedSaveState saved (g);

    clipPath.clear();
    clipPath.addRoundedRectangle (cf, 6.0f);
    g.reduceClipRegion (clipPath);

    processor.analysisFeed.copyGainReductionHistory (historyCopy);

    // The area between the panel's top and the curve; it starts above the top so
    // that the outline along the top edge is clipped away.
    const float top = cf.getY() + 3.0f;
    const float span = cf.getHeight() - 6.0f;

    curvePath.clear();
    curvePath.startNewSubPath (cf.getX(), cf.getY() - 2.0f);

    for (int i = 0; i < historyLength; ++i)
        curvePath.lineTo (cf.getX() + (float) i * cf.getWidth() / (float) (historyLength - 1),
                          top + span * juce::jlimit (0.0f, 24.0f, historyCopy[i]) / 24.0f);

    curvePath.lineTo (cf.getRight(), cf.getY() - 2.0f);
    curvePath.closeSubPath();

    g.setGradientFill (juce::ColourGradient (Palette::red.withAlpha ((juce::uint8) 0x73), cf.getCentreX(), cf.getY(),
                                             Palette::red.withAlpha ((juce::uint8) 0x0D), cf.getCentreX(), cf.getBottom(),
                                             false));
    g.fillPath (curvePath);
    g.setColour (Palette::red);
    g.strokePath (curvePath, duckStroke);

    const auto textBox = cf.reduced (9.0f, 5.0f);
    g.setFont (10.0f);
    g.setColour (Palette::labelGrey);
    g.drawText ("DUCK CURVE", textBox, juce::Justification::topLeft, true);

    const float gr = processor.engine.gainReductionDb.load (std::memory_order_relaxed);
    g.setColour (Palette::red.brighter (0.2f));
    g.drawText ("GR " + juce::String (gr, 1) + " dB", textBox, juce::Justification::topRight, true);
}

//==============================================================================
void HeroVisualizer::mouseMove (const juce::MouseEvent& e)
{
    const bool nearFocus = std::abs ((float) e.x - frequencyToX (loadRaw (processor.parameters, ParamIDs::focus))) < (float) grabDistance;
    setMouseCursor (nearFocus ? juce::MouseCursor::LeftRightResizeCursor
                              : juce::MouseCursor::UpDownResizeCursor);
}

void HeroVisualizer::mouseDown (const juce::MouseEvent& e)
{
    const bool nearFocus = std::abs ((float) e.x - frequencyToX (loadRaw (processor.parameters, ParamIDs::focus))) < (float) grabDistance;
    draggingFocus = nearFocus && plotArea.contains (e.x, e.y);
    applyPointer (e);
}

void HeroVisualizer::mouseDrag (const juce::MouseEvent& e)
{
    applyPointer (e);
}

void HeroVisualizer::applyPointer (const juce::MouseEvent& e)
{
    // Left of or above the plot acts as its edge; on or past the right or bottom edge, nothing.
    if (! plotArea.contains (plotArea.getConstrainedPoint ({ e.x, e.y })))
        return;

    if (draggingFocus)
    {
        setParameterValue (ParamIDs::focus, juce::jlimit (minFocusHz, maxFocusHz, xToFrequency ((float) e.x)));
    }
    else
    {
        const float y = (float) juce::jlimit (plotArea.getY(), plotArea.getBottom(), e.y);
        const float h = (float) plotArea.getHeight();
        setParameterValue (ParamIDs::threshold,
                           juce::jlimit (minThresholdDb, maxThresholdDb,
                                         maxDb + (minDb - maxDb) * (y - (float) plotArea.getY()) / h));
    }

    // The marker follows the pointer at once rather than at the next tick.
    repaint();
}

void HeroVisualizer::setParameterValue (const juce::String& paramId, float plainValue)
{
    // No gesture: the value follows the pointer, as a host's automation write would.
    if (auto* param = processor.parameters.getParameter (paramId))
        param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

} // namespace corv::ui
