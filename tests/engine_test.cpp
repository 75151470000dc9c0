/*
 * Tests DuckingEngine on its own, then checks that it and the processor match plain reference
 * implementations bit for bit. Each test writes `settings`, calls prepare, and for each block
 * calls updateCoefficients and then process, with an optional sidechain buffer. Many tests pin or
 * read the engine's public state directly: detector envelopes and hold counters, lastGainDb, the
 * atomic gainReductionDb meter, smoothedFocusHz and the work buffers. ReferenceEngine redoes the
 * engine's arithmetic one step after another, and PlainPipeline redoes the processor's callback
 * sample by sample, feeding an AnalysisFeed the processor's feed is compared with. The signals are
 * sines and decaying kick bursts at 48 kHz.
 */
#include <gtest/gtest.h>

#include "FaultCases.h"
#include "processor/DuckingEngine.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace
{
    // The sample rate of every test below that does not pass one of its own.
    constexpr double kRate = 48000.0;

    // Gain to decibels; a gain of 0 gives minus infinity.
    double toDb (double gain) { return 20.0 * std::log10 (gain); }

    // The static curve as a user reads it: threshold, soft knee of width W centred on
    // the threshold, ratio above it; then the smooth bend that keeps the reduction
    // under the depth. Written from the formulas, independently of the engine's shape.
    double expectedGainDb (double level, double thr, double knee, double ratio, double depth)
    {
        // The share of the overshoot that is removed: ratio 4 gives 0.75, and a ratio of 1 or less
        // gives 0.
        const double slope = 1.0 - 1.0 / std::max (ratio, 1.0);
        double g;
        // Inside the knee the curve is a parabola. At threshold -24, knee 6 and ratio 4, a level
        // of -24 gives -0.75 x 3 x 3 / 12 = -0.5625.
        if (knee > 0.0 && std::abs (level - thr) < knee / 2.0)
            g = -slope * std::pow (level - (thr - knee / 2.0), 2.0) / (2.0 * knee);
        else
            g = level > thr ? (thr - level) * slope : 0.0;

        // The bend starts at d = 2 - depth and approaches -depth without reaching it, because tanh
        // stays below 1. With depth 6, d = -4, and the line value -13.5 (level -6) becomes -4 - 2
        // tanh(4.75), about -5.9997.
        const double d = 2.0 - depth;
        if (g < d)
            g = d - 2.0 * std::tanh ((d - g) / 2.0);
        // For depths under 2, d is positive and the bend would turn 0 into a small gain, e.g. 1 -
        // 2 tanh(0.5) = 0.076 at depth 1; the clamp keeps the result at or below 0.
        return std::min (g, 0.0);
    }

    // Settings every test builds on: the Clean character, a 100 Hz focus and a 1.5 kHz sidechain
    // low-pass; everything else keeps EngineSettings' defaults.
    EngineSettings cleanSettings()
    {
        EngineSettings s;
        s.character = CharacterMode::Clean;
        s.focusHz = 100.0f;
        s.scLowPassHz = 1500.0f;
        return s;
    }

    // The same sine on every channel, starting at phase 0.
    juce::AudioBuffer<float> sine (int channels, int n, double hz, float amp, double rate = kRate)
    {
        juce::AudioBuffer<float> b (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int s = 0; s < n; ++s)
                b.setSample (c, s, amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * s / rate));
        return b;
    }

    // A kick-like burst: decaying 60 Hz tone, repeating every `period` samples.
    juce::AudioBuffer<float> kicks (int channels, int n, int period, float amp)
    {
        juce::AudioBuffer<float> b (channels, n);
        for (int s = 0; s < n; ++s)
        {
            // The time since the last burst began, in seconds; it restarts every `period` samples.
            const double t = (double) (s % period) / kRate;
            // A 60 Hz tone decaying with a time constant of 1/12 s.
            const float v = amp * (float) (std::exp (-t * 12.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t));
            for (int c = 0; c < channels; ++c)
                b.setSample (c, s, v);
        }
        return b;
    }

    // Compares the stored bits, so 0 and -0 differ, and identical NaNs compare equal.
    bool bitEqual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    // Runs a whole buffer through the engine in blocks of `block` samples.
    void runBlocks (DuckingEngine& e, juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sc, int block)
    {
        for (int pos = 0; pos < main.getNumSamples(); pos += block)
        {
            // The last block may be shorter than `block`.
            const int n = std::min (block, main.getNumSamples() - pos);
            // This AudioBuffer constructor refers to the existing channel data, so the engine
            // processes `main` in place, one slice at a time.
            juce::AudioBuffer<float> m (main.getArrayOfWritePointers(), main.getNumChannels(), pos, n);
            if (sc != nullptr)
            {
                // const_cast only satisfies the constructor; process receives the slice as a const
                // buffer.
                juce::AudioBuffer<float> k (const_cast<float* const*> (sc->getArrayOfReadPointers()), sc->getNumChannels(), pos, n);
                // Coefficients are refreshed before every block, as the processor's callback does.
                e.updateCoefficients();
                e.process (m, &k);
            }
            else
            {
                e.updateCoefficients();
                e.process (m, nullptr);
            }
        }
    }

    // Steady-state RMS of the second half of a channel (whole periods for the test tones).
    float tailRms (const juce::AudioBuffer<float>& b, int c)
    {
        const int n = b.getNumSamples();
        // The half from n / 2 onward, with a length of n - n / 2, so odd lengths are covered to
        // the end.
        return b.getRMSLevel (c, n / 2, n - n / 2);
    }

    // Steady-state peak of the second half of a channel.
    float tailPeak (const juce::AudioBuffer<float>& b, int c)
    {
        const int n = b.getNumSamples();
        return b.getMagnitude (c, n / 2, n - n / 2);
    }
}

//==============================================================================
// Static curve: the detector's envelope is pinned (a long hold with a silent
// sidechain keeps it exactly where it was put), so every sample sees one level.

struct CurveCase
{
    const char* what;
    double levelDb, thresholdDb, kneeDb, ratio, depthDb;
};

class EngineStaticCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P (EngineStaticCurve, SteadyLevelGivesExpectedGain)
{
    const auto& k = GetParam();
    DuckingEngine e;
    // A 200 ms hold is 9600 samples, far longer than the 64-sample block. With no sidechain the
    // detector input is 0, below the envelope, so the envelope neither attacks nor releases.
    e.settings = cleanSettings();
    e.settings.thresholdDb = (float) k.thresholdDb;
    e.settings.kneeDb = (float) k.kneeDb;
    e.settings.ratio = (float) k.ratio;
    e.settings.depthDb = (float) k.depthDb;
    e.settings.holdMs = 200.0f;
    e.prepare (kRate, 64);

    // The envelope is a linear amplitude, so the case's dB level is converted first.
    const double env = std::pow (10.0, k.levelDb / 20.0);
    for (auto& d : e.detectors)
        d.envelope = env;

    // The main signal does not reach the detector; its content does not matter.
    auto main = sine (2, 64, 50.0, 0.5f);
    e.updateCoefficients();
    e.process (main, nullptr);

    const double expected = expectedGainDb (k.levelDb, k.thresholdDb, k.kneeDb, k.ratio, k.depthDb);
    // The gain curve is computed in double precision, so the formula must agree to 1e-9 dB.
    EXPECT_NEAR (e.lastGainDb[0], expected, 1e-9) << k.what;
    EXPECT_NEAR (e.lastGainDb[1], expected, 1e-9) << k.what;
    // The meter is a float holding the reduction as a positive number (mix defaults to full wet
    // here), hence the looser tolerance.
    EXPECT_NEAR (e.gainReductionDb.load(), -expected, 1e-4) << k.what;
    EXPECT_EQ (e.detectors[0].envelope, env) << "hold keeps the envelope";
}

INSTANTIATE_TEST_SUITE_P (Curve, EngineStaticCurve, ::testing::Values (
    // threshold -24, knee 6, ratio 4, depth wide enough not to bend
    CurveCase { "far below knee", -40.0, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "lower knee edge -27", -27.0, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "just inside lower edge", -26.9, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "knee centre", -24.0, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "just inside upper edge", -21.1, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "upper knee edge -21", -21.0, -24.0, 6.0, 4.0, 24.0 },
    CurveCase { "above knee", -12.0, -24.0, 6.0, 4.0, 24.0 },
    // hard knee
    CurveCase { "hard knee at threshold", -24.0, -24.0, 0.0, 4.0, 24.0 },
    CurveCase { "hard knee just above", -23.9, -24.0, 0.0, 4.0, 24.0 },
    CurveCase { "hard knee ratio 2", -6.0, -30.0, 0.0, 2.0, 24.0 },
    CurveCase { "ratio 1 never reduces", 0.0, -40.0, 0.0, 1.0, 24.0 },
    CurveCase { "ratio below 1 acts as 1", 0.0, -40.0, 0.0, 0.5, 24.0 },
    // depth bend
    CurveCase { "above the bend point passes", -20.0, -24.0, 0.0, 4.0, 6.0 },
    CurveCase { "bent toward depth 6", -6.0, -24.0, 0.0, 4.0, 6.0 },
    CurveCase { "depth under 2 bends everything", -18.0, -24.0, 0.0, 4.0, 1.0 },
    CurveCase { "depth 0 never reduces", 0.0, -60.0, 0.0, 20.0, 0.0 },
    CurveCase { "depth 24 very loud", 0.0, -60.0, 0.0, 20.0, 24.0 },
    CurveCase { "silence", -200.0, -24.0, 6.0, 4.0, 6.0 }));

TEST (EngineStaticCurveEdges, KneeEdgesMeetTheStraightLines)
{
    // Threshold -24, knee 6: exactly 0 at -27, exactly the ratio line's -2.25 at -21.
    EXPECT_DOUBLE_EQ (expectedGainDb (-27.0, -24.0, 6.0, 4.0, 24.0), 0.0);
    EXPECT_NEAR (expectedGainDb (-21.0, -24.0, 6.0, 4.0, 24.0), -2.25, 1e-12);
    // At the knee centre: -0.75 x 3^2 / (2 x 6) = -0.5625.
    EXPECT_NEAR (expectedGainDb (-24.0, -24.0, 6.0, 4.0, 24.0), -0.5625, 1e-12);
}

