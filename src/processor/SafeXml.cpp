#include "processor/SafeXml.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#if ! JUCE_WINDOWS
 #include "files/SystemPaths.h"

 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace corv::xml
{
namespace
{
    using Byte = unsigned char;

    // Length of the well-formed UTF-8 sequence at p (1 to 4), or 0: no overlong forms,
    // no surrogates, nothing above U+10FFFF, no sequence cut off by the end.
    std::size_t utf8SequenceLength (const Byte* p, const Byte* end, juce::juce_wchar& codePoint)
    {
        const auto lead = p[0];
        if (lead < 0x80)
        {
            codePoint = lead;
            return 1;
        }

        std::size_t length = 0;
        std::uint32_t value = 0, smallest = 0;
        if ((lead & 0xE0) == 0xC0)      { length = 2; value = lead & 0x1Fu; smallest = 0x80; }
        else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0Fu; smallest = 0x800; }
        else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07u; smallest = 0x10000; }
        else return 0;

        if ((std::size_t) (end - p) < length)
            return 0;

        for (std::size_t i = 1; i < length; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return 0;
            value = (value << 6) | (p[i] & 0x3Fu);
        }

        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return 0;

        codePoint = (juce::juce_wchar) value;
        return length;
    }

    bool isValidUtf8 (const Byte* p, const Byte* end)
    {
        juce::juce_wchar unused;
        while (p < end)
        {
            const auto length = utf8SequenceLength (p, end, unused);
            if (length == 0)
                return false;
            p += length;
        }
        return true;
    }

    // Walks the text along the same grammar as JUCE's parser, but accepts only plain,
    // well-formed XML: then both read the same elements, and the nesting counted here is
    // the depth of JUCE's recursion. No DOCTYPE or other declaration, and no entity
    // reference but the five predefined ones and numeric ones naming a real character,
    // so nothing can expand, recurse or name a file. No tag may carry an attribute name
    // twice. The text must be valid UTF-8.
    class Checker
    {
    public:
        Checker (const Byte* start, const Byte* finish) : p (start), end (finish) {}

        bool document()
        {
            // JUCE reads only the root element; whatever follows it is never looked at.
            return skipMisc() && at ('<') && element();
        }

    private:
        const Byte* p;
        const Byte* end;
        int depth = 0;

        // The attribute names of the start tag being read.
        std::vector<std::string_view> attributeNames;

        bool at (char c) const { return p < end && *p == (Byte) c; }

        bool take (char c)
        {
            if (! at (c))
                return false;
            ++p;
            return true;
        }

        bool startsWith (const char* s) const
        {
            const auto n = std::strlen (s);
            return (std::size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
        }

        // Moves past the first `terminator` found `offset` bytes on; false if there is none.
        bool skipPast (std::size_t offset, const char* terminator)
        {
            const auto n = std::strlen (terminator);
            for (auto* q = p + offset; q + n <= end; ++q)
            {
                if (std::memcmp (q, terminator, n) == 0)
                {
                    p = q + n;
                    return true;
                }
            }
            return false;
        }

        // The white space JUCE's parser skips between tokens.
        void skipSpaces()
        {
            while (p < end && (*p == ' ' || (*p >= 9 && *p <= 13)))
                ++p;
        }

        // The characters JUCE's parser takes into tag and attribute names.
        static bool isNameChar (juce::juce_wchar c)
        {
            if (c < 128)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                       || c == '_' || c == '-' || c == ':' || c == '.';
            return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
        }

        bool name()
        {
            const auto* start = p;
            juce::juce_wchar c = 0;
            while (p < end)
            {
                const auto length = utf8SequenceLength (p, end, c);
                if (length == 0 || ! isNameChar (c))
                    break;
                p += length;
            }
            return p != start;
        }

        // JUCE keeps every attribute of a tag, also one whose name came before: a tree built
        // from it reads the first, and writes the last when it is saved, so what runs is not
        // what is saved. Its tree reader also turns "base64:NAME" into a property NAME. Our
        // formats write each name once and never that prefix, so a repeat in either spelling
        // is refused.
        bool attributeNamesAreUnique()
        {
            constexpr std::string_view base64Prefix ("base64:");
            for (auto& attributeName : attributeNames)
                if (attributeName.substr (0, base64Prefix.size()) == base64Prefix)
                    attributeName.remove_prefix (base64Prefix.size());

            std::sort (attributeNames.begin(), attributeNames.end());
            const bool unique = std::adjacent_find (attributeNames.begin(), attributeNames.end()) == attributeNames.end();
            attributeNames.clear();
            return unique;
        }

        bool reference()
        {
            ++p; // '&'
            // JUCE matches these ignoring letter case.
            auto lower = [] (Byte b) { return b >= 'A' && b <= 'Z' ? (Byte) (b + ('a' - 'A')) : b; };
            for (const char* predefined : { "amp;", "quot;", "apos;", "lt;", "gt;" })
            {
                const auto n = std::strlen (predefined);
                if ((std::size_t) (end - p) >= n
                    && std::equal (p, p + n, predefined, [&] (Byte b, char c) { return lower (b) == (Byte) c; }))
                {
                    p += n;
                    return true;
                }
            }

            if (! take ('#'))
                return false;

            const bool hex = take ('x') || take ('X');

            std::uint32_t value = 0;
            int digits = 0;
            for (; p < end && *p != ';'; ++p, ++digits)
            {
                const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p)
                                      : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
                if (digit < 0 || digits >= (hex ? 6 : 7))
                    return false;
                value = value * (hex ? 16u : 10u) + (std::uint32_t) digit;
            }

            return digits > 0 && value > 0 && value <= 0x10FFFF && ! (value >= 0xD800 && value <= 0xDFFF) && take (';');
        }

        bool attributeValue()
        {
            if (! at ('"') && ! at ('\''))
                return false;
            const auto quote = *p++;

            while (p < end && *p != quote)
            {
                if (*p == '&')
                {
                    if (! reference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }

            return take ((char) quote);
        }

        // At '<': the start tag, its attributes and, unless it closes itself, its content.
        bool element()
        {
            ++p;
            if (! name())
                return false;

            attributeNames.clear();
            for (;;)
            {
                skipSpaces();
                if (startsWith ("/>"))
                {
                    p += 2;
                    return attributeNamesAreUnique();
                }

                if (take ('>'))
                    return attributeNamesAreUnique() && ++depth <= maxDepth && content();

                const auto* nameStart = p;
                if (! name())
                    return false;
                attributeNames.emplace_back (reinterpret_cast<const char*> (nameStart), (std::size_t) (p - nameStart));
                skipSpaces();
                if (! take ('='))
                    return false;
                skipSpaces();
                if (! attributeValue())
                    return false;
            }
        }

        // White space, comments and processing instructions, as JUCE's parser skips them
        // between tokens; false if one of them never ends.
        bool skipMisc()
        {
            for (;;)
            {
                skipSpaces();
                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast (2, "?>"))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        // JUCE's parser loops for ever on text that follows a processing instruction inside
        // an element (it steps back before the instruction to read the text, and stops there
        // again), so after one only white space, comments, more instructions and a tag may come.
        bool skipToMarkup()
        {
            return skipMisc() && at ('<');
        }

        // Text, comments, CDATA, processing instructions and child elements, up to the end tag.
        bool content()
        {
            while (p < end)
            {
                if (startsWith ("</"))
                {
                    p += 2;
                    const bool named = name();
                    skipSpaces();
                    --depth;
                    return named && take ('>');
                }

                bool ok = true;
                if (startsWith ("<!--"))
                    ok = skipPast (4, "-->");
                else if (startsWith ("<![CDATA["))
                    ok = skipPast (9, "]]>");
                else if (startsWith ("<?"))
                    ok = skipPast (2, "?>") && skipToMarkup();
                else if (startsWith ("<!"))
                    ok = false;
                else if (at ('<'))
                    ok = element();
                else if (at ('&'))
                    ok = reference();
                else
                    ++p;

                if (! ok)
                    return false;
            }
            return false; // the element never ends
        }
    };
}

std::unique_ptr<juce::XmlElement> parseText (const char* text, std::size_t size)
{
    if (text == nullptr)
        return {};

    // JUCE reads text as a C string, so it ends at the first zero byte.
    if (const auto* zero = std::memchr (text, 0, size))
        size = (std::size_t) (static_cast<const char*> (zero) - text);

    const auto* start = reinterpret_cast<const Byte*> (text);
    if (size == 0 || size > maxTextBytes || ! isValidUtf8 (start, start + size)
        || ! Checker (start, start + size).document())
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, (int) size));
}

