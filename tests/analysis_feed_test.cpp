/*
 * Tests SpectrumFifo and AnalysisFeed both on their own and as the processor drives them.
 * CountingWriter pushes increasing numbers, so a snapshot's contents show which pushes it holds.
 * With it the tests check when a snapshot is published, that it can be taken only once, that a
 * paused reader gets the first waiting one, and that reset drops one still pending. The
 * FeedThroughProcessor fixture sets bus layouts and feeds known signals to check the mono mixdown,
 * the ungained kick feed, one history entry per block and full bypass. The last test runs a writer
 * thread against a reading loop and looks for torn snapshots.
 */
#include <gtest/gtest.h>

#include "processor/AnalysisFeed.h"
#include "processor/PluginProcessor.h"

#include <numeric>
#include <thread>
#include <vector>

namespace
{
    // Taken from SpectrumFifo so the expected publication points follow its own sizes.
    constexpr int capacity = SpectrumFifo::capacity;
    constexpr int hop = SpectrumFifo::hop;

    // Pushes samples whose values are their push numbers (1, 2, 3, ...), so a snapshot shows which ones it holds.
    struct CountingWriter
    {
        SpectrumFifo& fifo;
        int pushed = 0;

        void pushUpTo (int total)
        {
            // Picks up where the last call stopped, so calls with growing totals give one unbroken
            // count. A total at or below pushed does nothing.
            while (pushed < total)
                fifo.push ((float) ++pushed);
        }
    };

    // The snapshot published by push number p holds the 4096 pushes before it.
    void expectSnapshotBefore (const std::vector<float>& snapshot, int publishingPush)
    {
        ASSERT_EQ ((int) snapshot.size(), capacity);
        // Example: a snapshot published by push 4097 runs from 1 to 4096.
        EXPECT_EQ (snapshot.front(), (float) (publishingPush - capacity));
        EXPECT_EQ (snapshot.back(), (float) (publishingPush - 1));
        for (int k = 1; k < capacity; ++k)
            ASSERT_EQ (snapshot[(size_t) k], snapshot[(size_t) k - 1] + 1.0f) << "at " << k;
    }
}

TEST (SpectrumFifo, PublishesAtThe4097thPushThenEveryHopWhileTheReaderKeepsUp)
{
    SpectrumFifo fifo;
    CountingWriter writer { fifo };
    std::vector<float> snapshot ((size_t) capacity);

    writer.pushUpTo (capacity);
    EXPECT_FALSE (fifo.pullSnapshot (snapshot.data()));

    for (int publication = 0; publication < 5; ++publication)
    {
        // Publication n comes at push 4097 + n × hop. Each round first stops one push short to
        // check that nothing is ready yet.
        const int publishingPush = capacity + 1 + publication * hop;

        writer.pushUpTo (publishingPush - 1);
        // Reading ready directly leaves the fifo as it is, which a pull might not.
        EXPECT_FALSE (fifo.ready.load()) << "early before publication " << publication;

        writer.pushUpTo (publishingPush);
        ASSERT_TRUE (fifo.pullSnapshot (snapshot.data())) << "publication " << publication;
        expectSnapshotBefore (snapshot, publishingPush);
        EXPECT_FALSE (fifo.pullSnapshot (snapshot.data())) << "a snapshot is taken only once";
    }
}

TEST (SpectrumFifo, APausedReaderGetsTheFirstWaitingSnapshotAndThenTheNextPublication)
{
    SpectrumFifo fifo;
    CountingWriter writer { fifo };
    std::vector<float> snapshot ((size_t) capacity);

    // The first snapshot is published at push 4097; the reader sleeps through four more hops.
    writer.pushUpTo (capacity + 1 + 4 * hop + 100);
    // The snapshot published at push 4097 was still waiting while later hops passed, so the reader
    // gets that oldest one and no queue builds up behind it.
    ASSERT_TRUE (fifo.pullSnapshot (snapshot.data()));
    expectSnapshotBefore (snapshot, capacity + 1);
    EXPECT_FALSE (fifo.pullSnapshot (snapshot.data())) << "skipped blocks must not queue up";

    // The next publication happens at the next full buffer after the reader took the first one.
    const int nextPublication = capacity + 1 + 5 * hop;
    // The pull above came after push 4197 + 4 × hop. The next publication still waits for push
    // 4097 + 5 × hop, and one push earlier nothing is ready.
    writer.pushUpTo (nextPublication - 1);
    EXPECT_FALSE (fifo.pullSnapshot (snapshot.data()));
    writer.pushUpTo (nextPublication);
    ASSERT_TRUE (fifo.pullSnapshot (snapshot.data()));
    expectSnapshotBefore (snapshot, nextPublication);
}

