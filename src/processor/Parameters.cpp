/*
 * Builds the plug-in's parameter layout. Each float parameter gets a range, a default, a function
 * that turns its value into text, and one that reads text back. A range is either linear or skewed
 * so that a chosen value sits at mid-travel. The switches are booleans that start off, and
 * Character is a three-way choice. The text functions write each unit, and the readers parse the
 * leading number, with frequencies also reading a kHz suffix. Every parameter ID carries version
 * 1.
 */
#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>

juce::NormalisableRange<float> makeSkewedRange (float start, float end, float interval, float centre)
{
    // `centre` must lie strictly between start and end; otherwise the log's argument is 0,
    // negative or 1 and the skew is not finite.
    juce::NormalisableRange<float> range (start, end, interval);
    // Puts `centre` at the middle of the control's travel.
    range.skew = std::log (0.5f) / std::log ((centre - start) / (end - start));
    // Worked example for Focus (20 to 1200 Hz, centre 120): the proportion is 100/1180 ≈ 0.0847
    // and the skew ≈ 0.281, so 0.0847^0.281 ≈ 0.5. A non-symmetric skew measures from `start`, not
    // around the range's midpoint.
    range.symmetricSkew = false;
    return range;
}

juce::StringArray characterChoices()
{
    return { "Clean", "Opto", "FET" };
}

juce::String thresholdToText (float v, int)
{
    // The bottom half-step of the -60 to 0 range (-59.5 down to -60) reads as "-inf dB".
    // Everything above it shows one decimal.
    if (v <= -59.5f)
        return "-inf dB";
    return juce::String ((double) v, 1) + " dB";
}

juce::String ratioToText (float v, int)
{
    return juce::String ((double) v, 1) + ":1";
}

juce::String percentToText (float v, int)
{
    return juce::String ((double) v, 0) + " %";
}

juce::String millisecondsToText (float v, int)
{
    // Short times get two decimals and longer ones one, so the 2 ms attack default shows "2.00 ms"
    // and the 140 ms release "140.0 ms".
    return juce::String ((double) v, v < 10.0f ? 2 : 1) + " ms";
}

juce::String frequencyToText (float v, int)
{
    // 1200 shows as "1.20 kHz" and 999 as "999 Hz". With a 1 Hz step, every value below 1000 is
    // whole.
    if (v >= 1000.0f)
        return juce::String ((double) (v / 1000.0f), 2) + " kHz";
    return juce::String ((double) v, 0) + " Hz";
}

juce::String decibelsToText (float v, int)
{
    return juce::String ((double) v, 1) + " dB";
}

float numberFromText (const juce::String& text)
{
    // The leading number, in the parameter's own unit; the range snaps infinities, and
    // "nan" is no number, so it reads as 0 like any other text without one.
    const float v = text.getFloatValue();
    return std::isnan (v) ? 0.0f : v;
}

float frequencyFromText (const juce::String& text)
{
    // The value texts show 1000 Hz and up in kHz, so "1.20 kHz" (or "1.5k") must read
    // as thousands for a shown value to read back as itself.
    const auto unit = text.removeCharacters (" \t").toLowerCase();
    const float v = numberFromText (text);
    return unit.endsWith ("k") || unit.endsWith ("khz") ? v * 1000.0f : v;
}

namespace
{
    using TextFunction = juce::String (*) (float, int);
    using ValueFunction = float (*) (const juce::String&);

    // Readers default to numberFromText. Only the frequency parameters pass frequencyFromText.
    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                          juce::NormalisableRange<float> range,
                                                          float defaultValue, TextFunction toText,
                                                          ValueFunction fromText = numberFromText)
    {
        return std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id, 1 }, name, range, defaultValue,
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (toText)
                                                 .withValueFromStringFunction (fromText));
    }

    juce::NormalisableRange<float> linear (float start, float end, float interval)
    {
        return { start, end, interval };
    }

    // Every switch starts off.
    std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, false);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout VondrelAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeBool (ParamIDs::bypass, "Bypass"));
    layout.add (makeFloat (ParamIDs::focus, "Focus", makeSkewedRange (20.0f, 1200.0f, 1.0f, 120.0f), 100.0f, frequencyToText, frequencyFromText));
    layout.add (makeFloat (ParamIDs::depth, "Depth", linear (0.0f, 24.0f, 0.1f), 6.0f, decibelsToText));
    layout.add (makeFloat (ParamIDs::threshold, "Threshold", linear (-60.0f, 0.0f, 0.1f), -24.0f, thresholdToText));
    layout.add (makeFloat (ParamIDs::ratio, "Ratio", makeSkewedRange (1.0f, 20.0f, 0.1f, 4.0f), 4.0f, ratioToText));
    layout.add (makeFloat (ParamIDs::attack, "Attack", makeSkewedRange (0.02f, 100.0f, 0.001f, 5.0f), 2.0f, millisecondsToText));
    layout.add (makeFloat (ParamIDs::release, "Release", makeSkewedRange (5.0f, 1000.0f, 0.1f, 140.0f), 140.0f, millisecondsToText));
    layout.add (makeFloat (ParamIDs::mix, "Mix", linear (0.0f, 100.0f, 0.1f), 100.0f, percentToText));
    // Default index 1 is "Opto" in characterChoices.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParamIDs::character, 1 },
                                                              "Character", characterChoices(), 1));
    // Sidechain high-pass: 20 to 500 Hz, centred on 100 Hz, default 30 Hz.
    layout.add (makeFloat (ParamIDs::scHpf, "SC HP", makeSkewedRange (20.0f, 500.0f, 1.0f, 100.0f), 30.0f, frequencyToText, frequencyFromText));
    layout.add (makeFloat (ParamIDs::scLpf, "SC LP", makeSkewedRange (200.0f, 20000.0f, 1.0f, 2000.0f), 1500.0f, frequencyToText, frequencyFromText));
    layout.add (makeFloat (ParamIDs::lookahead, "Lookahead", linear (0.0f, 10.0f, 0.01f), 0.0f, millisecondsToText));
    layout.add (makeFloat (ParamIDs::hold, "Hold", linear (0.0f, 200.0f, 0.1f), 0.0f, millisecondsToText));
    layout.add (makeFloat (ParamIDs::knee, "Knee", linear (0.0f, 24.0f, 0.1f), 6.0f, decibelsToText));
    // A whole-percent step, unlike Mix's 0.1.
    layout.add (makeFloat (ParamIDs::stereoLink, "Stereo Link", linear (0.0f, 100.0f, 1.0f), 100.0f, percentToText));
    layout.add (makeFloat (ParamIDs::input, "Input", linear (-24.0f, 24.0f, 0.1f), 0.0f, decibelsToText));
    layout.add (makeFloat (ParamIDs::makeup, "Makeup", linear (-12.0f, 12.0f, 0.1f), 0.0f, decibelsToText));
    layout.add (makeFloat (ParamIDs::output, "Output", linear (-24.0f, 24.0f, 0.1f), 0.0f, decibelsToText));
    layout.add (makeBool (ParamIDs::autoGain, "Auto Gain"));
    layout.add (makeBool (ParamIDs::listen, "Listen"));

    return layout;
}