BlockText locateBlockText (const void* data, std::size_t sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const Byte*> (data);
    auto readLittleEndian = [bytes] (int offset)
    {
        return (std::uint32_t) bytes[offset] | ((std::uint32_t) bytes[offset + 1] << 8)
               | ((std::uint32_t) bytes[offset + 2] << 16) | ((std::uint32_t) bytes[offset + 3] << 24);
    };

    constexpr std::uint32_t magic = 0x21324356; // "VC2!"
    if (readLittleEndian (0) != magic)
        return {};

    const auto length = (std::int32_t) readLittleEndian (4);
    if (length <= 0)
        return { BlockText::Status::badLength };

    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    auto size = std::min ((std::size_t) length, sizeInBytes - 8);
    if (const auto* zero = std::memchr (text, 0, size))
        size = (std::size_t) (static_cast<const char*> (zero) - text);
    return { BlockText::Status::found, text, size };
}

std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
{
    if (sizeInBytes < 0)
        return {};

    const auto block = locateBlockText (data, (std::size_t) sizeInBytes);
    return block.status == BlockText::Status::found ? parseText (block.text, block.size) : nullptr;
}

std::unique_ptr<juce::XmlElement> parseFile (const juce::File& file)
{
    constexpr std::size_t byteOrderMark = 3;
    juce::MemoryBlock data;
    if (! readRegularFile (file, maxTextBytes + byteOrderMark, data))
        return {};

    const auto* text = static_cast<const char*> (data.getData());
    auto size = data.getSize();
    if (size >= byteOrderMark && std::memcmp (text, "\xEF\xBB\xBF", byteOrderMark) == 0)
    {
        text += byteOrderMark;
        size -= byteOrderMark;
    }
    return parseText (text, size);
}

