#include "processor/PluginProcessor.h"
#include "processor/FiniteSamples.h"
#include "processor/Parameters.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Decibels to a gain factor, 0 at -100 dB or below.
    float dbToGain (float db) noexcept
    {
        return juce::Decibels::decibelsToGain (db);
    }

    // The mono rule of the analysis feed: one channel as it is, two or more averaged
    // (first two only). Pushed a run at a time; the FIFO sees the same samples in order.
    void pushMono (SpectrumFifo& fifo, const juce::AudioBuffer<float>& b) noexcept
    {
        const int numSamples = b.getNumSamples();
        if (b.getNumChannels() == 1)
        {
            fifo.push (b.getReadPointer (0), numSamples);
            return;
        }

        constexpr int run = 256;
        float mono[run];
        const float* l = b.getReadPointer (0);
        const float* r = b.getReadPointer (1);
        for (int start = 0; start < numSamples; start += run)
        {
            const int n = std::min (run, numSamples - start);
            for (int s = 0; s < n; ++s)
                mono[s] = 0.5f * (l[start + s] + r[start + s]);
            fifo.push (mono, n);
        }
    }

    void pushSilence (SpectrumFifo& fifo, int numSamples) noexcept
    {
        static constexpr int run = 256;
        static const float zeros[run] {};
        for (int start = 0; start < numSamples; start += run)
            fifo.push (zeros, std::min (run, numSamples - start));
    }
}

VondrelAudioProcessor::VondrelAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout()),
      midiLearn (parameters),
      presetManager (*this)
{
    auto get = [this] (const char* id)
    {
        auto* param = parameters.getParameter (id);
        return RawParam { parameters.getRawParameterValue (id), param->convertFrom0to1 (param->getDefaultValue()) };
    };
    rawParams = { get (ParamIDs::bypass), get (ParamIDs::focus), get (ParamIDs::depth), get (ParamIDs::threshold),
                  get (ParamIDs::ratio), get (ParamIDs::attack), get (ParamIDs::release), get (ParamIDs::mix),
                  get (ParamIDs::character), get (ParamIDs::scHpf), get (ParamIDs::scLpf), get (ParamIDs::lookahead),
                  get (ParamIDs::hold), get (ParamIDs::knee), get (ParamIDs::stereoLink), get (ParamIDs::input),
                  get (ParamIDs::makeup), get (ParamIDs::output), get (ParamIDs::autoGain), get (ParamIDs::listen) };

    skinImages.load (corv::skin::getResourcesFolder());
}

VondrelAudioProcessor::~VondrelAudioProcessor() = default;

const juce::String VondrelAudioProcessor::getName() const { return JucePlugin_Name; }

void VondrelAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // The engine starts from the current parameters, so its crossover begins at the
    // focus in force rather than gliding there from a stale value.
    refillEngineSettings();
    engine.prepare (sampleRate, samplesPerBlock);
    analysisFeed.reset();

    inputGain.reset (sampleRate, 0.02);
    outputGain.reset (sampleRate, 0.02);

    bypassMix.reset (sampleRate, 0.01);
    bypassMix.setCurrentAndTargetValue (0.0f);

    dryBuffer.setSize (2, samplesPerBlock);

    lookaheadDelay.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), 2 });
    lookaheadDelay.setMaximumDelayInSamples (juce::jmax (8, 8 + (int) (0.011 * sampleRate)));
    lookaheadDelay.reset();

    lookaheadSamples = -1;
    prepared = true;
}

void VondrelAudioProcessor::releaseResources()
{
    prepared = false;
}

void VondrelAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midiLearn.processMidiBuffer (midi);
    processBlockBody (buffer);
}

void VondrelAudioProcessor::refillEngineSettings() noexcept
{
    auto& s = engine.settings;
    const auto& p = rawParams;
    s.character = (CharacterMode) (int) raw (p.character);
    s.focusHz = raw (p.focus);
    s.thresholdDb = raw (p.threshold);
    s.ratio = raw (p.ratio);
    s.kneeDb = raw (p.knee);
    s.attackMs = raw (p.attack);
    s.holdMs = raw (p.hold);
    s.releaseMs = raw (p.release);
    s.depthDb = raw (p.depth);
    s.scHighPassHz = raw (p.scHpf);
    s.scLowPassHz = raw (p.scLpf);
    s.mix = raw (p.mix) * 0.01f;
    s.makeupDb = raw (p.makeup);
    s.autoGain = raw (p.autoGain) > 0.5f;
    s.stereoLink = raw (p.stereoLink) * 0.01f;
    s.listen = raw (p.listen) > 0.5f;
}

