// Loads the VST3 and LV2 files that the build produced through JUCE's own plug-in hosting,
// exactly as a Linux host finds, creates, drives, saves and restores them.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::String error;
    };

    // Finds the plug-in the way a host scans: a VST3 bundle is named by its path; LV2 bundles
    // are found by searching their folder, and the plug-in is then named by its URI.
    LoadedPlugin load (juce::AudioPluginFormatManager& manager, const juce::String& formatName)
    {
        LoadedPlugin loaded;
        juce::AudioPluginFormat* format = nullptr;
        for (int i = 0; i < manager.getNumFormats(); ++i)
            if (manager.getFormat (i)->getName() == formatName)
                format = manager.getFormat (i);
        if (format == nullptr)
        {
            loaded.error = "no " + formatName + " hosting";
            return loaded;
        }

        juce::String identifier;
        if (formatName == "VST3")
        {
            identifier = CORVELLE_VST3_BUNDLE;
        }
        else
        {
            const juce::File bundle (CORVELLE_LV2_BUNDLE);
            const auto found = format->searchPathsForPlugins (juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
            if (! found.contains (CORVELLE_LV2_URI))
            {
                loaded.error = "the LV2 search did not find " CORVELLE_LV2_URI " in " + bundle.getParentDirectory().getFullPathName();
                return loaded;
            }
            identifier = CORVELLE_LV2_URI;
        }

        juce::OwnedArray<juce::PluginDescription> descriptions;
        format->findAllTypesForFile (descriptions, identifier);
        if (descriptions.size() != 1)
        {
            loaded.error = "expected one plug-in in " + identifier + ", found " + juce::String (descriptions.size());
            return loaded;
        }

        loaded.description = *descriptions[0];
        loaded.instance = manager.createPluginInstance (loaded.description, sampleRate, blockSize, loaded.error);
        return loaded;
    }

    // Lets the plug-in's and the host's message-thread work happen (parameter sync, latency changes).
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return true;
    }

    class RealHost : public ::testing::TestWithParam<const char*>
    {
    protected:
        void SetUp() override
        {
            manager.addFormat (new juce::VST3PluginFormat());
            manager.addFormat (new juce::LV2PluginFormat());
            plugin = load (manager, GetParam());
            ASSERT_NE (plugin.instance, nullptr) << plugin.error;
        }

        void TearDown() override
        {
            if (plugin.instance != nullptr)
                plugin.instance->releaseResources();
            plugin.instance.reset();
        }

        bool isVst3() const { return juce::String (GetParam()) == "VST3"; }

        // The plug-in's own parameters: not the host's bypass, nor VST3's MIDI controller parameters.
        std::vector<juce::AudioProcessorParameter*> ownParameters()
        {
            std::vector<juce::AudioProcessorParameter*> own;
            for (auto* p : plugin.instance->getParameters())
                if (p != plugin.instance->getBypassParameter() && ! p->getName (100).startsWith ("MIDI CC"))
                    own.push_back (p);
            return own;
        }

        juce::AudioProcessorParameter* parameter (const juce::String& name)
        {
            for (auto* p : ownParameters())
                if (p->getName (100) == name)
                    return p;
            return nullptr;
        }

        void prepare()
        {
            auto& p = *plugin.instance;
            p.setRateAndBufferSizeDetails (sampleRate, blockSize);
            p.prepareToPlay (sampleRate, blockSize);
        }

        // Runs the signals through the plug-in block by block and returns the main output's first channel.
        std::vector<float> render (int numSamples,
                                   const std::function<float (int)>& mainSignal,
                                   const std::function<float (int)>& kickSignal)
        {
            auto& p = *plugin.instance;
            const int ins = p.getTotalNumInputChannels(), outs = p.getTotalNumOutputChannels();
            const int mainChannels = p.getChannelCountOfBus (true, 0);
            juce::AudioBuffer<float> buffer (juce::jmax (ins, outs), blockSize);
            juce::MidiBuffer midi;
            std::vector<float> out;

            for (int start = 0; start < numSamples; start += blockSize)
            {
                buffer.clear();
                for (int s = 0; s < blockSize; ++s)
                    for (int c = 0; c < ins; ++c)
                        buffer.setSample (c, s, c < mainChannels ? mainSignal (start + s) : kickSignal (start + s));
                p.processBlock (buffer, midi);
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
            }
            return out;
        }

        juce::AudioPluginFormatManager manager;
        LoadedPlugin plugin;
    };

    double rmsDb (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return 10.0 * std::log10 (sum / (to - from) + 1.0e-30);
    }
}

