#include "processor/DuckingEngine.h"
#include "processor/FiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Speed notes. Every output sample, envelope and meter value equals what the plain
// one-filter-call-per-sample form of this engine computes, bit for bit (the tests
// keep such a reference and compare). What differs is only how the work is laid out:
//  - the four Linkwitz-Riley filters of a block (crossover and sidechain focus
//    low-pass, two channels each) share one cutoff and so one set of coefficients;
//    they run as the four lanes of one vector, with the two state-variable filters
//    of the sidechain beside them, all inlined;
//  - a detector whose envelope lies below the linear equivalent of the knee's lower
//    edge (with a safety margin) has a gain of exactly 0 dB before the depth bend,
//    so the logarithm, the bend, the exponential and the meter's logarithm are
//    evaluated once per block for such samples instead of once per sample;
//  - when the second channel's detector sees exactly the same input and state as
//    the first (a fully linked sidechain), it takes the first channel's result;
//  - the meter's logarithm is taken only for gains near the block's smallest, where
//    the block's largest reduction must lie, sorted out once per run of samples;
//  - filters, detector, gain and output run in one pass per sample: only the filter
//    states and the detector carry over to the next sample, so the processor works
//    on the filters and the gain stages while the detector's serial chain (for
//    "Opto", logarithm, bend and release depend on the previous sample) waits;
//  - the ducked low band goes straight into the output (lowBand keeps the crossover's
//    low output), and coefficients are recomputed only when their inputs change.
// The arithmetic relies on plain IEEE single and double operations: the build turns
// fused multiply-add contraction off for this file and uses no fast-math, so a CPU
// with fused multiply-add computes the same samples.

namespace
{
#if defined(__GNUC__) || defined(__clang__)
    using Vec4 = float __attribute__ ((vector_size (16)));
#else
    // Compilers without vector extensions: four lanes of plain single-precision arithmetic.
    struct Vec4
    {
        float v[4];
        float operator[] (int i) const noexcept { return v[i]; }
    };
    inline Vec4 operator+ (Vec4 a, Vec4 b) noexcept { return { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] }; }
    inline Vec4 operator- (Vec4 a, Vec4 b) noexcept { return { a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3] }; }
    inline Vec4 operator* (Vec4 a, Vec4 b) noexcept { return { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] }; }
#endif

    Vec4 splat (float x) noexcept { return Vec4 { x, x, x, x }; }

    // Cutoffs stay within 20 Hz..20 kHz and, at sample rates under about 41 kHz, below
    // the Nyquist frequency too: a two-pole section tuned above it turns unstable.
    float clampCutoff (float hz, double rate) noexcept
    {
        const float top = std::max (20.0f, std::min (20000.0f, (float) (0.49 * rate)));
        return std::clamp (hz, 20.0f, top);
    }

    bool sameBits (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    bool sameBits (float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof x);
        std::memcpy (&y, &b, sizeof y);
        return x == y;
    }

    Vec4 load (const float* p) noexcept
    {
        Vec4 v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    void store (float* p, Vec4 v) noexcept { std::memcpy (p, &v, sizeof v); }

    constexpr double dbPerNeper = 8.685889638065037;      // the double nearest 20 / ln 10
    constexpr double nepersPerDb = 0.11512925464970229;   // ln 10 / 20

    // Samples per run of the detector pass and the pass that applies its gains.
    constexpr int chunkLength = 64;

    // The framework's two-pole coefficients: g = tan (pi fc / fs), h = 1 / (1 + R2 g + g^2),
    // with R2 and g in single precision exactly as its filters hold them.
    void twoPoleCoefficients (float cutoff, double sampleRate, float r2, float& g, float& h) noexcept
    {
        g = (float) std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        h = (float) (1.0 / (1.0 + r2 * g + g * g));
    }

    const float linkwitzRileyR2 = (float) std::sqrt (2.0);
    const float stateVariableR2 = (float) (1.0 / (float) (1.0 / std::sqrt (2.0)));   // 1 / default resonance
}

void DuckingEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    numChannels = 2;

    const auto n = (size_t) numChannels;
    crossover.assign (n, {});
    scFocusLowPass.assign (n, {});
    scHighPass.assign (n, {});
    scLowPass.assign (n, {});
    detectors.assign (n, DetectorState { 0.0, 0, 0 });
    lastGainDb.assign (n, 0.0);

    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) juce::jmax (0, maximumBlockSize), 1 };
    for (size_t c = 0; c < n; ++c)
    {
        crossover[c].prepare (spec);
        scFocusLowPass[c].prepare (spec);
        scHighPass[c].prepare (spec);
        scLowPass[c].prepare (spec);
        scFocusLowPass[c].setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
        scHighPass[c].setType (juce::dsp::StateVariableTPTFilterType::highpass);
        scLowPass[c].setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }

    lowBand.setSize (2, maximumBlockSize);
    highBand.setSize (2, maximumBlockSize);
    sidechainBand.setSize (2, maximumBlockSize);

    smoothedFocusHz = std::isfinite (settings.focusHz) ? settings.focusHz : EngineSettings {}.focusHz;
    coefficientCache = {};
    quietCache = {};
    updateCoefficients();

    for (size_t c = 0; c < n; ++c)
    {
        crossover[c].setCutoffFrequency (clampCutoff (smoothedFocusHz, sampleRate));
        scFocusLowPass[c].setCutoffFrequency (clampCutoff (smoothedFocusHz, sampleRate));
    }
    updateFocusCoefficients (true);

    reset();
}

void DuckingEngine::reset()
{
    for (auto& f : crossover) f.reset();
    for (auto& f : scFocusLowPass) f.reset();
    for (auto& f : scHighPass) f.reset();
    for (auto& f : scLowPass) f.reset();
    std::memset (linkwitzRileyState, 0, sizeof linkwitzRileyState);
    std::memset (highPassState, 0, sizeof highPassState);
    std::memset (lowPassState, 0, sizeof lowPassState);

    for (auto& d : detectors)
    {
        d.envelope = 0.0;
        d.holdCounter = 0;
    }

    std::fill (lastGainDb.begin(), lastGainDb.end(), 0.0);
    gainReductionDb.store (0.0f);
}

void DuckingEngine::updateFocusCoefficients (bool force) noexcept
{
    const float cutoff = clampCutoff (smoothedFocusHz, sampleRate);
    if (force || ! sameBits (cutoff, coefficientCache.focusHz))
    {
        coefficientCache.focusHz = cutoff;
        focusCoeffs.r2 = linkwitzRileyR2;
        twoPoleCoefficients (cutoff, sampleRate, focusCoeffs.r2, focusCoeffs.g, focusCoeffs.h);
    }
}

void DuckingEngine::updateCoefficients()
{
    auto& cache = coefficientCache;
    const bool fresh = ! cache.valid || ! sameBits (sampleRate, cache.sampleRate);

    const float highPassHz = clampCutoff (settings.scHighPassHz, sampleRate);
    if (fresh || ! sameBits (highPassHz, cache.highPassHz))
    {
        cache.highPassHz = highPassHz;
        for (auto& f : scHighPass) f.setCutoffFrequency (highPassHz);
        scHighPassCoeffs.r2 = stateVariableR2;
        twoPoleCoefficients (highPassHz, sampleRate, scHighPassCoeffs.r2, scHighPassCoeffs.g, scHighPassCoeffs.h);
    }

    const float lowPassHz = clampCutoff (settings.scLowPassHz, sampleRate);
    if (fresh || ! sameBits (lowPassHz, cache.lowPassHz))
    {
        cache.lowPassHz = lowPassHz;
        for (auto& f : scLowPass) f.setCutoffFrequency (lowPassHz);
        scLowPassCoeffs.r2 = stateVariableR2;
        twoPoleCoefficients (lowPassHz, sampleRate, scLowPassCoeffs.r2, scLowPassCoeffs.g, scLowPassCoeffs.h);
    }

    const bool clean = settings.character == CharacterMode::Clean;
    if (fresh || clean != cache.clean || ! sameBits (settings.attackMs, cache.attackMs) || ! sameBits (settings.releaseMs, cache.releaseMs))
    {
        cache.clean = clean;
        cache.attackMs = settings.attackMs;
        cache.releaseMs = settings.releaseMs;

        // "Clean": t is the time constant (at least one sample); otherwise the envelope
        // covers 99 % of a step in t (at least 0.01 ms).
        auto coeffFor = [this, clean] (float ms)
        {
            if (clean)
                return std::exp (-1.0 / std::max ((double) ms * 0.001 * sampleRate, 1.0));
            return std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) ms, 0.01)));
        };
        attackCoeff = coeffFor (settings.attackMs);
        releaseCoeff = coeffFor (settings.releaseMs);
        slowReleaseCoeff = std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) settings.releaseMs * 3.5, 0.01)));
    }
    cache.sampleRate = sampleRate;
    cache.valid = true;

    const auto holdSamples = (std::int32_t) ((double) settings.holdMs * 0.001 * sampleRate);
    for (auto& d : detectors)
        d.holdSamples = holdSamples;

    thresholdDb = (double) settings.thresholdDb;
    slope = 1.0 - 1.0 / std::max ((double) settings.ratio, 1.0);
    kneeWidthDb = settings.kneeDb > 0.0f ? (double) settings.kneeDb : 0.0;
    kneeLowerDb = thresholdDb - 0.5 * kneeWidthDb;
    kneeUpperDb = thresholdDb + 0.5 * kneeWidthDb;
}

