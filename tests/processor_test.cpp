/*
 * Drives VondrelAudioProcessor through the Rig helper. Rig sets up the main and sidechain buses,
 * cuts each block from signal functions indexed by position, and returns only the main output.
 * Expected output comes from one of three places: a closed form such as the delayed dry input, a
 * second Rig, or a bare DuckingEngine given the same input. That way the engine's own behaviour
 * never has to be written out here. Rig.process moves a running position forward, so a twin that
 * sits out a block must call skip to stay aligned with the rig it mirrors. The fault suites take
 * their cases and settings from the FaultCases.h tables and are named by faultTestName.
 */
#include <gtest/gtest.h>

#include "FaultCases.h"
#include "alloc_counter.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

// Pipeline tests of the processor: lookahead, gains, bypass and what the host sees.
// The engine is treated as a black box: where its output matters, a twin processor
// or a stand-alone engine fed the same input serves as the reference.

namespace
{
    using Source = std::function<float (int channel, juce::int64 position)>;

    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // A bass-like main signal: a low note plus an overtone, different per channel.
    float bass (int channel, juce::int64 n)
    {
        // Time is measured at 44.1 kHz whatever rate the rig runs at. The fault test rescales
        // positions itself through atRate, so the pitch does not change with the rate.
        const double t = (double) n / 44100.0;
        return (float) (0.4 * std::sin (twoPi * 55.0 * t + 0.3 * channel) + 0.2 * std::sin (twoPi * 330.0 * t + channel));
    }

    // A kick every quarter second: a decaying 60 Hz burst.
    float kick (int, juce::int64 n)
    {
        // n % 11025 restarts the burst every 11025 samples, a quarter second at 44.1 kHz. The
        // envelope falls by a factor of e every 2000 samples, and the first peak of the 60 Hz sine
        // stays under 0.9.
        const auto t = (double) (n % 11025);
        return (float) (0.9 * std::exp (-t / 2000.0) * std::sin (twoPi * 60.0 * t / 44100.0));
    }

    Source delayed (Source s, int samples)
    {
        // Positions before `samples` read as silence, as an empty delay line would give. For
        // example, delayed(bass, 221) gives 0 for n < 221 and bass(c, n - 221) from there on.
        return [s, samples] (int c, juce::int64 n) { return n >= samples ? s (c, n - samples) : 0.0f; };
    }

    juce::AudioChannelSet channelSet (int channels)
    {
        // Zero disables the bus, one gives mono, and any other count gives stereo.
        return channels == 0 ? juce::AudioChannelSet::disabled()
             : channels == 1 ? juce::AudioChannelSet::mono()
                             : juce::AudioChannelSet::stereo();
    }

    // Counts the latency changes the processor announces to its host.
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        // Only notifications that carry latencyChanged are counted; all other change details are
        // ignored. The latency is read from the processor at the moment of the call.
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
            {
                ++changes;
                lastReported = p->getLatencySamples();
            }
        }
        int changes = 0;
        // Stays -1 until the first latency notification arrives.
        int lastReported = -1;
    };

    // One processor driven as a host drives it: a chosen bus layout, blocks cut from
    // signals at a running position, main channels first and sidechain after them.
    class Rig
    {
    public:
        // The layout has the main input first, then the sidechain input, and one main output as
        // wide as the main input. A refused layout is recorded as a test failure, but the rig is
        // still built and used.
        Rig (int mainChannels, int sidechainChannels, Source mainSource = bass, Source sidechainSource = kick)
            : numMain (mainChannels), numSidechain (sidechainChannels),
              mainSignal (std::move (mainSource)), sidechainSignal (std::move (sidechainSource))
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSet (numMain));
            layout.inputBuses.add (channelSet (numSidechain));
            layout.outputBuses.add (channelSet (numMain));
            EXPECT_TRUE (processor.setBusesLayout (layout));
            // Reserves MIDI storage up front, before any block is counted for allocations.
            midi.ensureSize (256);
        }

        void set (const char* id, float plainValue)
        {
            auto* p = processor.parameters.getParameter (id);
            ASSERT_NE (p, nullptr) << id;
            // Goes through convertTo0to1 and setValueNotifyingHost, so the value arrives in the
            // parameter tree as host automation would, in the parameter's plain units (ms, dB, Hz
            // or percent).
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        }

        void prepare (double sampleRate, int blockSize)
        {
            // The rate and block size are set on the processor first, as a host does before
            // calling prepareToPlay.
            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
            // The buffer only grows. jmax keeps an earlier larger size, so a later prepare with a
            // smaller block leaves room that process can reuse.
            buffer.setSize (numMain + numSidechain, juce::jmax (blockSize, buffer.getNumSamples()));
        }

        // Processes the next n samples; returns the main output. With `allocations`
        // given, it receives the number of heap operations inside processBlock.
        juce::AudioBuffer<float> process (int n, std::size_t* allocations = nullptr)
        {
            // The resize happens before the AllocationCounter exists, so growing for a longer
            // block never counts as an allocation inside processBlock.
            if (n > buffer.getNumSamples())
                buffer.setSize (buffer.getNumChannels(), n);

            for (int c = 0; c < numMain; ++c)
                for (int s = 0; s < n; ++s)
                    buffer.setSample (c, s, mainSignal (c, position + s));
            // Sidechain channels follow the main ones, starting at channel numMain, as the bus
            // layout orders them.
            for (int c = 0; c < numSidechain; ++c)
                for (int s = 0; s < n; ++s)
                    buffer.setSample (numMain + c, s, sidechainSignal (c, position + s));

            // The block points at the first n samples of buffer without copying. The processor
            // therefore writes its output into buffer in place, and blocks shorter than the buffer
            // see only n samples.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
            {
                // The counter's lifetime covers processBlock alone, so the count reported back
                // excludes the signal filling before it and the copying after it.
                AllocationCounter counter;
                processor.processBlock (block, midi);
                if (allocations != nullptr)
                    *allocations = counter.allocations() + counter.deallocations();
            }

            // The position moves on by n, so the next block continues each signal where this one
            // ended.
            position += n;
            // Only the main channels are returned. The sidechain channels left in buffer are not
            // part of the output.
            juce::AudioBuffer<float> out (numMain, n);
            for (int c = 0; c < numMain; ++c)
                out.copyFrom (c, 0, block, c, 0, n);
            return out;
        }

        // Moves the signal position on without processing (for a twin that sits out blocks).
        void skip (int n) { position += n; }

        // Public, so tests can reach parameters, engine and analysisFeed directly.
        VondrelAudioProcessor processor;
        const int numMain, numSidechain;
        Source mainSignal, sidechainSignal;
        juce::AudioBuffer<float> buffer;
        juce::MidiBuffer midi;
        // Index in the source signals of the next block's first sample. It is shared by main and
        // sidechain and is never reset by prepare.
        juce::int64 position = 0;
    };

    // Compares a block with expected values and names the first sample that differs.
    ::testing::AssertionResult blockMatches (const juce::AudioBuffer<float>& out,
                                             const std::function<float (int c, int s)>& expected,
                                             float tolerance, int firstSample = 0)
    {
        // Only out's channels are compared, and only from firstSample on, so a caller can skip the
        // start of a block that is still inside a crossfade.
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int s = firstSample; s < out.getNumSamples(); ++s)
            {
                const float want = expected (c, s), got = out.getSample (c, s);
                // Written as a negated <= so that a NaN, which fails every comparison, counts as a
                // mismatch instead of passing.
                if (! (std::abs (got - want) <= tolerance))
                    return ::testing::AssertionFailure() << "channel " << c << " sample " << s << ": got " << got
                                                         << ", expected " << want;
            }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult sameBlock (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                          float tolerance = 0.0f)
    {
        // The tolerance defaults to zero, so a bare sameBlock demands bit-identical samples.
        return blockMatches (a, [&] (int c, int s) { return b.getSample (c, s); }, tolerance);
    }
}

