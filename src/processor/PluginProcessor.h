#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

#include "midi/MidiLearnManager.h"
#include "presets/PresetManager.h"
#include "processor/AnalysisFeed.h"
#include "processor/DuckingEngine.h"
#include "skin/SkinImages.h"

// The plug-in instance: buses, parameters, state, and the real-time callback
// (MIDI hand-off, lookahead, input gain, analysis feed, engine, output gain, soft bypass).
class VondrelAudioProcessor : public juce::AudioProcessor
{
public:
    VondrelAudioProcessor();
    ~VondrelAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    void applyFactoryPreset (int index);

    // Installs a tree read from a host state block or a user preset file; false (and
    // nothing changed) for no element or another root. With keepMappingsInForce (a
    // preset) the mappings in force stay and the tree's own are dropped.
    bool installStateFromXml (const juce::XmlElement* xml, bool keepMappingsInForce);

    // The parameter tree as every save writes it, copied under stateTreeLock: values set a
    // moment ago included, and a value that is not finite (a host may automate NaN, which
    // the engine takes as the default) written as the parameter's default.
    juce::ValueTree copyStateToSave();

    // False if a save holding the tree (with the mapping list `mappings`, when valid) could,
    // now or after any later value or mapping change, come out longer than a restore or a
    // preset load reads. installStateFromXml refuses such a tree, as the next session would
    // refuse our own save of it.
    bool savesStayReadable (const juce::ValueTree& tree, const juce::ValueTree& mappings = {}) const;

    // False if an element other than a PARAM child of the root names a parameter by its
    // "id": JUCE would bind the parameter to it. installStateFromXml refuses such a tree.
    bool namesParametersOnlyInParamChildren (const juce::ValueTree& tree) const;

    // Reads the engine's sixteen settings from the parameters (once per block).
    void refillEngineSettings() noexcept;

    // The type of the parameter tree. A restore may bring it in another letter case, so the
    // live tree's type can change; root tags are compared with this, ignoring case.
    static inline const juce::Identifier stateType { "PARAMS" };

    // Guards parameters.state, the tree itself, against the other threads: the host's save and
    // restore (host thread), the user preset load and save and every change of the mapping
    // list (message thread) read, copy or replace it only while holding this lock, taken
    // before the parameter state's own. JUCE's timer writes parameter values into the tree
    // under that inner lock alone, which every copy and replacement also holds. The audio
    // thread never touches the tree.
    juce::CriticalSection stateTreeLock;
    juce::AudioProcessorValueTreeState parameters;
    DuckingEngine engine;
    AnalysisFeed analysisFeed;
    MidiLearnManager midiLearn;
    PresetManager presetManager;
    corv::skin::SkinImages skinImages;

private:
    void processBlockBody (juce::AudioBuffer<float>& buffer);
    void applyLookaheadDelay (juce::AudioBuffer<float>& main) noexcept;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> lookaheadDelay { 8192 };
    std::int32_t lookaheadSamples = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputGain, outputGain, bypassMix;
    juce::AudioBuffer<float> dryBuffer;

    // Between prepareToPlay and releaseResources; a block outside that is left alone.
    bool prepared = false;

    // A raw parameter atomic, looked up once so the audio thread never searches by ID,
    // with the parameter's default for a value that is not a finite number (a host's
    // broken automation), which would otherwise stick in the engine's filters.
    struct RawParam
    {
        std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
    };

    struct RawParams
    {
        RawParam bypass, focus, depth, threshold, ratio, attack, release, mix, character, scHpf, scLpf,
                 lookahead, hold, knee, stereoLink, input, makeup, output, autoGain, listen;
    } rawParams;

    static float raw (const RawParam& p) noexcept
    {
        const float v = p.value->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : p.fallback;
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VondrelAudioProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