TEST (EngineStaticCurveEdges, DepthIsApproachedButNeverReached)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.thresholdDb = -60.0f;
    e.settings.ratio = 20.0f;
    e.settings.kneeDb = 0.0f;
    e.settings.depthDb = 24.0f;
    // In Clean mode the time constant is held to at least one sample, so this very short attack
    // gives a coefficient of exp(-1).
    e.settings.attackMs = 0.02f;
    e.prepare (kRate, 512);

    // About 57 dB over the threshold: the bend leaves a hair of headroom to the depth.
    auto sc = sine (2, 4800, 60.0, 1.0f);
    auto main = sine (2, 4800, 50.0, 0.5f);
    runBlocks (e, main, &sc, 512);
    // The deepest gain on either channel after the last block.
    const double g = *std::min_element (e.lastGainDb.begin(), e.lastGainDb.end());
    EXPECT_GT (g, -24.0);
    // The reduction must lie within 0.01 dB of the depth without reaching it.
    EXPECT_LT (g, -23.99);
}

TEST (EngineStaticCurveEdges, SteadySidechainToneReachesTheCurve)
{
    // End to end: a steady 60 Hz tone through the real sidechain chain. The level is
    // taken from the filtered sidechain the engine itself saw.
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.focusHz = 1000.0f;
    e.settings.scHighPassHz = 20.0f;
    e.settings.scLowPassHz = 20000.0f;
    e.settings.attackMs = 0.5f;
    e.settings.releaseMs = 1000.0f;
    e.settings.depthDb = 24.0f;
    e.settings.kneeDb = 0.0f;
    e.settings.thresholdDb = -30.0f;
    e.prepare (kRate, 960);

    auto sc = sine (2, 48000, 60.0, 0.25f);
    auto main = sine (2, 48000, 50.0, 0.5f);
    runBlocks (e, main, &sc, 960);

    // sidechainBand holds the last block's filtered sidechain. Its peak is the level a fast attack
    // brings the envelope to, and the 0.2 dB tolerance allows for the ripple left by the slow
    // release.
    const double level = toDb (e.sidechainBand.getMagnitude (0, 0, 960));
    EXPECT_NEAR (e.lastGainDb[0], expectedGainDb (level, -30.0, 0.0, 4.0, 24.0), 0.2);
}

//==============================================================================
// Hold, release and the characters' time constants.

TEST (EngineTiming, HoldKeepsTheEnvelopeThenCleanReleasesWithItsTimeConstant)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.holdMs = 10.0f;      // 480 samples
    e.settings.releaseMs = 50.0f;   // time constant of 2400 samples
    e.prepare (kRate, 4096);
    // prepare converts the hold to samples: 10 ms at 48 kHz is 480.
    ASSERT_EQ (e.detectors[0].holdSamples, 480);

    for (auto& d : e.detectors)
        d.envelope = 0.5;

    juce::AudioBuffer<float> main (2, 480);
    main.clear();
    // Silence with no sidechain: every sample is below the envelope, so the hold counter counts up
    // from 0.
    e.process (main, nullptr);
    EXPECT_EQ (e.detectors[0].envelope, 0.5) << "held for exactly 480 samples";

    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    // Once the counter has reached holdSamples, the next sample releases.
    e.process (one, nullptr);
    EXPECT_LT (e.detectors[0].envelope, 0.5) << "release starts on the 481st sample";

    juce::AudioBuffer<float> rest (2, 2399);
    rest.clear();
    e.process (rest, nullptr);
    // Release has now run for 2400 samples with coefficient exp(-1 / 2400), which leaves the
    // envelope at 0.5 x e^-1.
    EXPECT_NEAR (e.detectors[0].envelope, 0.5 * std::exp (-1.0), 1e-6);
}

TEST (EngineTiming, NinetyNinePercentFormCoversTheStepInTheReleaseTime)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.character = CharacterMode::FET;
    // FET uses the 99% form 0.01^(1000 / (rate x ms)), so 4800 samples (100 ms) take an envelope
    // of 1 down to 0.01.
    e.settings.releaseMs = 100.0f;
    e.prepare (kRate, 4800);
    for (auto& d : e.detectors)
        d.envelope = 1.0;

    juce::AudioBuffer<float> main (2, 4800);
    main.clear();
    e.process (main, nullptr);
    EXPECT_NEAR (e.detectors[0].envelope, 0.01, 1e-9);
}

struct OptoCase
{
    double lastGainDb, slowShare;
};

class EngineOptoRelease : public ::testing::TestWithParam<OptoCase> {};

TEST_P (EngineOptoRelease, ReleaseSlidesTowardTheSlowReleaseWithDepth)
{
    const auto& k = GetParam();
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.character = CharacterMode::Opto;
    e.settings.releaseMs = 140.0f;
    e.prepare (kRate, 64);

    e.detectors[0].envelope = 0.25;
    // lastGainDb sets how far the Opto release slides toward the slow release: -6 / -12 = 0.5 of
    // the way, and anything at or beyond -12 dB goes all the way.
    e.lastGainDb[0] = k.lastGainDb;

    juce::AudioBuffer<float> main (1, 1);
    main.clear();
    e.process (main, nullptr);

    const double normal = std::pow (0.01, 1.0 / (0.140 * kRate));
    // The slow release is 3.5 times the release: 140 ms becomes 490 ms, in the same 99% form.
    const double slow = std::pow (0.01, 1.0 / (0.490 * kRate));
    EXPECT_NEAR (e.detectors[0].envelope, 0.25 * (normal + (slow - normal) * k.slowShare), 1e-15);
}

INSTANTIATE_TEST_SUITE_P (Opto, EngineOptoRelease, ::testing::Values (
    OptoCase { 0.0, 0.0 }, OptoCase { -6.0, 0.5 }, OptoCase { -12.0, 1.0 }, OptoCase { -20.0, 1.0 }));

TEST (EngineTiming, OptoRecoversFromADeepDuckMoreSlowlyThanFet)
{
    // Counts 64-sample blocks until the meter falls under 1 dB, giving up after 2000 blocks.
    auto timeToRecover = [] (CharacterMode mode)
    {
        DuckingEngine e;
        e.settings = cleanSettings();
        e.settings.character = mode;
        e.settings.depthDb = 24.0f;
        e.settings.thresholdDb = -40.0f;
        e.prepare (kRate, 64);
        for (auto& d : e.detectors)
            d.envelope = 1.0;   // 0 dB: about 23 dB of reduction

        juce::AudioBuffer<float> main (2, 64);
        for (int block = 0; block < 2000; ++block)
        {
            main.clear();
            e.process (main, nullptr);
            if (e.gainReductionDb.load() < 1.0f)
                return block;
        }
        return 2000;
    };
    const int opto = timeToRecover (CharacterMode::Opto);
    const int fet = timeToRecover (CharacterMode::FET);
    // A deep duck holds Opto on its slow release, so its recovery takes more than twice as many
    // blocks as FET's.
    EXPECT_GT (opto, fet * 2);
}

//==============================================================================
// Audio path: crossover, make-up, shaping, listen, mix.

class EngineAllPass : public ::testing::TestWithParam<std::tuple<CharacterMode, double>> {};

// With no sidechain the gain is 0 dB, and the low and high outputs of a Linkwitz-Riley crossover
// sum to an all-pass, flat in magnitude.
TEST_P (EngineAllPass, NoSidechainSumsTheBandsWithFlatMagnitude)
{
    const auto [mode, hz] = GetParam();
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.character = mode;
    e.prepare (kRate, 512);

    auto main = sine (2, 48000, hz, 0.5f);
    runBlocks (e, main, nullptr, 512);
    // The RMS of a sine of amplitude 0.5.
    const double inputRms = 0.5 / std::sqrt (2.0);
    EXPECT_NEAR (toDb (tailRms (main, 0) / inputRms), 0.0, 0.01) << hz << " Hz";
    EXPECT_NEAR (toDb (tailRms (main, 1) / inputRms), 0.0, 0.01) << hz << " Hz";
    // No sidechain means exactly no reduction on the meter.
    EXPECT_EQ (e.gainReductionDb.load(), 0.0f);
}

// Clean and Opto only: FET reshapes the low band, so its sum is not flat.
INSTANTIATE_TEST_SUITE_P (Bands, EngineAllPass, ::testing::Combine (
    ::testing::Values (CharacterMode::Clean, CharacterMode::Opto),
    ::testing::Values (40.0, 100.0, 250.0, 1000.0, 8000.0)));

TEST (EngineAudioPath, ListenOutputsTheLowBandAlone)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.listen = true;
    e.prepare (kRate, 512);

    auto main = sine (1, 4800, 2000.0, 0.5f);
    auto input = main;
    runBlocks (e, main, nullptr, 512);

    // The same crossover, run by hand: the output must be its low output exactly.
    juce::dsp::LinkwitzRileyFilter<float> xo;
    // A crossover prepared by hand at the same 100 Hz focus; every output sample must equal its
    // low output exactly.
    xo.prepare ({ kRate, 512, 1 });
    xo.setCutoffFrequency (100.0f);
    for (int s = 0; s < input.getNumSamples(); ++s)
    {
        float lo, hi;
        xo.processSample (0, input.getSample (0, s), lo, hi);
        ASSERT_EQ (main.getSample (0, s), lo) << s;
    }
    // A 2 kHz tone lies far above the 100 Hz focus, so the low band is almost silent.
    EXPECT_LT (tailPeak (main, 0), 0.001f) << "2 kHz is far above the focus";
}

namespace
{
    // The "FET" shaping as the user hears it: y + (y^5 - y^4) x 0.01 within full scale,
    // and beyond +-1 the straight line that touches it there (slope 1.01 at +1 and 1.09
    // at -1), so that overdrive grows like the input.
    float fetPolynomial (float y)
    {
        // Float operations in this order; the bit-exact comparisons against the engine depend on
        // the same order.
        const float y4 = ((y * y) * y) * y;
        return y + (y4 * y - y4) * 0.01f;
    }