TEST_P (RealHost, ShowsNameMakerAndVersion)
{
    EXPECT_EQ (plugin.description.name, juce::String ("Corvelle Free Demo"));
    EXPECT_EQ (plugin.description.manufacturerName, juce::String ("Quellmark"));
    if (isVst3())
    {
        EXPECT_EQ (plugin.description.version, "1.3.1");
    }
    else
    {
        // JUCE's LV2 hosting leaves the version out of its description; a host reads it from the bundle's data.
        const auto data = juce::File (CORVELLE_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
        EXPECT_TRUE (data.contains ("doap:revision \"1.3.1\""));
        EXPECT_TRUE (data.contains ("lv2:minorVersion 3 ;"));
        EXPECT_TRUE (data.contains ("lv2:microVersion 1 ;"));
        // Hosts sort their plug-in lists by the class.
        EXPECT_EQ (plugin.description.category, "Compressor Plugin");
        // A single nameless program is no preset to offer.
        for (int i = 0; i < plugin.instance->getNumPrograms(); ++i)
            EXPECT_NE (plugin.instance->getProgramName (i), juce::String()) << "program " << i;
    }
    EXPECT_FALSE (plugin.description.isInstrument);
    EXPECT_EQ (plugin.instance->getName(), juce::String ("Corvelle Free Demo"));
}

TEST_P (RealHost, HasMainInputSidechainAndMainOutput)
{
    auto& p = *plugin.instance;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);

    const std::tuple<bool, int, const char*> buses[] = { { true, 0, "Input" }, { true, 1, "Sidechain" }, { false, 0, "Output" } };
    for (const auto& [isInput, index, name] : buses)
    {
        const auto* bus = p.getBus (isInput, index);
        EXPECT_EQ (bus->getName(), juce::String (name));
        EXPECT_TRUE (bus->isEnabled()) << name;
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo()) << name;
    }
}

TEST_P (RealHost, ListsTheTwentyParametersWithTheirNamesAndTexts)
{
    struct Expected { const char* name; const char* text; };
    const Expected expected[] = {
        { "Bypass", "Off" }, { "Focus", "100 Hz" }, { "Depth", "6.0 dB" }, { "Threshold", "-24.0 dB" },
        { "Ratio", "4.0:1" }, { "Attack", "2.00 ms" }, { "Release", "140.0 ms" }, { "Mix", "100 %" },
        { "Character", "Opto" }, { "SC HP", "30 Hz" }, { "SC LP", "1.50 kHz" }, { "Lookahead", "0.00 ms" },
        { "Hold", "0.00 ms" }, { "Knee", "6.0 dB" }, { "Stereo Link", "100 %" }, { "Input", "0.0 dB" },
        { "Makeup", "0.0 dB" }, { "Output", "0.0 dB" }, { "Auto Gain", "Off" }, { "Listen", "Off" },
    };

    // Besides ours the host lists only the framework's own bypass and, in VST3, its MIDI controller parameters.
    const auto ours = ownParameters();
    ASSERT_EQ (ours.size(), 20u);
    EXPECT_NE (plugin.instance->getBypassParameter(), nullptr) << "the host's own bypass";

    // VST3 keeps the plug-in's order; an LV2 host lists them in the order of their URIs.
    for (int i = 0; i < 20; ++i)
    {
        auto* p = isVst3() ? ours[(size_t) i] : parameter (expected[i].name);
        ASSERT_NE (p, nullptr) << expected[i].name;
        EXPECT_EQ (p->getName (100), juce::String (expected[i].name)) << "parameter " << i;
        EXPECT_TRUE (p->isAutomatable()) << expected[i].name;

        // VST3 asks the plug-in for its texts; LV2 carries only the texts of switches and choices.
        const auto text = p->getText (p->getValue(), 100);
        if (isVst3() || p->isBoolean() || p->isDiscrete())
            EXPECT_EQ (text, juce::String (expected[i].text)) << expected[i].name;
    }

    // Every choice keeps its own name, which in LV2 needs the scale points at their plain values.
    auto* character = parameter ("Character");
    ASSERT_NE (character, nullptr);
    const std::pair<float, const char*> choices[] = { { 0.0f, "Clean" }, { 0.5f, "Opto" }, { 1.0f, "FET" } };
    for (const auto& [value, name] : choices)
        EXPECT_EQ (character->getText (value, 100), juce::String (name)) << value;

    if (isVst3())
    {
        auto* focus = parameter ("Focus");
        EXPECT_EQ (focus->getText (1.0f, 100), "1.20 kHz");
        EXPECT_EQ (parameter ("Threshold")->getText (0.0f, 100), "-inf dB");
    }
}