TEST (ProcessorFadeIn, FirstBlocksRiseFromSilenceOverTwentyMilliseconds)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int rampSteps = 882; // 20 ms at 44.1 kHz

    Rig rig (2, 2);
    rig.prepare (rate, blockSize);

    // The reference: the same engine on its own, fed the input through the expected ramp.
    DuckingEngine reference;
    // Copying the settings makes the bare engine start from the same parameter values the
    // processor's engine was prepared with.
    reference.settings = rig.processor.engine.settings;
    reference.prepare (rate, blockSize);
    juce::AudioBuffer<float> refMain (2, blockSize), refSidechain (2, blockSize);
    // ramp(0) is 1/882 and ramp(881) is 1. The gain therefore reaches full during the second
    // 512-sample block and stays there in blocks 2 and 3.
    auto ramp = [] (juce::int64 n) { return (float) juce::jmin (1.0, (double) (n + 1) / rampSteps); };

    float firstBlockPeak = 0.0f;
    for (int b = 0; b < 4; ++b)
    {
        const auto start = rig.position;
        const auto out = rig.process (blockSize);

        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < blockSize; ++s)
            {
                // The reference engine's main input is ramped before processing; the sidechain is
                // fed unramped.
                refMain.setSample (c, s, bass (c, start + s) * ramp (start + s));
                refSidechain.setSample (c, s, kick (c, start + s));
            }
        // Settings are copied again and updateCoefficients is called every block, so the reference
        // follows whatever the processor's engine holds for that block.
        reference.settings = rig.processor.engine.settings;
        reference.updateCoefficients();
        reference.process (refMain, &refSidechain);

        SCOPED_TRACE ("block " + std::to_string (b));
        // The expected value applies the ramp twice, once on the engine's input and once on its
        // output. The processor must therefore fade both sides of its engine over the same 20 ms.
        EXPECT_TRUE (blockMatches (out, [&] (int c, int s) { return refMain.getSample (c, s) * ramp (start + s); }, 2.0e-5f));

        if (b == 0)
        {
            firstBlockPeak = out.getMagnitude (0, blockSize);
            EXPECT_LT (out.getMagnitude (0, 8), 1.0e-4f) << "the first samples must be near silence";
        }
    }
    // A first-block peak above 0.05 shows the ramp does not leave the whole block silent.
    EXPECT_GT (firstBlockPeak, 0.05f);

    // The gain targets survive a prepare: a later prepare does not fade in again.
    rig.prepare (rate, blockSize);
    reference.settings = rig.processor.engine.settings;
    reference.prepare (rate, blockSize);
    const auto start = rig.position;
    const auto out = rig.process (blockSize);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < blockSize; ++s)
        {
            refMain.setSample (c, s, bass (c, start + s));
            refSidechain.setSample (c, s, kick (c, start + s));
        }
    reference.settings = rig.processor.engine.settings;
    reference.updateCoefficients();
    reference.process (refMain, &refSidechain);
    EXPECT_TRUE (sameBlock (out, refMain));
}