    float fetShaped (float y)
    {
        // Beyond +1 and -1 the shape continues along its tangent. At +1 the polynomial gives 1
        // with slope 1.01. At -1 it gives -1 + (-1 - 1) x 0.01 = -1.02 with slope 1 + 0.01 x (5 +
        // 4) = 1.09.
        if (y > 1.0f)
            return fetPolynomial (1.0f) + 1.01f * (y - 1.0f);
        if (y < -1.0f)
            return fetPolynomial (-1.0f) + 1.09f * (y + 1.0f);
        return fetPolynomial (y);
    }
}

struct FetCase
{
    const char* what;
    float amplitude, makeupDb;
};

class EngineFet : public ::testing::TestWithParam<FetCase> {};

TEST_P (EngineFet, ShapesTheLowBandOnlyAndGrowsLikeTheInputBeyondFullScale)
{
    const auto& k = GetParam();
    // Renders a 40 Hz sine through a fresh engine in the given character, either listening to the
    // low band or taking the full output.
    auto render = [&k] (CharacterMode mode, bool listen)
    {
        DuckingEngine e;
        e.settings = cleanSettings();
        e.settings.character = mode;
        e.settings.listen = listen;
        e.settings.makeupDb = k.makeupDb;
        e.prepare (kRate, 256);
        auto b = sine (2, 2048, 40.0, k.amplitude);
        runBlocks (e, b, nullptr, 256);
        return b;
    };

    // Without a sidechain nothing is ducked: "Clean" listening gives the made-up low
    // band y that "FET" shapes.
    const auto cleanLow = render (CharacterMode::Clean, true);
    const auto fetLow = render (CharacterMode::FET, true);
    bool shaped = false;
    for (int s = 0; s < cleanLow.getNumSamples(); ++s)
    {
        const float y = cleanLow.getSample (0, s), out = fetLow.getSample (0, s);
        if (std::abs (y) <= 1.0f)
        {
            // Within full scale, FET's output must equal the polynomial of Clean's low band to the
            // bit.
            ASSERT_EQ (out, fetPolynomial (y)) << k.what << ", sample " << s << ": unchanged to the bit";
        }
        else
        {
            // Beyond full scale, a relative tolerance allows for round-off in the straight-line
            // continuation.
            ASSERT_NEAR (out, fetShaped (y), 1e-6f * std::abs (y)) << k.what << ", sample " << s;
        }
        // The output never grows faster than the steepest slope, 1.09, plus the -1.02 offset at
        // -1.
        ASSERT_LE (std::abs (out), 1.09f * std::abs (y) + 0.02f) << k.what << ", sample " << s;
        shaped = shaped || out != y;
    }
    EXPECT_TRUE (shaped) << k.what;

    // The high band is added back untouched: full output minus low band is the same for both.
    const auto cleanFull = render (CharacterMode::Clean, false);
    const auto fetFull = render (CharacterMode::FET, false);
    // The tolerance scales with the low band's peak, which reaches about 14 in the overdriven
    // case.
    const float tolerance = 1e-6f * std::max (1.0f, cleanLow.getMagnitude (0, 0, 2048));
    // Only the second half is compared, once the start-up transient has passed.
    for (int s = 1024; s < 2048; ++s)
        EXPECT_NEAR (fetFull.getSample (0, s) - fetLow.getSample (0, s), cleanFull.getSample (0, s) - cleanLow.getSample (0, s), tolerance) << k.what;
}

INSTANTIATE_TEST_SUITE_P (Fet, EngineFet, ::testing::Values (
    FetCase { "within full scale", 0.9f, 0.0f },
    // Input +12 dB (a factor of 3.98) and make-up +12 dB: peaks near 14 before shaping.
    FetCase { "+24 dB of drive", 0.9f * 3.98f, 12.0f }));

struct MakeupCase
{
    float thresholdDb, ratio, depthDb, manualDb;
    bool autoGain;
    double expectedDb;
};

class EngineMakeup : public ::testing::TestWithParam<MakeupCase> {};

TEST_P (EngineMakeup, LowBandGetsTheMakeupGain)
{
    const auto& k = GetParam();
    // Renders a quiet 40 Hz sine through the low band, with or without the case's makeup settings.
    // There is no sidechain and so no ducking, so the ratio of the two peaks is the makeup gain.
    auto render = [&] (bool withMakeup)
    {
        DuckingEngine e;
        e.settings = cleanSettings();
        e.settings.listen = true;
        e.settings.thresholdDb = k.thresholdDb;
        e.settings.ratio = k.ratio;
        e.settings.depthDb = k.depthDb;
        if (withMakeup)
        {
            e.settings.makeupDb = k.manualDb;
            e.settings.autoGain = k.autoGain;
        }
        e.prepare (kRate, 512);
        auto b = sine (1, 4096, 40.0, 0.1f);
        runBlocks (e, b, nullptr, 512);
        return b;
    };
    const auto plain = render (false);
    const auto made = render (true);
    // The gain between the two renders must match the expected makeup to 1e-4 dB.
    EXPECT_NEAR (toDb (tailPeak (made, 0) / tailPeak (plain, 0)), k.expectedDb, 1e-4);
}

INSTANTIATE_TEST_SUITE_P (Makeup, EngineMakeup, ::testing::Values (
    MakeupCase { -24.0f, 4.0f, 6.0f, 0.0f, true, 3.0 },      // half of min(18, 6)
    MakeupCase { 0.0f, 4.0f, 6.0f, 0.0f, true, 0.0 },        // nothing to make up at 0 dBFS
    MakeupCase { -24.0f, 4.0f, 24.0f, 0.0f, true, 9.0 },     // half of min(18, 24)
    MakeupCase { -60.0f, 20.0f, 24.0f, 0.0f, true, 12.0 },   // capped at the depth
    MakeupCase { -24.0f, 1.0f, 6.0f, 0.0f, true, 0.0 },      // ratio 1 reduces nothing
    MakeupCase { -24.0f, 4.0f, 6.0f, 12.0f, true, 3.0 },     // automatic replaces the manual value
    MakeupCase { -24.0f, 4.0f, 6.0f, -7.5f, false, -7.5 })); // manual

TEST (EngineAudioPath, MakeupAtMinus100SilencesTheLowBand)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.listen = true;
    e.settings.makeupDb = -100.0f;
    e.prepare (kRate, 512);
    auto b = sine (2, 1024, 40.0, 0.5f);
    runBlocks (e, b, nullptr, 512);
    // A makeup of -100 dB or below gives a gain of exactly 0, not a very small one.
    EXPECT_EQ (b.getMagnitude (0, 1024), 0.0f);
}

//==============================================================================
// Ducking end to end: sidechain channel rules, depth, mix.

namespace
{
    // Bass on the main input, the given sidechain; returns the engine's output.
    juce::AudioBuffer<float> duck (EngineSettings s, int mainChannels, const juce::AudioBuffer<float>* sc,
                                   float* peakReduction = nullptr)
    {
        DuckingEngine e;
        e.settings = s;
        e.prepare (kRate, 256);
        // 9600 samples (200 ms) of 45 Hz bass, covering two kicks at the 4800-sample period.
        auto b = sine (mainChannels, 9600, 45.0, 0.5f);
        float peak = 0.0f;
        for (int pos = 0; pos < b.getNumSamples(); pos += 256)
        {
            const int n = std::min (256, b.getNumSamples() - pos);
            juce::AudioBuffer<float> m (b.getArrayOfWritePointers(), mainChannels, pos, n);
            e.updateCoefficients();
            if (sc != nullptr)
            {
                juce::AudioBuffer<float> k (const_cast<float* const*> (sc->getArrayOfReadPointers()), sc->getNumChannels(), pos, n);
                e.process (m, &k);
            }
            else
            {
                e.process (m, nullptr);
            }
            // The largest reduction any block put on the meter.
            peak = std::max (peak, e.gainReductionDb.load());
        }
        if (peakReduction != nullptr)
            *peakReduction = peak;
        return b;
    }

    juce::AudioBuffer<float> stereoSidechain (float left, float right)
    {
        auto l = kicks (1, 9600, 4800, 1.0f);
        juce::AudioBuffer<float> sc (2, 9600);
        // Equal start and end gains make the ramp a constant scale, so each channel gets the same
        // kick at its own level.
        sc.copyFromWithRamp (0, 0, l.getReadPointer (0), 9600, left, left);
        sc.copyFromWithRamp (1, 0, l.getReadPointer (0), 9600, right, right);
        return sc;
    }
}

TEST (EngineSidechainChannels, MonoMainUsesSidechainChannelZeroOnly)
{
    const auto s = cleanSettings();
    const auto kickLeft = stereoSidechain (0.9f, 0.0f);
    const auto kickBoth = stereoSidechain (0.9f, 0.9f);
    const auto kickRight = stereoSidechain (0.0f, 0.9f);
    const auto none = duck (s, 1, nullptr);

    float reduction = 0.0f;
    const auto left = duck (s, 1, &kickLeft, &reduction);
    EXPECT_GT (reduction, 3.0f);
    // A mono main reads only sidechain channel 0, so adding the kick on channel 1 changes no bit.
    EXPECT_TRUE (bitEqual (left, duck (s, 1, &kickBoth))) << "sidechain channel 1 is ignored";
    // With the kick only on channel 1, the output equals the one with no sidechain at all.
    EXPECT_TRUE (bitEqual (none, duck (s, 1, &kickRight))) << "only channel 1 has the kick: nothing ducks";
}

TEST (EngineSidechainChannels, StereoMainWithMonoSidechainFeedsBothDetectors)
{
    auto s = cleanSettings();
    // With stereo link off, each detector hears only its own sidechain channel; with a mono
    // sidechain, both read channel 0.
    s.stereoLink = 0.0f;
    const auto mono = kicks (1, 9600, 4800, 0.9f);
    const auto out = duck (s, 2, &mono);
    const auto none = duck (s, 2, nullptr);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT (tailPeak (out, c), 0.9f * tailPeak (none, c)) << "channel " << c;
    // Both channels get the same input and detector signal, so their outputs are identical.
    EXPECT_TRUE (std::equal (out.getReadPointer (0), out.getReadPointer (0) + 9600, out.getReadPointer (1)));
}