TEST_P (RealHost, ReportsTheLookaheadAsLatency)
{
    auto* lookahead = parameter ("Lookahead");
    ASSERT_NE (lookahead, nullptr);
    lookahead->setValueNotifyingHost (0.5f);   // 5 ms of 0..10 ms

    prepare();
    render (blockSize * 2, [] (int) { return 0.0f; }, [] (int) { return 0.0f; });
    // 5 ms at 48 kHz.
    EXPECT_TRUE (waitFor ([this] { return plugin.instance->getLatencySamples() == 240; }))
        << "latency " << plugin.instance->getLatencySamples();
}

TEST_P (RealHost, StateRoundTripsThroughTheHost)
{
    auto* focus = parameter ("Focus");
    auto* character = parameter ("Character");
    auto* depth = parameter ("Depth");
    ASSERT_TRUE (focus != nullptr && character != nullptr && depth != nullptr);

    prepare();
    focus->setValueNotifyingHost (0.75f);
    character->setValueNotifyingHost (1.0f);
    depth->setValueNotifyingHost (0.5f);
    render (blockSize, [] (int) { return 0.0f; }, [] (int) { return 0.0f; });
    waitFor ([] { return false; }, 100);
    auto texts = [&] { return juce::StringArray (focus->getCurrentValueAsText(), character->getCurrentValueAsText(),
                                                 depth->getCurrentValueAsText()); };
    const auto saved = texts();

    juce::MemoryBlock state;
    plugin.instance->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    focus->setValueNotifyingHost (0.1f);
    character->setValueNotifyingHost (0.0f);
    depth->setValueNotifyingHost (0.0f);
    render (blockSize, [] (int) { return 0.0f; }, [] (int) { return 0.0f; });
    waitFor ([] { return false; }, 100);
    ASSERT_NE (texts(), saved) << saved.joinIntoString (", ");

    plugin.instance->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_TRUE (waitFor ([&]
    {
        render (blockSize, [] (int) { return 0.0f; }, [] (int) { return 0.0f; });
        return texts() == saved;
    })) << texts().joinIntoString (", ") << " instead of " << saved.joinIntoString (", ");
}

TEST_P (RealHost, AKickOnTheSidechainDucksTheLowBand)
{
    prepare();

    // A steady 55 Hz bass on the main input; a 60 Hz kick for 120 ms out of every 500 ms on the sidechain.
    const int period = (int) (0.5 * sampleRate), kickLength = (int) (0.12 * sampleRate);
    auto bass = [] (int s) { return 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 55.0f * (float) s / (float) sampleRate); };
    auto kick = [=] (int s)
    {
        const int t = s % period;
        return t < kickLength ? 0.9f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) t / (float) sampleRate) : 0.0f;
    };

    const int numSamples = 4 * period;
    const auto ducked = render (numSamples, bass, kick);

    // The last kick: 40 to 110 ms after it starts against the 100 ms before it.
    const int lastKick = 3 * period;
    const double during = rmsDb (ducked, lastKick + (int) (0.04 * sampleRate), lastKick + (int) (0.11 * sampleRate));
    const double before = rmsDb (ducked, lastKick - (int) (0.1 * sampleRate), lastKick);
    EXPECT_LT (during, before - 3.0) << "during the kick " << during << " dB, before it " << before << " dB";
    EXPECT_GT (before, -20.0) << "the bass passes between the kicks";
}

