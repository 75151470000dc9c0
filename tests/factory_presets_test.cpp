/*
 * Checks the factory preset bank from getFactoryPresets at four levels: its layout and statistics
 * as data, its arrival in a VondrelAudioProcessor's parameters, its first use from two threads at
 * once, and its use through the host program run as a child process. The presetParams table is the
 * common spine: it reads each preset's eighteen values as floats for record comparison, range
 * checks and applied-value checks, and its row order is the notification order the processor is
 * expected to follow. allRows, rowsOf and countValues turn the bank into sorted value counts that
 * the statistical tests compare with fixed figures. FactoryPresetApply listens to its processor
 * from SetUp to TearDown, so every parameter change made during a test lands in notified.
 */
#include <gtest/gtest.h>

#include "HostRunner.h"
#include "presets/FactoryPresets.h"
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace
{
// Each call goes through getFactoryPresets, so every test reads the same vector that
// FirstCallersShareOneBank checks is shared.
const std::vector<FactoryPreset>& bank() { return getFactoryPresets(); }

using FloatField = float FactoryPreset::*;

// The eighteen parameters a preset writes, in the order they must be written.
struct PresetParam
{
    // Parameter ID, used both to look the parameter up and to compare against notified IDs.
    const char* id;
    // Converts one field to float so all eighteen compare alike: character becomes its index as a
    // float, and each flag becomes 0 or 1.
    float (*get) (const FactoryPreset&);
};

// Row order matters: NotifiesAllEighteenInOrderEveryTime builds its expected ID sequence from this
// table, so moving a row changes what that test demands.
const PresetParam presetParams[] {
    { ParamIDs::focus, [] (const FactoryPreset& p) { return p.focus; } },
    { ParamIDs::depth, [] (const FactoryPreset& p) { return p.depth; } },
    { ParamIDs::threshold, [] (const FactoryPreset& p) { return p.threshold; } },
    { ParamIDs::ratio, [] (const FactoryPreset& p) { return p.ratio; } },
    { ParamIDs::attack, [] (const FactoryPreset& p) { return p.attack; } },
    { ParamIDs::release, [] (const FactoryPreset& p) { return p.release; } },
    { ParamIDs::mix, [] (const FactoryPreset& p) { return p.mix; } },
    { ParamIDs::scHpf, [] (const FactoryPreset& p) { return p.scHpf; } },
    { ParamIDs::scLpf, [] (const FactoryPreset& p) { return p.scLpf; } },
    { ParamIDs::hold, [] (const FactoryPreset& p) { return p.hold; } },
    { ParamIDs::lookahead, [] (const FactoryPreset& p) { return p.lookahead; } },
    { ParamIDs::knee, [] (const FactoryPreset& p) { return p.knee; } },
    { ParamIDs::stereoLink, [] (const FactoryPreset& p) { return p.stereoLink; } },
    { ParamIDs::makeup, [] (const FactoryPreset& p) { return p.makeup; } },
    { ParamIDs::output, [] (const FactoryPreset& p) { return p.output; } },
    { ParamIDs::character, [] (const FactoryPreset& p) { return static_cast<float> (p.character); } },
    { ParamIDs::autoGain, [] (const FactoryPreset& p) { return p.autoGain ? 1.0f : 0.0f; } },
    { ParamIDs::listen, [] (const FactoryPreset& p) { return p.listen ? 1.0f : 0.0f; } },
};

// std::map keeps keys ascending, so begin() is the lowest value, rbegin() the highest, and
// iteration yields the distinct values in order. Keys are exact floats, so values that differ by
// any rounding error are counted apart. Empty rows give an empty map, so callers that read begin()
// need at least one row.
std::map<float, int> countValues (const std::vector<const FactoryPreset*>& rows, FloatField field)
{
    std::map<float, int> counts;
    for (auto* r : rows)
        ++counts[r->*field];
    return counts;
}

// Holds pointers into the bank's own vector rather than copies, so each remains valid for as long
// as that vector does.
std::vector<const FactoryPreset*> allRows()
{
    std::vector<const FactoryPreset*> rows;
    for (auto& p : bank())
        rows.push_back (&p);
    return rows;
}

// Exact, case-sensitive match on the category string. An unknown category gives an empty list.
std::vector<const FactoryPreset*> rowsOf (const std::string& category)
{
    std::vector<const FactoryPreset*> rows;
    for (auto& p : bank())
        if (category == p.category)
            rows.push_back (&p);
    return rows;
}

// "Strictly the most common": a tie would make the category's usual value ambiguous.
::testing::AssertionResult isStrictMode (const std::map<float, int>& counts, float mode)
{
    // Returning AssertionResult rather than bool puts the offending value and its count into the
    // failure message.
    auto it = counts.find (mode);
    if (it == counts.end())
        return ::testing::AssertionFailure() << mode << " does not occur";
    // Any other value that ties or beats the mode fails. For example, counts {4: 5, 6: 5} with
    // mode 4 fail because 6 also occurs 5 times.
    for (auto& [v, c] : counts)
        if (v != mode && c >= it->second)
            return ::testing::AssertionFailure() << v << " occurs " << c << " times, " << mode << " only " << it->second;
    return ::testing::AssertionSuccess();
}

// Linear scan with an exact strcmp that returns the first match or nullptr. Names are checked to
// be unique, so at most one preset can match.
const FactoryPreset* findByName (const char* name)
{
    for (auto& p : bank())
        if (std::strcmp (p.name, name) == 0)
            return &p;
    return nullptr;
}
} // namespace