TEST (ProcessorLatency, LookaheadBecomesDelayAndReportedLatency)
{
    struct Case
    {
        double rate;
        float lookaheadMs;
        int expected;
    };
    // The expected count is the lookahead rounded to the nearest sample. 5 ms at 44.1 kHz is
    // 220.5, giving 221; 0.01 ms is 0.441, giving 0; 0.02 ms is 0.882, giving 1; 10 ms at 96 kHz
    // is 960.
    const Case cases[] = {
        { 44100.0, 5.0f, 221 },
        { 44100.0, 0.01f, 0 },
        { 44100.0, 0.0f, 0 },
        { 48000.0, 10.0f, 480 },
        { 96000.0, 10.0f, 960 },
        { 44100.0, 0.02f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lookaheadMs) + " ms at " + juce::String (c.rate));
        constexpr int blockSize = 256;
        Rig rig (2, 2);
        LatencyListener listener;
        // The listener must be registered before the first block, because the latency is first
        // reported there and not in prepare.
        rig.processor.addListener (&listener);
        rig.set ("lookahead", c.lookaheadMs);
        // Full bypass shows the delay alone: the output becomes exactly the delayed input.
        rig.set ("bypass", 1.0f);
        rig.prepare (c.rate, blockSize);
        EXPECT_EQ (rig.processor.getLatencySamples(), 0) << "nothing is reported before the first block";

        // The bypass crossfade lasts 10 ms, which is 441 samples at 44.1 kHz and 480 at 48 kHz.
        // Samples inside it mix processed and dry signal, so they are not checked exactly.
        const int rampSamples = (int) std::floor (0.01 * c.rate);
        const auto dry = delayed (bass, c.expected);
        // The loop covers the ramp plus three blocks. At 44.1 kHz, b*256 < 441 + 768 holds for b =
        // 0 to 4, so five blocks run.
        for (int b = 0; b * blockSize < rampSamples + 3 * blockSize; ++b)
        {
            const auto start = rig.position;
            const auto out = rig.process (blockSize);
            if (b == 0)
            {
                EXPECT_EQ (rig.processor.getLatencySamples(), c.expected);
                // A zero lookahead equals the starting latency of zero, so no change is announced
                // for it.
                EXPECT_EQ (listener.changes, c.expected == 0 ? 0 : 1);
            }
            // firstExact skips the ramp. At 44.1 kHz, block 0 gets 256 (nothing checked exactly),
            // block 1 gets 441 - 256 = 185, and every later block gets 0.
            const int firstExact = (int) juce::jlimit<juce::int64> (0, blockSize, rampSamples - start);
            EXPECT_TRUE (blockMatches (out, [&] (int ch, int s) { return dry (ch, start + s); }, 0.0f, firstExact))
                << "block " << b;
        }
        EXPECT_EQ (listener.changes, c.expected == 0 ? 0 : 1) << "reported once, not per block";
        rig.processor.removeListener (&listener);
    }
}

TEST (ProcessorLatency, ChangeWhilePlayingTakesEffectAtTheNextBlock)
{
    constexpr int blockSize = 256;
    Rig rig (2, 0);
    LatencyListener listener;
    rig.processor.addListener (&listener);
    rig.set ("lookahead", 5.0f);
    rig.set ("bypass", 1.0f);
    rig.prepare (44100.0, blockSize);

    // Four blocks of 256 exceed the 441-sample crossfade, so bypass is complete before the
    // lookahead changes.
    for (int b = 0; b < 4; ++b)
        rig.process (blockSize);
    EXPECT_EQ (listener.changes, 1);
    EXPECT_EQ (listener.lastReported, 221);

    // 10 ms at 44.1 kHz is 441 samples. The new delay must be both reported and audible in the
    // very next block, where full bypass makes the output exactly the input from 441 samples back.
    rig.set ("lookahead", 10.0f);
    auto start = rig.position;
    auto out = rig.process (blockSize);
    EXPECT_EQ (rig.processor.getLatencySamples(), 441);
    EXPECT_EQ (listener.changes, 2);
    EXPECT_EQ (listener.lastReported, 441);
    EXPECT_TRUE (blockMatches (out, [&] (int c, int s) { return bass (c, start + s - 441); }, 0.0f));

    // A new prepare re-reports in its first block; the value stands, so the host hears nothing new.
    rig.prepare (44100.0, blockSize);
    rig.process (blockSize);
    EXPECT_EQ (rig.processor.getLatencySamples(), 441);
    EXPECT_EQ (listener.changes, 2);

    // Dropping the lookahead to zero counts as a third change, even though the previous prepare
    // raised no notification.
    rig.set ("lookahead", 0.0f);
    start = rig.position;
    out = rig.process (blockSize);
    EXPECT_EQ (rig.processor.getLatencySamples(), 0);
    EXPECT_EQ (listener.changes, 3);
    rig.processor.removeListener (&listener);
}

// The bypass tests compare the processor against a twin that never bypasses, fed the
// signal that reaches the engine (the delayed input) in exactly the blocks where the
// processor under test runs its engine. The processed share is then known exactly.
class ProcessorBypass : public ::testing::Test
{
protected:
    static constexpr double rate = 44100.0;
    static constexpr int rampSamples = 441; // 10 ms

    // Both rigs get the same input and output gains, so these appear on both sides of the
    // comparison. Only rig gets the lookahead. The twin is fed the input already delayed by
    // lookaheadSamples (221 for 5 ms at 44.1 kHz), so its engine sees what the rig's engine sees
    // behind its delay line.
    void prepareBoth (int blockSize, float lookaheadMs, int lookaheadSamples)
    {
        for (auto* r : { &rig, &twin })
        {
            r->set ("input", 6.0f);
            r->set ("output", -3.0f);
        }
        rig.set ("lookahead", lookaheadMs);
        twin.mainSignal = delayed (bass, lookaheadSamples);
        // dry is the reference for full bypass and for the dry share of the crossfade.
        dry = delayed (bass, lookaheadSamples);
        rig.prepare (rate, blockSize);
        twin.prepare (rate, blockSize);
    }

