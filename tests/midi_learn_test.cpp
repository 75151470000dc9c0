/*
 * Tests the MIDI learn manager of VondrelAudioProcessor by calling it directly from both sides.
 * processMidiBuffer stands for the audio thread: it queues scaled controller values for mapped
 * parameters into a fifo, or captures the first controller while learning. timerCallback stands
 * for the message thread: it drains that queue into the parameters and publishes learn-state
 * changes through onChange. A fixture records every state onChange reports, and its learn helper
 * runs the begin, move, tick, assign sequence the editor uses. Further tests cover the per-channel
 * lookup table, the MIDI_MAPPINGS child of the parameter state, malformed bytes, host save and
 * restore, and a two-thread run.
 */
#include <gtest/gtest.h>

#include "processor/PluginProcessor.h"

#include <atomic>
#include <thread>

namespace
{
    // Puts one controller message at sample position 0, so it can be passed straight to
    // processMidiBuffer. The channel is 1-based, as juce::MidiMessage takes it.
    juce::MidiBuffer controllerEvent (int channel, int controller, int value)
    {
        juce::MidiBuffer b;
        b.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        return b;
    }

    // The "MIDI_MAPPINGS" child as one line of XML, or "" when the state has none.
    juce::String mappingsXml (juce::AudioProcessorValueTreeState& state)
    {
        const auto child = state.state.getChildWithName ("MIDI_MAPPINGS");
        // An absent child gives an empty string. This lets tests tell a state that was never
        // written apart from "<MIDI_MAPPINGS/>", a written but empty list.
        if (! child.isValid())
            return {};
        // Single-line text without the XML header, so results can be compared with literal
        // strings.
        return child.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }

    // Restores a state, as the host would, from the text of a saved tree.
    void restoreTree (VondrelAudioProcessor& p, const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        // copyXmlToBinary wraps the tree in JUCE's binary XML form, the form setStateInformation
        // reads back. The text must parse, because the result of parseXML is dereferenced
        // unchecked.
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xmlText), block);
        p.setStateInformation (block.getData(), (int) block.getSize());
    }
}

// Each test gets a fresh processor. ml binds to proc's manager, which works only because proc is
// declared, and so constructed, first.
class MidiLearn : public ::testing::Test
{
protected:
    VondrelAudioProcessor proc;
    MidiLearnManager& ml = proc.midiLearn;
    // Each entry is the learnState read at the moment onChange ran, in call order.
    std::vector<int> changes; // learn states seen by onChange

    void SetUp() override
    {
        ml.onChange = [this] { changes.push_back (ml.learnState); };
    }

    // Drops the callback, which captures this fixture, before the members are destroyed. changes
    // is declared after proc, so it is destroyed before proc.
    void TearDown() override { ml.onChange = nullptr; }

    // Dereferences without a check, so id must name an existing parameter.
    juce::RangedAudioParameter& param (const char* id) { return *proc.parameters.getParameter (id); }

    // A full learn as the editor drives it: begin, move a controller, timer tick, assign.
    void learn (int channel, int controller, const juce::String& paramID)
    {
        ml.beginLearn();
        // Value 1 is arbitrary: while learning, only the channel and controller are captured, and
        // nothing is queued.
        ml.processMidiBuffer (controllerEvent (channel, controller, 1));
        ml.timerCallback();
        // An ASSERT failing inside a void helper returns from this helper only, and the calling
        // test goes on.
        ASSERT_EQ (ml.learnState, MidiLearnManager::captured);
        ml.assignLearnedControl (paramID);
        ASSERT_EQ (ml.learnState, MidiLearnManager::assigned);
    }

    // Tuples are (controller, channel, ID), in the order the mappings vector holds them, which
    // follows the order of learning or loading.
    std::vector<std::tuple<int, int, juce::String>> mappingList() const
    {
        std::vector<std::tuple<int, int, juce::String>> out;
        for (const auto& m : ml.mappings)
            out.emplace_back (m.cc, m.channel, m.paramID);
        return out;
    }

    juce::RangedAudioParameter* lookupOf (int channel, int controller) const
    {
        // lookup is indexed by channel minus one and by controller number, so channel must be 1 to
        // 16 and controller 0 to 127. Each entry is an atomic pointer.
        return ml.lookup[(size_t) channel - 1][(size_t) controller].load();
    }
};