//==============================================================================
TEST (FactoryBank, CategoriesStandInOrderAsContiguousRuns)
{
    // One expected category run: its name, its length, and the names at its two ends.
    struct Run { const char* category; int count; const char* first; const char* last; };
    // The nineteen counts add up to 250 (10 + 20 + 20 + 15 + … + 15 + 10), which is the bank size
    // asserted below.
    const Run runs[] {
        { "Essentials", 10, "Init", "Slow Opto" },
        { "House", 20, "House 4-Floor", "Sunset Terrace" },
        { "Techno", 20, "Berlin Warehouse", "Afterhours Soft" },
        { "EDM / Big Room", 15, "EDM Big Room", "Encore Maximum" },
        { "Trance", 15, "Uplifting Roller", "Classic 303 Duck" },
        { "Dubstep / Bass", 15, "Wobble Pocket", "Ambient Bass Wash" },
        { "Trap / 808", 20, "Trap 808", "Maximum Knock" },
        { "Hip-Hop / Boom Bap", 10, "Boom Bap Pocket", "Head-Nod Deep" },
        { "Drum & Bass", 15, "Rolling Reese Lock", "Full Throttle" },
        { "Pop", 15, "Pop Subtle", "Streaming Safe" },
        { "Rock / Indie", 10, "Rock Bass Pocket", "Prog Dynamic" },
        { "RnB / Soul", 10, "Silk Pocket", "Velvet Low End" },
        { "Funk / Disco", 10, "Disco Four-Lift", "Talkbox Space" },
        { "Reggaeton / Latin", 10, "Dembow Pocket", "Reggaeton Hard" },
        { "Afrobeats / Dancehall", 10, "Afrobeats Sway", "Bashment Heavy" },
        { "Ambient / Downtempo", 10, "Slow Breath", "Night Drive" },
        { "Cinematic / Score", 10, "Trailer Hit Space", "Epic Finale" },
        { "Utility", 15, "Clean Starting Point", "Full Range Duck" },
        { "Extreme FX", 10, "Mega Pump", "Kill Switch" },
    };

    // ASSERT stops the test on a wrong size, so the indexing below never goes past the end.
    ASSERT_EQ (bank().size(), 250u);

    // Walk the bank as the preset menu does: categories by first occurrence.
    std::vector<std::pair<std::string, int>> seen;
    for (auto& p : bank())
    {
        // A new entry starts only when the category differs from the previous preset's. A category
        // split into two stretches therefore yields two entries, and the size check below fails.
        if (seen.empty() || seen.back().first != p.category)
            seen.emplace_back (p.category, 0);
        ++seen.back().second;
    }
    ASSERT_EQ (seen.size(), std::size (runs)) << "a category is split or missing";

    // Bank position of the current run's first preset, advanced by each run's count. For example,
    // House starts at 10 and ends at 10 + 20 − 1 = 29.
    size_t index = 0;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        SCOPED_TRACE (runs[i].category);
        EXPECT_EQ (seen[i].first, runs[i].category);
        EXPECT_EQ (seen[i].second, runs[i].count);
        EXPECT_STREQ (bank()[index].name, runs[i].first);
        EXPECT_STREQ (bank()[index + static_cast<size_t> (runs[i].count) - 1].name, runs[i].last);
        index += static_cast<size_t> (runs[i].count);
    }

    // std::set::insert reports false on a second insert of the same name, which flags the
    // duplicate.
    std::set<std::string> names;
    for (auto& p : bank())
        EXPECT_TRUE (names.insert (p.name).second) << "duplicate name " << p.name;
}

