// `corvelle-host describe` asks the plug-in to describe itself, as a host does before it
// offers the plug-in, and prints everything the description holds.

#include "HostCommand.h"

#include "processor/HostDescription.h"

#include <iostream>

using namespace corv::description;

namespace
{
    // Answers `corvelle-host describe`. It fills a RecordedCollection through describePlugin,
    // acting as a host that sets no answers, and then prints it. The effect-level lines come
    // first, then each component's fields, properties and process procedures. The small formatters
    // below turn raw integers into hex, four-character codes and stem-format names. The command
    // registers itself when describeCommand is constructed at static initialisation.
    const char* const describeUsage =
        "Usage: corvelle-host describe\n"
        "Asks the plug-in to describe itself to a host and prints the result: the effect's\n"
        "names, identifier, maker, version and category, and one component per pair of main\n"
        "formats that it accepts, with its fields and numbered properties.\n";

    // Pads the hex digits with zeros to at least `digits`, and never cuts a longer value short.
    // For example, hex (0x1a, 4) gives "0x001a".
    juce::String hex (std::int64_t value, int digits)
    {
        return "0x" + juce::String::toHexString ((juce::int64) value).paddedLeft ('0', digits);
    }

    // Reads the low 32 bits most significant byte first, one character per byte, so 0x41424344
    // prints as 'ABCD'. Any higher bits are ignored.
    juce::String fourCharacterCode (std::int64_t value)
    {
        juce::String code;
        for (int shift = 24; shift >= 0; shift -= 8)
            code += (juce::juce_wchar) ((value >> shift) & 0xff);
        return "'" + code + "'";
    }

    // Linear search of the stem format list, in which the first match wins. A value that is not in
    // the list prints as "unknown" rather than failing.
    juce::String stemName (std::int64_t stem)
    {
        for (const auto& entry : getStemFormatList())
            if ((std::int64_t) entry.stemFormat == stem)
                return entry.channelSet.getDescription().toLowerCase();
        return "unknown";
    }

    // The labels are padded to one width so that the values line up in a column. IDs without a
    // case print only their bare decimal value.
    juce::String propertyText (std::int32_t id, std::int64_t value)
    {
        switch (id)
        {
            case PropertyId::manufacturerCode:       return "manufacturer code     " + fourCharacterCode (value) + " (" + hex (value, 8) + ")";
            case PropertyId::productCode:            return "product code          " + fourCharacterCode (value) + " (" + hex (value, 8) + ")";
            case PropertyId::canBypass:              return "host may bypass       " + juce::String (value);
            case PropertyId::inputStemFormat:        return "input stem format     " + hex (value, 8) + " (" + stemName (value) + ")";
            case PropertyId::outputStemFormat:       return "output stem format    " + hex (value, 8) + " (" + stemName (value) + ")";
            case PropertyId::nativePluginId:         return "native plug-in ID     " + fourCharacterCode (value) + " (" + hex (value, 8) + ")";
            case PropertyId::audioSuitePluginId:     return "AudioSuite plug-in ID " + fourCharacterCode (value) + " (" + hex (value, 8) + ")";
            case PropertyId::multiMonoSupport:       return "multi-mono support    " + juce::String (value);
            case PropertyId::observesTransportState: return "observes transport    " + juce::String (value);
            case PropertyId::supportsSideChainInput: return "side-chain input      " + juce::String (value);
            default:                                 return juce::String (value);
        }
    }

    // MIDI input nodes show their quoted name and a four-digit hex channel mask. Other kinds add a
    // byte size only when it is positive.
    juce::String fieldText (const ContextField& field)
    {
        auto text = toString (field.kind);
        if (field.kind == FieldKind::midiInputNode)
            text << " \"" << field.nodeName << "\", channel mask " << hex (field.channelMask, 4);
        else if (field.sizeInBytes > 0)
            text << ", " << field.sizeInBytes << " bytes";
        return text;
    }

    // Every procedure other than effectGui prints as "parameters".
    juce::String procedureText (CreationProcedure procedure)
    {
        return procedure == CreationProcedure::effectGui ? "editor" : "parameters";
    }

    void print (const RecordedCollection& host)
    {
        const auto& effect = host.effect;
        // Takes the last recorded version, or 0 when none was recorded. The major number sits
        // above bit 16, the minor in bits 8 to 15 and the patch in the low byte, so 0x10203 prints
        // as 1.2.3.
        const auto v = host.versions.empty() ? 0u : host.versions.back();
        juce::StringArray procedures;
        for (auto procedure : effect.procedures)
            procedures.add (procedureText (procedure));

        // Lines that can carry names go through host::report so that those names are escaped.
        // Fixed text is written straight to std::cout.
        host::report ("Effect        " + effect.names.joinIntoString (", "));
        host::report ("  identifier  " + host.identifiers.joinIntoString (", "));
        host::report ("  maker       " + host.manufacturerNames.joinIntoString (", "));
        host::report ("  packages    " + host.packageNames.joinIntoString (", "));
        std::cout << "  version     " << (int) (v >> 16) << "." << (int) ((v >> 8) & 0xff) << "." << (int) (v & 0xff)
                  << " (" << hex (v, 5) << ")\n";
        for (auto category : effect.categories)
            std::cout << "  category    " << hex (category, 4) << "\n";
        std::cout << "  creates     " << procedures.joinIntoString (", ") << "\n"
                  << "  components  " << (int) effect.components.size() << "\n";

        int number = 0;
        // Components are numbered from 1. The heading lists their input and output stem formats in
        // stored order, for example ": stereo in, stereo out".
        for (const auto* component : effect.components)
        {
            juce::String formats;
            for (const auto& [id, value] : component->properties)
                if (id == PropertyId::inputStemFormat || id == PropertyId::outputStemFormat)
                    formats << (formats.isEmpty() ? ": " : ", ") << stemName (value)
                            << (id == PropertyId::inputStemFormat ? " in" : " out");
            std::cout << "\nComponent " << ++number << formats << "\n  fields\n";
            for (const auto& field : component->fields)
                host::report ("    " + juce::String (field.index).paddedLeft (' ', 2) + "  " + fieldText (field));
            std::cout << "  properties\n";
            for (const auto& [id, value] : component->properties)
                std::cout << "    " << juce::String (id).paddedLeft (' ', 3) << "  " << propertyText (id, value) << "\n";
            std::cout << "  process procedures " << component->processProcedures << "\n";
        }
    }

    int runDescribe (const juce::StringArray& args)
    {
        // A help flag anywhere in the arguments wins. Otherwise any argument at all is a usage
        // error (exit 2), and only the first one is named.
        if (args.contains ("--help") || args.contains ("-h"))
        {
            std::cout << describeUsage;
            return host::exitOk;
        }
        if (! args.isEmpty())
            return host::fail ("describe", "unexpected argument '" + args[0] + "' (try describe --help)", host::exitUsage);

        // Like a host that does not say which formats it supports: no answers are set.
        RecordedCollection host;
        const auto result = describePlugin (host);
        // Any result other than descriptionOk fails with exitFailure and shows the numeric error.
        if (result != descriptionOk)
            return host::fail ("describe", "the plug-in's description failed with error " + juce::String ((int) result));

        print (host);
        return host::exitOk;
    }

    // Constructing this object calls registerCommand, so main can find "describe" by name.
    const host::CommandRegistration describeCommand {
        { "describe", "print what the plug-in tells a host about itself", runDescribe }
    };
}