// The crossover and the sidechain chain of both channels, one sample at a time, in
// vector lanes: lanes 0-1 sidechain focus low-pass, lanes 2-3 crossover (channels 0-1);
// the state-variable high-pass and low-pass of the sidechain use lanes 0-1.
struct DuckingEngine::FilterLanes
{
    Vec4 g, h, r2, k, gH, hH, kH, gL, hL, kL;
    Vec4 s1, s2, s3, s4, hp1, hp2, lp1, lp2;

    struct Out
    {
        Vec4 low, high, sidechain;   // low, high: lanes 2-3; sidechain: lanes 0-1
    };

    Out step (Vec4 in) noexcept
    {
        // Linkwitz-Riley: two cascaded two-pole sections.
        const Vec4 yH = (in - k * s1 - s2) * h;
        const Vec4 yB = g * yH + s1;
        s1 = g * yH + yB;
        const Vec4 yL = g * yB + s2;
        s2 = g * yB + yL;

        const Vec4 yH2 = (yL - k * s3 - s4) * h;
        const Vec4 yB2 = g * yH2 + s3;
        s3 = g * yH2 + yB2;
        const Vec4 yL2 = g * yB2 + s4;
        s4 = g * yB2 + yL2;

        const Vec4 high = yL - r2 * yB + yH - yL2;

        // Sidechain high-pass, then low-pass (state-variable).
        const Vec4 x { yL2[0], yL2[1], 0.0f, 0.0f };
        const Vec4 hpH = hH * (x - hp1 * kH - hp2);
        const Vec4 hpB = hpH * gH + hp1;
        hp1 = hpH * gH + hpB;
        const Vec4 hpL = hpB * gH + hp2;
        hp2 = hpB * gH + hpL;

        const Vec4 lpH = hL * (hpH - lp1 * kL - lp2);
        const Vec4 lpB = lpH * gL + lp1;
        lp1 = lpH * gL + lpB;
        const Vec4 lpL = lpB * gL + lp2;
        lp2 = lpB * gL + lpL;

        return { yL2, high, lpL };
    }
};

// One detector's state while a block runs: envelope, hold, and the gain in dB of its
// last sample.
struct DuckingEngine::Detector
{
    double envelope;
    std::int32_t holdCounter, holdSamples;
    double lastGain;
};

namespace
{
    // Gains below depthKnee bend smoothly toward -depth, which they never pass.
    double bendToDepth (double g, double depthKnee) noexcept
    {
        if (g < depthKnee)
            g = depthKnee - 2.0 * std::tanh ((depthKnee - g) * 0.5);
        return std::min (g, 0.0);
    }

    float mixedGain (double gainDb, float mix, float dry) noexcept
    {
        return (float) std::exp (gainDb * nepersPerDb) * mix + dry;
    }

    float meterDb (float o) noexcept
    {
        return o > 0.0f ? std::max (20.0f * std::log10 (o), -120.0f) : -120.0f;
    }

    constexpr float fetPolynomial (float y) noexcept
    {
        const float y4 = ((y * y) * y) * y;
        const float y5 = y4 * y;
        return y + (y5 - y4) * 0.01f;
    }

