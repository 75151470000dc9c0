/*
 * Maps MIDI controller messages to plug-in parameters and learns new mappings. On the audio
 * thread, processMidiBuffer looks each channel and controller up in a table of atomic parameter
 * pointers and queues the normalised value in a fifo. A 16 ms timer on the message thread then
 * applies those values with setValueNotifyingHost. Learning runs in order: beginLearn, then
 * processMidiBuffer captures the first controller, then timerCallback moves it to the pending pair
 * and sets captured, then assignLearnedControl stores the mapping. The mapping list is guarded by
 * the processor's state lock and mirrored into the parameter state tree, and rebuildLookup
 * republishes the table after every change.
 */
#include "midi/MidiLearnManager.h"
#include "processor/PluginProcessor.h"

namespace
{
    // Each saved mapping is a MAP child holding cc, ch and param properties; changing these names
    // makes earlier saved states load with no mappings.
    const juce::Identifier mapType ("MAP");
    const juce::Identifier ccProperty ("cc");
    const juce::Identifier channelProperty ("ch");
    const juce::Identifier paramProperty ("param");
}

MidiLearnManager::MidiLearnManager (juce::AudioProcessorValueTreeState& state)
    : valueTreeState (state)
{
    // Every controller starts unmapped until loadFromState or assignLearnedControl fills the table
    // through rebuildLookup.
    for (auto& row : lookup)
        for (auto& entry : row)
            entry.store (nullptr, std::memory_order_relaxed);

    // Queued values and captured controllers reach the message thread at most one 16 ms tick late.
    startTimer (16);
}

MidiLearnManager::~MidiLearnManager()
{
    // The timer must not fire into a half-destroyed manager.
    stopTimer();
}

juce::CriticalSection& MidiLearnManager::stateLock() const noexcept
{
    // The manager only ever lives inside the processor whose parameter state it was given.
    return static_cast<VondrelAudioProcessor&> (valueTreeState.processor).stateTreeLock;
}

//==============================================================================
void MidiLearnManager::processMidiBuffer (const juce::MidiBuffer& midi) noexcept
{
    // The state is read once per block, so every event in a block is handled either as a capture
    // or as control.
    const auto stateForBlock = audioLearnState.load (std::memory_order_acquire);

    for (const auto event : midi)
    {
        // A truncated controller message carries no usable value: ignore it rather
        // than read past its end.
        if (event.numBytes < 3)
            continue;

        const auto* data = event.data;
        const auto status = data[0];
        if ((status & 0xF0) != 0xB0)
            continue;

        const int controller = data[1];
        const int value = data[2];
        // The low nibble counts channels from 0, so status 0xB3 is a controller on channel 4.
        const int channel = (status & 0x0F) + 1;

        // MIDI data bytes are 0..127; some wrappers pass raw bytes through. A controller
        // or value above that is malformed: it would be captured as a controller that can
        // never fire, or reach the parameter as a value above 1.
        if (controller > 127 || value > 127)
            continue;

        if (stateForBlock == learning)
        {
            // The pair is complete before the flag is raised; the timer clears the
            // flag only after it has copied the pair.
            if (! ccCaptured.load (std::memory_order_acquire))
            {
                capturedCC = controller;
                capturedChannel = channel;
                ccCaptured.store (true, std::memory_order_release);
            }
            continue;
        }

        // The row is the channel less one. A value of 64 reaches the parameter as 64 / 127, about
        // 0.504, and 127 reaches it as 1.0.
        if (auto* parameter = lookup[(size_t) channel - 1][(size_t) controller].load (std::memory_order_acquire))
            queueValue (parameter, (float) value / 127.0f);
    }
}

void MidiLearnManager::queueValue (juce::RangedAudioParameter* parameter, float value) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);

    // Nothing here waits or allocates, which keeps the audio thread from blocking when the timer
    // falls behind.
    if (size1 + size2 < 1)
        return; // full: the value is dropped

    // When the fifo wraps, the first region is empty and the one free slot is at start2.
    slots[(size_t) (size1 > 0 ? start1 : start2)] = { parameter, value };
    fifo.finishedWrite (1);
}

//==============================================================================
void MidiLearnManager::timerCallback()
{
    // Values go first, so controller moves queued before a capture still reach their parameters.
    applyQueuedValues();

    if (learnState == learning && ccCaptured.load (std::memory_order_acquire))
    {
        pendingCC = capturedCC;
        pendingChannel = capturedChannel;
        // The flag is cleared only after the pair is copied, so the audio thread cannot overwrite
        // it mid-copy. Once the state is captured, later blocks treat controllers as control
        // again.
        ccCaptured.store (false, std::memory_order_release);
        setBothLearnStates (captured);
        notifyChange();
    }
}

void MidiLearnManager::applyQueuedValues()
{
    // Only what is ready now is read; values queued during this call wait for the next tick.
    const int numReady = fifo.getNumReady();
    if (numReady <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToRead (numReady, start1, size1, start2, size2);

    auto apply = [this] (int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto slot = slots[(size_t) i];
            // Slots are applied in queue order, so of several values for one parameter the last
            // one stays.
            if (slot.parameter != nullptr)
                slot.parameter->setValueNotifyingHost (slot.value);
        }
    };

    apply (start1, size1);
    apply (start2, size2);
    fifo.finishedRead (size1 + size2);
}