TEST (FactoryBank, HandSetRecordsAreExact)
{
    // Pairs a bank index with the complete record expected there.
    struct Fixed { int index; FactoryPreset p; };
    const Fixed fixed[] {
        { 0, { "Essentials", "Init", 100, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 1, false, false } },
        { 4, { "Essentials", "Transparent Auto", 100, 5, -24, 4, 2, 140, 100, 30, 1500, 0, 10, 100, 0, 0, 0, 0, true, false } },
        { 5, { "Essentials", "Surgical Sub", 70, 6, -24, 8, 0.5f, 140, 100, 30, 900, 0, 2, 100, 0, 0, 2, 0, false, false } },
        { 7, { "Essentials", "Parallel 50/50", 100, 10, -24, 6, 2, 140, 50, 30, 1500, 0, 6, 100, 0, 0, 0, 1, false, false } },
        { 8, { "Essentials", "Snappy FET", 100, 8, -24, 4, 0.2f, 90, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 2, false, false } },
        { 9, { "Essentials", "Slow Opto", 100, 5, -24, 4, 5, 300, 100, 30, 1500, 0, 9, 100, 0, 0, 0, 1, false, false } },
        { 48, { "Techno", "Percussive Space", 120, 7, -24, 6, 1, 120, 100, 60, 2500, 0, 5, 100, 0, 0, 0, 2, false, false } },
        { 50, { "EDM / Big Room", "EDM Big Room", 120, 14, -26, 6, 1, 180, 100, 40, 1200, 0, 4, 100, 1, 0, 2, 2, false, false } },
        { 104, { "Trap / 808", "Sub Only Duck", 70, 4, -20, 3, 2, 90, 100, 45, 700, 10, 8, 100, 0, 0, 0, 0, false, false } },
        { 229, { "Utility", "Stereo Loose Groove", 100, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 30, 0, 0, 0, 0, false, false } },
        { 232, { "Utility", "Lookahead Precision", 100, 6, -24, 4, 0.5f, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 5, 0, false, false } },
        { 233, { "Utility", "Long Hold Gate", 100, 6, -24, 4, 2, 200, 100, 30, 1500, 100, 6, 100, 0, 0, 0, 0, false, false } },
        { 238, { "Utility", "Zero Duck Reference", 100, 0, -24, 4, 2, 140, 100, 30, 1500, 0, 6, 100, 0, 0, 0, 0, false, false } },
        { 239, { "Utility", "Full Range Duck", 1200, 6, -24, 4, 2, 140, 100, 30, 1500, 0, 8, 100, 0, 0, 0, 0, false, false } },
        { 242, { "Extreme FX", "Total Blackout", 120, 24, -36, 20, 0.5f, 300, 100, 30, 1500, 0, 4, 100, 0, 0, 0, 2, false, false } },
        { 244, { "Extreme FX", "Stutter Duck", 120, 14, -30, 10, 0.5f, 40, 100, 30, 1500, 5, 4, 100, 0, 0, 0, 2, false, false } },
        { 245, { "Extreme FX", "Tidal Wave", 120, 20, -30, 10, 0.5f, 600, 100, 30, 1500, 0, 8, 100, 0, 0, 0, 2, false, false } },
        { 249, { "Extreme FX", "Kill Switch", 120, 24, -30, 20, 0.1f, 100, 100, 30, 1500, 0, 0, 100, 0, 0, 0, 2, false, false } },
    };

    for (auto& f : fixed)
    {
        // at() throws on an index past the end instead of reading beyond the vector.
        const auto& got = bank().at (static_cast<size_t> (f.index));
        SCOPED_TRACE (f.p.name);
        EXPECT_STREQ (got.category, f.p.category);
        EXPECT_STREQ (got.name, f.p.name);
        // Comparing through the getters covers all eighteen values plus the two strings. EXPECT_EQ
        // on floats is exact, so the stored values must match the literals bit for bit.
        for (auto& pp : presetParams)
            EXPECT_EQ (pp.get (got), pp.get (f.p)) << pp.id;
    }
}

