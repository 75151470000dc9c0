#include "processor/DuckingEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    float clampCutoff (float hz) noexcept { return std::clamp (hz, 20.0f, 20000.0f); }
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

    smoothedFocusHz = settings.focusHz;
    updateCoefficients();

    for (size_t c = 0; c < n; ++c)
    {
        crossover[c].setCutoffFrequency (clampCutoff (smoothedFocusHz));
        scFocusLowPass[c].setCutoffFrequency (clampCutoff (smoothedFocusHz));
    }

    reset();
}

void DuckingEngine::reset()
{
    for (auto& f : crossover) f.reset();
    for (auto& f : scFocusLowPass) f.reset();
    for (auto& f : scHighPass) f.reset();
    for (auto& f : scLowPass) f.reset();

    for (auto& d : detectors)
    {
        d.envelope = 0.0;
        d.holdCounter = 0;
    }

    std::fill (lastGainDb.begin(), lastGainDb.end(), 0.0);
    gainReductionDb.store (0.0f);
}

void DuckingEngine::updateCoefficients()
{
    for (auto& f : scHighPass) f.setCutoffFrequency (clampCutoff (settings.scHighPassHz));
    for (auto& f : scLowPass) f.setCutoffFrequency (clampCutoff (settings.scLowPassHz));

    auto coeffFor = [this] (float ms)
    {
        if (settings.character == CharacterMode::Clean)
            return std::exp (-1.0 / std::max ((double) ms * 0.001 * sampleRate, 1.0));
        return std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) ms, 0.01)));
    };
    attackCoeff = coeffFor (settings.attackMs);
    releaseCoeff = coeffFor (settings.releaseMs);
    slowReleaseCoeff = std::pow (0.01, 1000.0 / (sampleRate * std::max ((double) settings.releaseMs * 3.5, 0.01)));

    const auto holdSamples = (std::int32_t) ((double) settings.holdMs * 0.001 * sampleRate);
    for (auto& d : detectors)
        d.holdSamples = holdSamples;

    thresholdDb = (double) settings.thresholdDb;
    slope = 1.0 - 1.0 / std::max ((double) settings.ratio, 1.0);
    kneeWidthDb = settings.kneeDb > 0.0f ? (double) settings.kneeDb : 0.0;
    kneeLowerDb = thresholdDb - 0.5 * kneeWidthDb;
    kneeUpperDb = thresholdDb + 0.5 * kneeWidthDb;
}

void DuckingEngine::process (juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>* sidechain)
{
    const int C = std::min (main.getNumChannels(), (int) numChannels);
    const int N = main.getNumSamples();
    if (C < 1 || N < 1)
        return;

    if (N > lowBand.getNumSamples())
    {
        lowBand.setSize (2, N, false, false, true);
        highBand.setSize (2, N, false, false, true);
        sidechainBand.setSize (2, N, false, false, true);
    }

    smoothedFocusHz = smoothedFocusHz + (settings.focusHz - smoothedFocusHz) * 0.25f;
    for (int c = 0; c < numChannels; ++c)
    {
        crossover[(size_t) c].setCutoffFrequency (clampCutoff (smoothedFocusHz));
        scFocusLowPass[(size_t) c].setCutoffFrequency (clampCutoff (smoothedFocusHz));
    }

    const bool sidechainUsable = sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() >= N;
    for (int c = 0; c < C; ++c)
    {
        const float* src = sidechainUsable ? sidechain->getReadPointer (std::min (c, sidechain->getNumChannels() - 1)) : nullptr;
        float* dst = sidechainBand.getWritePointer (c);
        auto& f1 = scFocusLowPass[(size_t) c];
        auto& f2 = scHighPass[(size_t) c];
        auto& f3 = scLowPass[(size_t) c];
        for (int s = 0; s < N; ++s)
        {
            float v = src != nullptr ? src[s] : 0.0f;
            v = f1.processSample (0, v);
            v = f2.processSample (0, v);
            v = f3.processSample (0, v);
            dst[s] = v;
        }
    }

    for (int c = 0; c < C; ++c)
    {
        const float* in = main.getReadPointer (c);
        float* lo = lowBand.getWritePointer (c);
        float* hi = highBand.getWritePointer (c);
        auto& xo = crossover[(size_t) c];
        for (int s = 0; s < N; ++s)
            xo.processSample (0, in[s], lo[s], hi[s]);
    }

    float makeupDb = settings.makeupDb;
    if (settings.autoGain)
        makeupDb = 0.5f * std::max (0.0f, std::min ((1.0f / std::max (settings.ratio, 1.0f) - 1.0f) * settings.thresholdDb, settings.depthDb));
    const float makeupGain = makeupDb > -100.0f ? std::pow (10.0f, makeupDb * 0.05f) : 0.0f;

    const bool opto = settings.character == CharacterMode::Opto;
    const bool fet = settings.character == CharacterMode::FET;
    const float mix = settings.mix;
    const float link = settings.stereoLink;
    const double depthKnee = 2.0 - (double) settings.depthDb;
    float reduction = 0.0f;

    for (int s = 0; s < N; ++s)
    {
        float peak = 0.0f;
        for (int c = 0; c < C; ++c)
            peak = std::max (peak, std::abs (sidechainBand.getSample (c, s)));

        for (int c = 0; c < C; ++c)
        {
            const float a = std::abs (sidechainBand.getSample (c, s));
            const double x = (double) ((peak - a) * link + a);

            double rel = releaseCoeff;
            if (opto)
                rel = releaseCoeff + (slowReleaseCoeff - releaseCoeff) * std::clamp (lastGainDb[(size_t) c] / -12.0, 0.0, 1.0);

            auto& d = detectors[(size_t) c];
            if (x > d.envelope)
            {
                d.envelope = x + (d.envelope - x) * attackCoeff;
                d.holdCounter = 0;
            }
            else if (d.holdCounter < d.holdSamples)
            {
                ++d.holdCounter;
            }
            else
            {
                d.envelope = x + (d.envelope - x) * rel;
            }

            const double level = d.envelope > 1e-15 ? 8.685889638065037 * std::log (d.envelope) : -120.0;

            double g;
            if (kneeWidthDb > 0.0 && level > kneeLowerDb && level < kneeUpperDb)
                g = (level - kneeLowerDb) / kneeWidthDb * 0.5 * slope * (kneeLowerDb - level);
            else
                g = std::min (0.0, (thresholdDb - level) * slope);

            if (g < depthKnee)
                g = depthKnee - 2.0 * std::tanh ((depthKnee - g) * 0.5);

            g = std::min (g, 0.0);
            lastGainDb[(size_t) c] = g;

            const float o = (float) std::exp (g * 0.11512925464970229) * mix + (1.0f - mix);

            float y = o * lowBand.getSample (c, s) * makeupGain;
            if (fet)
            {
                const float y4 = ((y * y) * y) * y;
                const float y5 = y4 * y;
                y = y + (y5 - y4) * 0.01f;
            }
            lowBand.setSample (c, s, y);

            const float r = o > 0.0f ? std::max (20.0f * std::log10 (o), -120.0f) : -120.0f;
            reduction = std::max (reduction, -r);
        }
    }

    gainReductionDb.store (reduction);

    for (int c = 0; c < C; ++c)
    {
        float* out = main.getWritePointer (c);
        const float* lo = lowBand.getReadPointer (c);
        const float* hi = highBand.getReadPointer (c);
        if (settings.listen)
            for (int s = 0; s < N; ++s)
                out[s] = lo[s];
        else
            for (int s = 0; s < N; ++s)
                out[s] = hi[s] + lo[s];
    }
}
