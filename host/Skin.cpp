// `corvelle-host skin --contact-sheet OUT.png`: draws the installed skin with the real
// filmstrip controls at their minimum, centre and maximum (switches off, on, on) side by
// side, so the art and its alignment can be reviewed at a glance. No display is needed.

#include "HostCommand.h"
#include "OutputFiles.h"
#include "Paths.h"

#include "skin/FilmstripControls.h"
#include "skin/SkinImages.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace
{
// Printed for --help or -h, after which the command returns exitOk without touching any file.
const char* const skinUsage =
    "Usage: corvelle-host skin --contact-sheet OUT.png\n"
    "Draws every control of the installed skin at its minimum, centre and maximum\n"
    "(switches off and on) over the background and writes the sheet as PNG.\n";

// Pairs a key in skin.knobStrips with the rectangle, in the 1000 x 1400 design space, where Face
// places that knob.
struct KnobPlace
{
    const char* strip;
    juce::Rectangle<int> bounds;
};

// Where the editor puts each control, in design units.
const KnobPlace knobPlaces[] = {
    { "Knob_Freq_filmstrip", { 212, 584, 124, 112 } },     { "Knob_Threshold_filmstrip", { 438, 584, 124, 112 } },
    { "Knob_Ratio_filmstrip", { 664, 584, 124, 112 } },    { "Knob_SCHP_filmstrip", { 195, 851, 58, 51 } },
    { "Knob_SCLP_filmstrip", { 288, 851, 58, 51 } },       { "Knob_Attack_filmstrip", { 419, 804, 58, 51 } },
    { "Knob_Hold_filmstrip", { 523, 804, 58, 51 } },       { "Knob_Release_filmstrip", { 419, 903, 58, 51 } },
    { "Knob_Knee_filmstrip", { 523, 903, 58, 51 } },       { "Knob_Depth_filmstrip", { 654, 804, 58, 51 } },
    { "Knob_StereoLink_filmstrip", { 747, 804, 58, 51 } }, { "Knob_Makeup_filmstrip", { 700, 902, 58, 51 } },
    { "Knob_In_filmstrip", { 225, 1054, 75, 68 } },        { "Knob_Mix_filmstrip", { 463, 1054, 74, 68 } },
    { "Knob_Out_filmstrip", { 700, 1054, 75, 68 } },
};
// The remaining controls and the power LED, in the same design units. Face passes each through
// map, so they move and scale with the crop like the knobs.
const juce::Rectangle<int> lookaheadRect { 193, 958, 164, 22 };
const juce::Rectangle<int> autoGainRect { 644, 964, 21, 21 };
const juce::Rectangle<int> listenRect { 757, 964, 22, 21 };
const juce::Rectangle<int> characterRect { 181, 791, 179, 29 };
const juce::Rectangle<int> powerLedRect { 196, 253, 40, 40 };

// Scans every pixel and returns the smallest rectangle holding all pixels with alpha above 8. An
// invalid image, or one with no such pixel, gives an empty rectangle.
juce::Rectangle<int> opaqueBounds (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    // Minimums start at the far edges and maximums at -1, so the first qualifying pixel sets all
    // four bounds.
    int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 8)
            {
                minX = juce::jmin (minX, x);
                maxX = juce::jmax (maxX, x);
                minY = juce::jmin (minY, y);
                maxY = juce::jmax (maxY, y);
            }
    // maxX still at -1 means no pixel qualified. Opaque pixels only at (10,20) and (12,25) give x
    // 10, y 20, width 3, height 6.
    return maxX < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (minX, minY, maxX - minX + 1, maxY - minY + 1);
}

// The skin's visible area plus a small margin, as the editor crops its window.
juce::Rectangle<int> visibleArea (const corv::skin::SkinImages& skin)
{
    // The whole canvas is the fallback when neither layer has an opaque pixel, or when the grown
    // area misses the canvas.
    const juce::Rectangle<int> design (0, 0, 1000, 1400);
    const auto u = opaqueBounds (skin.background).getUnion (opaqueBounds (skin.shadow));
    if (u.isEmpty())
        return design;
    // The margin is 3.5% of the union on each axis: a union 800 x 1200 grows by 28 and 42 on every
    // side, then is clipped to the canvas.
    const int mx = juce::roundToInt ((float) u.getWidth() * 0.035f);
    const int my = juce::roundToInt ((float) u.getHeight() * 0.035f);
    const auto grown = u.expanded (mx, my).getIntersection (design);
    return grown.isEmpty() ? design : grown;
}