TEST (EngineSidechainChannels, StereoLinkSharesThePeak)
{
    const auto kickLeft = stereoSidechain (0.9f, 0.0f);
    const auto none = duck (cleanSettings(), 2, nullptr);

    auto unlinked = cleanSettings();
    unlinked.stereoLink = 0.0f;
    const auto u = duck (unlinked, 2, &kickLeft);
    // Unlinked, the left channel ducks, and the right stays bit-identical to the unducked output.
    EXPECT_LT (u.getMagnitude (0, 0, 9600), 0.95f * none.getMagnitude (0, 0, 9600));
    EXPECT_TRUE (std::equal (u.getReadPointer (1), u.getReadPointer (1) + 9600, none.getReadPointer (1)))
        << "unlinked: the right channel hears its own silent sidechain";

    auto linked = cleanSettings();
    linked.stereoLink = 1.0f;
    // Linked fully, each detector input becomes (peak - own) x 1 + own = peak, so the right
    // channel ducks on the left kick.
    const auto l = duck (linked, 2, &kickLeft);
    EXPECT_LT (l.getMagnitude (1, 0, 9600), 0.95f * none.getMagnitude (1, 0, 9600)) << "linked: the right channel ducks too";
}

TEST (EngineSidechainChannels, ShortOrEmptySidechainIsSilence)
{
    const auto s = cleanSettings();
    const auto none = duck (s, 2, nullptr);

    DuckingEngine e;
    e.settings = s;
    e.prepare (kRate, 256);
    auto b = sine (2, 9600, 45.0, 0.5f);
    // 100 samples is shorter than any block passed here, even the last one of 128 samples, so this
    // sidechain reads as silence.
    juce::AudioBuffer<float> shortSc (2, 100);
    shortSc.clear();
    for (int s2 = 0; s2 < 100; ++s2)
        shortSc.setSample (0, s2, 1.0f);
    juce::AudioBuffer<float> emptySc;
    for (int pos = 0, i = 0; pos < 9600; pos += 256, ++i)
    {
        juce::AudioBuffer<float> m (b.getArrayOfWritePointers(), 2, pos, std::min (256, 9600 - pos));
        e.updateCoefficients();
        // Blocks alternate between the short sidechain and one with no channels; both must leave
        // the output as if no sidechain were given.
        e.process (m, (i % 2) == 0 ? &shortSc : &emptySc);
    }
    EXPECT_TRUE (bitEqual (b, none));
}

TEST (EngineDucking, DepthZeroNeverDucksAndMixZeroLeavesTheSignal)
{
    const auto loud = kicks (2, 9600, 4800, 4.0f);
    // Depth 0 puts the bend at +2 dB, and 2 - 2 tanh(...) stays above 0, so the clamp holds the
    // gain at 0. Mix 0 makes the applied gain 0 x g + 1 = 1 exactly.
    for (auto [depth, mix] : { std::pair { 0.0f, 1.0f }, std::pair { 24.0f, 0.0f } })
    {
        auto s = cleanSettings();
        s.thresholdDb = -60.0f;
        s.ratio = 20.0f;
        s.depthDb = depth;
        s.mix = mix;
        float reduction = -1.0f;
        const auto out = duck (s, 2, &loud, &reduction);
        // The meter starts at -1 here, so reading exactly 0 shows that every block wrote it.
        EXPECT_EQ (reduction, 0.0f) << "depth " << depth << " mix " << mix;
        EXPECT_TRUE (bitEqual (out, duck (s, 2, nullptr))) << "depth " << depth << " mix " << mix;
    }
}

TEST (EngineDucking, HalfMixHalvesTheGain)
{
    auto s = cleanSettings();
    s.depthDb = 24.0f;
    // A long hold pins the envelope, as in the static curve tests.
    s.holdMs = 200.0f;
    s.mix = 0.5f;
    DuckingEngine e;
    e.settings = s;
    e.prepare (kRate, 64);
    for (auto& d : e.detectors)
        d.envelope = 1.0;   // level 0 dB
    auto b = sine (2, 64, 50.0, 0.5f);
    e.process (b, nullptr);
    // Half mix applies 0.5 x g + 0.5, and the meter reports that blend, not the curve's own gain.
    const double g = std::pow (10.0, e.lastGainDb[0] / 20.0);
    EXPECT_NEAR (e.gainReductionDb.load(), -toDb (g * 0.5 + 0.5), 1e-4);
}

//==============================================================================
// Lifecycle: focus glide, prepare, reset, work buffers, empty blocks.

TEST (EngineLifecycle, FocusGlidesAQuarterOfTheRemainderPerBlock)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.focusHz = 100.0f;
    e.prepare (kRate, 64);
    // prepare starts the glide at the current focus, so nothing glides at first.
    EXPECT_EQ (e.smoothedFocusHz, 100.0f) << "no glide after a prepare";

    e.settings.focusHz = 1000.0f;
    // Each block moves a quarter of the remaining distance: 100 + 900 / 4 = 325, 325 + 675 / 4 =
    // 493.75, 493.75 + 506.25 / 4 = 620.3125.
    const float expected[] = { 325.0f, 493.75f, 620.3125f };
    for (float f : expected)
    {
        auto b = sine (2, 7, 50.0, 0.1f);   // the glide ignores the block length
        e.updateCoefficients();
        e.process (b, nullptr);
        EXPECT_FLOAT_EQ (e.smoothedFocusHz, f);
    }
}

TEST (EngineLifecycle, LongerBlockGrowsTheWorkBuffersAndMatchesAFreshEngine)
{
    auto s = cleanSettings();
    s.character = CharacterMode::Opto;
    const auto sc = kicks (2, 1000, 4800, 0.9f);

    DuckingEngine grown;
    grown.settings = s;
    grown.prepare (kRate, 64);
    auto a = sine (2, 1000, 45.0, 0.5f);
    // A 1000-sample block after a prepare for 64 makes process grow its work buffers first.
    grown.process (a, &sc);
    EXPECT_GE (grown.lowBand.getNumSamples(), 1000);
    EXPECT_GE (grown.sidechainBand.getNumSamples(), 1000);

    DuckingEngine fresh;
    fresh.settings = s;
    fresh.prepare (kRate, 1000);
    auto b = sine (2, 1000, 45.0, 0.5f);
    fresh.process (b, &sc);
    // After growing, the output must match an engine prepared for 1000 samples to the bit.
    EXPECT_TRUE (bitEqual (a, b));
    // The kick must actually duck, so the comparison covers gain changes too.
    EXPECT_GT (grown.gainReductionDb.load(), 1.0f);
}

TEST (EngineLifecycle, EmptyBlocksChangeNothing)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.prepare (kRate, 64);
    e.gainReductionDb.store (5.0f);
    e.settings.focusHz = 1000.0f;

    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    // A block with no samples or no channels returns at once: neither the meter nor the focus
    // glide moves.
    e.process (noSamples, nullptr);
    e.process (noChannels, nullptr);
    EXPECT_EQ (e.gainReductionDb.load(), 5.0f);
    EXPECT_EQ (e.smoothedFocusHz, 100.0f);
}

TEST (EngineLifecycle, ResetClearsStateButKeepsHold)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.holdMs = 10.0f;
    e.prepare (kRate, 256);
    auto sc = kicks (2, 256, 4800, 0.9f);
    auto b = sine (2, 256, 45.0, 0.5f);
    e.process (b, &sc);
    ASSERT_GT (e.gainReductionDb.load(), 0.0f);

    // reset clears the envelopes, hold counters, last gains and meter, but keeps holdSamples,
    // which comes from the settings (10 ms = 480).
    e.reset();
    EXPECT_EQ (e.gainReductionDb.load(), 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (e.detectors[(size_t) c].envelope, 0.0);
        EXPECT_EQ (e.detectors[(size_t) c].holdCounter, 0);
        EXPECT_EQ (e.detectors[(size_t) c].holdSamples, 480);
        EXPECT_EQ (e.lastGainDb[(size_t) c], 0.0);
    }

    // After a reset the engine behaves like a freshly prepared one.
    DuckingEngine fresh;
    fresh.settings = e.settings;
    fresh.prepare (kRate, 256);
    auto x = sine (2, 256, 45.0, 0.5f), y = x;
    e.process (x, &sc);
    fresh.process (y, &sc);
    EXPECT_TRUE (bitEqual (x, y));
}

TEST (EngineLifecycle, SidechainLowPassAboveNyquistStaysStable)
{
    // 20 kHz is above the Nyquist frequency at 22.05 and 32 kHz: the low-pass is held
    // below it instead of turning unstable (its output runs to infinity and NaN, and a
    // detector fed NaN reads silence, so nothing would duck any more).
    for (double rate : { 22050.0, 32000.0 })
    {
        DuckingEngine e;
        e.settings = cleanSettings();
        e.settings.scLowPassHz = 20000.0f;
        e.prepare (rate, 256);
        auto sc = kicks (2, 9600, 4800, 0.9f);
        auto b = sine (2, 9600, 45.0, 0.5f, rate);
        runBlocks (e, b, &sc, 256);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 9600; ++s)
                ASSERT_TRUE (std::isfinite (b.getSample (c, s))) << rate << " Hz, sample " << s;
        // The low-pass is held under Nyquist; the reference's clamp gives 0.49 x rate, i.e.
        // 10804.5 Hz at 22.05 kHz and 15680 Hz at 32 kHz.
        EXPECT_LT (e.scLowPass[0].getCutoffFrequency(), (float) rate * 0.5f);
        EXPECT_GT (e.gainReductionDb.load(), 0.0f) << "the kick still ducks";
    }
}

TEST (EngineLifecycle, CutoffsAreClampedToTheAudioRange)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    // These cutoffs lie outside the audio range: the 5 Hz focus and 1 Hz high-pass clamp up to 20
    // Hz, and 90 kHz clamps down to 20 kHz.
    e.settings.focusHz = 5.0f;
    e.settings.scHighPassHz = 1.0f;
    e.settings.scLowPassHz = 90000.0f;
    e.prepare (96000.0, 256);
    auto sc = kicks (2, 9600, 4800, 0.9f);
    auto b = sine (2, 9600, 45.0, 0.5f);
    runBlocks (e, b, &sc, 256);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 9600; ++s)
            ASSERT_TRUE (std::isfinite (b.getSample (c, s)));
}