TEST (SpectrumFifo, ResetStartsCountingAgainAndDropsAWaitingSnapshot)
{
    SpectrumFifo fifo;
    CountingWriter writer { fifo };
    std::vector<float> snapshot ((size_t) capacity, -1.0f);

    // The reset comes half a hop after the first publication, while that snapshot is still waiting
    // to be pulled.
    writer.pushUpTo (capacity + 1 + hop / 2);
    fifo.reset();
    EXPECT_FALSE (fifo.pullSnapshot (snapshot.data()));
    EXPECT_EQ (snapshot.front(), -1.0f) << "a failed pull leaves the destination untouched";

    // After reset a full 4096 pushes are needed again, and only the 4097th publishes, just as from
    // a fresh fifo.
    for (int i = 0; i < capacity; ++i)
        fifo.push (1.0f);
    EXPECT_FALSE (fifo.ready.load());
    fifo.push (1.0f);
    EXPECT_TRUE (fifo.pullSnapshot (snapshot.data()));
}

TEST (AnalysisFeedHistory, IsZeroAfterResetAndOldestFirstAfterWrapping)
{
    AnalysisFeed feed;
    std::vector<float> history ((size_t) AnalysisFeed::historyLength, -1.0f);

    // The 3.0 pushed before reset must not show in the history afterwards.
    feed.pushGainReduction (3.0f);
    feed.reset();
    feed.copyGainReductionHistory (history.data());
    EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.0f; }));

    // historyLength + 1 entries wrap once and overwrite entry 1. The oldest-first copy then runs
    // from 2 up to historyLength + 1, and the write index stands at 1.
    for (int entry = 1; entry <= AnalysisFeed::historyLength + 1; ++entry)
        feed.pushGainReduction ((float) entry);

    feed.copyGainReductionHistory (history.data());
    std::vector<float> expected ((size_t) AnalysisFeed::historyLength);
    std::iota (expected.begin(), expected.end(), 2.0f);
    EXPECT_EQ (history, expected);
    EXPECT_EQ (feed.historyWriteIndex.load(), 1);
}

