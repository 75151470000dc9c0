#pragma once

#include <cstdint>
#include <vector>

// One factory preset: plain constant data, values in the parameters' own
// (unnormalised) units. "bypass" and "input" are never part of a preset.
struct FactoryPreset
{
    const char* category;
    const char* name;
    float focus;       // Hz
    float depth;       // dB
    float threshold;   // dB
    float ratio;       // n:1
    float attack;      // ms
    float release;     // ms
    float mix;         // percent
    float scHpf;       // Hz
    float scLpf;       // Hz
    float hold;        // ms
    float knee;        // dB
    float stereoLink;  // percent
    float makeup;      // dB
    float output;      // dB
    float lookahead;   // ms
    std::int32_t character; // 0 Clean, 1 Opto, 2 FET
    bool autoGain;
    bool listen;
};

// The bank of 250 presets in menu order. Built on first call (thread-safe)
// and shared read-only by every caller and every processor instance.
const std::vector<FactoryPreset>& getFactoryPresets();
