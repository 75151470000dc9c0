#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// How the plug-in describes its effect to a host that asks before offering it:
// names, identifier, maker, version, category and one component per accepted pair
// of main formats. The host side is reached only through the abstract descriptors
// below, so that any host (or a test) can supply its own implementation.
namespace corv::description
{
    // Results returned to the host.
    enum DescriptionResult : std::int32_t
    {
        descriptionOk = 0,
        descriptionNullObject = -20004
    };

    // Stem formats: the index of the format in the upper 16 bits, its channel count in the lower.
    namespace StemFormat
    {
        inline constexpr std::uint32_t mono = 0x00000001;
        inline constexpr std::uint32_t stereo = 0x00010002;
        inline constexpr std::uint32_t lcr = 0x00020003;
        inline constexpr std::uint32_t quad = 0x00030004;
        inline constexpr std::uint32_t fivePointZero = 0x00040005;
        inline constexpr std::uint32_t fivePointOne = 0x00050006;
        inline constexpr std::uint32_t sevenPointOne = 0x00060008;
    }

    // The formats tried for the main input and output, in this order.
    struct StemFormatEntry
    {
        std::uint32_t stemFormat;
        juce::AudioChannelSet channelSet;
    };
    std::vector<StemFormatEntry> getStemFormatList();

    // Numbered properties of a component.
    namespace PropertyId
    {
        inline constexpr std::int32_t manufacturerCode = 11;
        inline constexpr std::int32_t productCode = 12;
        inline constexpr std::int32_t nativePluginId = 13;
        inline constexpr std::int32_t audioSuitePluginId = 14;
        inline constexpr std::int32_t inputStemFormat = 51;
        inline constexpr std::int32_t outputStemFormat = 52;
        inline constexpr std::int32_t canBypass = 60;
        inline constexpr std::int32_t supportsSideChainInput = 116;
        inline constexpr std::int32_t multiMonoSupport = 304;
        inline constexpr std::int32_t observesTransportState = 309;
    }

    // Kinds of field in the algorithm context of a component.
    enum class FieldKind
    {
        audioInput,
        audioOutput,
        audioBufferLength,
        dataInPort,
        midiInputNode,
        privateData,
        sideChainInput
    };

    juce::String toString (FieldKind kind);

    // One field of the algorithm context; size, name and channel mask are used by the kinds that have them.
    struct ContextField
    {
        ContextField (int fieldIndex, FieldKind fieldKind, int size = 0, juce::String name = {}, std::uint32_t mask = 0)
            : index (fieldIndex), kind (fieldKind), sizeInBytes (size), nodeName (std::move (name)), channelMask (mask) {}

        int index;
        FieldKind kind;
        int sizeInBytes;
        juce::String nodeName;
        std::uint32_t channelMask;
    };

    // Procedures that the host calls to create the plug-in's objects.
    enum class CreationProcedure
    {
        effectGui,
        effectParameters
    };

    class ComponentDescriptor
    {
    public:
        virtual ~ComponentDescriptor() = default;

        // Fields are added in index order; properties in the order the host should list them.
        virtual void addField (const ContextField& field) = 0;
        virtual void addProperty (std::int32_t propertyId, std::int64_t value) = 0;
        // Registers the process procedure together with the properties added so far.
        virtual void addProcessProcedure() = 0;
    };

    class EffectDescriptor
    {
    public:
        virtual ~EffectDescriptor() = default;

        virtual void addName (const juce::String& name) = 0;
        virtual void addCategory (std::uint32_t category) = 0;
        virtual void addCreationProcedure (CreationProcedure procedure) = 0;
        // Returns null when the host cannot supply one; the effect then gets no component for that format pair.
        virtual ComponentDescriptor* newComponentDescriptor() = 0;
        virtual void addComponent (ComponentDescriptor& component) = 0;
    };

    class DescriptionCollection
    {
    public:
        virtual ~DescriptionCollection() = default;

        // Whether the host supports a stem format; no value when the host gives no answer.
        virtual std::optional<bool> supportsStemFormat (std::uint32_t stemFormat) const = 0;

        // Returns null when the host has none to give.
        virtual EffectDescriptor* newEffectDescriptor() = 0;
        virtual void addEffect (const juce::String& identifier, EffectDescriptor& effect) = 0;
        virtual void setManufacturerName (const juce::String& name) = 0;
        virtual void addPackageName (const juce::String& name) = 0;
        virtual void setPackageVersion (std::uint32_t version) = 0;
    };

    // A host side that keeps everything the plug-in hands over, in order, for a host that
    // shows the description and for tests that check it.
    class RecordedComponent final : public ComponentDescriptor
    {
    public:
        void addField (const ContextField& field) override { fields.push_back (field); }
        void addProperty (std::int32_t propertyId, std::int64_t value) override { properties.push_back ({ propertyId, value }); }
        void addProcessProcedure() override { ++processProcedures; }

        std::vector<ContextField> fields;
        std::vector<std::pair<std::int32_t, std::int64_t>> properties;
        int processProcedures = 0;
    };

    class RecordedEffect final : public EffectDescriptor
    {
    public:
        void addName (const juce::String& name) override { names.add (name); }
        void addCategory (std::uint32_t category) override { categories.push_back (category); }
        void addCreationProcedure (CreationProcedure procedure) override { procedures.push_back (procedure); }
        ComponentDescriptor* newComponentDescriptor() override;
        // Components from elsewhere than newComponentDescriptor() are recorded as null.
        void addComponent (ComponentDescriptor& component) override;

        juce::StringArray names;
        std::vector<std::uint32_t> categories;
        std::vector<CreationProcedure> procedures;
        std::vector<RecordedComponent*> components;

    private:
        std::vector<std::unique_ptr<RecordedComponent>> created;
    };

    class RecordedCollection final : public DescriptionCollection
    {
    public:
        // The host's answer for each stem format listed in hostAnswers, no answer for the others.
        std::optional<bool> supportsStemFormat (std::uint32_t stemFormat) const override;
        EffectDescriptor* newEffectDescriptor() override { return giveDescriptor ? &effect : nullptr; }
        void addEffect (const juce::String& identifier, EffectDescriptor& added) override;
        void setManufacturerName (const juce::String& name) override { manufacturerNames.add (name); }
        void addPackageName (const juce::String& name) override { packageNames.add (name); }
        void setPackageVersion (std::uint32_t version) override { versions.push_back (version); }

        // What the host offers.
        bool giveDescriptor = true;
        std::map<std::uint32_t, bool> hostAnswers;

        // What the plug-in handed over.
        RecordedEffect effect;
        juce::StringArray identifiers, manufacturerNames, packageNames;
        std::vector<EffectDescriptor*> addedEffects;
        std::vector<std::uint32_t> versions;
    };

    // Describes the plug-in to the host's collection and registers it. Builds one temporary
    // processor (with all the side effects of its constructor) and deletes it again.
    DescriptionResult describePlugin (DescriptionCollection& collection);

    // The full bus layout used for a pair of main formats, or nothing when the processor refuses it.
    std::optional<juce::AudioProcessor::BusesLayout> findFullLayout (const juce::AudioProcessor& processor,
                                                                     const juce::AudioChannelSet& mainInput,
                                                                     const juce::AudioChannelSet& mainOutput);
}