TEST (FactoryBank, ValueSetsExtremesAndMostFrequentValues)
{
    struct FieldFigures
    {
        const char* name;
        FloatField field;
        std::vector<float> values; // ascending: first is the lowest, last the highest
        // The expected most frequent value and its exact count across all 250 presets.
        float mode;
        int modeCount;
    };
    // Several figures tie into other tests. stereoLink at 100 in 249 presets leaves exactly one at
    // 30. mix at 100 in 245 leaves the five listed exceptions. lookahead at 0 in 214 leaves 36
    // presets with lookahead. hold at 0 in 193 leaves 57 with hold.
    const FieldFigures table[] {
        { "focus", &FactoryPreset::focus, { 70, 75, 80, 90, 95, 100, 110, 120, 130, 140, 150, 160, 180, 250, 300, 400, 600, 1200 }, 100, 67 },
        { "depth", &FactoryPreset::depth, { 0, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24 }, 6, 38 },
        { "threshold", &FactoryPreset::threshold, { -36, -32, -30, -28, -26, -24, -22, -21, -20, -18 }, -24, 70 },
        { "ratio", &FactoryPreset::ratio, { 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 6, 8, 10, 12, 20 }, 4, 51 },
        { "attack", &FactoryPreset::attack, { 0.1f, 0.2f, 0.3f, 0.5f, 1, 1.5f, 2, 2.5f, 3, 4, 5 }, 2, 56 },
        { "release", &FactoryPreset::release, { 40, 55, 60, 70, 75, 80, 90, 95, 100, 110, 115, 120, 130, 140, 150, 160, 170, 180, 190, 200, 220, 240, 250, 260, 300, 350, 400, 450, 500, 600 }, 120, 34 },
        { "mix", &FactoryPreset::mix, { 50, 55, 60, 90, 100 }, 100, 245 },
        { "scHpf", &FactoryPreset::scHpf, { 30, 35, 40, 45, 50, 60 }, 40, 89 },
        { "scLpf", &FactoryPreset::scLpf, { 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600, 1800, 2000, 2500 }, 1500, 87 },
        { "hold", &FactoryPreset::hold, { 0, 5, 8, 10, 15, 20, 25, 30, 100 }, 0, 193 },
        { "knee", &FactoryPreset::knee, { 0, 0.5f, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }, 8, 52 },
        { "stereoLink", &FactoryPreset::stereoLink, { 30, 100 }, 100, 249 },
        { "makeup", &FactoryPreset::makeup, { 0, 1 }, 0, 237 },
        { "output", &FactoryPreset::output, { 0 }, 0, 250 },
        { "lookahead", &FactoryPreset::lookahead, { 0, 1, 1.5f, 2, 3, 5 }, 0, 214 },
    };

    const auto rows = allRows();
    for (auto& f : table)
    {
        SCOPED_TRACE (f.name);
        const auto counts = countValues (rows, f.field);
        std::vector<float> occurring;
        for (auto& [v, c] : counts)
            occurring.push_back (v);
        // The map's ascending order means values must list exactly the sorted set of distinct
        // values, with nothing missing or extra.
        EXPECT_EQ (occurring, f.values);
        // The separate extreme checks name the lowest and highest value directly in a failure
        // message.
        EXPECT_EQ (counts.begin()->first, f.values.front());
        EXPECT_EQ (counts.rbegin()->first, f.values.back());
        // Guarding with count() reports 0 when the mode never occurs, instead of letting at()
        // throw.
        EXPECT_EQ (counts.count (f.mode) ? counts.at (f.mode) : 0, f.modeCount);
        EXPECT_TRUE (isStrictMode (counts, f.mode));
    }
}

TEST (FactoryBank, CharacterFlagsAndListedExceptions)
{
    // Indexed by the character value. The two ASSERTs run before the increment, so the index
    // always stays inside the three slots.
    int characters[3] {};
    for (auto& p : bank())
    {
        ASSERT_GE (p.character, 0);
        ASSERT_LE (p.character, 2);
        ++characters[p.character];
        EXPECT_FALSE (p.listen) << p.name;
        EXPECT_EQ (p.output, 0.0f) << p.name;
    }
    // 37 + 127 + 86 = 250, so every preset falls into one of the three values.
    EXPECT_EQ (characters[0], 37);
    EXPECT_EQ (characters[1], 127);
    EXPECT_EQ (characters[2], 86);

    // Exactly these fifteen names may have autoGain set, and every one of them must have it.
    const std::set<std::string> autoGain { "Transparent Auto", "Club PA Safe", "Radio Edit Clean", "Clean Festival PA",
                                           "Colour Bass Clean", "Club Trap PA", "Dancefloor DnB PA", "Vocal-First Mix",
                                           "Streaming Safe", "Bass Vocal Duet", "Live Band Pocket", "Latin Club PA",
                                           "Game Mix Vondrel", "Max Transparency", "Live PA Insurance" };
    const std::map<std::string, float> mix { { "Parallel 50/50", 50.0f }, { "140 Halftime Glue", 55.0f },
                                             { "Groove Parallel", 60.0f }, { "Log Drum Parallel", 60.0f },
                                             { "Sunset Terrace", 90.0f } };
    // Left non-const because the EDM / Big Room presets are added below.
    std::map<std::string, float> lookahead { { "Surgical Sub", 2 }, { "Club PA Safe", 1 }, { "Modular Tight", 1 },
                                             { "Big Room Techno", 2 }, { "Epic Breakdown Return", 2 },
                                             { "Psy Sub Surgeon", 2 }, { "Sub Drop Guard", 2 }, { "Festival Bass PA", 2 },
                                             { "Punch-Through Kick", 1 }, { "Dancefloor DnB PA", 1.5f },
                                             { "Sub Surgeon 174", 2 }, { "Modern Chart Sheen", 1 },
                                             { "Stadium Chorus", 1.5f }, { "Metal Precision", 1 }, { "Latin Club PA", 1 },
                                             { "Lagos Club", 1 }, { "Sub Boom Manager", 3 }, { "Game Mix Vondrel", 2 },
                                             { "Kick-Safe Default", 2 }, { "Lookahead Precision", 5 },
                                             { "Live PA Insurance", 2 } };
    // Every EDM / Big Room preset gets 2 ms except "Drop Impact", which gets 3.
    for (auto* p : rowsOf ("EDM / Big Room"))
        lookahead[p->name] = std::strcmp (p->name, "Drop Impact") == 0 ? 3.0f : 2.0f;
    // 21 listed names plus 15 EDM presets gives 36, matching the 250 − 214 presets with nonzero
    // lookahead. A listed name that was also an EDM preset would merge and shrink the map below
    // 36.
    ASSERT_EQ (lookahead.size(), 36u);

    int withHold = 0;
    for (auto& p : bank())
    {
        SCOPED_TRACE (p.name);
        const bool isAuto = autoGain.count (p.name) > 0;
        EXPECT_EQ (p.autoGain, isAuto);
        if (isAuto)
        {
            EXPECT_EQ (p.makeup, 0.0f);
        }
        const bool edmWithoutAuto = std::strcmp (p.category, "EDM / Big Room") == 0 && ! p.autoGain;
        EXPECT_EQ (p.makeup, edmWithoutAuto ? 1.0f : 0.0f);
        EXPECT_EQ (p.stereoLink, std::strcmp (p.name, "Stereo Loose Groove") == 0 ? 30.0f : 100.0f);
        EXPECT_EQ (p.mix, mix.count (p.name) ? mix.at (p.name) : 100.0f);
        EXPECT_EQ (p.lookahead, lookahead.count (p.name) ? lookahead.at (p.name) : 0.0f);
        // Expected to equal 250 − 193, the presets whose hold is not the modal 0.
        withHold += p.hold > 0.0f ? 1 : 0;
    }
    EXPECT_EQ (withHold, 57);
}