    // One block through the rig; the twin follows unless the rig is expected to skip
    // its engine (full bypass). Checks the rig's output against the crossfade of the
    // delayed dry signal and the twin's output, with the dry share rising (or falling)
    // in steps of 1/441 from `rampStep` on.
    void expectBlock (int blockSize, bool fullBypass, int& rampStep, bool rampUp)
    {
        const auto start = rig.position;
        // A snapshot of the analysis history's write position, used to show that full bypass feeds
        // no new duck-curve data.
        const auto historyBefore = rig.processor.analysisFeed.historyWriteIndex.load();
        const auto out = rig.process (blockSize);

        if (fullBypass)
        {
            // Skipping keeps the twin's position aligned with the rig's while its engine stays
            // untouched, as the rig's is.
            twin.skip (blockSize);
            EXPECT_TRUE (blockMatches (out, [&] (int c, int s) { return dry (c, start + s); }, 0.0f))
                << "full bypass must be exactly the delayed input";
            EXPECT_EQ (rig.processor.analysisFeed.historyWriteIndex.load(), historyBefore)
                << "the duck curve stands still in full bypass";
            return;
        }

        // The twin processes only in the blocks where the rig's engine also runs, so both engines
        // have seen the same history.
        const auto processed = twin.process (blockSize);
        EXPECT_TRUE (blockMatches (out, [&] (int c, int s)
                                   {
                                       // step counts the crossfade samples done, including sample
                                       // s. With rampStep 0, sample 0 has step 1 and a dry share
                                       // of 1/441. Once rampStep reaches 441 the share is held at
                                       // 1 when ramping up and at 0 when ramping down.
                                       const int step = juce::jmin (rampStep + s + 1, rampSamples);
                                       const float b = rampUp ? (float) step / rampSamples : 1.0f - (float) step / rampSamples;
                                       return b * dry (c, start + s) + (1.0f - b) * processed.getSample (c, s);
                                   },
                                   2.0e-5f));
        // Past the ramp the result is exact: all dry or all processed.
        const int firstExact = juce::jlimit (0, blockSize, rampSamples - rampStep);
        EXPECT_TRUE (blockMatches (out, [&] (int c, int s)
                                   { return rampUp ? dry (c, start + s) : processed.getSample (c, s); },
                                   0.0f, firstExact));
        // rampStep may pass 441; the jmin and jlimit above keep it from driving the share out of
        // range.
        rampStep += blockSize;
    }

    Rig rig { 2, 2 };
    Rig twin { 2, 2 };
    Source dry;
};

TEST_F (ProcessorBypass, CrossfadesToTheDelayedDrySignalAndBack)
{
    constexpr int blockSize = 128; // the 441-sample ramp spans four blocks
    prepareBoth (blockSize, 5.0f, 221);

    // The twin goes through the same start-up fade-in as the rig, so the comparison also holds
    // over the first blocks.
    int rampStep = rampSamples; // processing: no dry share
    for (int b = 0; b < 8; ++b)
    {
        SCOPED_TRACE ("processing block " + std::to_string (b));
        expectBlock (blockSize, false, rampStep, false);
    }

    rig.set ("bypass", 1.0f);
    // The crossfade starts in the first block after the parameter change; there is no lag of a
    // block.
    rampStep = 0;
    for (int b = 0; b < 4; ++b)
    {
        SCOPED_TRACE ("fading to bypass, block " + std::to_string (b));
        expectBlock (blockSize, false, rampStep, true);
    }
    // Four blocks of 128 make 512 samples, which is at least 441, so from here the rig must skip
    // its engine entirely.
    for (int b = 0; b < 6; ++b)
    {
        SCOPED_TRACE ("full bypass, block " + std::to_string (b));
        expectBlock (blockSize, true, rampStep, true);
    }

    // Switched off: the ramp back starts at once, the engine resumes where it stopped.
    rig.set ("bypass", 0.0f);
    // Fading back takes the first four blocks; the last four must be all processed output. They
    // can only match because the rig's engine paused exactly when the twin's did.
    rampStep = 0;
    for (int b = 0; b < 8; ++b)
    {
        SCOPED_TRACE ("fading back, block " + std::to_string (b));
        expectBlock (blockSize, false, rampStep, false);
    }
}

TEST_F (ProcessorBypass, PrepareDuringBypassRestartsTheCrossfade)
{
    constexpr int blockSize = 512;
    // With no lookahead, dry is the plain input and both rigs read it undelayed.
    prepareBoth (blockSize, 0.0f, 0);
    rig.set ("bypass", 1.0f);

    // One 512-sample block covers the whole 441-sample ramp, so the next block is already full
    // bypass.
    int rampStep = 0;
    expectBlock (blockSize, false, rampStep, true);
    expectBlock (blockSize, true, rampStep, true);

    // The host prepares again (say, the sidechain was reconnected) while bypass is on.
    rig.prepare (rate, blockSize);
    twin.prepare (rate, blockSize);
    // After the prepare the crossfade counts from 0 again. The first block rises once more from
    // processed output, with the freshly prepared twin supplying that processed output.
    rampStep = 0;
    {
        SCOPED_TRACE ("first block after the prepare");
        expectBlock (blockSize, false, rampStep, true);
    }
    expectBlock (blockSize, true, rampStep, true);
}

TEST (ProcessorTail, HoldPlusReleaseInSeconds)
{
    struct Case
    {
        float releaseMs, holdMs;
        double seconds;
    };
    // 1000 ms of release plus 200 ms of hold gives 1.2 s; with no hold the tail is the release
    // alone, so 5 ms gives 0.005 s.
    for (const auto& c : { Case { 140.0f, 0.0f, 0.14 }, Case { 1000.0f, 200.0f, 1.2 }, Case { 5.0f, 0.0f, 0.005 } })
    {
        VondrelAudioProcessor p;
        // The parameters are set directly, without a Rig, because no bus layout or processing is
        // needed to read the tail length.
        for (auto [id, value] : { std::pair { "release", c.releaseMs }, std::pair { "hold", c.holdMs } })
        {
            auto* param = p.parameters.getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (value));
        }
        EXPECT_NEAR (p.getTailLengthSeconds(), c.seconds, 1.0e-9) << c.releaseMs << " + " << c.holdMs;
    }
}