// What an LV2 host learns from the bundle's data alone, read with the lilv library that
// JUCE's hosting (like Ardour's) is built on.
TEST (Lv2Bundle, FlagsTheSidechainPorts)
{
    LilvWorld* world = lilv_world_new();
    auto uri = [world] (const char* u) { return lilv_new_uri (world, u); };

    const auto bundlePath = juce::File (CORVELLE_LV2_BUNDLE).getFullPathName() + "/";
    LilvNode* bundle = lilv_new_file_uri (world, nullptr, bundlePath.toRawUTF8());
    lilv_world_load_bundle (world, bundle);

    LilvNode* pluginUri = uri (CORVELLE_LV2_URI);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), pluginUri);
    ASSERT_NE (plugin, nullptr);

    LilvNode* audio = uri (LILV_URI_AUDIO_PORT);
    LilvNode* input = uri (LILV_URI_INPUT_PORT);
    LilvNode* group = uri ("http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* mainInput = uri ("http://lv2plug.in/ns/ext/port-groups#mainInput");
    LilvNode* sideChainOf = uri ("http://lv2plug.in/ns/ext/port-groups#sideChainOf");
    LilvNode* isSideChain = uri ("http://lv2plug.in/ns/lv2core#isSideChain");

    LilvNodes* mainGroups = lilv_plugin_get_value (plugin, mainInput);
    ASSERT_EQ (lilv_nodes_size (mainGroups), 1u);
    const LilvNode* mainGroup = lilv_nodes_get_first (mainGroups);

    // Ports 0 and 1 are the main input, 2 and 3 the sidechain: only these are flagged, and
    // their group says whose sidechain it is.
    int flagged = 0, unflagged = 0;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        if (! lilv_port_is_a (plugin, port, audio) || ! lilv_port_is_a (plugin, port, input))
            continue;

        LilvNode* portGroup = lilv_port_get (plugin, port, group);
        ASSERT_NE (portGroup, nullptr) << "port " << i;
        const bool inMainGroup = lilv_node_equals (portGroup, mainGroup);
        const bool sideChain = lilv_port_has_property (plugin, port, isSideChain);

        EXPECT_EQ (sideChain, ! inMainGroup) << "port " << i;
        EXPECT_EQ (sideChain, i >= 2) << "port " << i;
        if (sideChain)
            EXPECT_TRUE (lilv_world_ask (world, portGroup, sideChainOf, mainGroup)) << "port " << i;
        (sideChain ? flagged : unflagged) += 1;
        lilv_node_free (portGroup);
    }
    EXPECT_EQ (flagged, 2);
    EXPECT_EQ (unflagged, 2);

    lilv_nodes_free (mainGroups);
    for (auto* node : { audio, input, group, mainInput, sideChainOf, isSideChain, pluginUri, bundle })
        lilv_node_free (node);
    lilv_world_free (world);
}

INSTANTIATE_TEST_SUITE_P (Formats, RealHost, ::testing::Values ("VST3", "LV2"),
                          [] (const ::testing::TestParamInfo<const char*>& info) { return std::string (info.param); });

int main (int argc, char** argv)
{
    // The plug-in creates its user preset folder in the documents folder, and LV2 also
    // searches ~/.lv2: both must come from a fresh home, never the user's, removed again
    // when the run ends.
    char pattern[] = "/tmp/corvelle-hostload-home-XXXXXX";
    const char* dir = ::mkdtemp (pattern);
    if (dir != nullptr)
    {
        ::setenv ("HOME", dir, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        ::unsetenv ("XDG_DOCUMENTS_DIR");
    }

    int result = 0;
    {
        ::testing::InitGoogleTest (&argc, argv);
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    if (dir != nullptr)
        juce::File (dir).deleteRecursively();
    return result;
}