TEST (FactoryBank, CategoriesShareTheirUsualSettings)
{
    struct CategoryFigures
    {
        const char* category;
        // Expected strict mode of each field within the category.
        float focus, threshold, ratio, attack, scHpf, scLpf, hold, knee;
        // Expected lowest and highest depth and release within the category.
        float depthLow, depthHigh, releaseLow, releaseHigh;
        // How many presets in the category use character index 0, 1 and 2 respectively.
        int clean, opto, fet;
    };
    const CategoryFigures table[] {
        { "Essentials", 100, -24, 4, 2, 30, 1500, 0, 6, 4, 10, 90, 300, 2, 7, 1 },
        { "House", 110, -22, 4, 2, 35, 1500, 0, 6, 3.5f, 12, 95, 220, 0, 17, 3 },
        { "Techno", 120, -24, 6, 1, 40, 1300, 0, 5, 4, 16, 70, 250, 1, 4, 15 },
        { "EDM / Big Room", 120, -26, 6, 1, 40, 1200, 0, 4, 8, 20, 120, 300, 2, 2, 11 },
        { "Trance", 110, -24, 5, 1.5f, 35, 1400, 0, 6, 4.5f, 14, 90, 260, 1, 11, 3 },
        { "Dubstep / Bass", 100, -22, 5, 1.5f, 40, 1400, 0, 6, 4, 16, 80, 300, 2, 9, 4 },
        { "Trap / 808", 90, -20, 3, 4, 45, 900, 10, 8, 3, 14, 60, 200, 1, 4, 15 },
        { "Hip-Hop / Boom Bap", 100, -20, 3.5f, 3, 40, 1100, 0, 7, 3.5f, 8, 90, 150, 1, 8, 1 },
        { "Drum & Bass", 90, -26, 6, 0.5f, 50, 1500, 0, 5, 5, 16, 55, 140, 1, 3, 11 },
        { "Pop", 100, -20, 3, 3, 50, 1600, 0, 8, 2.5f, 8, 90, 180, 8, 4, 3 },
        { "Rock / Indie", 110, -18, 3, 3, 50, 1800, 0, 8, 3, 8, 80, 140, 1, 8, 1 },
        { "RnB / Soul", 95, -22, 3.5f, 3, 40, 1200, 0, 9, 3, 6, 100, 200, 0, 9, 1 },
        { "Funk / Disco", 110, -20, 3.5f, 2, 45, 1500, 0, 7, 4, 8, 90, 170, 0, 8, 2 },
        { "Reggaeton / Latin", 95, -22, 4, 2.5f, 40, 1100, 8, 7, 3.5f, 10, 90, 140, 1, 7, 2 },
        { "Afrobeats / Dancehall", 100, -21, 3.5f, 2.5f, 40, 1200, 5, 8, 3, 9, 90, 140, 0, 9, 1 },
        { "Ambient / Downtempo", 120, -24, 3, 5, 30, 1500, 0, 10, 3.5f, 8, 180, 500, 1, 9, 0 },
        { "Cinematic / Score", 150, -26, 4, 4, 30, 2000, 0, 9, 4, 12, 180, 350, 1, 7, 2 },
        { "Utility", 100, -24, 4, 2, 30, 1500, 0, 6, 0, 20, 120, 350, 14, 0, 1 },
        { "Extreme FX", 120, -30, 10, 0.5f, 30, 1500, 0, 4, 14, 24, 40, 600, 0, 1, 9 },
    };

    for (auto& c : table)
    {
        SCOPED_TRACE (c.category);
        const auto rows = rowsOf (c.category);
        // The ASSERT guarantees nonempty count maps, so begin() and rbegin() below are valid.
        ASSERT_FALSE (rows.empty());

        // Pairs each field with its expected category mode, so one loop checks all eight.
        const std::pair<const char*, std::pair<FloatField, float>> modes[] {
            { "focus", { &FactoryPreset::focus, c.focus } },       { "threshold", { &FactoryPreset::threshold, c.threshold } },
            { "ratio", { &FactoryPreset::ratio, c.ratio } },       { "attack", { &FactoryPreset::attack, c.attack } },
            { "scHpf", { &FactoryPreset::scHpf, c.scHpf } },       { "scLpf", { &FactoryPreset::scLpf, c.scLpf } },
            { "hold", { &FactoryPreset::hold, c.hold } },          { "knee", { &FactoryPreset::knee, c.knee } },
        };
        for (auto& [name, m] : modes)
            EXPECT_TRUE (isStrictMode (countValues (rows, m.first), m.second)) << name;

        // Depth and release are checked only at their extremes, not by mode.
        const auto depth = countValues (rows, &FactoryPreset::depth);
        EXPECT_EQ (depth.begin()->first, c.depthLow);
        EXPECT_EQ (depth.rbegin()->first, c.depthHigh);
        const auto release = countValues (rows, &FactoryPreset::release);
        EXPECT_EQ (release.begin()->first, c.releaseLow);
        EXPECT_EQ (release.rbegin()->first, c.releaseHigh);

        int characters[3] {};
        for (auto* r : rows)
            ++characters[std::clamp (r->character, 0, 2)];
        EXPECT_EQ (characters[0], c.clean);
        EXPECT_EQ (characters[1], c.opto);
        EXPECT_EQ (characters[2], c.fet);
    }
}