/** One copy of the face with every control at the same position. */
class Face : public juce::Component
{
public:
    // Every knob and the lookahead slider sit at `position` on a 0..1 range, and both switches
    // follow `switchesOn`. Notifications are suppressed, and the component's size is the crop
    // times scale.
    Face (const corv::skin::SkinImages& s, juce::Rectangle<int> visible, float scaleToUse, double position, bool switchesOn)
        : skin (s), crop (visible), scale (scaleToUse), powerOn (switchesOn)
    {
        setSize (juce::roundToInt ((float) crop.getWidth() * scale), juce::roundToInt ((float) crop.getHeight() * scale));

        // A knob whose strip key the skin lacks is still placed, with a null filmstrip.
        for (const auto& place : knobPlaces)
        {
            auto knob = std::make_unique<corv::skin::FilmstripKnob>();
            const auto found = skin.knobStrips.find (place.strip);
            knob->setFilmstrip (found != skin.knobStrips.end() ? &found->second : nullptr);
            // A 0..1 range with no interval, so positions 0, 0.5 and 1 land on the ends and the
            // exact centre.
            knob->setRange (0.0, 1.0, 0.0);
            knob->setValue (position, juce::dontSendNotification);
            knob->setBounds (map (place.bounds));
            addAndMakeVisible (*knob);
            knobs.push_back (std::move (knob));
        }

        slider.setFilmstrip (&skin.sliderStrip);
        slider.setRange (0.0, 1.0, 0.0);
        slider.setValue (position, juce::dontSendNotification);
        slider.setBounds (map (lookaheadRect));
        addAndMakeVisible (slider);

        // Both switches share this setup. The auto-gain switch uses the bypass strip and the
        // listen switch uses the listen strip.
        for (auto [toggle, strip, rect] : { std::tuple { &autoGain, &skin.toggleBypassStrip, autoGainRect },
                                            std::tuple { &listen, &skin.toggleListenStrip, listenRect } })
        {
            toggle->setFilmstrip (strip);
            toggle->setToggleState (switchesOn, juce::dontSendNotification);
            toggle->setBounds (map (rect));
            addAndMakeVisible (*toggle);
        }
    }

    // Background and shadow are stretched over the whole canvas mapped through the crop, so
    // whatever lies outside the crop falls beyond the component. The child controls paint over
    // this afterwards.
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff0c0e13));
        const auto whole = map ({ 0, 0, 1000, 1400 }).toFloat();
        for (const auto* layer : { &skin.background, &skin.shadow })
            if (layer->isValid())
                g.drawImage (*layer, whole, juce::RectanglePlacement::stretchToFit);
        // The LED is lit only on faces whose switches are on.
        if (powerOn && skin.powerOn.isValid())
            g.drawImage (skin.powerOn, map (powerLedRect).toFloat(), juce::RectanglePlacement::stretchToFit);
        // Drawn only when the selector strip's first part loaded, and always at frame 0 whatever
        // the face's position.
        if (skin.selectorStrip.parts[0].isValid())
            skin.selectorStrip.drawFrame (g, map (characterRect), 0);
    }

private:
    // Shifts by the crop origin, then scales each value and rounds it on its own. With the crop at
    // (150, 200) and scale 0.8, {212, 584, 124, 112} becomes {50, 307, 99, 90}.
    juce::Rectangle<int> map (juce::Rectangle<int> r) const
    {
        return { juce::roundToInt ((float) (r.getX() - crop.getX()) * scale),
                 juce::roundToInt ((float) (r.getY() - crop.getY()) * scale),
                 juce::roundToInt ((float) r.getWidth() * scale),
                 juce::roundToInt ((float) r.getHeight() * scale) };
    }

    // Borrowed, with filmstrip pointers into it, so the SkinImages must outlive the Face. runSkin
    // keeps it alive across every snapshot.
    const corv::skin::SkinImages& skin;
    juce::Rectangle<int> crop;
    float scale;
    bool powerOn;
    // Held by pointer, so each child keeps its address while the vector grows.
    std::vector<std::unique_ptr<corv::skin::FilmstripKnob>> knobs;
    corv::skin::FilmstripHSlider slider;
    corv::skin::FilmstripToggle autoGain, listen;
};