//==============================================================================
// Audio that is not finite, or so loud that the filters overflow, straight into the
// engine (the processor cleans its input; only an overload gets this far). The block
// it arrives in is lost; from the next block on everything is finite again, and the
// next kick is ducked as by an engine that never saw the fault.

class EngineFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P (EngineFault, NextBlocksAreFiniteAndTheNextKickDucksAsBefore)
{
    const auto& k = GetParam();
    // 188 blocks of 256 samples, 48128 in all, covering four kicks 12000 samples apart.
    constexpr int block = 256, total = 188 * block, kickPeriod = 12000;
    constexpr int faultAt = kickPeriod + 1000;                 // inside the second kick
    constexpr int nextKick = 2 * kickPeriod + 480;             // the third kick, 10 ms in
    // The end of the fault, rounded up to the next block boundary. A one-sample fault at 13000
    // gives (13001 + 255) / 256 x 256 = 13056.
    const int faultBlockEnd = (faultAt + k.length + block - 1) / block * block;

    auto s = cleanSettings();
    s.character = CharacterMode::Opto;
    s.releaseMs = 140.0f;
    DuckingEngine hit, twin;
    // `twin` sees the same material without the fault and serves as the engine that never saw it.
    hit.settings = twin.settings = s;
    hit.prepare (kRate, block);
    twin.prepare (kRate, block);

    const auto sc = kicks (2, total, kickPeriod, 0.9f);
    auto scHit = sc;
    auto mainHit = sine (2, total, 45.0, 0.5f), mainTwin = mainHit;
    for (int i = 0; i < k.length; ++i)
        (k.onSidechain ? scHit : mainHit).setSample (0, faultAt + i, i % 2 == 0 ? k.value : -k.value);

    bool twinDucks = false;
    for (int pos = 0; pos < total; pos += block)
    {
        juce::AudioBuffer<float> a (mainHit.getArrayOfWritePointers(), 2, pos, block), b (mainTwin.getArrayOfWritePointers(), 2, pos, block);
        juce::AudioBuffer<float> ka (const_cast<float* const*> (scHit.getArrayOfReadPointers()), 2, pos, block);
        juce::AudioBuffer<float> kb (const_cast<float* const*> (sc.getArrayOfReadPointers()), 2, pos, block);
        hit.updateCoefficients();
        twin.updateCoefficients();
        hit.process (a, &ka);
        twin.process (b, &kb);

        // Blocks that end before the fault's end are not checked.
        if (pos + block < faultBlockEnd)
            continue;
        for (int c = 0; c < 2; ++c)
        {
            // The detector state must already be finite at the end of the last faulted block.
            ASSERT_TRUE (std::isfinite (hit.detectors[(size_t) c].envelope) && std::isfinite (hit.lastGainDb[(size_t) c])) << k.what << ", block at " << pos;
            // The output samples must be finite only from the next block on, because the block the
            // fault arrives in is lost.
            if (pos >= faultBlockEnd)
            {
                for (int i = 0; i < block; ++i)
                    ASSERT_TRUE (std::isfinite (a.getSample (c, i))) << k.what << ", sample " << pos + i;
            }
        }

        if (pos >= nextKick)
        {
            // From the third kick on, the meter must agree with the twin's to 0.01 dB and the
            // samples to 1e-3.
            ASSERT_NEAR (hit.gainReductionDb.load(), twin.gainReductionDb.load(), 0.01f) << k.what << ", block at " << pos;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    ASSERT_NEAR (a.getSample (c, i), b.getSample (c, i), 1e-3f) << k.what << ", sample " << pos + i;
            // Records whether any compared block ducked by more than 3 dB.
            twinDucks = twinDucks || twin.gainReductionDb.load() > 3.0f;
        }
    }
    EXPECT_TRUE (twinDucks) << "the comparison covers ducked blocks";
}

INSTANTIATE_TEST_SUITE_P (Fault, EngineFault, ::testing::ValuesIn (faultCases()));

TEST (EngineLifecycle, FocusGlideKeepsToFiniteValues)
{
    DuckingEngine e;
    e.settings = cleanSettings();
    e.settings.focusHz = std::numeric_limits<float>::quiet_NaN();
    e.prepare (kRate, 64);
    // With a NaN focus, prepare starts the glide at the engine's own 90 Hz.
    EXPECT_EQ (e.smoothedFocusHz, 90.0f) << "a prepare with no usable focus starts at the engine's own";

    auto b = sine (2, 64, 45.0, 0.5f);
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        e.settings.focusHz = bad;
        e.updateCoefficients();
        e.process (b, nullptr);
        // Non-finite focus values leave the glide where it stood.
        EXPECT_EQ (e.smoothedFocusHz, 90.0f) << bad;
    }

    // Good again: the glide goes on from where it stood.
    e.settings.focusHz = 490.0f;
    e.updateCoefficients();
    e.process (b, nullptr);
    // One quarter of the way from 90 to 490: 90 + 400 / 4 = 190.
    EXPECT_EQ (e.smoothedFocusHz, 190.0f);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 64; ++s)
            ASSERT_TRUE (std::isfinite (b.getSample (c, s)));
}

//==============================================================================
// The engine's inner loops are restructured for speed (both channels' filters run
// side by side, quiet samples skip the logarithm, identical channels share one
// detector evaluation). This reference keeps the plain, one-step-after-another
// form of the same arithmetic, built on the framework's own filter classes; the
// engine must reproduce it to the last bit.

namespace
{
    struct ReferenceEngine
    {
        // The reference's state mirrors the engine's public fields, so the final comparisons can
        // read both the same way.
        EngineSettings settings;
        double sampleRate = 44100.0;
        std::vector<juce::dsp::LinkwitzRileyFilter<float>> crossover, scFocusLowPass;
        std::vector<juce::dsp::StateVariableTPTFilter<float>> scHighPass, scLowPass;
        std::vector<DetectorState> detectors;
        std::vector<double> lastGainDb;
        juce::AudioBuffer<float> lowBand, highBand, sidechainBand;
        double thresholdDb = 0, kneeWidthDb = 0, kneeLowerDb = 0, kneeUpperDb = 0, slope = 0;
        double attackCoeff = 0, releaseCoeff = 0, slowReleaseCoeff = 0;
        float smoothedFocusHz = 90.0f;
        float gainReductionDb = 0.0f;

        // Limits a cutoff to 20 Hz .. min(20 kHz, 0.49 x rate). The outer max keeps the upper
        // bound at 20 Hz or above, so the clamp stays valid even at very low rates.
        float clampHz (float hz) const { return std::clamp (hz, 20.0f, std::max (20.0f, std::min (20000.0f, (float) (0.49 * sampleRate)))); }

        void prepare (double rate, int block)
        {
            sampleRate = rate;
            // Two of every filter and detector, whatever the channel count of later blocks.
            crossover.assign (2, {});
            scFocusLowPass.assign (2, {});
            scHighPass.assign (2, {});
            scLowPass.assign (2, {});
            detectors.assign (2, DetectorState {});
            lastGainDb.assign (2, 0.0);
            for (int c = 0; c < 2; ++c)
            {
                const juce::dsp::ProcessSpec spec { rate, (juce::uint32) block, 1 };
                crossover[(size_t) c].prepare (spec);
                scFocusLowPass[(size_t) c].prepare (spec);
                scHighPass[(size_t) c].prepare (spec);
                scLowPass[(size_t) c].prepare (spec);
                scFocusLowPass[(size_t) c].setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
                scHighPass[(size_t) c].setType (juce::dsp::StateVariableTPTFilterType::highpass);
                scLowPass[(size_t) c].setType (juce::dsp::StateVariableTPTFilterType::lowpass);
            }
            lowBand.setSize (2, block);
            highBand.setSize (2, block);
            sidechainBand.setSize (2, block);
            // The glide starts at the current focus, and the crossover cutoffs are set from it
            // once the coefficients exist.
            smoothedFocusHz = settings.focusHz;
            updateCoefficients();
            for (int c = 0; c < 2; ++c)
            {
                crossover[(size_t) c].setCutoffFrequency (clampHz (smoothedFocusHz));
                scFocusLowPass[(size_t) c].setCutoffFrequency (clampHz (smoothedFocusHz));
            }
            gainReductionDb = 0.0f;
        }