TEST_F (MidiLearn, ControllerValuesScaleToTheUnitRange)
{
    learn (1, 7, "mix");
    // The controller captured by the learn itself leaves nothing in the queue.
    ASSERT_EQ (ml.fifo.getNumReady(), 0);

    // Scaling is value / 127. For example, 64 gives 64 / 127, about 0.504, and 127 gives exactly
    // 1.
    const struct { int value; float expected; } cases[] = {
        { 0, 0.0f }, { 64, 64.0f / 127.0f }, { 127, 1.0f }, { 1, 1.0f / 127.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        ml.processMidiBuffer (controllerEvent (1, 7, c.value));
        ASSERT_EQ (ml.fifo.getNumReady(), 1);

        int s1, n1, s2, n2;
        // prepareToRead only looks at the front slot and consumes nothing, so the timerCallback
        // below still applies it.
        ml.fifo.prepareToRead (1, s1, n1, s2, n2);
        EXPECT_EQ (ml.slots[(size_t) s1].value, c.expected);
        EXPECT_EQ (ml.slots[(size_t) s1].parameter, &param ("mix"));

        ml.timerCallback();
        EXPECT_EQ (ml.fifo.getNumReady(), 0);
        auto& mix = param ("mix");
        // Compared after converting to the plain range and back, because the parameter may snap a
        // normalized value onto its own steps.
        EXPECT_FLOAT_EQ (mix.getValue(), mix.convertTo0to1 (mix.convertFrom0to1 (c.expected)));
    }

    ml.processMidiBuffer (controllerEvent (1, 7, 127));
    ml.timerCallback();
    // The raw value is in plain units: a full-scale controller puts "mix" at the top of its range,
    // 100.
    EXPECT_EQ (proc.parameters.getRawParameterValue ("mix")->load(), 100.0f);
}

namespace
{
    struct ValueRecorder : juce::AudioProcessorParameter::Listener
    {
        std::vector<float> values;
        // Keeps every normalized value the parameter reports, in order, so dropped or merged
        // values would show.
        void parameterValueChanged (int, float v) override { values.push_back (v); }
        void parameterGestureChanged (int, bool) override {}
    };
}

// 600 events in one buffer overrun the queue: the first 511 are kept and the last 89 dropped.
TEST_F (MidiLearn, QueueHoldsAtMost511ValuesAndDropsTheRest)
{
    learn (3, 20, "focus");
    auto& focus = param ("focus");
    ValueRecorder recorder;
    focus.addListener (&recorder);

    juce::MidiBuffer burst;
    for (int i = 0; i < 600; ++i)
        burst.addEvent (juce::MidiMessage::controllerEvent (3, 20, i % 128), i);
    ml.processMidiBuffer (burst);

    EXPECT_EQ (ml.fifo.getNumReady(), 511);
    ml.timerCallback();
    // The second tick must add nothing; the recorder count below proves it.
    ml.timerCallback();
    focus.removeListener (&recorder);

    ASSERT_EQ (recorder.values.size(), 511u);
    for (int i = 0; i < 511; ++i)
        ASSERT_EQ (recorder.values[(size_t) i], (float) (i % 128) / 127.0f) << i;

    // The queue works again once drained, and across its wrap-around.
    for (int round = 0; round < 3; ++round)
    {
        // Alternating full and zero values over three rounds moves the queue's read and write
        // positions past its wrap point.
        ml.processMidiBuffer (controllerEvent (3, 20, 127));
        ml.timerCallback();
        EXPECT_EQ (focus.getValue(), 1.0f);
        ml.processMidiBuffer (controllerEvent (3, 20, 0));
        ml.timerCallback();
        EXPECT_EQ (focus.getValue(), 0.0f);
    }
}

TEST_F (MidiLearn, LearningCapturesOnlyTheFirstControllerAndLetsNothingThrough)
{
    learn (1, 7, "mix");
    // Moves mix to 0 first, so a 127 leaking through during learning would show.
    ml.processMidiBuffer (controllerEvent (1, 7, 0));
    ml.timerCallback();
    const float mixBefore = param ("mix").getValue();
    changes.clear();

    ml.beginLearn();
    EXPECT_EQ (ml.learnState, MidiLearnManager::learning);
    // beginLearn resets the pending pair to -1, meaning nothing is captured yet.
    EXPECT_EQ (ml.pendingCC, -1);
    EXPECT_EQ (ml.pendingChannel, -1);

    juce::MidiBuffer block;
    block.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 1);
    // Note and pitch-wheel events are skipped. Only the first controller in the buffer is
    // captured, even ahead of a mapped one.
    block.addEvent (juce::MidiMessage::controllerEvent (5, 74, 99), 2); // captured
    block.addEvent (juce::MidiMessage::controllerEvent (1, 7, 127), 3); // mapped, but learning
    ml.processMidiBuffer (block);
    // Once ccCaptured is set, later controllers are ignored until the timer takes the capture.
    ml.processMidiBuffer (controllerEvent (2, 11, 5)); // a later block before the timer: dropped

    EXPECT_EQ (ml.fifo.getNumReady(), 0);
    // ccCaptured is the audio side's flag; learnState changes only on the message thread.
    EXPECT_TRUE (ml.ccCaptured.load());
    EXPECT_EQ (ml.learnState, MidiLearnManager::learning); // only the timer publishes

    ml.timerCallback();
    EXPECT_EQ (ml.learnState, MidiLearnManager::captured);
    // audioLearnState is the copy the audio side reads, and the timer keeps it in step with
    // learnState.
    EXPECT_EQ (ml.audioLearnState.load(), MidiLearnManager::captured);
    EXPECT_EQ (ml.pendingCC, 74);
    EXPECT_EQ (ml.pendingChannel, 5);
    // The timer clears the flag once it has taken the pair, so a later learn can capture again.
    EXPECT_FALSE (ml.ccCaptured.load());
    EXPECT_EQ (param ("mix").getValue(), mixBefore);
    EXPECT_EQ (changes, (std::vector<int> { MidiLearnManager::learning, MidiLearnManager::captured }));

    // Waiting for assignment: mapped controllers work as in idle.
    ml.processMidiBuffer (controllerEvent (1, 7, 127));
    ml.timerCallback();
    // The captured state does not block mapped controllers; only the learning state does.
    EXPECT_EQ (param ("mix").getValue(), 1.0f);
    EXPECT_EQ (ml.learnState, MidiLearnManager::captured);

    // Cancelling keeps the pending pair for display.
    ml.cancelLearn();
    EXPECT_EQ (ml.learnState, MidiLearnManager::idle);
    // Cancelling returns to idle and leaves pendingCC and pendingChannel as they were.
    EXPECT_EQ (ml.pendingCC, 74);
}

