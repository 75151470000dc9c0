#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// What the stand-in host left behind in a folder, as lstat sees it, and the checks the host
// tests make on its files and its error line.

namespace corv::test
{
// One entry of a folder: what a file holds, or where a link points.
struct Entry
{
    std::string contents;
    ino_t inode = 0;
    mode_t mode = 0;
    bool operator== (const Entry& other) const
    {
        return contents == other.contents && inode == other.inode && mode == other.mode;
    }
};

// Every entry below `folder` by its path from there ("sub/name"), hidden ones too, so that a
// leftover temporary shows. Real folders are listed and entered; links are never followed.
inline std::map<std::string, Entry> entriesOf (const juce::File& folder, const std::string& prefix = {})
{
    std::map<std::string, Entry> entries;
    DIR* d = ::opendir (folder.getFullPathName().toRawUTF8());
    if (d == nullptr)
        return entries;
    while (auto* e = ::readdir (d))
    {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const auto path = folder.getChildFile (name).getFullPathName().toStdString();
        struct stat info {};
        ::lstat (path.c_str(), &info);
        Entry& entry = entries[prefix + name];
        entry.inode = info.st_ino;
        entry.mode = info.st_mode;
        if (S_ISLNK (info.st_mode))
        {
            char target[4096] {};
            entry.contents = "-> " + std::string (target, (size_t) juce::jmax ((ssize_t) 0, ::readlink (path.c_str(), target, sizeof (target))));
        }
        else if (S_ISDIR (info.st_mode))
        {
            // A folder's size changes with what it holds; its entries speak for it.
            entry.contents = "folder";
            entries.merge (entriesOf (juce::File (path), prefix + name + "/"));
        }
        else if (S_ISREG (info.st_mode) && info.st_size < (1 << 20))
            entry.contents = juce::File (path).loadFileAsString().toStdString();
        else
            entry.contents = std::to_string (info.st_size) + " bytes";
    }
    ::closedir (d);
    return entries;
}

inline juce::String names (const std::map<std::string, Entry>& entries)
{
    juce::StringArray list;
    for (const auto& [name, entry] : entries)
        list.add (name);
    return list.joinIntoString (", ");
}

// The paths whose entries differ between two listings, and how.
inline juce::String differences (const std::map<std::string, Entry>& before, const std::map<std::string, Entry>& after)
{
    juce::StringArray list;
    for (const auto& [name, entry] : before)
    {
        const auto now = after.find (name);
        if (now == after.end())
            list.add (name + " is gone");
        else if (! (now->second == entry))
            list.add (name + " changed");
    }
    for (const auto& [name, entry] : after)
        if (before.count (name) == 0)
            list.add (name + " is new");
    return list.joinIntoString ("; ");
}

// The first bytes of a regular file, which tell a WAV file ("RIFF"), a picture ("\x89PNG")
// and a state ("VC2!") apart; "none" for anything else. A pipe is never opened.
inline std::string magicOf (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return "none";
    juce::FileInputStream in (file);
    char bytes[4] {};
    return in.openedOk() && in.read (bytes, 4) == 4 ? std::string (bytes, 4) : std::string ("none");
}

// The first bytes of every entry below `folder`, by path.
inline std::map<std::string, std::string> magicOfEach (const juce::File& folder)
{
    std::map<std::string, std::string> magic;
    for (const auto& [name, entry] : entriesOf (folder))
        magic[name] = magicOf (folder.getChildFile (name));
    return magic;
}

inline const std::string wavMagic = "RIFF", pngMagic = "\x89PNG", stateMagic = "VC2!";

// A 16-bit mono WAV file of silence, written as it goes so that a long one costs no memory.
inline void writeSilentWav (const juce::File& file, int rate, juce::int64 frames)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    const auto dataBytes = (int) (frames * 2);
    out.write ("RIFF", 4);
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (rate);
    out.writeInt (rate * 2);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    ASSERT_TRUE (out.writeRepeatedByte (0, (size_t) dataBytes));
}

// The host's error: one line that names the command and contains `part`.
// `command` "" or an option ("--help") for an error of the host itself, not of a command.
inline void expectOneLineError (const juce::String& output, const char* command, const juce::String& part)
{
    const auto message = output.trimEnd();
    const auto start = juce::String ("corvelle-host") + (*command == '\0' || *command == '-' ? "" : juce::String (" ") + command) + ": ";
    EXPECT_TRUE (message.startsWith (start) && message.contains (part)) << message;
    EXPECT_FALSE (message.containsChar ('\n')) << "one line, not:\n" << message;
}
} // namespace corv::test