//==============================================================================
class FactoryPresetApply : public ::testing::Test, private juce::AudioProcessorListener
{
protected:
    // Registering here makes every parameter change during the test append its index to notified.
    // Removal in TearDown happens before the fixture's members are destroyed.
    void SetUp() override { processor.addListener (this); }
    void TearDown() override { processor.removeListener (this); }

    // Looks the parameter up by ID in the processor's parameter tree.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // The unnormalised value, in the same units the preset stores. getValue, by contrast, gives
    // the normalised 0..1 value.
    float plain (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    // Maps the recorded indices back to parameter IDs through getParameters. Any entry that is not
    // an AudioProcessorParameterWithID is skipped.
    std::vector<juce::String> notifiedIds() const
    {
        std::vector<juce::String> ids;
        auto& params = processor.getParameters();
        for (int i : notified)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]))
                ids.push_back (withId->paramID);
        return ids;
    }

    // Moves every parameter away from its default so that a reset is visible.
    void scrambleAll()
    {
        // A default above 0.5 goes to 0.2 and any other goes to 0.8, so each normalised value
        // moves off its default. This includes bypass and input, which the Init test relies on.
        for (auto* p : processor.getParameters())
            p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.2f : 0.8f);
        // Clearing drops the scramble's own notifications, so only changes made afterwards are
        // seen.
        notified.clear();
    }

    VondrelAudioProcessor processor;
    // Processor parameter indices in the order the listener received them, duplicates included.
    std::vector<int> notified;

private:
    // index is the processor's parameter index, which notifiedIds resolves to an ID.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { notified.push_back (index); }
    // Required by the listener interface and deliberately ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST_F (FactoryPresetApply, EveryValueLiesInRangeAndOnStep)
{
    for (auto& preset : bank())
        for (auto& pp : presetParams)
        {
            // The parameter's own range and step, read in plain units.
            const auto range = param (pp.id).getNormalisableRange();
            const float v = pp.get (preset);
            SCOPED_TRACE (juce::String (preset.name) + " " + pp.id + " = " + juce::String (v));
            EXPECT_GE (v, range.start);
            EXPECT_LE (v, range.end);
            // Float arithmetic in the snap may move a legal value by a rounding error, never by a step.
            EXPECT_NEAR (range.snapToLegalValue (v), v, range.interval * 1.0e-3f);
        }
}