        void updateCoefficients()
        {
            for (auto& f : scHighPass) f.setCutoffFrequency (clampHz (settings.scHighPassHz));
            for (auto& f : scLowPass) f.setCutoffFrequency (clampHz (settings.scLowPassHz));
            // Clean uses a time constant, exp(-1 / samples), with at least one sample. The other
            // characters use the 99% form, 0.01^(1000 / (rate x ms)), with ms floored at 0.01.
            auto coeff = [&] (float ms)
            {
                if (settings.character == CharacterMode::Clean)
                    return std::exp (-1.0 / std::max ((double) ms * 0.001 * sampleRate, 1.0));
                return std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) ms, 0.01)));
            };
            attackCoeff = coeff (settings.attackMs);
            releaseCoeff = coeff (settings.releaseMs);
            // Opto's slow release: 3.5 times the release, always in the 99% form.
            slowReleaseCoeff = std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) settings.releaseMs * 3.5, 0.01)));
            for (auto& d : detectors)
                d.holdSamples = (std::int32_t) ((double) settings.holdMs * 0.001 * sampleRate);
            thresholdDb = settings.thresholdDb;
            slope = 1.0 - 1.0 / std::max ((double) settings.ratio, 1.0);
            // A negative or zero knee is a hard knee.
            kneeWidthDb = settings.kneeDb > 0.0f ? (double) settings.kneeDb : 0.0;
            kneeLowerDb = thresholdDb - 0.5 * kneeWidthDb;
            kneeUpperDb = thresholdDb + 0.5 * kneeWidthDb;
        }

        void process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sc)
        {
            // At most two channels are processed; an empty block returns without touching any
            // state.
            const int C = std::min (main.getNumChannels(), 2);
            const int N = main.getNumSamples();
            if (C < 1 || N < 1)
                return;
            if (N > lowBand.getNumSamples())
            {
                // Grows the work buffers, keeping no old content and not clearing the new space;
                // the buffers are fully written before they are read.
                lowBand.setSize (2, N, false, false, true);
                highBand.setSize (2, N, false, false, true);
                sidechainBand.setSize (2, N, false, false, true);
            }

            // The focus glides a quarter of the remaining distance per block, whatever the block's
            // length.
            smoothedFocusHz = smoothedFocusHz + (settings.focusHz - smoothedFocusHz) * 0.25f;
            for (int c = 0; c < 2; ++c)
            {
                crossover[(size_t) c].setCutoffFrequency (clampHz (smoothedFocusHz));
                scFocusLowPass[(size_t) c].setCutoffFrequency (clampHz (smoothedFocusHz));
            }

            for (int c = 0; c < C; ++c)
                for (int s = 0; s < N; ++s)
                {
                    float v = 0.0f;
                    // The sidechain is silence unless it has a channel and at least N samples.
                    // Channel c reads its own channel, or the last one if there are fewer.
                    if (sc != nullptr && sc->getNumChannels() > 0 && sc->getNumSamples() >= N)
                        v = sc->getSample (std::min (c, sc->getNumChannels() - 1), s);
                    // Sidechain chain in order: a low-pass at the focus, then the high-pass, then
                    // the low-pass.
                    v = scFocusLowPass[(size_t) c].processSample (0, v);
                    v = scHighPass[(size_t) c].processSample (0, v);
                    v = scLowPass[(size_t) c].processSample (0, v);
                    sidechainBand.setSample (c, s, v);
                }

            for (int c = 0; c < C; ++c)
                for (int s = 0; s < N; ++s)
                {
                    float lo, hi;
                    crossover[(size_t) c].processSample (0, main.getSample (c, s), lo, hi);
                    lowBand.setSample (c, s, lo);
                    highBand.setSample (c, s, hi);
                }

            // Automatic makeup replaces the manual value.
            float makeupDb = settings.makeupDb;
            if (settings.autoGain)
                makeupDb = 0.5f * std::max (0.0f, std::min ((1.0f / std::max (settings.ratio, 1.0f) - 1.0f) * settings.thresholdDb, settings.depthDb));
            // -100 dB or below is exact silence.
            const float makeupGain = makeupDb > -100.0f ? powf (10.0f, makeupDb * 0.05f) : 0.0f;

            float R = 0.0f;
            for (int s = 0; s < N; ++s)
            {
                float peak = 0.0f;
                // The loudest sidechain channel at this sample, used for stereo linking.
                for (int c = 0; c < C; ++c)
                    peak = std::max (peak, std::abs (sidechainBand.getSample (c, s)));

                for (int c = 0; c < C; ++c)
                {
                    const float a = std::abs (sidechainBand.getSample (c, s));
                    // Each channel's detector input moves from its own level toward the shared
                    // peak by stereoLink.
                    const double x = (double) ((peak - a) * settings.stereoLink + a);

                    double rel = releaseCoeff;
                    if (settings.character == CharacterMode::Opto)
                        rel = releaseCoeff + (slowReleaseCoeff - releaseCoeff) * std::clamp (lastGainDb[(size_t) c] / -12.0, 0.0, 1.0);

                    auto& d = detectors[(size_t) c];
                    // Attack whenever the input exceeds the envelope, restarting the hold. The
                    // hold then counts up to holdSamples before release starts.
                    if (x > d.envelope)
                    {
                        d.envelope = x + (d.envelope - x) * attackCoeff;
                        d.holdCounter = 0;
                    }
                    else if (d.holdCounter < d.holdSamples)
                        ++d.holdCounter;
                    else
                        d.envelope = x + (d.envelope - x) * rel;

                    // The envelope in decibels, with anything at or below 1e-15 read as -120 dB.
                    const double level = d.envelope > 1e-15 ? 8.685889638065037 * std::log (d.envelope) : -120.0;
                    double g;
                    // The knee parabola, rewritten as (L - lower) / W x 0.5 x slope x (lower - L),
                    // which equals -slope (L - lower)^2 / (2W). The edges are excluded and fall to
                    // the straight line.
                    if (kneeWidthDb > 0.0 && kneeLowerDb < level && level < kneeUpperDb)
                        g = (level - kneeLowerDb) / kneeWidthDb * 0.5 * slope * (kneeLowerDb - level);
                    else
                        g = std::min (0.0, (thresholdDb - level) * slope);

                    const double D = 2.0 - (double) settings.depthDb;
                    if (g < D)
                        g = D - 2.0 * std::tanh ((D - g) * 0.5);
                    g = std::min (g, 0.0);
                    lastGainDb[(size_t) c] = g;

                    // The curve's gain converted to linear and blended with unity by the mix.
                    const float o = (float) std::exp (g * 0.11512925464970229) * settings.mix + (1.0f - settings.mix);
                    float y = o * lowBand.getSample (c, s) * makeupGain;
                    if (settings.character == CharacterMode::FET)
                        y = fetShaped (y);
                    lowBand.setSample (c, s, y);

                    // The meter is the largest reduction over all samples and channels in the
                    // block, floored at -120 dB.
                    const float r = o > 0.0f ? std::max (20.0f * log10f (o), -120.0f) : -120.0f;
                    R = std::max (R, -r);
                }
            }
            gainReductionDb = R;

            for (int c = 0; c < C; ++c)
                for (int s = 0; s < N; ++s)
                    main.setSample (c, s, settings.listen ? lowBand.getSample (c, s)
                                                          : highBand.getSample (c, s) + lowBand.getSample (c, s));
        }
    };

    // Bass, two kick patterns (one per sidechain channel, different levels and
    // timing), stretches of digital silence and a few isolated spikes.
    struct Material
    {
        juce::AudioBuffer<float> main, sc;
    };

    Material makeMaterial (int n, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        Material m { juce::AudioBuffer<float> (2, n), juce::AudioBuffer<float> (2, n) };
        const double twoPi = 2.0 * juce::MathConstants<double>::pi;
        // Kick periods and levels differ per seed and per channel.
        const int periodL = 7000 + (int) (rng() % 5000), periodR = 6000 + (int) (rng() % 9000);
        const float levelL = 0.05f + 1.5f * (float) (rng() % 1000) / 1000.0f, levelR = 0.05f + 1.5f * (float) (rng() % 1000) / 1000.0f;
        for (int s = 0; s < n; ++s)
        {
            const double t = s / kRate;
            // Every fourth stretch of 9000 samples is digital silence on all inputs.
            const bool silent = (s / 9000) % 4 == 3;   // a quarter of the time: nothing at all
            m.main.setSample (0, s, silent ? 0.0f : (float) (0.4 * std::sin (twoPi * 55 * t) + 0.1 * std::sin (twoPi * 2500 * t)) + 0.01f * noise (rng));
            m.main.setSample (1, s, silent ? 0.0f : (float) (0.35 * std::sin (twoPi * 82 * t + 1.0)) + 0.01f * noise (rng));
            auto kick = [&] (int period, float level)
            {
                const double b = (double) (s % period) / kRate;
                return level * (float) (std::exp (-b * 15) * std::sin (twoPi * (50 * b + 2.0 * (1 - std::exp (-b * 40)))));
            };
            m.sc.setSample (0, s, silent ? 0.0f : kick (periodL, levelL));
            // Sidechain channel 1 also gets rare isolated spikes of 0.9, with a chance of about 1
            // in 3000 per sample.
            m.sc.setSample (1, s, silent ? 0.0f : kick (periodR, levelR) + (rng() % 3000 == 0 ? 0.9f : 0.0f));
        }
        return m;
    }

    struct IdentityCase
    {
        CharacterMode character;
        float kneeDb, holdMs, mix, stereoLink, depthDb, thresholdDb, ratio;
        bool listen, autoGain;
        // scChannels 1 exposes only sidechain channel 0 to the engine.
        int mainChannels, scChannels;   // scChannels 0: no sidechain
        bool flushDenormals;
    };

    std::string describe (const IdentityCase& k)
    {
        return "character " + std::to_string ((int) k.character) + " knee " + std::to_string (k.kneeDb) + " hold " + std::to_string (k.holdMs)
               + " mix " + std::to_string (k.mix) + " link " + std::to_string (k.stereoLink) + " depth " + std::to_string (k.depthDb)
               + " listen " + std::to_string (k.listen) + " main " + std::to_string (k.mainChannels) + " sc " + std::to_string (k.scChannels);
    }
}

class EngineMatchesReference : public ::testing::TestWithParam<IdentityCase> {};

