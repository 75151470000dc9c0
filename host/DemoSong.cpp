// The embedded demo: four bars at 120 bpm of a kick pattern and a sustained bass
// line in E minor, synthesised here so the renderer needs no sample files.

#include "RenderCommand.h"

#include <cmath>

namespace host
{
    namespace
    {
        constexpr double pi = juce::MathConstants<double>::pi;
        constexpr double bpm = 120.0;
        constexpr int bars = 4;
        constexpr double secondsPerBeat = 60.0 / bpm;

        double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

        // Band-limited sawtooth: the step of each cycle is smoothed by a polynomial.
        double polyBlep (double t, double dt)
        {
            if (t < dt)
            {
                t /= dt;
                return t + t - t * t - 1.0;
            }
            if (t > 1.0 - dt)
            {
                t = (t - 1.0) / dt;
                return t * t + t + t + 1.0;
            }
            return 0.0;
        }

        struct Saw
        {
            double phase = 0.0;
            double next (double hz, double rate)
            {
                const double dt = hz / rate;
                const double value = 2.0 * phase - 1.0 - polyBlep (phase, dt);
                phase += dt;
                if (phase >= 1.0)
                    phase -= 1.0;
                return value;
            }
        };

        // Trapezoidal state-variable low-pass, stable under a moving cutoff.
        struct LowPass
        {
            double ic1 = 0.0, ic2 = 0.0;
            double process (double x, double cutoff, double resonance, double rate)
            {
                const double g = std::tan (pi * juce::jmin (cutoff, 0.45 * rate) / rate);
                const double k = 1.0 / resonance;
                const double a1 = 1.0 / (1.0 + g * (g + k));
                const double a2 = g * a1;
                const double a3 = g * a2;
                const double v3 = x - ic2;
                const double v1 = a1 * ic1 + a2 * v3;
                const double v2 = ic2 + a2 * ic1 + a3 * v3;
                ic1 = 2.0 * v1 - ic1;
                ic2 = 2.0 * v2 - ic2;
                return v2;
            }
        };

        struct Note
        {
            double startBeat, lengthBeats;
            int midiNote;
        };

        // Em - C - Am - B, one bar each, with a passing note at the end of each bar.
        const Note bassLine[] = {
            { 0.0, 3.0, 28 },  { 3.0, 1.0, 31 },                       // E1, G1
            { 4.0, 3.0, 36 },  { 7.0, 1.0, 35 },                       // C2, B1
            { 8.0, 2.0, 33 },  { 10.0, 1.5, 36 }, { 11.5, 0.5, 33 },   // A1, C2, A1
            { 12.0, 2.0, 35 }, { 14.0, 1.0, 42 }, { 15.0, 1.0, 39 },   // B1, F#2, D#2
        };

        // Kick hits in sixteenth steps of the bar: four on the floor, a push before
        // beat four in bars two and four, and a pickup into the next round.
        const int kickSteps[bars][6] = {
            { 0, 4, 8, 12, -1, -1 },
            { 0, 4, 8, 10, 12, -1 },
            { 0, 4, 8, 12, -1, -1 },
            { 0, 4, 8, 10, 12, 15 },
        };

        void addKick (juce::AudioBuffer<float>& out, int startSample, double rate, double velocity)
        {
            const int length = (int) (0.4 * rate);
            double phase = 0.0;
            juce::Random noise (startSample);
            for (int i = 0; i < length && startSample + i < out.getNumSamples(); ++i)
            {
                const double t = i / rate;
                // Pitch falls from 165 Hz to 46 Hz: the punch, then the body.
                const double hz = 46.0 + 119.0 * std::exp (-t / 0.032);
                phase += 2.0 * pi * hz / rate;
                const double body = std::sin (phase) * std::exp (-t / 0.09);
                const double click = (0.6 * std::sin (2.0 * pi * 1800.0 * t) + 0.4 * (noise.nextDouble() * 2.0 - 1.0))
                                     * std::exp (-t / 0.004);
                const double fadeOut = i > length - 480 ? (length - i) / 480.0 : 1.0;
                const double sample = velocity * std::tanh (1.8 * body + 0.35 * click) / std::tanh (1.8) * fadeOut;
                for (int c = 0; c < out.getNumChannels(); ++c)
                    out.addSample (c, startSample + i, (float) (0.9 * sample));
            }
        }

        void renderBass (juce::AudioBuffer<float>& out, double rate)
        {
            // Two slightly detuned saws per side and a sine at the root give a wide but solid tone.
            Saw saws[2][2];
            LowPass filters[2];
            double sinePhase = 0.0;
            double hz = midiToHz (bassLine[0].midiNote);
            const double glide = std::exp (-1.0 / (0.012 * rate)); // a short slide between notes

            for (const auto& note : bassLine)
            {
                const int start = (int) std::lround (note.startBeat * secondsPerBeat * rate);
                const int length = (int) std::lround (note.lengthBeats * secondsPerBeat * rate);
                const int release = (int) (0.03 * rate);
                const double target = midiToHz (note.midiNote);

                for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
                {
                    const double t = i / rate;
                    hz = target + (hz - target) * glide;
                    const double attack = juce::jmin (1.0, t / 0.008);
                    const double tail = i > length - release ? (double) (length - i) / release : 1.0;
                    const double amp = attack * tail * (0.75 + 0.25 * std::exp (-t / 0.4));
                    const double cutoff = 260.0 + 1400.0 * std::exp (-t / 0.12);

                    sinePhase += 2.0 * pi * hz / rate;
                    const double sine = std::sin (sinePhase);

                    for (int c = 0; c < 2; ++c)
                    {
                        const double detune = c == 0 ? 0.9965 : 1.0035;
                        const double saw = 0.5 * (saws[c][0].next (hz, rate) + saws[c][1].next (hz * detune, rate));
                        const double tone = filters[c].process (saw, cutoff, 1.1, rate);
                        out.setSample (c, start + i, (float) (0.42 * amp * (0.7 * tone + 0.55 * sine)));
                    }
                }
            }
        }
    }

    void synthesiseDemo (juce::AudioBuffer<float>& bass, juce::AudioBuffer<float>& kick)
    {
        const double rate = demoSampleRate;
        const int length = (int) std::lround (bars * 4 * secondsPerBeat * rate);
        bass.setSize (2, length);
        kick.setSize (2, length);
        bass.clear();
        kick.clear();

        renderBass (bass, rate);

        const double sixteenth = secondsPerBeat / 4.0;
        for (int bar = 0; bar < bars; ++bar)
            for (int step : kickSteps[bar])
                if (step >= 0)
                {
                    const double velocity = (step % 4 == 0) ? 1.0 : 0.7;
                    addKick (kick, (int) std::lround ((bar * 16 + step) * sixteenth * rate), rate, velocity);
                }
    }
}