    // "FET": a slight saturation within full scale. Beyond +-1 it continues along the
    // polynomial's tangent there (same value and slope), so an overdriven band grows
    // like the input instead of like its fifth power.
    float fetShape (float y) noexcept
    {
        constexpr float top = fetPolynomial (1.0f), topSlope = 1.01f;            // 1 + 0.01 (5 - 4)
        constexpr float bottom = fetPolynomial (-1.0f), bottomSlope = 1.09f;     // 1 + 0.01 (5 + 4)
        if (std::abs (y) > 1.0f) [[unlikely]]
            return y > 0.0f ? top + topSlope * (y - 1.0f) : bottom + bottomSlope * (y + 1.0f);
        return fetPolynomial (y);
    }
}

// The block's reduction is the largest -meter (o), found at the smallest o. The meter's
// logarithm is evaluated only for gains within 0.1 % of the smallest so far (this run
// included), which covers any rounding wobble of log10f by a factor of hundreds, and
// for anything not positive (or not a number). While a loud kick holds the gain near
// the depth, runs of samples share one float gain: its reading is taken once.
class DuckingEngine::BlockMeter
{
public:
    void addRun (const float* gains, int count) noexcept
    {
        if (count <= 0)
            return;
        for (int i = 0; i < count; ++i)
            smallestO = std::min (smallestO, gains[i]);
        const float nearSmallest = smallestO * 1.001f;
        const bool positive = smallestO > 0.0f;
        for (int i = 0; i < count; ++i)
            if (! (gains[i] > nearSmallest) || ! positive)
            {
                if (! metered || ! sameBits (gains[i], meteredO))
                {
                    metered = true;
                    meteredO = gains[i];
                    meteredReduction = -meterDb (meteredO);
                }
                reduction = std::max (reduction, meteredReduction);
            }
    }

    float reduction = 0.0f;

private:
    float smallestO = std::numeric_limits<float>::max();
    bool metered = false;   // the last reading taken in this block, and its gain
    float meteredO = 0.0f, meteredReduction = 0.0f;
};

void DuckingEngine::growWorkBuffers (int numSamples)
{
    // The engine's only allocation outside prepare, for a block longer than prepared for.
    if (numSamples > lowBand.getNumSamples())
    {
        lowBand.setSize (2, numSamples, false, false, true);
        highBand.setSize (2, numSamples, false, false, true);
        sidechainBand.setSize (2, numSamples, false, false, true);
    }
}

float DuckingEngine::blockMakeupGain() const noexcept
{
    // Automatic make-up is half the static reduction of a 0 dBFS signal, capped at the depth.
    float makeupDb = settings.makeupDb;
    if (settings.autoGain)
        makeupDb = 0.5f * std::max (0.0f, std::min ((1.0f / std::max (settings.ratio, 1.0f) - 1.0f) * settings.thresholdDb, settings.depthDb));
    return makeupDb > -100.0f ? std::pow (10.0f, makeupDb * 0.05f) : 0.0f;
}

void DuckingEngine::glideFocus() noexcept
{
    // A quarter of the remaining distance per block. A focus that is not a finite
    // number leaves the glide where it was.
    const float glided = smoothedFocusHz + (settings.focusHz - smoothedFocusHz) * 0.25f;
    if (std::isfinite (glided))
        smoothedFocusHz = glided;

    const float focusCutoff = clampCutoff (smoothedFocusHz, sampleRate);
    if (! sameBits (focusCutoff, coefficientCache.focusHz))
    {
        for (int c = 0; c < numChannels; ++c)
        {
            crossover[(size_t) c].setCutoffFrequency (focusCutoff);
            scFocusLowPass[(size_t) c].setCutoffFrequency (focusCutoff);
        }
        updateFocusCoefficients (false);
    }
}