TEST_F (FactoryPresetApply, EveryPresetArrivesUnchangedInTheParameters)
{
    // Applies every preset in turn to one processor, so each check also shows that nothing is left
    // over from the previous preset.
    for (int i = 0; i < static_cast<int> (bank().size()); ++i)
    {
        const auto& preset = bank()[static_cast<size_t> (i)];
        processor.applyFactoryPreset (i);
        for (auto& pp : presetParams)
        {
            const float want = pp.get (preset);
            // The tolerance is the larger of 1e-4 and a relative 1e-5. A want of 1500 allows
            // 0.015, while a want of 0 allows 1e-4.
            EXPECT_NEAR (plain (pp.id), want, std::max (1.0e-4f, std::abs (want) * 1.0e-5f)) << preset.name << " " << pp.id;
        }
    }
}

TEST_F (FactoryPresetApply, InitReturnsDefaultsAndLeavesBypassAndInput)
{
    scrambleAll();
    // bypass and input are not in presetParams, so the preset must leave their scrambled values
    // alone.
    const float bypass = param (ParamIDs::bypass).getValue();
    const float input = param (ParamIDs::input).getValue();

    processor.applyFactoryPreset (0);

    for (auto& pp : presetParams)
        EXPECT_NEAR (param (pp.id).getValue(), param (pp.id).getDefaultValue(), 1.0e-6f) << pp.id;
    EXPECT_EQ (param (ParamIDs::bypass).getValue(), bypass);
    EXPECT_EQ (param (ParamIDs::input).getValue(), input);
    // Shows that the scramble really moved input, so the equality check above is not met by
    // accident.
    EXPECT_NE (param (ParamIDs::input).getValue(), param (ParamIDs::input).getDefaultValue());
}

TEST_F (FactoryPresetApply, CharacterIndexSelectsTheChoice)
{
    // With three choices the normalised value is index / 2. Character indices 0, 1 and 2 therefore
    // give 0, 0.5 and 1, matching the records of these three presets.
    const std::pair<const char*, float> cases[] { { "Transparent Auto", 0.0f }, { "Slow Opto", 0.5f }, { "Kill Switch", 1.0f } };
    for (auto& [name, normalised] : cases)
    {
        const auto* p = findByName (name);
        ASSERT_NE (p, nullptr);
        // The bank index is recovered as the pointer's distance from the start of the vector.
        processor.applyFactoryPreset (static_cast<int> (p - bank().data()));
        EXPECT_FLOAT_EQ (param (ParamIDs::character).getValue(), normalised) << name;
    }
}

TEST_F (FactoryPresetApply, OutOfRangeIndexChangesNothingAndNotifiesNobody)
{
    scrambleAll();
    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    // -1 and 250 sit just outside 0..249, and the int limits probe the extremes. Each must leave
    // notified empty and every normalised value as it was.
    for (int index : { -1, 250, std::numeric_limits<int>::min(), std::numeric_limits<int>::max() })
    {
        processor.applyFactoryPreset (index);
        EXPECT_TRUE (notified.empty()) << index;
        std::vector<float> after;
        for (auto* p : processor.getParameters())
            after.push_back (p->getValue());
        EXPECT_EQ (after, before) << index;
    }
}

TEST_F (FactoryPresetApply, NotifiesAllEighteenInOrderEveryTime)
{
    std::vector<juce::String> expected;
    for (auto& pp : presetParams)
        expected.emplace_back (pp.id);

    // Index 232 is "Lookahead Precision" in the hand-set records.
    processor.applyFactoryPreset (232);
    EXPECT_EQ (notifiedIds(), expected);

    // The same preset again: every parameter is notified again, unchanged or not.
    notified.clear();
    // Applying identical values a second time must still produce all eighteen notifications in the
    // same order.
    processor.applyFactoryPreset (232);
    EXPECT_EQ (notifiedIds(), expected);
}

TEST_F (FactoryPresetApply, LookaheadPresetReportsLatencyWithTheNextBlock)
{
    constexpr double sampleRate = 48000.0;
    // 5 ms at 48 kHz is 0.005 × 48000 = 240 samples.
    processor.setPlayConfigDetails (2, 2, sampleRate, 256);
    processor.prepareToPlay (sampleRate, 256);
    processor.applyFactoryPreset (232); // "Lookahead Precision", 5 ms

    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // Latency is read only after one block has been processed, which is where the test name
    // expects the change to be reported.
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.getLatencySamples(), 240);
    processor.releaseResources();
}

TEST (FactoryBankConcurrency, FirstCallersShareOneBank)
{
    // Under CTest each test runs in its own process, so this really is the first use.
    std::atomic<bool> go { false };
    // Starts as null, so a thread whose call never finished shows up as nullptr.
    const std::vector<FactoryPreset>* seen[2] {};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread ([&, t]
        {
            // Both threads spin until go is set, so their first calls land as close together as
            // possible.
            while (! go.load())
                std::this_thread::yield();
            seen[t] = &getFactoryPresets();
        });
    go = true;
    for (auto& th : threads)
        th.join();

    ASSERT_NE (seen[0], nullptr);
    EXPECT_EQ (seen[0], seen[1]);
    // A later call must return the very same vector, not a second copy built afterwards.
    EXPECT_EQ (seen[0], &getFactoryPresets());
    EXPECT_EQ (seen[0]->size(), 250u);
}