void VondrelAudioProcessor::processBlockBody (juce::AudioBuffer<float>& buffer)
{
    // A host that calls before preparing (or after releasing) gets its block back as it
    // was, but for its overloads: nothing here is sized or set up for it.
    if (! prepared)
    {
        silenceOverloads (buffer);
        return;
    }

    juce::ScopedNoDenormals noDenormals;

    auto main = getBusBuffer (buffer, true, 0);
    auto sidechain = getBusBuffer (buffer, true, 1);
    const int numSamples = main.getNumSamples();
    const int numChannels = main.getNumChannels();

    // Overloads (samples that are not finite, or 2^64 and more in magnitude) count as
    // silence before the delay line, the dry copy, the feed or the engine see them.
    // What remains cannot overflow on its way out, in this block or, through the
    // lookahead and the dry copy, a later one (FiniteSamples.h gives the reasons).
    silenceOverloads (main);
    silenceOverloads (sidechain);

    int la = juce::roundToInt (raw (rawParams.lookahead) * 0.001f * (float) engine.sampleRate);
    la = juce::jlimit (0, lookaheadDelay.getMaximumDelayInSamples(), la);
    if (la != lookaheadSamples)
    {
        // An idle delay line still holds what it had when the lookahead went to 0.
        if (lookaheadSamples == 0)
            lookaheadDelay.reset();
        lookaheadSamples = la;
        lookaheadDelay.setDelay ((float) la);
        setLatencySamples (la);
    }

    const bool bypassOn = raw (rawParams.bypass) > 0.5f;
    bypassMix.setTargetValue (bypassOn ? 1.0f : 0.0f);

    if (bypassOn && bypassMix.getCurrentValue() >= 0.9999f)
    {
        bypassMix.skip (numSamples);
        if (la >= 1)
            applyLookaheadDelay (main);
        return;
    }

    if (la >= 1)
        applyLookaheadDelay (main);

    const bool needDry = bypassOn || bypassMix.getCurrentValue() > 0.0f;
    if (needDry)
    {
        dryBuffer.setSize (numChannels, numSamples, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, main, c, 0, numSamples);
    }

    refillEngineSettings();
    engine.updateCoefficients();

    const bool hasSidechain = sidechain.getNumChannels() > 0 && sidechain.getNumSamples() > 0;

    auto applyGain = [&] (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float db)
    {
        smoother.setTargetValue (dbToGain (db));
        if (! smoother.isSmoothing())
        {
            // A settled smoother hands out its target for every sample: apply it as one
            // constant (the same products), and not at all when it is exactly 1.
            const float g = smoother.getTargetValue();
            if (g != 1.0f)
                for (int c = 0; c < numChannels; ++c)
                    juce::FloatVectorOperations::multiply (main.getWritePointer (c), g, numSamples);
            return;
        }
        for (int s = 0; s < numSamples; ++s)
        {
            const float g = smoother.getNextValue();
            for (int c = 0; c < numChannels; ++c)
                main.getWritePointer (c)[s] *= g;
        }
    };

    applyGain (inputGain, raw (rawParams.input));

    pushMono (analysisFeed.bassFifo, main);
    if (hasSidechain)
        pushMono (analysisFeed.kickFifo, sidechain);
    else
        pushSilence (analysisFeed.kickFifo, numSamples);

    engine.process (main, hasSidechain ? &sidechain : nullptr);

    analysisFeed.pushGainReduction (engine.gainReductionDb.load (std::memory_order_relaxed));

    applyGain (outputGain, raw (rawParams.output));

    if (needDry)
    {
        for (int s = 0; s < numSamples; ++s)
        {
            const float b = bypassMix.getNextValue();
            for (int c = 0; c < numChannels; ++c)
            {
                auto* m = main.getWritePointer (c);
                m[s] = b * dryBuffer.getSample (c, s) + (1.0f - b) * m[s];
            }
        }
    }
}

void VondrelAudioProcessor::applyLookaheadDelay (juce::AudioBuffer<float>& main) noexcept
{
    for (int c = 0; c < main.getNumChannels(); ++c)
    {
        auto* data = main.getWritePointer (c);
        for (int s = 0; s < main.getNumSamples(); ++s)
        {
            lookaheadDelay.pushSample (c, data[s]);
            data[s] = lookaheadDelay.popSample (c);
        }
    }
}

double VondrelAudioProcessor::getTailLengthSeconds() const
{
    const float holdPlusRelease = raw (rawParams.hold) + raw (rawParams.release);
    return (double) holdPlusRelease * 0.001;
}

bool VondrelAudioProcessor::acceptsMidi() const { return true; }
bool VondrelAudioProcessor::producesMidi() const { return false; }
bool VondrelAudioProcessor::isMidiEffect() const { return false; }

bool VondrelAudioProcessor::hasEditor() const { return true; }
int VondrelAudioProcessor::getNumPrograms() { return 1; }
int VondrelAudioProcessor::getCurrentProgram() { return 0; }
void VondrelAudioProcessor::setCurrentProgram (int) {}
const juce::String VondrelAudioProcessor::getProgramName (int) { return {}; }
void VondrelAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VondrelAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.getMainOutputChannelSet();
    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.getMainInputChannelSet() != mainOut)
        return false;

    const auto sidechain = layouts.getChannelSet (true, 1);
    return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono()
           || sidechain == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VondrelAudioProcessor();
}