//==============================================================================
// What the processor feeds in: the mono rule, the kick feed and full bypass.
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Both signals depend only on the channel and the absolute sample position. The first snapshot
    // holds samples 0 to 4095, so snapshot[s] can be checked against the signal at s.
    float mainSignal (int channel, int s) { return 0.25f * std::sin (0.01f * (float) s + (float) channel); }
    float kickSignal (int channel, int s) { return 0.5f * std::cos (0.003f * (float) s * (float) (channel + 1)); }

    // 0 channels gives a disabled bus, which is how the tests set up a case with no sidechain.
    juce::AudioChannelSet channelSet (int channels)
    {
        return channels == 0 ? juce::AudioChannelSet::disabled()
                             : (channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    }

    class FeedThroughProcessor : public ::testing::Test
    {
    protected:
        // Main input and output get the same channel count, and the second input bus is the
        // sidechain. The layout is set before prepareToPlay.
        void configure (int mainChannels, int sidechainChannels)
        {
            numMain = mainChannels;
            numSidechain = sidechainChannels;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (channelSet (numMain));
            layout.outputBuses.add (channelSet (numMain));
            layout.inputBuses.add (channelSet (numSidechain));
            ASSERT_TRUE (processor.setBusesLayout (layout));
            processor.prepareToPlay (sampleRate, blockSize);
        }

        void processBlocks (int numBlocks)
        {
            // Main channels come first in the buffer and sidechain channels after them, in the
            // same order as the buses in configure.
            juce::AudioBuffer<float> buffer (numMain + numSidechain, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < numBlocks; ++b)
            {
                for (int s = 0; s < blockSize; ++s)
                {
                    for (int c = 0; c < numMain; ++c)
                        buffer.setSample (c, s, mainSignal (c, position + s));
                    for (int c = 0; c < numSidechain; ++c)
                        buffer.setSample (numMain + c, s, kickSignal (c, position + s));
                }
                processor.processBlock (buffer, midi);
                // position carries over between calls, so the signals run on without a jump at
                // each block.
                position += blockSize;
            }
        }

        void setParameter (const char* id, float plainValue)
        {
            auto* p = processor.parameters.getParameter (id);
            // Takes a value in the parameter's own units and converts it to the 0 to 1 range that
            // the host call expects.
            p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
        }

        // Input gain reaches unity after its 20 ms ramp; the feed's bass values are taken after it.
        static constexpr int afterGainRamp = 1000;

        VondrelAudioProcessor processor;
        int numMain = 2, numSidechain = 2, position = 0;
        std::vector<float> snapshot = std::vector<float> ((size_t) capacity);
    };
}

TEST_F (FeedThroughProcessor, StereoMainIsAveragedAndStereoKickArrivesUngained)
{
    configure (2, 2);
    setParameter ("input", 6.0f);    // the kick feed must not see the input gain
    processBlocks (9);               // 4608 samples: one publication at sample 4097

    // The kick snapshot must equal the plain average of the two sidechain channels from sample 0,
    // even with the input at +6 dB.
    ASSERT_TRUE (processor.analysisFeed.kickFifo.pullSnapshot (snapshot.data()));
    for (int s = 0; s < capacity; ++s)
        ASSERT_EQ (snapshot[(size_t) s], 0.5f * (kickSignal (0, s) + kickSignal (1, s))) << "at " << s;

    setParameter ("input", 0.0f);
    // Re-preparing and restarting position gives a fresh feed, now at 0 dB input, so the bass feed
    // can be compared with the raw average.
    processor.prepareToPlay (sampleRate, blockSize);
    position = 0;
    processBlocks (9);
    ASSERT_TRUE (processor.analysisFeed.bassFifo.pullSnapshot (snapshot.data()));
    // Samples before afterGainRamp are skipped because the input gain is still ramping there.
    for (int s = afterGainRamp; s < capacity; ++s)
        ASSERT_EQ (snapshot[(size_t) s], 0.5f * (mainSignal (0, s) + mainSignal (1, s))) << "at " << s;
}

TEST_F (FeedThroughProcessor, MonoMainIsChannelZeroAndNoSidechainFeedsSilence)
{
    configure (1, 0);
    processBlocks (9);

    // With one main channel the bass feed is that channel itself, not halved.
    ASSERT_TRUE (processor.analysisFeed.bassFifo.pullSnapshot (snapshot.data()));
    for (int s = afterGainRamp; s < capacity; ++s)
        ASSERT_EQ (snapshot[(size_t) s], mainSignal (0, s)) << "at " << s;

    // The kick fifo still publishes when there is no sidechain bus, and its snapshot holds only
    // zeros.
    ASSERT_TRUE (processor.analysisFeed.kickFifo.pullSnapshot (snapshot.data()));
    EXPECT_TRUE (std::all_of (snapshot.begin(), snapshot.end(), [] (float v) { return v == 0.0f; }));
}

