#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// The one way in for the XML we store: host state blocks and user preset files. JUCE's
// parser trusts its input (entities and DTDs that read other files or recurse forever,
// unbounded recursion on nesting, reads past the end on broken UTF-8), so text from
// outside is first checked here, in memory, and only then handed to it. Anything that
// fails a check gives no element, exactly like text that is not XML.
namespace corv::xml
{
    // Our own texts are about 1 KB (twenty parameters and a handful of MIDI mappings);
    // hand-edited ones with comments and extra children stay far below this. Anything
    // larger is not ours, and would only slow every later load and host save.
    constexpr std::size_t maxTextBytes = 256 * 1024;

    // Our trees are three levels deep (PARAMS, MIDI_MAPPINGS, MAP). JUCE parses, copies
    // and frees elements recursively, so depth costs stack; this keeps a hostile text far
    // below what even a small host thread's stack can take.
    constexpr int maxDepth = 32;

    // Text in memory (it ends at the first zero byte, as a C string does).
    std::unique_ptr<juce::XmlElement> parseText (const char* text, std::size_t size);

    // Where the text lies in a block of JUCE's binary XML layout, as
    // juce::AudioProcessor::getXmlFromBinary finds it: more than 8 bytes, "VC2!", a
    // little-endian length above 0 read as signed, then the text, cut to the data and
    // ending at the first zero byte. The one reading of that layout, for the plug-in and
    // for the host's own check of a state file.
    struct BlockText
    {
        enum class Status { found, notABlock, badLength };

        Status status = Status::notABlock;
        const char* text = nullptr;
        std::size_t size = 0; // may be 0 when found
    };

    BlockText locateBlockText (const void* data, std::size_t sizeInBytes);

    // A block in JUCE's binary XML layout ("VC2!", length, text), read as
    // juce::AudioProcessor::getXmlFromBinary reads it.
    std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);

    // A regular file, read whole into memory first (a leading UTF-8 byte-order mark is skipped).
    std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file);

    // Reads a regular file of at most maxBytes into memory. Devices, FIFOs, folders and
    // larger files are refused without blocking or reading on.
    bool readRegularFile (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& destination);
}