TEST_P (EngineMatchesReference, BitIdenticalOutputStateAndMeter)
{
    const auto& k = GetParam();
    std::optional<juce::ScopedNoDenormals> noDenormals;
    // With the flag, both engines run with denormals flushed; without it, the identity must also
    // hold with denormals.
    if (k.flushDenormals)
        noDenormals.emplace();

    const int total = 48000;
    // The seed comes from the case's parameters, so different cases get different material.
    const auto material = makeMaterial (total, (unsigned) (k.kneeDb * 10 + k.holdMs + k.mix * 100 + (float) k.character));

    EngineSettings s;
    s.character = k.character;
    s.focusHz = 80.0f;
    s.thresholdDb = k.thresholdDb;
    s.ratio = k.ratio;
    s.kneeDb = k.kneeDb;
    s.attackMs = 1.0f;
    s.holdMs = k.holdMs;
    s.releaseMs = 90.0f;
    s.depthDb = k.depthDb;
    s.scHighPassHz = 35.0f;
    s.scLowPassHz = 900.0f;
    s.mix = k.mix;
    s.makeupDb = 1.5f;
    s.autoGain = k.autoGain;
    s.stereoLink = k.stereoLink;
    s.listen = k.listen;

    DuckingEngine engine;
    ReferenceEngine ref;
    engine.settings = s;
    ref.settings = s;
    engine.prepare (kRate, 256);
    ref.prepare (kRate, 256);

    juce::AudioBuffer<float> a (k.mainChannels, total), b (k.mainChannels, total);
    for (int c = 0; c < k.mainChannels; ++c)
    {
        a.copyFrom (c, 0, material.main, c, 0, total);
        b.copyFrom (c, 0, material.main, c, 0, total);
    }

    // Varying block lengths, one longer than prepared; settings move part-way through.
    const int blocks[] = { 256, 1, 17, 256, 300, 64, 128, 255 };
    int pos = 0;
    for (int i = 0; pos < total; ++i)
    {
        const int n = std::min (blocks[i % 8], total - pos);
        // After the middle the focus, threshold and release change, so the glide and new
        // coefficients are covered too.
        if (pos > total / 2)
        {
            engine.settings.focusHz = ref.settings.focusHz = 140.0f;
            engine.settings.thresholdDb = ref.settings.thresholdDb = k.thresholdDb - 6.0f;
            engine.settings.releaseMs = ref.settings.releaseMs = 250.0f;
        }
        juce::AudioBuffer<float> ma (a.getArrayOfWritePointers(), k.mainChannels, pos, n);
        juce::AudioBuffer<float> mb (b.getArrayOfWritePointers(), k.mainChannels, pos, n);
        // At least one channel, so the view is valid even in the cases that pass no sidechain.
        juce::AudioBuffer<float> sc (const_cast<float* const*> (material.sc.getArrayOfReadPointers()), std::max (1, k.scChannels), pos, n);

        engine.updateCoefficients();
        ref.updateCoefficients();
        engine.process (ma, k.scChannels > 0 ? &sc : nullptr);
        ref.process (mb, k.scChannels > 0 ? &sc : nullptr);

        // The meter must match exactly, not just closely.
        ASSERT_EQ (engine.gainReductionDb.load(), ref.gainReductionDb) << describe (k) << " block at " << pos;
        for (int c = 0; c < k.mainChannels; ++c)
            ASSERT_EQ (std::memcmp (ma.getReadPointer (c), mb.getReadPointer (c), sizeof (float) * (size_t) n), 0)
                << describe (k) << " channel " << c << " block at " << pos;
        pos += n;
    }

    // The final detector state and last gains must also match to the bit.
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (engine.detectors[(size_t) c].envelope, ref.detectors[(size_t) c].envelope) << describe (k);
        EXPECT_EQ (engine.detectors[(size_t) c].holdCounter, ref.detectors[(size_t) c].holdCounter) << describe (k);
        EXPECT_EQ (engine.lastGainDb[(size_t) c], ref.lastGainDb[(size_t) c]) << describe (k);
    }
}

namespace
{
    // 3 characters x 3 knees x 2 holds x 5 layouts give 90 cases, plus the five corner cases;
    // stereo link, mix, depth, listen and auto gain vary with knee, hold and layout, so each
    // setting meets several characters.
    std::vector<IdentityCase> identityCases()
    {
        std::vector<IdentityCase> cases;
        for (auto ch : { CharacterMode::Clean, CharacterMode::Opto, CharacterMode::FET })
            for (float knee : { 0.0f, 6.0f, 18.0f })
                for (float hold : { 0.0f, 25.0f })
                    for (int layout = 0; layout < 5; ++layout)
                    {
                        // layouts: stereo/stereo, stereo/mono sc, mono/stereo sc, stereo/no sc, mono/no sc
                        const int mainCh = (layout == 2 || layout == 4) ? 1 : 2;
                        const int scCh = layout == 1 ? 1 : (layout >= 3 ? 0 : 2);
                        const float link = (layout == 0 && hold > 0.0f) ? 0.37f : (layout == 0 && knee == 18.0f ? 0.0f : 1.0f);
                        const float mix = knee == 6.0f && hold > 0.0f ? 0.6f : 1.0f;
                        const float depth = knee == 18.0f ? 1.2f : (hold > 0.0f ? 24.0f : 6.0f);
                        const bool listen = layout == 0 && knee == 0.0f;
                        const bool autoGain = hold == 0.0f && knee == 6.0f;
                        // Only the stereo main without a sidechain runs with denormals kept.
                        const bool ftz = layout != 3;
                        // The threshold is -30 dB; the ratio is 8 for FET and 4 otherwise.
                        cases.push_back ({ ch, knee, hold, mix, link, depth, -30.0f, ch == CharacterMode::FET ? 8.0f : 4.0f,
                                           listen, autoGain, mainCh, scCh, ftz });
                    }
        // Odd corners: ratio 1, depth 0, mix 0, threshold at the top.
        cases.push_back ({ CharacterMode::Opto, 6.0f, 0.0f, 1.0f, 1.0f, 6.0f, -24.0f, 1.0f, false, false, 2, 2, true });
        cases.push_back ({ CharacterMode::Opto, 6.0f, 0.0f, 1.0f, 1.0f, 0.0f, -24.0f, 4.0f, false, false, 2, 2, true });
        cases.push_back ({ CharacterMode::FET, 6.0f, 0.0f, 0.0f, 1.0f, 6.0f, -24.0f, 4.0f, false, false, 2, 2, true });
        cases.push_back ({ CharacterMode::Clean, 24.0f, 0.0f, 1.0f, 0.5f, 12.0f, 0.0f, 20.0f, false, true, 2, 2, true });
        cases.push_back ({ CharacterMode::Clean, 0.0f, 200.0f, 0.25f, 1.0f, 24.0f, -60.0f, 20.0f, true, false, 2, 2, false });
        return cases;
    }
}

INSTANTIATE_TEST_SUITE_P (Identity, EngineMatchesReference, ::testing::ValuesIn (identityCases()));

TEST (EngineMatchesReferenceCorners, ThresholdBelowTheSilenceFloorKeepsDucking)
{
    // Silence reads as -120 dB; with a threshold under that, a decayed envelope still
    // lies above the threshold and keeps its reduction. No shortcut may treat it as quiet.
    EngineSettings s = cleanSettings();
    // The threshold lies 5 dB below the -120 dB that silence reads as.
    s.thresholdDb = -125.0f;
    s.kneeDb = 0.0f;
    s.depthDb = 24.0f;
    s.releaseMs = 5.0f;

    DuckingEngine engine;
    ReferenceEngine ref;
    engine.settings = ref.settings = s;
    engine.prepare (kRate, 512);
    ref.prepare (kRate, 512);

    // A period longer than the buffer gives a single burst at the start; two buffers of silence
    // follow.
    const auto burst = kicks (2, 48000, 1000000, 0.8f);
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const juce::AudioBuffer<float>* sources[] = { &burst, &silence, &silence };
    for (const auto* sc : sources)
    {
        auto a = sine (2, 48000, 45.0, 0.5f), b = a;
        for (int pos = 0; pos < 48000; pos += 512)
        {
            const int n = std::min (512, 48000 - pos);
            juce::AudioBuffer<float> ma (a.getArrayOfWritePointers(), 2, pos, n), mb (b.getArrayOfWritePointers(), 2, pos, n);
            juce::AudioBuffer<float> k (const_cast<float* const*> (sc->getArrayOfReadPointers()), 2, pos, n);
            engine.updateCoefficients();
            ref.updateCoefficients();
            engine.process (ma, &k);
            ref.process (mb, &k);
            ASSERT_EQ (engine.gainReductionDb.load(), ref.gainReductionDb) << pos;
        }
        ASSERT_TRUE (bitEqual (a, b));
    }
    EXPECT_LE (engine.detectors[0].envelope, 1e-15);
    // Level -120 against threshold -125 with ratio 4 gives 5 x 0.75 = -3.75 dB, which the bend at
    // -22 dB leaves unchanged.
    EXPECT_NEAR (engine.lastGainDb[0], expectedGainDb (-120.0, -125.0, 0.0, 4.0, 24.0), 1e-9);
}

TEST (EngineLifecycle, UnpreparedEngineLeavesTheBlockAlone)
{
    DuckingEngine e;
    auto b = sine (2, 64, 50.0, 0.5f);
    const auto before = b;
    // Before prepare, process leaves the block untouched.
    e.process (b, nullptr);
    EXPECT_TRUE (bitEqual (b, before));
}

//==============================================================================
// The processor's callback batches its work (the analysis feed is filled a run at a
// time, settled gains are applied as constants). This plain pipeline does every step
// sample by sample; the processor must match it in its output, its feed and its meter.

namespace
{
    struct PlainPipeline
    {
        DuckingEngine engine;
        AnalysisFeed feed;
        // A delay line without interpolation, so whole-sample delays pass samples through
        // unchanged.
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> delay { 8192 };
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain, outputGain, bypassMix;
        juce::AudioBuffer<float> dry;
        // -1 matches no real lookahead, so the first block always sets the delay.
        int lookahead = -1;
        double rate = 0.0;

        static float raw (juce::AudioProcessorValueTreeState& p, const char* id) { return p.getRawParameterValue (id)->load(); }

        void refill (juce::AudioProcessorValueTreeState& p)
        {
            auto& s = engine.settings;
            // The character is the choice parameter's raw index; mix and stereo link are stored as
            // percentages and scaled to 0..1.
            s.character = (CharacterMode) (int) raw (p, ParamIDs::character);
            s.focusHz = raw (p, ParamIDs::focus);
            s.thresholdDb = raw (p, ParamIDs::threshold);
            s.ratio = raw (p, ParamIDs::ratio);
            s.kneeDb = raw (p, ParamIDs::knee);
            s.attackMs = raw (p, ParamIDs::attack);
            s.holdMs = raw (p, ParamIDs::hold);
            s.releaseMs = raw (p, ParamIDs::release);
            s.depthDb = raw (p, ParamIDs::depth);
            s.scHighPassHz = raw (p, ParamIDs::scHpf);
            s.scLowPassHz = raw (p, ParamIDs::scLpf);
            s.mix = raw (p, ParamIDs::mix) * 0.01f;
            s.makeupDb = raw (p, ParamIDs::makeup);
            s.autoGain = raw (p, ParamIDs::autoGain) > 0.5f;
            s.stereoLink = raw (p, ParamIDs::stereoLink) * 0.01f;
            s.listen = raw (p, ParamIDs::listen) > 0.5f;
        }