TEST_F (FeedThroughProcessor, OneHistoryEntryPerBlockAndNothingInFullBypass)
{
    configure (2, 1);
    processBlocks (3);
    // Three processed blocks leave the history write index at 3.
    EXPECT_EQ (processor.analysisFeed.historyWriteIndex.load(), 3);

    setParameter ("bypass", 1.0f);
    processBlocks (1);   // the 10 ms crossfade (480 samples) still processes and feeds this block
    const int indexAtBypass = processor.analysisFeed.historyWriteIndex.load();
    EXPECT_EQ (indexAtBypass, 4);
    // Both fifos are drained here, so anything published during the crossfade block cannot count
    // against bypass.
    processor.analysisFeed.bassFifo.pullSnapshot (snapshot.data());
    processor.analysisFeed.kickFifo.pullSnapshot (snapshot.data());

    processBlocks (20);  // 10240 samples: several publications' worth
    EXPECT_EQ (processor.analysisFeed.historyWriteIndex.load(), indexAtBypass);
    // 10240 bypassed samples would cover several publications, yet nothing is published.
    EXPECT_FALSE (processor.analysisFeed.bassFifo.pullSnapshot (snapshot.data()));
    EXPECT_FALSE (processor.analysisFeed.kickFifo.pullSnapshot (snapshot.data()));

    setParameter ("bypass", 0.0f);
    processBlocks (1);
    EXPECT_EQ (processor.analysisFeed.historyWriteIndex.load(), indexAtBypass + 1) << "the duck curve moves on";
}

TEST_F (FeedThroughProcessor, PrepareToPlayClearsTheFeed)
{
    configure (2, 2);
    processBlocks (9);
    // Calling prepareToPlay again after a publication must clear the history index, both fifos and
    // the history values.
    processor.prepareToPlay (sampleRate, blockSize);

    EXPECT_EQ (processor.analysisFeed.historyWriteIndex.load(), 0);
    EXPECT_FALSE (processor.analysisFeed.bassFifo.pullSnapshot (snapshot.data()));
    EXPECT_FALSE (processor.analysisFeed.kickFifo.pullSnapshot (snapshot.data()));
    std::vector<float> history ((size_t) AnalysisFeed::historyLength, -1.0f);
    processor.analysisFeed.copyGainReductionHistory (history.data());
    EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.0f; }));
}

//==============================================================================
// The audio thread writes while the message thread reads; prepareToPlay may reset meanwhile.
TEST (AnalysisFeedConcurrency, SnapshotsArriveWholeAndResetNeverTearsAValue)
{
    AnalysisFeed feed;
    // Snapshots are checked for consecutive values only before any reset. resetting is raised just
    // before the first reset and never lowered.
    std::atomic<bool> resetting { false }, done { false };

    std::thread writer ([&]
    {
        float next = 1.0f;
        for (int round = 0; round < 2000; ++round)
        {
            for (int s = 0; s < 2048; ++s)
            {
                feed.bassFifo.push (next);
                // The kick fifo gets the negated values; it is pulled below but never checked.
                feed.kickFifo.push (-next);
                next += 1.0f;
            }
            feed.pushGainReduction ((float) round);
            // The second half of the run also resets, as a prepareToPlay with the editor open does.
            if (round >= 1000 && round % 10 == 0)
            {
                resetting = true;
                feed.reset();
            }
        }
        done = true;
    });

    std::vector<float> snapshot ((size_t) capacity);
    std::vector<float> history ((size_t) AnalysisFeed::historyLength);
    int tornSnapshots = 0;
    while (! done.load())
    {
        // resetting is read both before and after the pull, so a snapshot that might overlap the
        // first reset is left unchecked.
        const bool beforeResets = ! resetting.load();
        if (feed.bassFifo.pullSnapshot (snapshot.data()) && beforeResets && ! resetting.load())
            for (int k = 1; k < capacity; ++k)
                if (snapshot[(size_t) k] != snapshot[(size_t) k - 1] + 1.0f)
                {
                    ++tornSnapshots;
                    break;
                }
        // The kick and history reads run alongside the writer as well, so they are also read while
        // it writes, even though their results are not checked.
        feed.kickFifo.pullSnapshot (snapshot.data());
        feed.copyGainReductionHistory (history.data());
    }
    writer.join();
    // Any break in a run of consecutive values means the reader saw a snapshot that was part old
    // and part new.
    EXPECT_EQ (tornSnapshots, 0);
}