TEST (ProcessorBuses, LayoutsAcceptedAndRefused)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set in, out, sidechain;
        bool accepted;
    };
    // The rule being tested: main in and out must have the same width and be mono or stereo, and
    // the sidechain may be mono, stereo or disabled.
    const Case cases[] = {
        { "stereo, stereo sidechain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "mono, stereo sidechain", Set::mono(), Set::mono(), Set::stereo(), true },
        { "stereo, mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "mono, sidechain off", Set::mono(), Set::mono(), Set::disabled(), true },
        { "stereo, sidechain off", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "stereo in, mono out", Set::stereo(), Set::mono(), Set::stereo(), false },
        { "mono in, stereo out", Set::mono(), Set::stereo(), Set::stereo(), false },
        { "quadraphonic main", Set::quadraphonic(), Set::quadraphonic(), Set::stereo(), false },
        { "LCR main", Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        { "5.1 sidechain", Set::stereo(), Set::stereo(), Set::create5point1(), false },
        { "main off", Set::disabled(), Set::disabled(), Set::stereo(), false },
    };

    VondrelAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }

    // The declared buses: main in, main out, sidechain, all stereo by default.
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    // Four input channels are two main plus two sidechain, the stereo defaults.
    EXPECT_EQ (p.getTotalNumInputChannels(), 4);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (ProcessorPrepare, EngineStartsAtTheCurrentParameters)
{
    Rig rig (2, 2);
    auto& engine = rig.processor.engine;

    // Every engine setting is compared with its raw parameter value using exact equality, so
    // prepare must copy the values without further arithmetic beyond the conversions checked here.
    auto expectEngineMatchesParameters = [&] (float focus)
    {
        auto raw = [&] (const char* id) { return rig.processor.parameters.getRawParameterValue (id)->load(); };
        EXPECT_EQ (engine.smoothedFocusHz, focus) << "no glide from a stale focus after a prepare";
        const auto& s = engine.settings;
        EXPECT_EQ (s.focusHz, focus);
        EXPECT_EQ ((int) s.character, (int) raw ("character"));
        EXPECT_EQ (s.thresholdDb, raw ("threshold"));
        EXPECT_EQ (s.ratio, raw ("ratio"));
        EXPECT_EQ (s.kneeDb, raw ("knee"));
        EXPECT_EQ (s.attackMs, raw ("attack"));
        EXPECT_EQ (s.holdMs, raw ("hold"));
        EXPECT_EQ (s.releaseMs, raw ("release"));
        EXPECT_EQ (s.depthDb, raw ("depth"));
        EXPECT_EQ (s.scHighPassHz, raw ("sc_hpf"));
        EXPECT_EQ (s.scLowPassHz, raw ("sc_lpf"));
        // Percentage parameters are divided by 100: a mix of 50.5 arrives as 0.505, and a stereo
        // link of 57 arrives as 0.57.
        EXPECT_EQ (s.mix, raw ("mix") * 0.01f);
        EXPECT_EQ (s.makeupDb, raw ("makeup"));
        // Choice-like booleans count as on above 0.5.
        EXPECT_EQ (s.autoGain, raw ("auto_gain") > 0.5f);
        EXPECT_EQ (s.stereoLink, raw ("stereo_link") * 0.01f);
        EXPECT_EQ (s.listen, raw ("listen") > 0.5f);
    };

    // Defaults: the parameters' 100 Hz and 1500 Hz, not the engine's own 90 Hz and 200 Hz.
    rig.prepare (48000.0, 256);
    expectEngineMatchesParameters (100.0f);
    EXPECT_EQ (engine.settings.scLowPassHz, 1500.0f);

    rig.set ("focus", 250.0f);
    rig.set ("mix", 50.5f);
    rig.set ("character", 2.0f);
    rig.set ("auto_gain", 1.0f);
    rig.set ("stereo_link", 57.0f);
    rig.prepare (48000.0, 256);
    expectEngineMatchesParameters (250.0f);

    // A processed block lets the focus start its smoothing. The next prepare, now at a new rate
    // and block size, must snap smoothedFocusHz to 700 instead of gliding there.
    rig.process (256);
    rig.set ("focus", 700.0f);
    rig.prepare (44100.0, 512);
    expectEngineMatchesParameters (700.0f);
}

TEST (ProcessorRealtime, ProcessBlockNeverAllocatesOncePrepared)
{
    if (! AllocationCounter::isAvailable())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    // The counter itself must see what it is meant to see.
    {
        AllocationCounter counter;
        juce::AudioBuffer<float> b (2, 64);
        int* volatile p = new int (1); // volatile: the pair must not be optimised away
        delete p;
        // The buffer's storage and the int give at least two allocations; deleting the int gives
        // at least one release.
        EXPECT_GE (counter.allocations(), 2u);
        EXPECT_GE (counter.deallocations(), 1u);
    }

    struct Layout
    {
        int main, sidechain;
    };
    // Each supported pairing of main and sidechain widths, including sidechain off.
    for (const auto& layout : { Layout { 2, 2 }, Layout { 2, 1 }, Layout { 1, 2 }, Layout { 1, 1 }, Layout { 2, 0 }, Layout { 1, 0 } })
    {
        SCOPED_TRACE ("main " + std::to_string (layout.main) + ", sidechain " + std::to_string (layout.sidechain));
        constexpr int blockSize = 256;
        Rig rig (layout.main, layout.sidechain);
        rig.set ("lookahead", 3.0f);
        rig.prepare (48000.0, blockSize);

        auto expectNoAllocation = [&] (const char* state, int blocks, int length)
        {
            for (int b = 0; b < blocks; ++b)
            {
                // Starting at 99 makes a call that never wrote the count fail too.
                std::size_t allocations = 99;
                rig.process (length, &allocations);
                EXPECT_EQ (allocations, 0u) << state << ", block " << b;
            }
        };

        expectNoAllocation ("first blocks, fading in", 6, blockSize);
        rig.set ("lookahead", 7.5f);
        rig.set ("character", 2.0f);
        rig.set ("focus", 900.0f);
        expectNoAllocation ("lookahead changed, FET, focus gliding", 3, blockSize);
        // The events are added outside the counted call, so the processor is handed a non-empty
        // MidiBuffer while allocations are being counted.
        rig.midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 3);
        rig.midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
        expectNoAllocation ("with MIDI", 2, blockSize);
        rig.midi.clear();
        rig.set ("listen", 1.0f);
        rig.set ("auto_gain", 1.0f);
        rig.set ("input", -12.0f);
        rig.set ("output", 6.0f);
        expectNoAllocation ("listen, auto gain, gains moving", 2, blockSize);
        // Blocks of 100 fit in the larger buffer already sized, so Rig does not resize and the
        // counted call sees only a shorter length.
        expectNoAllocation ("a shorter block", 3, 100);
        rig.set ("bypass", 1.0f);
        // At 48 kHz the 10 ms ramp is 480 samples, so one 100-sample block is still mid-crossfade;
        // the first full-bypass block completes the ramp.
        expectNoAllocation ("crossfading to bypass", 1, 100);
        expectNoAllocation ("full bypass", 4, blockSize);
        rig.set ("lookahead", 0.0f);
        expectNoAllocation ("full bypass, lookahead off", 2, blockSize);
        rig.set ("bypass", 0.0f);
        expectNoAllocation ("crossfading back", 3, blockSize);

        // A fresh prepare while bypass is on restarts the ramp; still nothing allocated.
        rig.set ("bypass", 1.0f);
        rig.prepare (48000.0, blockSize);
        expectNoAllocation ("after a new prepare", 4, blockSize);
    }
}

//==============================================================================
// Hostile input: samples that are not finite numbers, overloads, broken automation,
// and calls outside prepareToPlay / releaseResources.

class ProcessorFault : public ::testing::TestWithParam<std::tuple<FaultCase, FaultSetting>> {};

TEST_P (ProcessorFault, OutputStaysFiniteAndTheNextKickDucksAsBefore)
{
    const FaultCase k = std::get<0> (GetParam());
    const FaultSetting setting = std::get<1> (GetParam());
    const double rate = setting.sampleRate;
    const int block = setting.blockSize;
    const std::string where = (juce::String (k.what) + " at " + juce::String (rate) + " Hz, blocks of " + juce::String (block)
                               + ", lookahead " + juce::String (setting.lookaheadMs) + " ms, gains "
                               + juce::String (setting.gainDb) + " dB, focus " + juce::String (setting.focusHz) + " Hz")
                                  .toStdString();

    // The signals keep their pitch and their kicks' timing at every rate.
    const auto atRate = [rate] (Source s) -> Source
    {
        // atRate maps a position at `rate` to the nearest 44.1 kHz position. At 48 kHz, sample
        // 48000 reads the signals at position 44100, so pitch and kick timing do not change with
        // the rate.
        return [s, rate] (int c, juce::int64 n) { return s (c, (juce::int64) std::llround ((double) n * 44100.0 / rate)); };
    };
    // samplesAt does the reverse mapping, from a 44.1 kHz position to one at `rate`, with the same
    // rounding.
    const auto samplesAt = [rate] (juce::int64 at44100) { return (juce::int64) std::llround ((double) at44100 * rate / 44100.0); };
    // 11025 + 500 is 500 samples into the second kick; at 48 kHz it becomes llround(12544.2) =
    // 12544.
    const juce::int64 faultAt = samplesAt (11025 + 500);        // inside the second kick
    // 2 * 11025 + 441 is 22491 at 44.1 kHz: the third kick, 441 samples (10 ms) in.
    const juce::int64 nextKick = samplesAt (2 * 11025 + 441);   // the third kick, 10 ms in
    const auto fault = [&k, faultAt] (Source clean, bool here) -> Source
    {
        return [clean, here, k, faultAt] (int c, juce::int64 n)
        {
            // Only channel 0 of the chosen input is hit, for k.length samples starting at faultAt.
            // Every other channel and position keeps the clean signal.
            if (! here || c != 0 || n < faultAt || n >= faultAt + k.length)
                return clean (c, n);
            // The fault alternates sign on each sample from faultAt, so its value is never a
            // constant offset.
            return (n - faultAt) % 2 == 0 ? k.value : -k.value;
        };
    };

    // The fault goes on the main input or on the sidechain, depending on k.onSidechain; the twin
    // gets both signals clean.
    Rig hit (2, 2, fault (atRate (bass), ! k.onSidechain), fault (atRate (kick), k.onSidechain));
    Rig twin (2, 2, atRate (bass), atRate (kick));
    for (auto* rig : { &hit, &twin })
    {
        rig->set ("lookahead", setting.lookaheadMs);
        rig->set ("input", setting.gainDb);
        rig->set ("output", setting.gainDb);
        rig->set ("focus", setting.focusHz);
        rig->prepare (rate, block);
    }

    // The comparison allows for the gains, which scale any rounding difference alike.
    const float tolerance = 1e-3f * juce::Decibels::decibelsToGain (2.0f * setting.gainDb);
    bool twinDucks = false;
    // This runs about one second of blocks, for example 44100 / 256 = 172 blocks.
    for (int b = 0; b < (int) rate / block; ++b)
    {
        const auto start = hit.position;
        const auto out = hit.process (block), expected = twin.process (block);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < block; ++s)
                ASSERT_TRUE (std::isfinite (out.getSample (c, s))) << where << ", sample " << start + s;

        // Blocks before the third kick are only checked for finite samples. From the third kick
        // on, the hit rig must match the twin in both gain reduction and output.
        if (start >= nextKick)
        {
            ASSERT_NEAR (hit.processor.engine.gainReductionDb.load(), twin.processor.engine.gainReductionDb.load(), 0.01f)
                << where << ", block " << b;
            ASSERT_TRUE (sameBlock (out, expected, tolerance)) << where << ", block " << b;
            // This records that at least one compared block had more than 3 dB of reduction, so
            // the match is not just between two idle signals.
            twinDucks = twinDucks || twin.processor.engine.gainReductionDb.load() > 3.0f;
        }
    }
    EXPECT_TRUE (twinDucks) << where << ": the comparison covers ducked blocks";
}

