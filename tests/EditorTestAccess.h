#pragma once

// Shared by the editor test files: reaches the editor's private controls and state,
// plus a fixture that builds a processor and its editor without any skin.

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>

struct EditorTestAccess
{
    using Editor = VondrelAudioProcessorEditor;

    static KnobControl& knob (Editor& e, const juce::String& paramID)
    {
        for (auto& k : e.knobs)
            if (k->knob.paramID == paramID)
                return *k;
        throw std::runtime_error ("no knob " + paramID.toStdString());
    }

    static corv::ui::HeroVisualizer& visualizer (Editor& e) { return e.visualizer; }
    static corv::skin::FilmstripHSlider& lookaheadSlider (Editor& e) { return e.lookaheadSlider; }
    static juce::Label& lookaheadLabel (Editor& e) { return e.lookaheadLabel; }
    static corv::skin::FilmstripToggle& autoGainToggle (Editor& e) { return e.autoGainToggle; }
    static corv::skin::FilmstripToggle& listenToggle (Editor& e) { return e.listenToggle; }
    static Editor::HitButton& powerButton (Editor& e) { return e.powerButton; }
    static Editor::HitButton& optionsButton (Editor& e) { return e.optionsButton; }
    static Editor::HitButton& prevButton (Editor& e) { return e.prevButton; }
    static Editor::HitButton& nextButton (Editor& e) { return e.nextButton; }
    static Editor::HitButton& characterButton (Editor& e) { return e.characterButton; }
    static Editor::HitButton& presetNameButton (Editor& e) { return e.presetNameButton; }
    static juce::String& statusText (Editor& e) { return e.statusText; }
    static int& statusCountdown (Editor& e) { return e.statusCountdown; }
    static int& factoryPresetIndex (Editor& e) { return e.factoryPresetIndex; }
    static int openMenuCount (Editor& e) { return e.openMenuCount; }
    static juce::AlertWindow* overwriteQuestion (Editor& e) { return e.overwriteQuestion.get(); }
    static juce::FileChooser* fileChooser (Editor& e) { return e.fileChooser.get(); }
};

inline bool haveDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
}

// A bare X server (Xvfb without a window manager) lacks the WM_PROTOCOLS family of
// atoms, and JUCE's window code then sends an invalid request and is killed. Interning
// them on a connection kept open for the whole run (so the server does not reset) lets
// the window tests run there; it must happen before JUCE first talks to the server.
inline void internWindowManagerAtoms()
{
    if (! haveDisplay())
        return;

    void* lib = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (lib, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (::dlsym (lib, "XInternAtom"));

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    // Held in a static: the connection stays open, and reachable, for the whole run.
    static void* const display = openDisplay (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);
}

// A processor without any skin (whatever lies beside the test binary), so the crop is the
// whole design space and the controls draw nothing over the painted pixels the tests read.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<VondrelAudioProcessor>();
        processor->skinImages = corv::skin::SkinImages();
        editor = std::make_unique<VondrelAudioProcessorEditor> (*processor);
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    juce::RangedAudioParameter& param (const char* id) { return *processor->parameters.getParameter (id); }
    float raw (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    void setPlain (const char* id, float plain)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    // Sends one control-change event through the audio callback, as a host would.
    void sendControllerThroughAudio (int channel, int controller, int value)
    {
        if (! prepared)
            processor->prepareToPlay (48000.0, 64);
        prepared = true;
        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, controller, value), 0);
        processor->processBlock (buffer, midi);
    }

    std::unique_ptr<VondrelAudioProcessor> processor;
    std::unique_ptr<VondrelAudioProcessorEditor> editor;
    bool prepared = false;
};