TEST_F (MidiLearn, AssignmentIsRefusedUnlessAControllerWasCaptured)
{
    ml.assignLearnedControl ("focus"); // idle
    ml.beginLearn();
    ml.assignLearnedControl ("focus"); // learning, nothing captured
    ml.processMidiBuffer (controllerEvent (1, 20, 1));
    ml.timerCallback();
    // An empty ID is refused like the two calls above, leaving the captured state in place.
    ml.assignLearnedControl (juce::String()); // empty ID

    EXPECT_TRUE (ml.mappings.empty());
    EXPECT_EQ (ml.learnState, MidiLearnManager::captured);
    EXPECT_EQ (changes, (std::vector<int> { MidiLearnManager::learning, MidiLearnManager::captured }));
    // No refused call writes anything, so the state still has no mappings child.
    EXPECT_EQ (mappingsXml (proc.parameters), "");

    // setLearnState bypasses the capture, but a negative pending controller still refuses.
    ml.beginLearn();
    // setLearnState only forces the state. pendingCC is still -1 from beginLearn, and that alone
    // refuses the assignment.
    ml.setLearnState (MidiLearnManager::captured);
    ml.assignLearnedControl ("focus");
    EXPECT_TRUE (ml.mappings.empty());
}

TEST_F (MidiLearn, ALearnLeavesOneControllerPerParameterAndOneParameterPerController)
{
    learn (1, 74, "depth");
    learn (2, 74, "mix");
    // A mapping is keyed by channel and controller: 74 on channel 2 stays, while "depth" loses 74
    // on channel 1.
    learn (1, 74, "focus"); // takes controller 74 on channel 1 away from "depth"
    // New mappings are appended, and displaced ones are removed without reordering the rest.
    EXPECT_EQ (mappingList(), (std::vector<std::tuple<int, int, juce::String>> {
                                  { 74, 2, "mix" }, { 74, 1, "focus" } }));

    learn (1, 75, "focus"); // a new controller for "focus" replaces its old one
    EXPECT_EQ (mappingList(), (std::vector<std::tuple<int, int, juce::String>> {
                                  { 74, 2, "mix" }, { 75, 1, "focus" } }));

    // The lookup entry of a replaced controller is cleared, not left pointing at the old
    // parameter.
    EXPECT_EQ (lookupOf (1, 74), nullptr);
    EXPECT_EQ (lookupOf (1, 75), &param ("focus"));
    EXPECT_EQ (lookupOf (2, 74), &param ("mix"));
    EXPECT_EQ (ml.lastLearnedParamID, "focus");
    EXPECT_EQ (ml.getMappedCC ("focus"), 75);
    // -1 stands for a parameter with no controller.
    EXPECT_EQ (ml.getMappedCC ("depth"), -1);
    // The XML lists the mappings in vector order, as controller, channel and ID attributes.
    EXPECT_EQ (mappingsXml (proc.parameters),
               "<MIDI_MAPPINGS><MAP cc=\"74\" ch=\"2\" param=\"mix\"/><MAP cc=\"75\" ch=\"1\" param=\"focus\"/></MIDI_MAPPINGS>");

    // The mapping list is the state tree's last child.
    const auto& state = proc.parameters.state;
    // The child is kept as the tree's last child after each write.
    EXPECT_TRUE (state.getChild (state.getNumChildren() - 1).hasType ("MIDI_MAPPINGS"));
}

