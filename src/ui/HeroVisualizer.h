#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <vector>

class VondrelAudioProcessor;

namespace corv::ui
{

// Live display of the editor: kick and bass spectra with their collision, the
// focus and threshold markers (draggable), and the scrolling gain-reduction curve.
// Everything runs on the message thread; a 22 ms timer pulls the analysis feed.
class HeroVisualizer : public juce::Component,
                       public juce::Timer
{
public:
    explicit HeroVisualizer (VondrelAudioProcessor& processor);
    ~HeroVisualizer() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;

private:
    // Lets the unit tests inspect the level arrays and the axis mappings.
    friend struct HeroVisualizerTestAccess;

    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;
    static constexpr int historyLength = 600;

    // Where the threshold and focus labels go, clear of the legend row (also returned).
    struct LabelBoxes
    {
        juce::Rectangle<float> legend, threshold, focus;
        bool focusOnLeft = false;
    };
    LabelBoxes placeLabels (juce::Rectangle<float> pf, const juce::Font& font, float thresholdDb, float focusHz) const;

    // Focus and threshold as the plot shows them: within its range, never NaN.
    float shownFocusHz() const noexcept;
    float shownThresholdDb() const noexcept;

    bool updateSpectrum (bool sidechain, float* levels);
    bool historyChanged() noexcept;
    void resampleToColumns (const float* levels, std::vector<float>& columns, int numColumns, float binHz);
    void drawSpectrum (juce::Graphics& g);
    void drawLegend (juce::Graphics& g, juce::Rectangle<float> pf);
    void drawDuckCurve (juce::Graphics& g);
    void setParameterValue (const juce::String& paramId, float plainValue);
    void applyPointer (const juce::MouseEvent& e);

    float frequencyToX (float frequency) const noexcept;
    float xToFrequency (float x) const noexcept;
    float dbToY (float db) const noexcept;

    const float minHz = 20.0f;
    const float maxHz = 20000.0f;
    const float minDb = -72.0f;
    const float maxDb = 0.0f;

    VondrelAudioProcessor& processor;

    juce::dsp::FFT fft { fftOrder };
    juce::dsp::WindowingFunction<float> window { (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, true };

    float fftData[2 * fftSize] {};
    float bassDb[numBins];
    float kickDb[numBins];
    float historyCopy[historyLength] {};
    float historyCheck[historyLength] {};

    // What the last paint showed besides the levels and the history: a tick repaints only
    // when something differs.
    float drawnFocus = 0.0f, drawnThreshold = 0.0f, drawnGainReduction = 0.0f;
    double drawnSampleRate = 0.0;

    std::vector<float> bassColumns;
    std::vector<float> kickColumns;
    std::vector<float> smoothingScratch;

    juce::Rectangle<int> plotArea;
    juce::Rectangle<int> curveArea;

    bool draggingFocus = false;

    // Paths are rebuilt every paint; keeping them as members reuses their storage.
    juce::Path bassPath, kickPath, curvePath, clipPath, dashPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeroVisualizer)
};

} // namespace corv::ui
