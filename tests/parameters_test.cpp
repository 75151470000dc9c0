/*
 * Tests the processor's parameter layout against fixed tables: each parameter's ID, name, range,
 * step and default in host order; the texts values show at the edges where their form changes;
 * that every shown text typed back gives the same value and text; and where skewed ranges put
 * their centre. A fixture builds one processor and looks parameters up by ID. The free text
 * functions, characterChoices and makeSkewedRange from Parameters.h are checked directly as well.
 */
#include <gtest/gtest.h>

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <iterator>
#include <stdexcept>

namespace
{
    // One processor's parameters, looked up by ID.
    class ParametersTest : public ::testing::Test
    {
    protected:
        // Throws instead of returning null, so a mistyped ID in a table fails the test with that
        // ID in the message rather than dereferencing a null pointer.
        juce::RangedAudioParameter& param (const char* id)
        {
            auto* p = processor.parameters.getParameter (id);
            if (p == nullptr)
                throw std::runtime_error (std::string ("no parameter ") + id);
            return *p;
        }

        VondrelAudioProcessor processor;
    };

    using TextFunction = juce::String (*) (float, int);

    struct TextCase
    {
        const char* id;
        float value;            // plain value
        const char* expected;
        TextFunction function;  // the parameter's own text function, or null for the framework's
    };

    // Values sit where a text changes form. Threshold shows "-inf dB" up to -59.5 and a number
    // from -59.4. Frequencies switch from Hz to kHz at 1000. Milliseconds drop from two decimals
    // to one at 10. Entries with no function are choices and switches, whose text the framework
    // builds.
    const TextCase textCases[] = {
        { "threshold", -60.0f, "-inf dB", thresholdToText },
        { "threshold", -59.5f, "-inf dB", thresholdToText },
        { "threshold", -59.4f, "-59.4 dB", thresholdToText },
        { "threshold", 0.0f, "0.0 dB", thresholdToText },
        { "threshold", -24.0f, "-24.0 dB", thresholdToText },
        { "focus", 999.0f, "999 Hz", frequencyToText },
        { "focus", 1000.0f, "1.00 kHz", frequencyToText },
        { "focus", 1200.0f, "1.20 kHz", frequencyToText },
        { "focus", 20.0f, "20 Hz", frequencyToText },
        { "sc_lpf", 20000.0f, "20.00 kHz", frequencyToText },
        { "sc_lpf", 1500.0f, "1.50 kHz", frequencyToText },
        { "sc_hpf", 30.0f, "30 Hz", frequencyToText },
        { "attack", 0.02f, "0.02 ms", millisecondsToText },
        { "attack", 9.99f, "9.99 ms", millisecondsToText },
        { "attack", 10.0f, "10.0 ms", millisecondsToText },
        { "release", 1000.0f, "1000.0 ms", millisecondsToText },
        { "lookahead", 0.0f, "0.00 ms", millisecondsToText },
        { "hold", 200.0f, "200.0 ms", millisecondsToText },
        { "ratio", 4.0f, "4.0:1", ratioToText },
        { "ratio", 20.0f, "20.0:1", ratioToText },
        { "mix", 100.0f, "100 %", percentToText },
        { "mix", 50.5f, "50.5 %", percentToText },
        { "mix", 0.0f, "0 %", percentToText },
        { "stereo_link", 57.0f, "57 %", percentToText },
        { "depth", 6.0f, "6.0 dB", decibelsToText },
        { "makeup", -12.0f, "-12.0 dB", decibelsToText },
        { "input", 24.0f, "24.0 dB", decibelsToText },
        { "output", -0.1f, "-0.1 dB", decibelsToText },
        { "knee", 0.0f, "0.0 dB", decibelsToText },
        { "character", 0.0f, "Clean", nullptr },
        { "character", 1.0f, "Opto", nullptr },
        { "character", 2.0f, "FET", nullptr },
        { "bypass", 1.0f, "On", nullptr },
        { "auto_gain", 0.0f, "Off", nullptr },
        { "listen", 1.0f, "On", nullptr },
    };
}

