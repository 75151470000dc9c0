#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <vector>

enum class CharacterMode : std::int32_t
{
    Clean = 0,
    Opto = 1,
    FET = 2
};

// The per-block settings, refilled from the parameters before every block.
struct EngineSettings
{
    CharacterMode character = CharacterMode::Opto;
    float focusHz = 90.0f;
    float thresholdDb = -24.0f;
    float ratio = 4.0f;
    float kneeDb = 6.0f;
    float attackMs = 2.0f;
    float holdMs = 0.0f;
    float releaseMs = 140.0f;
    float depthDb = 6.0f;
    float scHighPassHz = 30.0f;
    float scLowPassHz = 200.0f;
    float mix = 1.0f;
    float makeupDb = 0.0f;
    bool autoGain = false;
    float stereoLink = 1.0f;
    bool listen = false;
};

struct DetectorState
{
    double envelope = 0.0;
    std::int32_t holdCounter = 0;
    std::int32_t holdSamples = 0;
};

// Splits the main signal at the focus frequency and ducks the low band from the
// sidechain's level; the high band passes untouched.
//
// Calling order: `prepare` before the first block (and again whenever the host
// re-prepares); then, for every block: fill `settings`, run `updateCoefficients`,
// then `process`. `process` reads part of the settings directly (focus, mix, make-up,
// depth, character, link, listen) and the rest only through what the last
// `updateCoefficients` derived, so a change without that call is applied in part.
class DuckingEngine
{
public:
    DuckingEngine() = default;

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();
    void updateCoefficients();
    void process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain);

    // Inputs: the host's sample rate and channel count (set by prepare) and the
    // per-block settings.
    double sampleRate = 44100.0;
    std::int32_t numChannels = 2;
    EngineSettings settings;

    // Derived by updateCoefficients (the focus cutoff also by the glide in process).
    // The framework filters hold their type and cutoff; their state lives in the
    // private arrays at the end.
    std::vector<juce::dsp::LinkwitzRileyFilter<float>> crossover;
    std::vector<juce::dsp::LinkwitzRileyFilter<float>> scFocusLowPass;
    std::vector<juce::dsp::StateVariableTPTFilter<float>> scHighPass;
    std::vector<juce::dsp::StateVariableTPTFilter<float>> scLowPass;
    double thresholdDb = 0.0, kneeWidthDb = 0.0, kneeLowerDb = 0.0, kneeUpperDb = 0.0, slope = 0.0;
    double attackCoeff = 0.0, releaseCoeff = 0.0, slowReleaseCoeff = 0.0;

    // Audio-thread state, carried from block to block (holdSamples of each detector
    // is set by updateCoefficients). The work buffers keep the last block's bands.
    std::vector<DetectorState> detectors;
    std::vector<double> lastGainDb;
    juce::AudioBuffer<float> lowBand, highBand, sidechainBand;
    float smoothedFocusHz = 90.0f;

    // What the display reads: the largest reduction of the last block, in dB.
    std::atomic<float> gainReductionDb { 0.0f };

private:
    // The per-sample work runs through an inlined copy of the framework filters' exact
    // arithmetic that processes both channels of the crossover and the sidechain side
    // by side (FilterLanes); one detector step works on a Detector.
    struct FilterLanes;
    struct Detector;
    class BlockMeter;

    struct TwoPole
    {
        float g = 0.0f, h = 0.0f, r2 = 0.0f;
    };

    // The inputs the current coefficients were derived from; recomputed only on change.
    struct CoefficientCache
    {
        bool valid = false, clean = false;
        double sampleRate = 0.0;
        float focusHz = 0.0f, highPassHz = 0.0f, lowPassHz = 0.0f, attackMs = 0.0f, releaseMs = 0.0f;
    };

    // What a quiet detector (static gain exactly 0 dB) yields for the current settings,
    // and the envelope at or below which a detector is certainly quiet.
    struct QuietCache
    {
        bool valid = false;
        double edge = 0.0, slope = 0.0, thresholdDb = 0.0, kneeUpperDb = 0.0, depthKnee = 0.0;
        float mix = 0.0f;
        double limit = -1.0, gain = 0.0;
        float o = 1.0f, reduction = 0.0f;
    };

    void updateFocusCoefficients (bool force) noexcept;
    void growWorkBuffers (int numSamples);
    void glideFocus() noexcept;
    float blockMakeupGain() const noexcept;
    void refreshQuietCache (double depthKnee, float mix) noexcept;
    FilterLanes loadFilterLanes() const noexcept;
    void writeBackState (FilterLanes lanes, Detector d0, Detector d1, int numUsed) noexcept;
    void resetIfStateNotFinite() noexcept;

    // Derived values, private to the engine's inner loop.
    TwoPole focusCoeffs, scHighPassCoeffs, scLowPassCoeffs;
    CoefficientCache coefficientCache;
    QuietCache quietCache;

    // Filter state of the inner loop. Lanes 0-1: sidechain focus low-pass of channels
    // 0-1; lanes 2-3: crossover of channels 0-1.
    alignas (16) float linkwitzRileyState[4][4] {};   // [s1..s4][lane]
    alignas (16) float highPassState[2][4] {};        // [s1, s2][channel]
    alignas (16) float lowPassState[2][4] {};         // [s1, s2][channel]
};