bool readRegularFile (const juce::File& file, std::size_t maxBytes, juce::MemoryBlock& destination)
{
    destination.reset();

   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxBytes)
        return false;

    juce::FileInputStream in (file);
    if (in.failedToOpen())
        return false;

    // One byte more than allowed tells a file that grew since its size was taken.
    return in.readIntoMemoryBlock (destination, (juce::ssize_t) maxBytes + 1) <= maxBytes;
   #else
    // Reached under the kernel's rules for links, whatever this machine's settings: no
    // link planted in a shared sticky folder, no more links than one lookup follows.
    const auto path = file.getFullPathName().toStdString();
    if (const auto reached = corv::files::lookUpFile (path); ! reached.plantedLink.empty() || reached.error == ELOOP)
        return false;

    // Opened without blocking (a FIFO would wait for a writer) and checked on the open
    // descriptor, so what is read is the regular file that was checked.
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;

    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && (std::uint64_t) info.st_size <= maxBytes;

    if (ok)
    {
        // One byte more than the size tells a file that grew while it was read.
        const auto capacity = (std::size_t) info.st_size + 1;
        destination.setSize (capacity);
        std::size_t filled = 0;

        while (filled < capacity)
        {
            const auto got = ::read (fd, static_cast<char*> (destination.getData()) + filled, capacity - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                ok = got == 0;
                break;
            }
            filled += (std::size_t) got;
        }

        ok = ok && filled < capacity;
        destination.setSize (ok ? filled : 0);
    }

    ::close (fd);
    return ok;
   #endif
}
}