// onChange runs from inside timerCallback, and here it calls back into assignLearnedControl, so
// the assigned notice arrives nested in the captured one.
TEST_F (MidiLearn, ChangeHandlerMayReenterAndClearTheStringItPassed)
{
    // As the editor does: on a capture it assigns its learn target, and on the
    // assignment it clears that target, which is the very string passed in.
    juce::String learnTarget = "threshold";
    // The handler passes learnTarget by reference, then overwrites it on the assigned notice. The
    // expectations below require the ID to be copied before that notice fires.
    ml.onChange = [&]
    {
        changes.push_back (ml.learnState);
        if (ml.learnState == MidiLearnManager::captured)
            ml.assignLearnedControl (learnTarget);
        else if (ml.learnState == MidiLearnManager::assigned)
            learnTarget = "garbage-that-must-not-be-stored";
    };

    ml.beginLearn();
    ml.processMidiBuffer (controllerEvent (4, 33, 10));
    ml.timerCallback();

    // Three notices in order, with assigned nested inside the handling of captured.
    EXPECT_EQ (changes, (std::vector<int> { MidiLearnManager::learning, MidiLearnManager::captured,
                                            MidiLearnManager::assigned }));
    EXPECT_EQ (mappingList(), (std::vector<std::tuple<int, int, juce::String>> { { 33, 4, "threshold" } }));
    EXPECT_EQ (ml.lastLearnedParamID, "threshold");
    EXPECT_EQ (mappingsXml (proc.parameters), "<MIDI_MAPPINGS><MAP cc=\"33\" ch=\"4\" param=\"threshold\"/></MIDI_MAPPINGS>");
}

TEST_F (MidiLearn, ForgetWritesOnlyWhenSomethingWasRemovedAndClearAlwaysWrites)
{
    // Forgetting a parameter that has no mapping writes nothing, so no child appears.
    ml.forgetParameter ("focus");
    EXPECT_EQ (mappingsXml (proc.parameters), "");

    ml.clearAllMappings();
    // Clearing writes the child even when the list was already empty.
    EXPECT_EQ (mappingsXml (proc.parameters), "<MIDI_MAPPINGS/>");
    const auto& state = proc.parameters.state;
    EXPECT_TRUE (state.getChild (state.getNumChildren() - 1).hasType ("MIDI_MAPPINGS"));

    learn (1, 10, "focus");
    learn (1, 11, "depth");
    changes.clear();
    ml.forgetParameter ("focus");
    EXPECT_EQ (mappingsXml (proc.parameters), "<MIDI_MAPPINGS><MAP cc=\"11\" ch=\"1\" param=\"depth\"/></MIDI_MAPPINGS>");
    // Forgetting clears the lookup entry too, while the other mapping keeps its entry.
    EXPECT_EQ (lookupOf (1, 10), nullptr);
    EXPECT_EQ (lookupOf (1, 11), &param ("depth"));

    ml.clearAllMappings();
    EXPECT_EQ (mappingsXml (proc.parameters), "<MIDI_MAPPINGS/>");
    EXPECT_EQ (lookupOf (1, 11), nullptr);
    // Neither call notifies, and learnState stays at assigned from the last learn.
    EXPECT_TRUE (changes.empty()); // neither changes the learn state
    EXPECT_EQ (ml.learnState, MidiLearnManager::assigned);
}

