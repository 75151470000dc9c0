#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

// One controller-to-parameter binding. Learned mappings always hold a channel of
// 1..16; mappings read back from a saved state may hold anything.
struct MidiMapping
{
    std::int32_t cc = -1;
    std::int32_t channel = -1;
    juce::String paramID;
};

// One slot of the audio-to-message-thread value queue.
struct QueuedValue
{
    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;
};

// Binds MIDI controllers to parameters.
//
// Audio thread: processMidiBuffer turns mapped controller events into normalised
// values and pushes them into a lock-free single-producer/single-consumer queue,
// or, while learning, captures the first controller event.
// Message thread: the 16 ms timer applies queued values with host notification and
// publishes a capture; the editor drives learning and edits the mapping list, which
// is mirrored into the parameter state as a "MIDI_MAPPINGS" child.
class MidiLearnManager : public juce::Timer
{
public:
    enum LearnState : std::int32_t
    {
        idle = 0,
        learning = 1,
        captured = 2,
        assigned = 3
    };

    static constexpr int numChannels = 16;
    static constexpr int numControllers = 128;
    static constexpr int queueSize = 512;
    static inline const juce::Identifier mappingsType { "MIDI_MAPPINGS" };

    explicit MidiLearnManager (juce::AudioProcessorValueTreeState& state);
    ~MidiLearnManager() override;

    // Audio thread: no allocation, no lock. The buffer is left as it is.
    void processMidiBuffer (const juce::MidiBuffer& midi) noexcept;
    void queueValue (juce::RangedAudioParameter* parameter, float value) noexcept;

    // Message thread.
    void timerCallback() override;
    void applyQueuedValues();
    void beginLearn();
    void cancelLearn();
    void setLearnState (std::int32_t newState);
    void assignLearnedControl (const juce::String& paramID);
    void forgetParameter (const juce::String& paramID);
    void clearAllMappings();
    std::int32_t getMappedCC (const juce::String& paramID);

    // Message thread, or the host's thread while it restores the state.
    void rebuildLookup();
    void saveToState();
    void loadFromState();

    // One entry of the mapping list (any child of it), read as loadFromState reads it and
    // written as saveToState writes it.
    static MidiMapping readMapping (const juce::ValueTree& entry);
    static juce::ValueTree writeMapping (const MidiMapping& mapping);

    // Called as the last step of every learn-state change; may re-enter the manager.
    std::function<void()> onChange;
    juce::AudioProcessorValueTreeState& valueTreeState;
    std::vector<MidiMapping> mappings;
    std::array<std::array<std::atomic<juce::RangedAudioParameter*>, numControllers>, numChannels> lookup {};
    juce::AbstractFifo fifo { queueSize };
    std::array<QueuedValue, queueSize> slots {};
    std::atomic<bool> ccCaptured { false };
    std::int32_t capturedCC = -1, capturedChannel = -1;
    std::atomic<std::int32_t> audioLearnState { idle };
    std::int32_t learnState = idle;
    juce::String lastLearnedParamID;
    std::int32_t pendingCC = -1, pendingChannel = -1;

private:
    // The processor's lock that serialises every copy and change of the state tree.
    juce::CriticalSection& stateLock() const noexcept;
    void setBothLearnStates (std::int32_t newState) noexcept;
    void notifyChange();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnManager)
};
