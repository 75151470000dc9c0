/*
 * Tests describePlugin against a RecordedCollection, which records every registration call a host
 * would receive: identity strings, version, category, creation procedures, and one component per
 * accepted stem format with its properties and fields. Each component's properties are checked
 * against expectedProperties, which asks a fresh processor for the AAX plug-in IDs of that main
 * bus set. Other tests cover a host that gives no effect descriptor, a host that refuses a format,
 * findFullLayout on its own, and the wrapper type of processors built after describing.
 */
#include <gtest/gtest.h>

#include "processor/HostDescription.h"
#include "processor/PluginProcessor.h"

#include <vector>

using namespace corv::description;

namespace
{
    using Properties = std::vector<std::pair<std::int32_t, std::int64_t>>;

    // Builds the (key, value) list a component for `stem` must carry, in order; `stem` fills both
    // keys 51 and 52, and keys 13 and 14 hold the plain and the AudioSuite AAX IDs for `set` as
    // both input and output.
    Properties expectedProperties (std::int64_t stem, const juce::AudioChannelSet& set)
    {
        // A separate processor is built only to ask JUCE for the IDs.
        VondrelAudioProcessor p;
        return { { 11, 0x516d726b }, { 12, 0x4372766c }, { 60, 1 }, { 51, stem }, { 52, stem },
                 { 13, p.getAAXPluginIDForMainBusConfig (set, set, false) },
                 { 14, p.getAAXPluginIDForMainBusConfig (set, set, true) },
                 { 304, 1 }, { 309, 1 }, { 116, 1 } };
    }
}

TEST (HostDescription, RegistersOneEffectWithItsIdentity)
{
    RecordedCollection host;
    ASSERT_EQ (describePlugin (host), descriptionOk);

    EXPECT_EQ (host.identifiers, juce::StringArray ("com.Quellmark.CorvelleFreeDemo"));
    EXPECT_EQ (host.addedEffects, std::vector<EffectDescriptor*> { &host.effect }) << "the descriptor the host gave";
    EXPECT_EQ (host.manufacturerNames, juce::StringArray ("Quellmark"));
    EXPECT_EQ (host.packageNames, juce::StringArray ("Corvelle Free Demo", "Corvelle Free Demo"));
    EXPECT_EQ (host.versions, std::vector<std::uint32_t> { 0x10301 });

    EXPECT_EQ (host.effect.names, juce::StringArray ("Corvelle Free Demo")) << "the name once, no duplicates";
    EXPECT_EQ (host.effect.categories, std::vector<std::uint32_t> { 0x2000 });
    EXPECT_EQ (host.effect.procedures,
               (std::vector<CreationProcedure> { CreationProcedure::effectGui, CreationProcedure::effectParameters }));
}

TEST (HostDescription, MonoThenStereoComponentsEachWithMidiAndAMonoSideChain)
{
    RecordedCollection host;
    ASSERT_EQ (describePlugin (host), descriptionOk);
    ASSERT_EQ (host.effect.components.size(), 2u) << "the wider formats must all be refused";

    // Mono comes first, then stereo, matching the order in which components must be added.
    const std::pair<std::int64_t, juce::AudioChannelSet> formats[] = { { 0x00000001, juce::AudioChannelSet::mono() },
                                                                        { 0x00010002, juce::AudioChannelSet::stereo() } };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = *host.effect.components[i];
        EXPECT_EQ (c.properties, expectedProperties (formats[i].first, formats[i].second)) << "component " << i;
        EXPECT_EQ (c.processProcedures, 1);

        // Nine fields, each expected at the index equal to its position, with the sizes given in
        // bytes.
        const std::vector<std::pair<FieldKind, int>> expectedFields {
            { FieldKind::audioInput, 0 }, { FieldKind::audioOutput, 0 }, { FieldKind::audioBufferLength, 0 },
            { FieldKind::dataInPort, 4 }, { FieldKind::midiInputNode, 0 }, { FieldKind::privateData, 8 },
            { FieldKind::privateData, 4 }, { FieldKind::privateData, 8 }, { FieldKind::sideChainInput, 0 } };
        ASSERT_EQ (c.fields.size(), expectedFields.size());
        for (size_t f = 0; f < c.fields.size(); ++f)
        {
            EXPECT_EQ (c.fields[f].index, (int) f);
            EXPECT_EQ (c.fields[f].kind, expectedFields[f].first) << "field " << f;
            EXPECT_EQ (c.fields[f].sizeInBytes, expectedFields[f].second) << "field " << f;
        }
        // Field 4 is the MIDI input node, so it carries the node name and a mask for all sixteen
        // channels.
        EXPECT_EQ (c.fields[4].nodeName, "Corvelle Free Demo");
        EXPECT_EQ (c.fields[4].channelMask, 0xffffu);
    }
    // Index 5 is the pair for key 13, the plain AAX ID, so mono and stereo must differ there.
    EXPECT_NE (host.effect.components[0]->properties[5], host.effect.components[1]->properties[5])
        << "each layout has its own plug-in ID";
}

TEST (HostDescription, WithoutAnEffectDescriptorNothingIsRegistered)
{
    RecordedCollection host;
    host.giveDescriptor = false;
    EXPECT_EQ (describePlugin (host), descriptionNullObject);
    // Pins the error code's numeric value, since the host sees the number rather than the name.
    EXPECT_EQ ((int) descriptionNullObject, -20004);
    EXPECT_TRUE (host.identifiers.isEmpty());
    EXPECT_TRUE (host.manufacturerNames.isEmpty());
    EXPECT_TRUE (host.packageNames.isEmpty());
    EXPECT_TRUE (host.versions.empty());
    EXPECT_TRUE (host.effect.names.isEmpty());
}

TEST (HostDescription, FormatsTheHostRefusesYieldNoComponent)
{
    RecordedCollection host;
    host.hostAnswers[StemFormat::mono] = false;
    ASSERT_EQ (describePlugin (host), descriptionOk);
    EXPECT_EQ (host.addedEffects, std::vector<EffectDescriptor*> { &host.effect });
    ASSERT_EQ (host.effect.components.size(), 1u);
    // Index 3 is the pair for key 51, so the one remaining component must be the stereo one.
    EXPECT_EQ (host.effect.components[0]->properties[3].second, (std::int64_t) StemFormat::stereo);
}

TEST (HostDescription, FullLayoutKeepsAMonoSideChainOnlyWhenAccepted)
{
    VondrelAudioProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

    // Stereo in and out is accepted with a mono sidechain on input bus 1; mismatched main sets and
    // 5.1 give no layout.
    const auto layout = findFullLayout (p, stereo, stereo);
    ASSERT_TRUE (layout.has_value());
    EXPECT_EQ (layout->getChannelSet (true, 1), mono);

    EXPECT_FALSE (findFullLayout (p, stereo, mono).has_value());
    EXPECT_FALSE (findFullLayout (p, juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1()).has_value());
}

TEST (HostDescription, ProcessorsBuiltAfterwardsAreNoLongerTypedForTheHost)
{
    RecordedCollection host;
    ASSERT_EQ (describePlugin (host), descriptionOk);
    // A processor built after describePlugin must not keep the wrapper type set while describing.
    VondrelAudioProcessor afterwards;
    EXPECT_EQ (afterwards.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}