        void prepare (juce::AudioProcessorValueTreeState& p, double sampleRate, int block)
        {
            rate = sampleRate;
            refill (p);
            engine.prepare (sampleRate, block);
            feed.reset();
            inputGain.reset (sampleRate, 0.02);
            outputGain.reset (sampleRate, 0.02);
            bypassMix.reset (sampleRate, 0.01);
            // Bypass starts fully off, with no fade.
            bypassMix.setCurrentAndTargetValue (0.0f);
            dry.setSize (2, block);
            delay.prepare ({ sampleRate, (juce::uint32) block, 2 });
            // Room for 8 samples plus 11 ms: at 48 kHz, 8 + 528 = 536.
            delay.setMaximumDelayInSamples (std::max (8, 8 + (int) (0.011 * sampleRate)));
            delay.reset();
            lookahead = -1;
        }

        static float mono (const juce::AudioBuffer<float>& b, int s)
        {
            // The analysis feed gets the average of the first two channels, or the only channel.
            return b.getNumChannels() == 1 ? b.getSample (0, s) : 0.5f * (b.getSample (0, s) + b.getSample (1, s));
        }

        void process (juce::AudioProcessorValueTreeState& p, juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sc)
        {
            juce::ScopedNoDenormals noDenormals;
            const int n = main.getNumSamples(), channels = main.getNumChannels();
            auto runDelay = [&]
            {
                for (int c = 0; c < channels; ++c)
                    for (int s = 0; s < n; ++s)
                    {
                        delay.pushSample (c, main.getSample (c, s));
                        main.setSample (c, s, delay.popSample (c));
                    }
            };

            // Lookahead in samples, e.g. 2.5 ms at 48 kHz is 120, limited to the delay line's
            // maximum.
            int la = juce::roundToInt (raw (p, ParamIDs::lookahead) * 0.001f * (float) rate);
            la = juce::jlimit (0, delay.getMaximumDelayInSamples(), la);
            if (la != lookahead)
            {
                // The delay does not run while the lookahead is 0, so its old contents are cleared
                // before it is used again.
                if (lookahead == 0)
                    delay.reset();
                lookahead = la;
                delay.setDelay ((float) la);
            }

            const bool bypassOn = raw (p, ParamIDs::bypass) > 0.5f;
            bypassMix.setTargetValue (bypassOn ? 1.0f : 0.0f);
            // Once bypass has fully faded in, only the delay runs, keeping the signal delayed by
            // the lookahead; the smoother is advanced by the block's length.
            if (bypassOn && bypassMix.getCurrentValue() >= 0.9999f)
            {
                bypassMix.skip (n);
                if (la >= 1)
                    runDelay();
                return;
            }
            if (la >= 1)
                runDelay();

            // The dry copy is needed while bypass is on or its fade has not finished.
            const bool needDry = bypassOn || bypassMix.getCurrentValue() > 0.0f;
            if (needDry)
                for (int c = 0; c < channels; ++c)
                    for (int s = 0; s < n; ++s)
                        dry.setSample (c, s, main.getSample (c, s));

            // Settings are read again every block, so parameter changes reach the engine at block
            // boundaries.
            refill (p);
            engine.updateCoefficients();

            inputGain.setTargetValue (juce::Decibels::decibelsToGain (raw (p, ParamIDs::input)));
            for (int s = 0; s < n; ++s)
            {
                const float g = inputGain.getNextValue();
                for (int c = 0; c < channels; ++c)
                    main.setSample (c, s, main.getSample (c, s) * g);
            }

            for (int s = 0; s < n; ++s)
            {
                // The feed gets the input-gained main signal before ducking, and the sidechain's
                // mono mix, or zeros when there is no sidechain.
                feed.bassFifo.push (mono (main, s));
                feed.kickFifo.push (sc != nullptr ? mono (*sc, s) : 0.0f);
            }

            engine.process (main, sc);
            // One meter value per block goes into the gain-reduction history.
            feed.pushGainReduction (engine.gainReductionDb.load());

            outputGain.setTargetValue (juce::Decibels::decibelsToGain (raw (p, ParamIDs::output)));
            for (int s = 0; s < n; ++s)
            {
                const float g = outputGain.getNextValue();
                for (int c = 0; c < channels; ++c)
                    main.setSample (c, s, main.getSample (c, s) * g);
            }

            if (needDry)
                for (int s = 0; s < n; ++s)
                {
                    // Crossfade from the processed signal to the delayed dry copy as bypass rises.
                    const float b = bypassMix.getNextValue();
                    for (int c = 0; c < channels; ++c)
                        main.setSample (c, s, b * dry.getSample (c, s) + (1.0f - b) * main.getSample (c, s));
                }
        }
    };

    struct PipelineCase
    {
        int mainChannels, sidechainChannels, block;
        float lookaheadMs;
        int character;
    };

    juce::AudioChannelSet channelSetOf (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
             : channels == 1 ? juce::AudioChannelSet::mono()
                             : juce::AudioChannelSet::stereo();
    }
}

class ProcessorMatchesPlainPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P (ProcessorMatchesPlainPipeline, OutputFeedAndMeterAreBitIdentical)
{
    const auto& k = GetParam();
    VondrelAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetOf (k.mainChannels));
    layout.inputBuses.add (channelSetOf (k.sidechainChannels));
    layout.outputBuses.add (channelSetOf (k.mainChannels));
    // Main input, sidechain input and main output; a sidechain count of 0 disables that bus.
    ASSERT_TRUE (processor.setBusesLayout (layout));

    auto set = [&] (const char* id, float value)
    {
        auto* param = processor.parameters.getParameter (id);
        // Plain values are converted to normalised form, the way a host would set them.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    };
    set (ParamIDs::lookahead, k.lookaheadMs);
    set (ParamIDs::character, (float) k.character);

    // The rate and block size are set before prepareToPlay, as a host does.
    processor.setRateAndBufferSizeDetails (kRate, k.block);
    processor.prepareToPlay (kRate, k.block);
    PlainPipeline plain;
    plain.prepare (processor.parameters, kRate, k.block);

    const int total = 48000 * 3;
    const auto material = makeMaterial (total, (unsigned) (k.block + k.mainChannels * 7 + k.sidechainChannels));
    // processBlock receives the main and sidechain channels in one buffer, main channels first.
    juce::AudioBuffer<float> buffer (k.mainChannels + k.sidechainChannels, k.block);
    juce::MidiBuffer midi;
    std::vector<float> snapshotA (SpectrumFifo::capacity), snapshotB (SpectrumFifo::capacity);
    std::vector<float> historyA (AnalysisFeed::historyLength), historyB (AnalysisFeed::historyLength);

    for (int pos = 0, index = 0; pos + k.block <= total; pos += k.block, ++index)
    {
        // Gains move, bypass fades in and out, the lookahead changes once.
        const double t = (double) pos / kRate;
        set (ParamIDs::input, t < 0.5 ? 0.0f : (t < 1.0 ? -6.0f : 3.5f));
        set (ParamIDs::output, t < 0.7 ? 0.0f : -2.5f);
        // Bypass fades in and out over 1.3..1.6 s, and again for a 10 ms stretch at 2.2 s that
        // ends before the 10 ms fade can settle.
        set (ParamIDs::bypass, (t > 1.3 && t < 1.6) || (t > 2.2 && t < 2.21) ? 1.0f : 0.0f);
        if (t > 2.5)
            set (ParamIDs::lookahead, k.lookaheadMs * 0.5f);

        for (int c = 0; c < k.mainChannels; ++c)
            buffer.copyFrom (c, 0, material.main, c, pos, k.block);
        for (int c = 0; c < k.sidechainChannels; ++c)
            buffer.copyFrom (k.mainChannels + c, 0, material.sc, c, pos, k.block);

        // The plain pipeline gets its own copies of the same main and sidechain input.
        juce::AudioBuffer<float> expected (k.mainChannels, k.block);
        for (int c = 0; c < k.mainChannels; ++c)
            expected.copyFrom (c, 0, buffer, c, 0, k.block);
        juce::AudioBuffer<float> sc (k.sidechainChannels, k.block);
        for (int c = 0; c < k.sidechainChannels; ++c)
            sc.copyFrom (c, 0, buffer, k.mainChannels + c, 0, k.block);

        processor.processBlock (buffer, midi);
        plain.process (processor.parameters, expected, k.sidechainChannels > 0 ? &sc : nullptr);

        for (int c = 0; c < k.mainChannels; ++c)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (c), expected.getReadPointer (c), sizeof (float) * (size_t) k.block), 0)
                << "channel " << c << " block " << index;

        ASSERT_EQ (processor.engine.gainReductionDb.load(), plain.engine.gainReductionDb.load()) << "block " << index;
        for (auto [fifoA, fifoB] : { std::pair { &processor.analysisFeed.bassFifo, &plain.feed.bassFifo },
                                     std::pair { &processor.analysisFeed.kickFifo, &plain.feed.kickFifo } })
        {
            // Both FIFOs must have a snapshot ready on the same blocks, and the snapshots must be
            // identical.
            const bool gotA = fifoA->pullSnapshot (snapshotA.data()), gotB = fifoB->pullSnapshot (snapshotB.data());
            ASSERT_EQ (gotA, gotB) << "block " << index;
            if (gotA)
            {
                ASSERT_EQ (std::memcmp (snapshotA.data(), snapshotB.data(), sizeof (float) * snapshotA.size()), 0) << "block " << index;
            }
        }
        // The whole gain-reduction history must match after every block.
        processor.analysisFeed.copyGainReductionHistory (historyA.data());
        plain.feed.copyGainReductionHistory (historyB.data());
        ASSERT_EQ (std::memcmp (historyA.data(), historyB.data(), sizeof (float) * historyA.size()), 0) << "block " << index;
    }
}

INSTANTIATE_TEST_SUITE_P (Pipeline, ProcessorMatchesPlainPipeline, ::testing::Values (
    PipelineCase { 2, 2, 512, 0.0f, 1 },     // the defaults, as hosts start it
    PipelineCase { 2, 2, 64, 5.0f, 0 },
    PipelineCase { 2, 1, 300, 10.0f, 2 },
    PipelineCase { 1, 2, 128, 2.5f, 1 },
    PipelineCase { 2, 0, 1000, 1.0f, 1 },
    PipelineCase { 1, 0, 17, 0.0f, 2 }));