void DuckingEngine::refreshQuietCache (double depthKnee, float mix) noexcept
{
    // Quiet envelopes: at or below the knee's lower edge (the threshold for a hard knee)
    // the static gain is exactly 0, whatever the level. limit is an envelope below which
    // the computed level is certainly at or below that edge: the linear equivalent less
    // a relative margin of 1e-9 (8.7e-9 dB), far beyond the logarithm's rounding.
    auto& quiet = quietCache;
    const double edge = kneeWidthDb > 0.0 ? kneeLowerDb : thresholdDb;
    if (quiet.valid && sameBits (edge, quiet.edge) && sameBits (slope, quiet.slope) && sameBits (thresholdDb, quiet.thresholdDb)
        && sameBits (kneeUpperDb, quiet.kneeUpperDb) && sameBits (depthKnee, quiet.depthKnee) && sameBits (mix, quiet.mix))
        return;

    quiet.valid = true;
    quiet.edge = edge;
    quiet.slope = slope;
    quiet.thresholdDb = thresholdDb;
    quiet.kneeUpperDb = kneeUpperDb;
    quiet.depthKnee = depthKnee;
    quiet.mix = mix;

    // An edge below -120 dB leaves no quiet path: an envelope at or below 1e-15 reads
    // as -120 dB, above such an edge.
    quiet.limit = -1.0;   // envelopes are never negative: no quiet path
    if (slope >= 0.0 && slope <= 1.0 && std::isfinite (edge) && std::isfinite (thresholdDb) && edge >= -120.0 && edge < 1000.0
        && (kneeWidthDb == 0.0 || std::isfinite (kneeUpperDb)))
    {
        quiet.limit = 1e-15;   // the level is -120 dB at or below 1e-15
        double limit = std::exp (edge / dbPerNeper) * (1.0 - 1e-9);
        for (int i = 0; i < 8 && dbPerNeper * std::log (limit) > edge; ++i)
            limit *= 1.0 - 1e-9;
        if (limit > 1e-15 && dbPerNeper * std::log (limit) <= edge)
            quiet.limit = std::max (quiet.limit, limit);
    }
    quiet.gain = bendToDepth (0.0, depthKnee);
    quiet.o = mixedGain (quiet.gain, mix, 1.0f - mix);
    quiet.reduction = -meterDb (quiet.o);
}

DuckingEngine::FilterLanes DuckingEngine::loadFilterLanes() const noexcept
{
    FilterLanes f;
    f.g = splat (focusCoeffs.g);
    f.h = splat (focusCoeffs.h);
    f.r2 = splat (focusCoeffs.r2);
    f.k = f.r2 + f.g;
    f.gH = splat (scHighPassCoeffs.g);
    f.hH = splat (scHighPassCoeffs.h);
    f.kH = f.gH + splat (scHighPassCoeffs.r2);
    f.gL = splat (scLowPassCoeffs.g);
    f.hL = splat (scLowPassCoeffs.h);
    f.kL = f.gL + splat (scLowPassCoeffs.r2);
    f.s1 = load (linkwitzRileyState[0]);
    f.s2 = load (linkwitzRileyState[1]);
    f.s3 = load (linkwitzRileyState[2]);
    f.s4 = load (linkwitzRileyState[3]);
    f.hp1 = load (highPassState[0]);
    f.hp2 = load (highPassState[1]);
    f.lp1 = load (lowPassState[0]);
    f.lp2 = load (lowPassState[1]);
    return f;
}

// Takes the loop's state by value: were its address taken, the compiler would have to
// keep it in memory across the loop's calls into the maths library (measurably slower).
void DuckingEngine::writeBackState (FilterLanes f, Detector d0, Detector d1, int numUsed) noexcept
{
    // Keep the state of the channels that took part; an absent channel's filters and
    // detector stand still.
    alignas (16) float t[4][4];
    store (t[0], f.s1);
    store (t[1], f.s2);
    store (t[2], f.s3);
    store (t[3], f.s4);
    alignas (16) float hp[2][4], lp[2][4];
    store (hp[0], f.hp1);
    store (hp[1], f.hp2);
    store (lp[0], f.lp1);
    store (lp[1], f.lp2);
    for (int c = 0; c < numUsed; ++c)
    {
        for (int i = 0; i < 4; ++i)
        {
            linkwitzRileyState[i][c] = t[i][c];
            linkwitzRileyState[i][2 + c] = t[i][2 + c];
        }
        for (int i = 0; i < 2; ++i)
        {
            highPassState[i][c] = hp[i][c];
            lowPassState[i][c] = lp[i][c];
        }
    }

    detectors[0].envelope = d0.envelope;
    detectors[0].holdCounter = d0.holdCounter;
    lastGainDb[0] = d0.lastGain;
    if (numUsed == 2)
    {
        detectors[1].envelope = d1.envelope;
        detectors[1].holdCounter = d1.holdCounter;
        lastGainDb[1] = d1.lastGain;
    }
}