TEST_F (ParametersTest, ValueTextsAtTheEdges)
{
    for (const auto& c : textCases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        auto& p = param (c.id);
        // getText takes a normalised position, so each plain value is converted first.
        const float normalised = p.convertTo0to1 (c.value);

        // What the host and the editor's labels show; a short maximum length never cuts it.
        EXPECT_EQ (p.getText (normalised, 1024), c.expected);
        // A maximum length of 2 would cut even "0 %" if it were honoured, so this checks that the
        // text is never shortened.
        EXPECT_EQ (p.getText (normalised, 2), c.expected);

        if (c.function != nullptr)
        {
            // The free function, called directly, must give the same text as the parameter.
            EXPECT_EQ (c.function (c.value, 0), c.expected);
        }
    }
}

// Half a unit of the last digit a text shows, in the parameter's own unit; texts without
// a number ("-inf dB", "Opto", "On") stand for values half a unit apart at most.
static float shownPrecision (const juce::String& text)
{
    // Takes the leading number only. "-inf dB" yields "-" and "Opto" yields "", both with no
    // decimals and so a precision of 0.5.
    const auto number = text.initialSectionContainingOnly ("-0123456789.");
    // Counts digits after the dot; "-59.4" has length 5 and its dot at 3, giving 1 decimal.
    const int decimals = number.containsChar ('.') ? number.length() - number.indexOfChar ('.') - 1 : 0;
    const float scale = text.endsWith ("kHz") ? 1000.0f : 1.0f;
    // Example: "1.20 kHz" has two decimals and a scale of 1000, so 0.5 × 0.01 × 1000 = 5 Hz. The
    // factor 1.0001 leaves room for float rounding at the boundary.
    return 0.5f * std::pow (10.0f, (float) -decimals) * scale * 1.0001f;
}

TEST_F (ParametersTest, ShownTextsReadBackAsTheirValues)
{
    // Every parameter, across its travel: the text it shows, typed back, sets the value it
    // showed (to the shown precision) and so shows the same text again.
    const float positions[] = { 0.0f, 0.13f, 0.37f, 0.5f, 0.66f, 0.71f, 0.87f, 0.94f, 1.0f };
    for (auto* all : processor.getParameters())
    {
        auto& p = *dynamic_cast<juce::RangedAudioParameter*> (all);
        for (float position : positions)
        {
            // Positions are normalised, so getText and getValueForText work in 0 to 1, while the
            // closeness check converts both to plain units.
            const auto text = p.getText (position, 0);
            SCOPED_TRACE (p.getParameterID() + " shows " + text);
            const float back = p.getValueForText (text);
            EXPECT_EQ (p.getText (back, 0), text);
            // Example: a text of "120 Hz" allows the read-back value to differ by up to 0.5 Hz
            // from the value at that position.
            EXPECT_NEAR (p.convertFrom0to1 (back), p.convertFrom0to1 (position), shownPrecision (text));
        }
    }

    // Typed forms of the frequency units, and texts that are no number.
    struct Typed { const char* id; const char* text; float expected; };
    // kHz is accepted in any letter case, with spaces inside it, and as a bare "k"; a bare number
    // is taken as Hz. "inf kHz" and "-inf dB" must land on a range end; "nan" must give threshold
    // 0 and focus 20.
    const Typed typed[] = {
        { "focus", "1.20 kHz", 1200.0f }, { "focus", "1.2KHZ", 1200.0f }, { "focus", "999 Hz", 999.0f },
        { "sc_lpf", "1.5k", 1500.0f }, { "sc_lpf", " 2.25 K hz ", 2250.0f }, { "sc_lpf", "800", 800.0f },
        { "sc_hpf", "0.1 kHz", 100.0f }, { "sc_lpf", "inf kHz", 20000.0f },
        { "threshold", "-inf dB", -60.0f }, { "threshold", "nan", 0.0f }, { "focus", "nan kHz", 20.0f },
    };
    for (const auto& t : typed)
    {
        auto& p = param (t.id);
        EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValueForText (t.text)), t.expected) << t.id << " <- " << t.text;
    }
}