namespace
{
    // "nan_on_main_44100Hz_block256_lookahead0ms_gain0dB_focus100Hz"
    std::string faultTestName (const ::testing::TestParamInfo<ProcessorFault::ParamType>& info)
    {
        const auto& [k, setting] = info.param;
        const auto name = juce::String (k.what) + " " + juce::String (setting.sampleRate) + "Hz block" + juce::String (setting.blockSize)
                          + " lookahead" + juce::String (setting.lookaheadMs) + "ms gain" + juce::String (setting.gainDb)
                          + "dB focus" + juce::String (setting.focusHz) + "Hz";
        std::string id;
        // gtest test names may hold only letters, digits and underscores. Every other character
        // becomes '_', except that '+' becomes 'p' and '-' becomes 'm', so -3 and 3 produce
        // different names.
        for (auto ch : name.toLowerCase().toStdString())
            id += std::isalnum ((unsigned char) ch) ? ch : ch == '+' ? 'p' : ch == '-' ? 'm' : '_';
        return id;
    }
}

// The Fault suite runs every fault case at plainSetting. The HugeSample suite crosses the
// huge-sample cases with every entry of faultSettings.
INSTANTIATE_TEST_SUITE_P (Fault, ProcessorFault,
                          ::testing::Combine (::testing::ValuesIn (faultCases()), ::testing::Values (plainSetting)), faultTestName);