void DuckingEngine::resetIfStateNotFinite() noexcept
{
    // Finite input can still overflow a filter (a full-scale overload near the float
    // limit); its infinities and NaNs would otherwise stay in the state for good.
    bool finite = allFinite (&linkwitzRileyState[0][0], 16) && allFinite (&highPassState[0][0], 8)
                  && allFinite (&lowPassState[0][0], 8);
    for (size_t c = 0; c < detectors.size(); ++c)
        finite = finite && std::isfinite (detectors[c].envelope) && std::isfinite (lastGainDb[c]);
    if (! finite)
        reset();
}

void DuckingEngine::process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain)
{
    const int C = std::min (main.getNumChannels(), (int) numChannels);
    const int N = main.getNumSamples();
    if (C < 1 || N < 1 || detectors.size() < 2)   // nothing to do, or not prepared yet
        return;

    growWorkBuffers (N);
    glideFocus();
    const float makeupGain = blockMakeupGain();

    const bool opto = settings.character == CharacterMode::Opto;
    const bool fet = settings.character == CharacterMode::FET;
    const bool listen = settings.listen;
    const float mix = settings.mix;
    const float dry = 1.0f - mix;
    const float link = settings.stereoLink;
    const double depthKnee = 2.0 - (double) settings.depthDb;
    const double attack = attackCoeff, release = releaseCoeff, slowRelease = slowReleaseCoeff;

    // The gain in dB before the depth bend, for one level.
    // (Locals, not members: the loop's stores to the detector state cannot alias them.)
    const double kneeWidth = kneeWidthDb, kneeLower = kneeLowerDb, kneeUpper = kneeUpperDb, threshold = thresholdDb, ratioSlope = slope;
    auto staticGain = [=] (double level)
    {
        if (kneeWidth > 0.0 && level > kneeLower && level < kneeUpper)
            return (level - kneeLower) / kneeWidth * 0.5 * ratioSlope * (kneeLower - level);
        return std::min (0.0, (threshold - level) * ratioSlope);
    };

    refreshQuietCache (depthKnee, mix);
    const double quietLimit = quietCache.limit;
    const double quietGain = quietCache.gain;
    const float quietO = quietCache.o;
    bool anyQuiet = false;

    // One detector step: envelope with hold, level and gain in dB (kept as lastGain);
    // true when the detector is quiet and its gain is quietGain.
    auto detect = [&] (Detector& d, double x)
    {
        if (x > d.envelope)
        {
            d.envelope = x + (d.envelope - x) * attack;
            d.holdCounter = 0;
        }
        else if (d.holdCounter < d.holdSamples)
        {
            ++d.holdCounter;
        }
        else
        {
            double rel = release;
            if (opto)
                rel = release + (slowRelease - release) * std::clamp (d.lastGain / -12.0, 0.0, 1.0);
            d.envelope = x + (d.envelope - x) * rel;
        }

        if (d.envelope <= quietLimit)
        {
            d.lastGain = quietGain;
            return true;
        }

        const double level = d.envelope > 1e-15 ? dbPerNeper * std::log (d.envelope) : -120.0;
        d.lastGain = bendToDepth (staticGain (level), depthKnee);
        return false;
    };
    auto gainOf = [mix, dry] (double gainDb) { return mixedGain (gainDb, mix, dry); };

    auto shape = [fet, makeupGain] (float o, float low)
    {
        const float y = o * low * makeupGain;
        return fet ? fetShape (y) : y;
    };

    // Sources: sidechain channel min (c, count - 1), or silence when it is missing or short.
    const bool sidechainUsable = sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() >= N;
    const float* sc0 = sidechainUsable ? sidechain->getReadPointer (0) : nullptr;
    const float* sc1 = sidechainUsable ? sidechain->getReadPointer (std::min (1, sidechain->getNumChannels() - 1)) : nullptr;
    const bool stereo = C == 2;
    float* io0 = main.getWritePointer (0);
    float* io1 = stereo ? main.getWritePointer (1) : nullptr;

    // The work buffers keep the block's filter outputs (the crossover's bands and the
    // filtered sidechain), which the pass itself takes from registers.
    float* sb0 = sidechainBand.getWritePointer (0);
    float* sb1 = sidechainBand.getWritePointer (1);
    float* lo0 = lowBand.getWritePointer (0);
    float* lo1 = lowBand.getWritePointer (1);
    float* hi0 = highBand.getWritePointer (0);
    float* hi1 = highBand.getWritePointer (1);

    FilterLanes f = loadFilterLanes();
    Detector d0 { detectors[0].envelope, detectors[0].holdCounter, detectors[0].holdSamples, lastGainDb[0] };
    Detector d1 { detectors[1].envelope, detectors[1].holdCounter, detectors[1].holdSamples, lastGainDb[1] };
    const bool sameHold = d0.holdSamples == d1.holdSamples;

    // Filters, detector, gain and output run in one pass per sample: only the filter
    // states and the detector feed the next sample, so the processor overlaps the
    // filters and the gain stages with the detector's serial chain. The meter works on
    // the mixed gains of a run of samples afterwards.
    float active[2 * chunkLength];
    BlockMeter meter;
    for (int start = 0; start < N; start += chunkLength)
    {
        const int end = std::min (N, start + chunkLength);
        int numActive = 0;

        for (int s = start; s < end; ++s)
        {
            const Vec4 in { sc0 != nullptr ? sc0[s] : 0.0f, sc1 != nullptr ? sc1[s] : 0.0f, io0[s], stereo ? io1[s] : 0.0f };
            const auto bands = f.step (in);
            sb0[s] = bands.sidechain[0];
            sb1[s] = bands.sidechain[1];
            lo0[s] = bands.low[2];
            lo1[s] = bands.low[3];
            hi0[s] = bands.high[2];
            hi1[s] = bands.high[3];

            const float a0 = std::abs (bands.sidechain[0]);
            float o0, o1 = 0.0f;
            if (! stereo)
            {
                const float peak = std::max (0.0f, a0);
                const bool quiet0 = detect (d0, (double) ((peak - a0) * link + a0));
                o0 = quiet0 ? quietO : gainOf (d0.lastGain);
                anyQuiet |= quiet0;
                if (! quiet0)
                    active[numActive++] = o0;
            }
            else
            {
                const float a1 = std::abs (bands.sidechain[1]);
                float peak = 0.0f;
                peak = std::max (peak, a0);
                peak = std::max (peak, a1);
                const double x0 = (double) ((peak - a0) * link + a0);
                const double x1 = (double) ((peak - a1) * link + a1);

                // The second detector repeats the first when it starts from the same state
                // with the same input (a linked sidechain): then it takes the same result.
                const bool shared = sameHold && sameBits (x0, x1) && sameBits (d0.envelope, d1.envelope)
                                    && d0.holdCounter == d1.holdCounter && sameBits (d0.lastGain, d1.lastGain);

                const bool quiet0 = detect (d0, x0);
                o0 = quiet0 ? quietO : gainOf (d0.lastGain);
                anyQuiet |= quiet0;
                if (! quiet0)
                    active[numActive++] = o0;

                bool quiet1;
                if (shared)
                {
                    d1 = d0;
                    quiet1 = quiet0;
                    o1 = o0;
                }
                else
                {
                    quiet1 = detect (d1, x1);
                    o1 = quiet1 ? quietO : gainOf (d1.lastGain);
                }
                anyQuiet |= quiet1;
                if (! quiet1 && ! shared)   // a shared result is on the list already
                    active[numActive++] = o1;
            }

            const float y0 = shape (o0, bands.low[2]);
            io0[s] = listen ? y0 : bands.high[2] + y0;
            if (stereo)
            {
                const float y1 = shape (o1, bands.low[3]);
                io1[s] = listen ? y1 : bands.high[3] + y1;
            }
        }

        meter.addRun (active, numActive);
    }

    writeBackState (f, d0, d1, C);

    float reduction = meter.reduction;
    if (anyQuiet)
        reduction = std::max (reduction, quietCache.reduction);
    gainReductionDb.store (reduction);

    resetIfStateNotFinite();
}