TEST_F (ParametersTest, LayoutMatchesTheHostFacingTable)
{
    struct Row
    {
        const char* id;
        const char* name;
        float start, end, interval, defaultValue;
    };
    const Row rows[] = {
        { "bypass", "Bypass", 0, 1, 1, 0 },
        { "focus", "Focus", 20, 1200, 1, 100 },
        { "depth", "Depth", 0, 24, 0.1f, 6 },
        { "threshold", "Threshold", -60, 0, 0.1f, -24 },
        { "ratio", "Ratio", 1, 20, 0.1f, 4 },
        { "attack", "Attack", 0.02f, 100, 0.001f, 2 },
        { "release", "Release", 5, 1000, 0.1f, 140 },
        { "mix", "Mix", 0, 100, 0.1f, 100 },
        { "character", "Character", 0, 2, 1, 1 },
        { "sc_hpf", "SC HP", 20, 500, 1, 30 },
        { "sc_lpf", "SC LP", 200, 20000, 1, 1500 },
        { "lookahead", "Lookahead", 0, 10, 0.01f, 0 },
        { "hold", "Hold", 0, 200, 0.1f, 0 },
        { "knee", "Knee", 0, 24, 0.1f, 6 },
        { "stereo_link", "Stereo Link", 0, 100, 1, 100 },
        { "input", "Input", -24, 24, 0.1f, 0 },
        { "makeup", "Makeup", -12, 12, 0.1f, 0 },
        { "output", "Output", -24, 24, 0.1f, 0 },
        { "auto_gain", "Auto Gain", 0, 1, 1, 0 },
        { "listen", "Listen", 0, 1, 1, 0 },
    };

    // The host indexes parameters by position, so the order is part of the interface.
    const auto& all = processor.getParameters();
    // Asserted, not expected, so a missing or extra parameter stops the test before rows[i] is
    // read past the table's end.
    ASSERT_EQ (all.size(), (int) std::size (rows));

    for (int i = 0; i < all.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        // The default is checked twice: as the parameter's own default, and as the value a fresh
        // processor's state holds.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
    }

    // Index order matters: a stored character value of 0, 1 or 2 selects these names, as the text
    // table's Clean, Opto and FET rows show.
    EXPECT_EQ (characterChoices(), juce::StringArray ({ "Clean", "Opto", "FET" }));
}

TEST_F (ParametersTest, SkewedRangesPutTheCentreAtHalfTravel)
{
    struct Case
    {
        const char* id;
        float centre, skew;
    };
    // Skews carry four decimals, hence the 5e-5 tolerance below; each centre is the plain value
    // expected at half travel.
    const Case cases[] = {
        { "focus", 120.0f, 0.2808f },
        { "ratio", 4.0f, 0.3755f },
        { "attack", 5.0f, 0.2311f },
        { "release", 140.0f, 0.3470f },
        { "sc_hpf", 100.0f, 0.3869f },
        { "sc_lpf", 2000.0f, 0.2891f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        const auto& range = p.getNormalisableRange();
        EXPECT_NEAR (range.skew, c.skew, 5.0e-5f);
        EXPECT_FALSE (range.symmetricSkew);
        // convertFrom0to1 snaps to the step, so the centre comes back exactly.
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.centre, c.centre * 1.0e-6f);
        // This direction compares normalised positions, so it uses a fixed, looser tolerance than
        // the plain-unit check above.
        EXPECT_NEAR (p.convertTo0to1 (c.centre), 0.5f, 1.0e-4f);
    }

    // Every other float range is linear.
    for (const char* id : { "depth", "threshold", "mix", "lookahead", "hold", "knee", "stereo_link", "input", "makeup", "output" })
    {
        SCOPED_TRACE (id);
        // A skew of exactly 1 leaves the mapping linear, so half travel is the arithmetic
        // midpoint.
        EXPECT_EQ (param (id).getNormalisableRange().skew, 1.0f);
    }
}

TEST (MakeSkewedRange, CentreLandsMidwayForAnyRange)
{
    // A wide range whose centre, 1010, lies near its start: half travel must reach that centre
    // within 0.01, while both ends still map exactly.
    const auto range = makeSkewedRange (10.0f, 10010.0f, 0.0f, 1010.0f);
    EXPECT_NEAR (range.convertFrom0to1 (0.5f), 1010.0f, 0.01f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (0.0f), 10.0f);
    EXPECT_FLOAT_EQ (range.convertFrom0to1 (1.0f), 10010.0f);
}