TEST_F (MidiLearn, LoadsOddMappingsAsTheyAreAndTheLaterOfTwoWins)
{
    // Loading keeps every entry as written, but only the valid ones enter the lookup table.
    // Channel 0, controller 128 and an unknown ID are kept but not looked up. A missing cc becomes
    // -1. "12abc" and " +3" parse their leading numbers, and "xyz" gives 0. The OTHER element is
    // read as a mapping too.
    restoreTree (proc, "<PARAMS><MIDI_MAPPINGS>"
                       "<MAP cc=\"5\" ch=\"0\" param=\"focus\"/>"
                       "<MAP cc=\"128\" ch=\"1\" param=\"depth\"/>"
                       "<MAP cc=\"6\" ch=\"1\" param=\"no_such_param\"/>"
                       "<MAP ch=\"1\" param=\"knee\"/>"
                       "<MAP cc=\"12abc\" ch=\" +3\" param=\"ratio\"/>"
                       "<MAP cc=\"xyz\" ch=\"2\" param=\"attack\"/>"
                       "<OTHER cc=\"7\" ch=\"1\" param=\"release\"/>"
                       "<MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
                       "</MIDI_MAPPINGS></PARAMS>");

    EXPECT_EQ (mappingList(), (std::vector<std::tuple<int, int, juce::String>> {
                                  { 5, 0, "focus" }, { 128, 1, "depth" }, { 6, 1, "no_such_param" },
                                  { -1, 1, "knee" }, { 12, 3, "ratio" }, { 0, 2, "attack" },
                                  { 7, 1, "release" }, { 7, 1, "mix" } }));

    EXPECT_EQ (ml.getMappedCC ("focus"), 5);
    EXPECT_EQ (ml.getMappedCC ("depth"), 128);
    // This -1 comes from a mapping that exists, so -1 alone does not mean unmapped.
    EXPECT_EQ (ml.getMappedCC ("knee"), -1); // a mapping exists, without a controller

    int mapped = 0;
    for (int ch = 1; ch <= 16; ++ch)
        for (int cc = 0; cc < 128; ++cc)
            mapped += lookupOf (ch, cc) != nullptr;
    // Only three entries are valid: mix at 1/7, ratio at 3/12 and attack at 2/0. Release shares
    // 1/7 and loses it to the later mix.
    EXPECT_EQ (mapped, 3);
    EXPECT_EQ (lookupOf (1, 7), &param ("mix"));
    EXPECT_EQ (lookupOf (3, 12), &param ("ratio"));
    EXPECT_EQ (lookupOf (2, 0), &param ("attack"));

    // Only the later of the two channel 1 / controller 7 mappings moves.
    const float releaseBefore = param ("release").getValue();
    ml.processMidiBuffer (controllerEvent (1, 7, 0));
    ml.timerCallback();
    EXPECT_EQ (param ("mix").getValue(), 0.0f);
    // Release keeps its value even though its mapping is still listed.
    EXPECT_EQ (param ("release").getValue(), releaseBefore);

    // Loading neither writes the state nor touches the learn state.
    EXPECT_TRUE (changes.empty());

    // Saving writes the parsed numbers back, including cc -1, and keeps entries the lookup table
    // ignores.
    ml.saveToState();
    EXPECT_EQ (mappingsXml (proc.parameters),
               "<MIDI_MAPPINGS>"
               "<MAP cc=\"5\" ch=\"0\" param=\"focus\"/>"
               "<MAP cc=\"128\" ch=\"1\" param=\"depth\"/>"
               "<MAP cc=\"6\" ch=\"1\" param=\"no_such_param\"/>"
               "<MAP cc=\"-1\" ch=\"1\" param=\"knee\"/>"
               "<MAP cc=\"12\" ch=\"3\" param=\"ratio\"/>"
               "<MAP cc=\"0\" ch=\"2\" param=\"attack\"/>"
               "<MAP cc=\"7\" ch=\"1\" param=\"release\"/>"
               "<MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
               "</MIDI_MAPPINGS>");
}

