/*
 * Declares the ID strings that name each parameter, together with the range, choice and
 * text-conversion helpers that build the layout. The IDs become the ParameterIDs in
 * createParameterLayout and the processor's raw-value lookups. They are also the "id" of each
 * PARAM child in a saved tree, which is how a restore finds a parameter.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter IDs: the vocabulary every part of the plug-in uses to address a parameter.
namespace ParamIDs
{
    // A saved state or preset names each parameter by this text, so a renamed ID leaves older
    // saves' values unmatched.
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* focus = "focus";
    inline constexpr const char* depth = "depth";
    inline constexpr const char* threshold = "threshold";
    inline constexpr const char* ratio = "ratio";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* release = "release";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* character = "character";
    inline constexpr const char* scHpf = "sc_hpf";
    inline constexpr const char* scLpf = "sc_lpf";
    inline constexpr const char* lookahead = "lookahead";
    inline constexpr const char* hold = "hold";
    inline constexpr const char* knee = "knee";
    inline constexpr const char* stereoLink = "stereo_link";
    inline constexpr const char* input = "input";
    inline constexpr const char* makeup = "makeup";
    inline constexpr const char* output = "output";
    inline constexpr const char* autoGain = "auto_gain";
    inline constexpr const char* listen = "listen";
}

// Needs start < centre < end, so that the skew comes out finite.
juce::NormalisableRange<float> makeSkewedRange (float start, float end, float interval, float centre);
juce::StringArray characterChoices();

// All six ignore maximumLength.
juce::String thresholdToText (float value, int maximumLength);
juce::String ratioToText (float value, int maximumLength);
juce::String percentToText (float value, int maximumLength);
juce::String millisecondsToText (float value, int maximumLength);
juce::String frequencyToText (float value, int maximumLength);
juce::String decibelsToText (float value, int maximumLength);

// Text to value: the leading number in the parameter's unit; frequencies also read a
// "k" or "kHz" suffix as thousands.
float numberFromText (const juce::String& text);
// "1.2 kHz", "1.2k" and "1200" all give 1200. Text with no leading number, or "nan", gives 0,
// which the range then limits.
float frequencyFromText (const juce::String& text);