INSTANTIATE_TEST_SUITE_P (HugeSample, ProcessorFault,
                          ::testing::Combine (::testing::ValuesIn (hugeSampleCases()), ::testing::ValuesIn (faultSettings())), faultTestName);

class ProcessorNonFiniteParameter : public ::testing::TestWithParam<const char*> {};

TEST_P (ProcessorNonFiniteParameter, ActsAsTheParameterDefault)
{
    // A host's automation that sends NaN lands as NaN in a float or bool parameter's raw
    // value; the processor must then behave exactly as with the parameter at its default.
    const char* id = GetParam();
    // Both rigs get these values, except the parameter under test, which the twin leaves at its
    // default. Parameters missing from this list, such as bypass, listen and auto_gain, keep their
    // defaults on both rigs.
    const std::pair<const char*, float> others[] = {
        { "threshold", -36.0f }, { "depth", 12.0f }, { "focus", 160.0f }, { "lookahead", 2.0f }, { "input", 3.0f },
        { "makeup", 2.0f }, { "character", 0.0f }, { "attack", 5.0f }, { "release", 300.0f }, { "hold", 20.0f },
        { "knee", 3.0f }, { "ratio", 8.0f }, { "sc_hpf", 40.0f }, { "sc_lpf", 800.0f }, { "mix", 80.0f },
        { "stereo_link", 50.0f }, { "output", -3.0f }
    };
    Rig bad (2, 2), twin (2, 2);
    for (const auto& [other, value] : others)
        if (std::strcmp (other, id) != 0)
        {
            bad.set (other, value);
            twin.set (other, value);
        }
    // Storing into the raw atomic skips the parameter's own conversion, so NaN reaches the
    // processor. It is stored before prepare, so prepare also reads the NaN.
    bad.processor.parameters.getRawParameterValue (id)->store (std::numeric_limits<float>::quiet_NaN());

    bad.prepare (44100.0, 256);
    twin.prepare (44100.0, 256);
    // 60 blocks of 256 at 44.1 kHz, about 0.35 s, all compared with tolerance zero.
    for (int b = 0; b < 60; ++b)
        ASSERT_TRUE (sameBlock (bad.process (256), twin.process (256))) << id << ", block " << b;
}

INSTANTIATE_TEST_SUITE_P (Parameters, ProcessorNonFiniteParameter, ::testing::Values (
    "bypass", "focus", "depth", "threshold", "ratio", "attack", "release", "mix", "character", "sc_hpf",
    "sc_lpf", "lookahead", "hold", "knee", "stereo_link", "input", "makeup", "output", "auto_gain", "listen"));

TEST (ProcessorLifecycle, BlocksOutsidePrepareAndReleaseAreLeftUntouched)
{
    Rig rig (2, 2);
    rig.set ("lookahead", 5.0f);
    rig.set ("input", 6.0f);
    // Without a prepare the buffer has no channels, and process only grows the length. Four
    // channels give room for main and sidechain.
    rig.buffer.setSize (4, 256);

    // untouched checks that the output equals the input sample for sample, with no delay and no
    // gain.
    auto untouched = [&rig]
    {
        const auto start = rig.position;
        const auto out = rig.process (256);
        return blockMatches (out, [&] (int c, int s) { return bass (c, start + s); }, 0.0f);
    };

    EXPECT_TRUE (untouched()) << "before the first prepareToPlay";
    rig.prepare (44100.0, 256);
    // The 5 ms lookahead (221 samples) and +6 dB of input make a prepared block differ from the
    // input.
    EXPECT_FALSE (untouched()) << "prepared: delayed and gained";
    rig.processor.releaseResources();
    EXPECT_TRUE (untouched()) << "after releaseResources";
    // A second block after releaseResources shows the pass-through is not a one-block state.
    EXPECT_TRUE (untouched()) << "still, until the next prepare";
    rig.prepare (44100.0, 256);
    EXPECT_FALSE (untouched());
}