TEST_F (MidiLearn, MappingsTravelWithTheHostState)
{
    learn (1, 7, "mix");
    // Channel 16 and controller 127 are the highest indices of the lookup table.
    learn (16, 127, "threshold");
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);

    VondrelAudioProcessor other;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    auto& otherLearn = other.midiLearn;
    ASSERT_EQ (otherLearn.mappings.size(), 2u);
    EXPECT_EQ (otherLearn.getMappedCC ("threshold"), 127);

    // Saving the restored instance gives the same block back.
    juce::MemoryBlock again;
    other.getStateInformation (again);
    // Save, restore and save again give an identical block, so the mappings are written the same
    // way each time.
    EXPECT_EQ (again, saved);

    otherLearn.processMidiBuffer (controllerEvent (16, 127, 0));
    otherLearn.processMidiBuffer (controllerEvent (1, 7, 0));
    // Mappings restored from host state fill the lookup table, so both controllers reach their
    // parameters.
    otherLearn.timerCallback();
    EXPECT_EQ (other.parameters.getParameter ("threshold")->getValue(), 0.0f);
    EXPECT_EQ (other.parameters.getRawParameterValue ("mix")->load(), 0.0f);
}

TEST_F (MidiLearn, RestoringAStateWithoutMappingsRemovesThemAll)
{
    learn (1, 7, "mix");
    // A restored tree without a MIDI_MAPPINGS child drops every mapping, not only the ones it
    // names.
    restoreTree (proc, "<PARAMS/>");
    EXPECT_TRUE (ml.mappings.empty());
    EXPECT_EQ (lookupOf (1, 7), nullptr);
    ml.processMidiBuffer (controllerEvent (1, 7, 64));
    // With no lookup entry, a formerly mapped controller queues nothing.
    EXPECT_EQ (ml.fifo.getNumReady(), 0);
}

TEST_F (MidiLearn, OnlyWellFormedControllerEventsCountInEveryState)
{
    learn (1, 7, "mix");
    ml.processMidiBuffer (controllerEvent (1, 7, 0));
    ml.timerCallback();

    juce::MidiBuffer other;
    other.addEvent (juce::MidiMessage::noteOn (1, 7, (juce::uint8) 127), 0);
    other.addEvent (juce::MidiMessage::noteOff (1, 7), 1);
    other.addEvent (juce::MidiMessage::pitchWheel (1, 16000), 2);
    other.addEvent (juce::MidiMessage::programChange (1, 7), 3);
    other.addEvent (juce::MidiMessage::channelPressureChange (1, 100), 4);
    other.addEvent (juce::MidiMessage::aftertouchChange (1, 7, 100), 5);
    other.addEvent (juce::MidiMessage::midiClock(), 6);
    // Controller-looking bytes inside a sysex message are not a controller event.
    const juce::uint8 sysex[] = { 0xF0, 0xB0, 0x07, 0x7F, 0xF7 }; // controller bytes inside a sysex
    other.addEvent (sysex, (int) sizeof (sysex), 7);
    // Truncated controller messages: never read past their end.
    const juce::uint8 shortController[] = { 0xB0, 0x07 };
    other.addEvent (shortController, 2, 8);
    // Two-byte and one-byte controller messages, with no value byte or no controller byte.
    other.addEvent (shortController, 1, 9);

    const int states[] = { MidiLearnManager::idle, MidiLearnManager::learning, MidiLearnManager::captured,
                           MidiLearnManager::assigned };
    for (const int state : states)
    {
        SCOPED_TRACE (state);
        ml.setLearnState (state);
        // setLearnState forces each state in turn, and the flag is reset so every pass starts
        // without a capture.
        ml.ccCaptured = false;
        ml.processMidiBuffer (other);
        EXPECT_EQ (ml.fifo.getNumReady(), 0);
        EXPECT_FALSE (ml.ccCaptured.load());
        ml.timerCallback();
        EXPECT_EQ (param ("mix").getValue(), 0.0f);
        // No pass queues or captures anything, so the tick changes neither the parameter nor the
        // state.
        EXPECT_EQ (ml.learnState, state);
    }

    // Idle, captured and assigned apply mapped controllers alike.
    for (const int state : { MidiLearnManager::idle, MidiLearnManager::captured, MidiLearnManager::assigned })
    {
        ml.setLearnState (state);
        ml.processMidiBuffer (controllerEvent (1, 7, 127));
        ml.timerCallback();
        EXPECT_EQ (param ("mix").getValue(), 1.0f) << state;
        ml.processMidiBuffer (controllerEvent (1, 7, 0));
        ml.timerCallback();
    }
}