//==============================================================================
// The presets through the stand-in host, run as a child process as a user runs it.
class FactoryPresetsThroughHost : public ::testing::Test
{
protected:
    // Fails the fixture if the scratch folder could not be created.
    void SetUp() override { ASSERT_TRUE (dir.isDirectory()); }

    // stdout and stderr are read apart so that the error line can be counted.
    corv::test::ProgramRun runHost (const juce::StringArray& args) { return corv::test::runHostWithErrorsApart (args, dir); }

    // Renders one preset to a fresh file. getNonexistentChildFile picks a new name for each call,
    // so successive renders never overwrite each other.
    juce::File render (const juce::String& preset)
    {
        const auto out = dir.getNonexistentChildFile ("render", ".wav");
        const auto r = runHost ({ "render", "--preset", preset, "--output", out.getFullPathName() });
        EXPECT_EQ (r.exitCode, 0) << preset << ": " << r.errors;
        EXPECT_GT (out.getSize(), 1000) << preset;
        return out;
    }

    corv::test::ScratchFolder scratch { "corvelle-presets" };
    // Declared after scratch, so it is initialised once scratch.root exists.
    const juce::File dir = scratch.root;
};

TEST_F (FactoryPresetsThroughHost, ListsTheBankByCategory)
{
    const auto r = runHost ({ "presets" });
    ASSERT_EQ (r.exitCode, 0) << r.errors;

    juce::StringArray lines;
    lines.addLines (r.output);
    std::vector<std::string> headings;
    int index = 0;
    for (auto& line : lines)
    {
        if (line.isEmpty())
            continue;
        // Category headings start in the first column, while preset entries are indented.
        if (! line.startsWithChar (' '))
        {
            headings.push_back (line.toStdString());
            continue;
        }
        // "  index  name", in bank order
        const auto expected = juce::String (index).paddedLeft (' ', 5) + "  " + bank()[static_cast<size_t> (index)].name;
        EXPECT_EQ (line, expected);
        ++index;
    }
    // All 250 presets must be listed, with none skipped.
    EXPECT_EQ (index, 250);

    std::vector<std::string> categories;
    for (auto& p : bank())
        if (categories.empty() || categories.back() != p.category)
            categories.push_back (p.category);
    // Headings must follow the bank's categories in first-occurrence order.
    EXPECT_EQ (headings, categories);

    // An extra argument must fail with exit code 2.
    EXPECT_EQ (runHost ({ "presets", "extra" }).exitCode, 2);
}

TEST_F (FactoryPresetsThroughHost, RenderTakesAPresetByNameOrIndex)
{
    // The same preset chosen by exact name, by index and in lower case must produce byte-identical
    // files. This also requires rendering to be repeatable.
    const auto killByName = render ("Kill Switch");
    const auto killByIndex = render ("249");
    const auto killAnyCase = render ("kill switch");
    const auto init = render ("Init");
    const auto zero = render ("Zero Duck Reference");
    const auto pump = render ("138 Pump");
    // Only checked for a zero exit and a nonempty file, through render.
    render ("Lookahead Precision");

    EXPECT_TRUE (killByName.hasIdenticalContentTo (killByIndex));
    EXPECT_TRUE (killByName.hasIdenticalContentTo (killAnyCase));
    EXPECT_FALSE (init.hasIdenticalContentTo (killByName)) << "the preset did not reach the plug-in";
    // Presets with different settings must produce different audio.
    EXPECT_FALSE (zero.hasIdenticalContentTo (pump));
}

TEST_F (FactoryPresetsThroughHost, UnknownPresetIsOneLineErrorAndNoFile)
{
    // An unknown name, one past the last index, a negative index, an empty string, and a number
    // too large for int.
    for (const char* bad : { "No Such Preset", "250", "-1", "", "99999999999" })
    {
        SCOPED_TRACE (bad);
        // The same path is used for every case. Because none of them may create it, the existence
        // check stays meaningful each time.
        const auto out = dir.getChildFile ("bad.wav");
        const auto r = runHost ({ "render", "--preset", bad, "--output", out.getFullPathName() });
        EXPECT_NE (r.exitCode, 0);
        // Trailing whitespace is trimmed first, so a final newline does not count as a second
        // line.
        EXPECT_EQ (juce::StringArray::fromLines (r.errors.trimEnd()).size(), 1) << r.errors;
        EXPECT_TRUE (r.errors.contains ("preset")) << r.errors;
        EXPECT_FALSE (out.exists());
    }
}
