#include <gtest/gtest.h>

#include "processor/HostDescription.h"
#include "processor/PluginProcessor.h"

#include <map>
#include <memory>
#include <vector>

using namespace corv::description;

namespace
{
    struct RecordedComponent final : ComponentDescriptor
    {
        void addField (const ContextField& field) override { fields.push_back (field); }
        void addProperty (std::int32_t id, std::int64_t value) override { properties.push_back ({ id, value }); }
        void addProcessProcedure() override { ++processProcedures; }

        std::vector<ContextField> fields;
        std::vector<std::pair<std::int32_t, std::int64_t>> properties;
        int processProcedures = 0;
    };

    struct RecordedEffect final : EffectDescriptor
    {
        void addName (const juce::String& name) override { names.add (name); }
        void addCategory (std::uint32_t c) override { categories.push_back (c); }
        void addCreationProcedure (CreationProcedure p) override { procedures.push_back (p); }
        ComponentDescriptor* newComponentDescriptor() override
        {
            created.push_back (std::make_unique<RecordedComponent>());
            return created.back().get();
        }
        void addComponent (ComponentDescriptor& c) override { components.push_back (dynamic_cast<RecordedComponent*> (&c)); }

        juce::StringArray names;
        std::vector<std::uint32_t> categories;
        std::vector<CreationProcedure> procedures;
        std::vector<std::unique_ptr<RecordedComponent>> created;
        std::vector<RecordedComponent*> components;
    };

    struct RecordedCollection final : DescriptionCollection
    {
        std::optional<bool> supportsStemFormat (std::uint32_t stem) const override
        {
            const auto it = hostAnswers.find (stem);
            return it == hostAnswers.end() ? std::nullopt : std::optional<bool> (it->second);
        }
        EffectDescriptor* newEffectDescriptor() override { return giveDescriptor ? &effect : nullptr; }
        void addEffect (const juce::String& id, EffectDescriptor& e) override
        {
            identifiers.add (id);
            EXPECT_EQ (&e, &effect);
        }
        void setManufacturerName (const juce::String& n) override { manufacturer.add (n); }
        void addPackageName (const juce::String& n) override { packageNames.add (n); }
        void setPackageVersion (std::uint32_t v) override { versions.push_back (v); }

        bool giveDescriptor = true;
        std::map<std::uint32_t, bool> hostAnswers;
        RecordedEffect effect;
        juce::StringArray identifiers, manufacturer, packageNames;
        std::vector<std::uint32_t> versions;
    };

    using Properties = std::vector<std::pair<std::int32_t, std::int64_t>>;

    Properties expectedProperties (std::int64_t stem, const juce::AudioChannelSet& set)
    {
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
    EXPECT_EQ (host.manufacturer, juce::StringArray ("Quellmark"));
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

    const std::pair<std::int64_t, juce::AudioChannelSet> formats[] = { { 0x00000001, juce::AudioChannelSet::mono() },
                                                                        { 0x00010002, juce::AudioChannelSet::stereo() } };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = *host.effect.components[i];
        EXPECT_EQ (c.properties, expectedProperties (formats[i].first, formats[i].second)) << "component " << i;
        EXPECT_EQ (c.processProcedures, 1);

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
        EXPECT_EQ (c.fields[4].nodeName, "Corvelle Free Demo");
        EXPECT_EQ (c.fields[4].channelMask, 0xffffu);
    }
    EXPECT_NE (host.effect.components[0]->properties[5], host.effect.components[1]->properties[5])
        << "each layout has its own plug-in ID";
}

TEST (HostDescription, WithoutAnEffectDescriptorNothingIsRegistered)
{
    RecordedCollection host;
    host.giveDescriptor = false;
    EXPECT_EQ (describePlugin (host), descriptionNullObject);
    EXPECT_EQ ((int) descriptionNullObject, -20004);
    EXPECT_TRUE (host.identifiers.isEmpty());
    EXPECT_TRUE (host.manufacturer.isEmpty());
    EXPECT_TRUE (host.packageNames.isEmpty());
    EXPECT_TRUE (host.versions.empty());
    EXPECT_TRUE (host.effect.names.isEmpty());
}

TEST (HostDescription, FormatsTheHostRefusesYieldNoComponent)
{
    RecordedCollection host;
    host.hostAnswers[StemFormat::mono] = false;
    ASSERT_EQ (describePlugin (host), descriptionOk);
    ASSERT_EQ (host.effect.components.size(), 1u);
    EXPECT_EQ (host.effect.components[0]->properties[3].second, (std::int64_t) StemFormat::stereo);
}

TEST (HostDescription, FullLayoutKeepsAMonoSideChainOnlyWhenAccepted)
{
    VondrelAudioProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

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
    VondrelAudioProcessor afterwards;
    EXPECT_EQ (afterwards.wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}