namespace
{
    // What the host hears of parameter changes.
    struct HostRecorder : juce::AudioProcessorListener
    {
        std::vector<float> values;
        // Collects the normalized values the processor reports to its listeners.
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float v) override { values.push_back (v); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    // Control changes on channel 1 whose controller or value byte is not a MIDI data byte,
    // as wrappers that pass raw bytes through deliver them. 7 is the mapped controller;
    // 200 & 0x7F would be controller 72.
    const struct { const char* name; juce::uint8 controller, value; } malformedControllers[] = {
        { "controller byte 200", 200, 64 },
        { "controller byte 135 (7 with the top bit)", 0x87, 64 },
        { "value byte 200", 7, 200 },
        { "value byte 128", 7, 128 },
        { "both bytes 255", 255, 255 },
    };

    juce::MidiBuffer rawController (juce::uint8 controller, juce::uint8 value, int position = 0)
    {
        // Status 0xB0 is a control change on channel 1. The two data bytes go in unmasked.
        const juce::uint8 bytes[] = { 0xB0, controller, value };
        juce::MidiBuffer b;
        b.addEvent (bytes, (int) sizeof (bytes), position);
        return b;
    }
}

TEST_F (MidiLearn, ControllerBytesAbove127AreNeitherQueuedNorCaptured)
{
    learn (1, 7, "mix");
    // Controller 72 is mapped too, so reading 200 as 200 & 0x7F would move "depth"; the empty host
    // record below catches that.
    learn (1, 72, "depth");
    ml.processMidiBuffer (controllerEvent (1, 7, 0));
    ml.timerCallback();

    HostRecorder host;
    proc.addListener (&host);

    for (const auto& c : malformedControllers)
    {
        SCOPED_TRACE (c.name);

        // Mapped path: nothing is queued, so neither the parameter nor the host sees a value.
        for (const int state : { MidiLearnManager::idle, MidiLearnManager::captured, MidiLearnManager::assigned })
        {
            ml.setLearnState (state);
            ml.processMidiBuffer (rawController (c.controller, c.value));
            EXPECT_EQ (ml.fifo.getNumReady(), 0) << state;
            ml.timerCallback();
        }
        EXPECT_EQ (param ("mix").getValue(), 0.0f);
        // The host heard nothing, so no mapped parameter, "mix" or "depth", changed.
        EXPECT_TRUE (host.values.empty());

        // Learn path: the malformed event is not captured; the next well-formed one is.
        ml.beginLearn();
        auto block = rawController (c.controller, c.value);
        block.addEvent (juce::MidiMessage::controllerEvent (5, 74, 99), 1);
        // The malformed event alone sets no capture.
        ml.processMidiBuffer (rawController (c.controller, c.value));
        EXPECT_FALSE (ml.ccCaptured.load());
        // In a buffer where it comes first, the well-formed event after it is still the one
        // captured.
        ml.processMidiBuffer (block);
        ml.timerCallback();
        EXPECT_EQ (ml.learnState, MidiLearnManager::captured);
        EXPECT_EQ (ml.pendingCC, 74);
        EXPECT_EQ (ml.pendingChannel, 5);
        // Returns to idle before the next case, keeping the fixed pass order.
        ml.cancelLearn();
    }

    // The same value byte within range still moves the parameter, and the host hears it.
    ml.setLearnState (MidiLearnManager::idle);
    // Same bytes with a value in range: the host hears exactly one change, to 1.
    ml.processMidiBuffer (rawController (7, 127));
    ml.timerCallback();
    proc.removeListener (&host);
    EXPECT_EQ (param ("mix").getValue(), 1.0f);
    EXPECT_EQ (host.values, std::vector<float> { 1.0f });
}

TEST_F (MidiLearn, TheAudioCallbackHandsItsMidiToTheManagerFirst)
{
    learn (1, 7, "output");
    proc.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> audio (4, 64);
    audio.clear();
    auto midi = controllerEvent (1, 7, 127);
    // processBlock passes its MIDI to the manager, which queues the mapped value for the timer.
    proc.processBlock (audio, midi);

    EXPECT_EQ (ml.fifo.getNumReady(), 1);
    // The manager reads the MIDI buffer but leaves its events in place.
    EXPECT_EQ (midi.getNumEvents(), 1); // the buffer is left as it is
    ml.timerCallback();
    EXPECT_EQ (param ("output").getValue(), 1.0f);
}

// The audio thread feeds controller events while the message thread runs the timer
// (the real one as well as direct ticks), learns, edits mappings and restores states.
// Meant to be run under ThreadSanitizer; without it, it still checks the hand-offs hold.
TEST (MidiLearnConcurrency, AudioThreadAgainstTimerLearnAndRestore)
{
    VondrelAudioProcessor proc;
    auto& ml = proc.midiLearn;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // Stands for the audio thread: it replays one fixed buffer until stop is set.
    std::thread audio ([&]
    {
        juce::MidiBuffer block;
        // Channels cycle 1 to 3 and controllers 7 to 10. The final check relies on these ranges.
        for (int i = 0; i < 32; ++i)
            block.addEvent (juce::MidiMessage::controllerEvent (1 + i % 3, 7 + i % 4, (i * 13) % 128), i);
        // The buffer is prepared up front: the audio side itself allocates nothing.
        while (! stop.load())
        {
            ml.processMidiBuffer (block);
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });

    // Both restored mappings, 7 on channel 1 and 8 on channel 2, lie within those ranges too.
    const auto savedWithMappings =
        juce::String ("<PARAMS><MIDI_MAPPINGS><MAP cc=\"7\" ch=\"1\" param=\"mix\"/>"
                      "<MAP cc=\"8\" ch=\"2\" param=\"depth\"/></MIDI_MAPPINGS></PARAMS>");
    int assignedCount = 0;
    juce::String target;
    // Assigns on each capture from inside the notice, so learning races audio-thread captures
    // against message-thread publishing.
    ml.onChange = [&]
    {
        if (ml.learnState == MidiLearnManager::captured)
            ml.assignLearnedControl (target);
        else if (ml.learnState == MidiLearnManager::assigned)
            ++assignedCount;
    };

    for (int round = 0; round < 200; ++round)
    {
        target = (round % 2 == 0) ? "focus" : "threshold";
        ml.beginLearn();
        // Ticks until a capture ends the learning state, or for at most 50 ticks.
        for (int tick = 0; tick < 50 && ml.learnState == MidiLearnManager::learning; ++tick)
        {
            ml.timerCallback();
            std::this_thread::yield();
        }
        // Cancels whether or not an assignment happened, then ticks once more to drain the queue.
        ml.cancelLearn();
        ml.timerCallback();

        // Every tenth round restores, forgets or clears at three different points, interleaved
        // with the learning.
        if (round % 10 == 3)
            restoreTree (proc, savedWithMappings);
        if (round % 10 == 6)
            ml.forgetParameter ("mix");
        if (round % 10 == 9)
            ml.clearAllMappings();
        // Every 50th round lets the processor's own timer run, alongside the direct ticks.
        if (round % 50 == 0) // let the real 16 ms timer fire a few times
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    }

    stop = true;
    // Joined before the last tick, so that tick finds the audio side stopped.
    audio.join();
    // Cleared so the last tick cannot start another assignment.
    ml.onChange = nullptr;
    ml.timerCallback();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (assignedCount, 0);
    // With the audio thread stopped, one tick empties the queue.
    EXPECT_EQ (ml.fifo.getNumReady(), 0);
    for (const auto& m : ml.mappings)
        EXPECT_TRUE (m.channel >= 1 && m.channel <= 3 && m.cc >= 7 && m.cc <= 10) << m.cc << "/" << m.channel;
}