TEST (ProcessorLifecycle, OverloadsOutsidePrepareComeBackAsSilence)
{
    // Even a block that is otherwise handed back as it came loses its overloads: from
    // 2^64 in magnitude on, and anything that is not a number. The sample just below
    // the bound is signal.
    constexpr float inf = std::numeric_limits<float>::infinity();
    // 1e38 and the float maximum both lie above 2^64, so they count as overloads just as the
    // infinities do.
    const float overloads[] = { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e38f,
                                -std::numeric_limits<float>::max(), 0x1p64f, -0x1p64f };
    // The largest float below 2^64: the last magnitude that still counts as signal.
    const float belowBound = std::nextafter (0x1p64f, 0.0f);
    constexpr int numOverloads = (int) std::size (overloads);
    const auto source = [&] (int c, juce::int64 n)
    {
        // Positions 0 to 6 carry the overloads on both channels. Position 7 carries the near-bound
        // value, with the sign flipped on channel 1. Every later position is bass.
        return n < numOverloads ? overloads[n] : n == numOverloads ? (c == 0 ? belowBound : -belowBound) : bass (c, n);
    };
    Rig rig (2, 2, source, source);
    rig.buffer.setSize (4, 256);

    const auto out = rig.process (256);
    // Overload positions must come back as exactly 0. Every other sample, the near-bound one
    // included, must come back unchanged.
    EXPECT_TRUE (blockMatches (out, [&] (int c, int s) { return s < numOverloads ? 0.0f : source (c, s); }, 0.0f));
}

TEST (ProcessorOverload, SignalJustBelowTheOverloadBoundComesOutFinite)
{
    // Samples under 2^64 are processed as signal, so everything that can lift them is
    // turned up: input, make-up and output gain, "FET", a focus near the top of the band
    // at a low rate or at the bottom of it; square waves near the focus and at half the
    // sample rate, on main and sidechain alike.
    const float level = std::nextafter (0x1p64f, 0.0f);
    struct Case { double rate; float focusHz; int character; int period; };
    // Worked periods: 8000 / 6 is about 1333 Hz, near the 1200 Hz focus; 48000 / 2400 is 20 Hz,
    // the focus; 96000 / 80 is 1200 Hz, the focus. A period of 2 is the half-rate square.
    const Case cases[] = { { 8000.0, 1200.0f, 2, 2 }, { 8000.0, 1200.0f, 2, 6 }, { 8000.0, 1200.0f, 0, 6 },
                           { 48000.0, 20.0f, 2, 2400 }, { 48000.0, 20.0f, 1, 2 }, { 96000.0, 1200.0f, 2, 80 } };
    for (const auto& k : cases)
    {
        // Each half-period lasts period/2 samples, with channel 1 the negation of channel 0. With
        // a period of 2 the sign flips every sample.
        const auto square = [&k, level] (int c, juce::int64 n) { return (n / (k.period / 2)) % 2 == c ? level : -level; };
        Rig rig (2, 2, square, square);
        for (const auto& [id, value] : { std::pair { "input", 24.0f }, { "output", 24.0f }, { "makeup", 12.0f }, { "lookahead", 10.0f },
                                         { "focus", k.focusHz }, { "character", (float) k.character }, { "depth", 0.0f } })
            rig.set (id, value);
        rig.prepare (k.rate, 512);

        float peak = 0.0f;
        for (int b = 0; b < 40; ++b)
        {
            const auto out = rig.process (512);
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 512; ++s)
                    ASSERT_TRUE (std::isfinite (out.getSample (c, s)))
                        << k.rate << " Hz, focus " << k.focusHz << ", period " << k.period << ", block " << b;
            peak = std::max (peak, out.getMagnitude (0, 512));
        }
        // The output peak must rise above the input level, which shows the gains were applied and
        // the signal was not just silenced.
        EXPECT_GT (peak, level) << "the signal passes, lifted by the gains";
    }
}

TEST (ProcessorLatency, LookaheadSwitchedBackOnStartsFromSilence)
{
    // Loud with 5 ms of lookahead, then a long silence without: the idle delay line
    // still holds the last 5 ms of the loud part, which must not come out now.
    constexpr juce::int64 loudUntil = 86 * 256;
    Rig rig (2, 2, [] (int c, juce::int64 n) { return n < loudUntil ? bass (c, n) * 2.0f : 0.0f; },
             [] (int, juce::int64) { return 0.0f; });
    rig.set ("lookahead", 5.0f);
    rig.prepare (44100.0, 256);
    while (rig.position < loudUntil)
        rig.process (256);

    rig.set ("lookahead", 0.0f);
    // 172 blocks of silence, about one second, with lookahead off, so the delay line sits idle the
    // whole time.
    for (int b = 0; b < 44100 / 256; ++b)
        rig.process (256);

    rig.set ("lookahead", 5.0f);
    // The sidechain is silent throughout, so any output above 1e-6 in these four blocks could only
    // be the stale 5 ms held in the delay line.
    for (int b = 0; b < 4; ++b)
        EXPECT_LT (rig.process (256).getMagnitude (0, 256), 1e-6f) << "block " << b;
}