// Parses the arguments, claims the output, then loads the skin, snapshots three faces and writes
// the sheet. Every early return goes through host::fail, and the folder guard runs on each path.
int runSkin (const juce::StringArray& args)
{
    std::optional<juce::String> sheetPath;
    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--help" || args[i] == "-h")
        {
            std::cout << skinUsage;
            return host::exitOk;
        }
        if (args[i] == "--contact-sheet")
        {
            // A following empty argument counts as missing. A repeated --contact-sheet replaces
            // the earlier path.
            if (i + 1 >= args.size() || args[i + 1].isEmpty())
                return host::fail ("skin", "--contact-sheet needs an output file", host::exitUsage);
            sheetPath = args[++i];
            continue;
        }
        // Any other argument, positional ones included, is refused.
        return host::fail ("skin", "unknown option '" + args[i] + "' (try --help)", host::exitUsage);
    }
    if (! sheetPath.has_value())
        return host::fail ("skin", "missing --contact-sheet OUT.png (try --help)", host::exitUsage);
    // As before, a missing folder for the sheet is made; a run that fails or is stopped
    // takes it away again, after the temporary files in it are gone. Plain new folders are
    // made only with the final moves, so a run killed before then leaves none; others (a
    // path with "..", say) are made first, as `mkdir -p` would.
    std::vector<host::MadeFolder> madeFolders;
    // Runs on every return from here on. The folders recorded here are removed only while
    // OutputFiles::anyCommitted() is false, so a finished sheet keeps its folder.
    const juce::ScopeGuard removeMadeFolders { [&] {
        if (! host::OutputFiles::anyCommitted())
            host::removeFolders (madeFolders);
    } };
    host::OutputFiles outputs; // from here on a signal only stops the command at its next check
    // Looked for before any folder is made, so that a sheet's new folder is never taken for the skin's.
    const auto folder = corv::skin::getResourcesFolder();
    // The skin's files are registered under "skin" before the sheet is added, so the add calls
    // below see them.
    outputs.addInputs (corv::skin::SkinImages::filesRead (folder), "skin");
    juce::File output;
    // If planNewFolders finds folders to create, the sheet is added together with them. Otherwise
    // any folders are made now and recorded for the guard, and the path is resolved through
    // optionPath.
    if (const auto plan = host::planNewFolders (*sheetPath); ! plan.folders.empty())
    {
        output = plan.target;
        if (auto error = outputs.addInNewFolders (plan, "--contact-sheet"); error.isNotEmpty())
            return host::fail ("skin", error);
    }
    else
    {
        madeFolders = host::createFoldersFor (*sheetPath);
        if (auto error = host::optionPath ("--contact-sheet", *sheetPath, true, output); error.isNotEmpty())
            return host::fail ("skin", error);
        if (auto error = outputs.add (output, "--contact-sheet"); error.isNotEmpty())
            return host::fail ("skin", error);
    }

    // Read only after the output is claimed, so a bad sheet path fails before the skin is loaded.
    // A missing background counts as no skin.
    corv::skin::SkinImages skin;
    skin.load (folder);
    if (! skin.background.isValid())
        return host::fail ("skin", "no skin found in " + folder.getFullPathName());

    // Faces are drawn at 80% of design size. gap separates the faces and frames the sheet, and
    // titleHeight is the band above each face.
    constexpr float scale = 0.8f;
    constexpr int gap = 24, titleHeight = 36;
    const auto visible = visibleArea (skin);

    struct State
    {
        const char* title;
        double position;
        bool switchesOn;
    };
    const State states[] = { { "MINIMUM  /  SWITCHES OFF", 0.0, false },
                             { "CENTRE  /  SWITCHES ON", 0.5, true },
                             { "MAXIMUM  /  SWITCHES ON", 1.0, true } };

    // Each Face exists only for its own snapshot, which renders it and its children at scale 1
    // without a window.
    std::vector<juce::Image> shots;
    for (const auto& state : states)
    {
        Face face (skin, visible, scale, state.position, state.switchesOn);
        shots.push_back (face.createComponentSnapshot (face.getLocalBounds(), true, 1.0f));
    }

    // All faces share the crop and the scale, so the first shot's size holds for all three. With
    // faceW 600 and gap 24 the sheet is 24 + 3 × 624 = 1896 wide.
    const int faceW = shots[0].getWidth(), faceH = shots[0].getHeight();
    juce::Image sheet (juce::Image::RGB, gap + (int) shots.size() * (faceW + gap), titleHeight + faceH + gap, true);
    {
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff07080b));
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        for (size_t i = 0; i < shots.size(); ++i)
        {
            // Column i starts at gap + i × (faceW + gap), with its title in the top band and its
            // face right below it.
            const int x = gap + (int) i * (faceW + gap);
            g.setColour (juce::Colour (0xffc9d1dc));
            g.drawText (states[i].title, x, 0, faceW, titleHeight, juce::Justification::centred, false);
            g.drawImageAt (shots[i], x, titleHeight);
        }
    }

    // Commit runs only after a clean write, and the report prints only once the commit succeeds.
    auto error = outputs.write (output, [&] (juce::OutputStream& out) { return juce::PNGImageFormat().writeImageToStream (sheet, out); });
    if (error.isEmpty())
        error = outputs.commit();
    if (error.isNotEmpty())
        return host::fail ("skin", error);

    host::report ("contact sheet " + juce::String (sheet.getWidth()) + " x " + juce::String (sheet.getHeight()) + " written to "
                  + output.getFullPathName() + " (skin from " + folder.getFullPathName() + ")");
    return host::exitOk;
}

// Registers runSkin as the `skin` command, with the one-line description shown for it.
const host::CommandRegistration skinCommand {
    { "skin", "draw every skinned control at minimum, centre and maximum (--contact-sheet)", runSkin }
};
} // namespace