void MidiLearnManager::beginLearn()
{
    // The flag is cleared before learning starts, so a capture left from an earlier session is
    // never taken.
    ccCaptured.store (false, std::memory_order_release);
    pendingCC = -1;
    pendingChannel = -1;
    setBothLearnStates (learning);
    notifyChange();
}

void MidiLearnManager::cancelLearn()
{
    ccCaptured.store (false, std::memory_order_release);
    setBothLearnStates (idle);
    notifyChange();
}

void MidiLearnManager::setLearnState (std::int32_t newState)
{
    setBothLearnStates (newState);
    notifyChange();
}

void MidiLearnManager::assignLearnedControl (const juce::String& paramID)
{
    // This only acts after timerCallback has moved a captured controller into the pending pair.
    if (learnState != captured || pendingCC < 0 || paramID.isEmpty())
        return;

    // The change handler may clear the very string we were given, so work on a copy.
    const juce::String id (paramID);

    {
        const juce::ScopedLock sl (stateLock());

        const auto cc = pendingCC;
        const auto channel = pendingChannel;
        // One controller drives one parameter and one parameter has one controller. With {7, ch 1
        // → gain} and {10, ch 1 → pan}, learning 7 on channel 1 for pan drops both and leaves {7,
        // 1, pan}.
        mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                        [&] (const MidiMapping& m)
                                        {
                                            return (m.cc == cc && m.channel == channel) || m.paramID == id;
                                        }),
                        mappings.end());

        mappings.push_back ({ cc, channel, id });
        lastLearnedParamID = id;

        rebuildLookup();
        saveToState();
    }

    setBothLearnStates (assigned);
    notifyChange();
}

void MidiLearnManager::forgetParameter (const juce::String& paramID)
{
    const juce::String id (paramID);
    const juce::ScopedLock sl (stateLock());

    const auto sizeBefore = mappings.size();
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(),
                                    [&] (const MidiMapping& m) { return m.paramID == id; }),
                    mappings.end());

    // The table and state tree are rewritten only when a mapping was removed.
    if (mappings.size() != sizeBefore)
    {
        rebuildLookup();
        saveToState();
    }
}

void MidiLearnManager::clearAllMappings()
{
    const juce::ScopedLock sl (stateLock());
    mappings.clear();
    rebuildLookup();
    saveToState();
}

// The first mapping found gives the controller; its channel is not reported, and -1 means the
// parameter has none.
std::int32_t MidiLearnManager::getMappedCC (const juce::String& paramID)
{
    const juce::ScopedLock sl (stateLock());

    for (const auto& m : mappings)
        if (m.paramID == paramID)
            return m.cc;

    return -1;
}

//==============================================================================
void MidiLearnManager::rebuildLookup()
{
    const juce::ScopedLock sl (stateLock());

    // The table is emptied and refilled from the list, so removed mappings stop firing. A mapping
    // whose parameter the state does not know is skipped.
    for (auto& row : lookup)
        for (auto& entry : row)
            entry.store (nullptr, std::memory_order_release);

    for (const auto& m : mappings)
    {
        if (m.channel < 1 || m.channel > numChannels || m.cc < 0 || m.cc >= numControllers)
            continue;

        if (auto* parameter = valueTreeState.getParameter (m.paramID))
            lookup[(size_t) m.channel - 1][(size_t) m.cc].store (parameter, std::memory_order_release);
    }
}

void MidiLearnManager::saveToState()
{
    const juce::ScopedLock sl (stateLock());
    auto& state = valueTreeState.state;

    // The whole list child is replaced, so the tree always holds exactly the current mappings.
    auto existing = state.getChildWithName (mappingsType);
    if (existing.isValid())
        state.removeChild (existing, nullptr);

    juce::ValueTree list (mappingsType);
    for (const auto& m : mappings)
        list.appendChild (writeMapping (m), nullptr);

    state.appendChild (list, nullptr);
}

void MidiLearnManager::loadFromState()
{
    const juce::ScopedLock sl (stateLock());
    // Loading replaces the list and the table but does not write the tree back.
    mappings.clear();

    // Saved states are taken as they are: whatever cannot take effect stays in the
    // list (and is written back) but is ignored by the lookup.
    const auto list = valueTreeState.state.getChildWithName (mappingsType);
    for (const auto& child : list)
        mappings.push_back (readMapping (child));

    rebuildLookup();
}

MidiMapping MidiLearnManager::readMapping (const juce::ValueTree& entry)
{
    MidiMapping m;
    // Missing properties read as -1, which rebuildLookup skips as out of range.
    m.cc = (int) entry.getProperty (ccProperty, -1);
    m.channel = (int) entry.getProperty (channelProperty, -1);
    m.paramID = entry.getProperty (paramProperty).toString();
    return m;
}

juce::ValueTree MidiLearnManager::writeMapping (const MidiMapping& m)
{
    juce::ValueTree map (mapType);
    map.setProperty (ccProperty, m.cc, nullptr);
    map.setProperty (channelProperty, m.channel, nullptr);
    map.setProperty (paramProperty, m.paramID, nullptr);
    return map;
}

//==============================================================================
void MidiLearnManager::setBothLearnStates (std::int32_t newState) noexcept
{
    // There are two copies: learnState for message-thread code, and audioLearnState, which
    // processMidiBuffer reads with acquire.
    learnState = newState;
    audioLearnState.store (newState, std::memory_order_release);
}

void MidiLearnManager::notifyChange()
{
    if (onChange)
        onChange();
}
