// Renders the Corvelle skin: the face, its shadow layer, the power light and every
// filmstrip, as PNG files laid out the way the plug-in reads them.
//
//     corvelle-skin-gen OUTPUT_FOLDER
//
// Everything is drawn from vectors and text with JUCE's software renderer, so the
// output depends only on this file (and the DejaVu Sans font).

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <functional>
#include <iostream>

using namespace juce;

namespace
{
//==============================================================================
// Geometry of the face, in design units (the 1000 x 1400 grid of the editor).
constexpr int designW = 1000, designH = 1400;

// Pixel density of the filmstrip frames relative to design units. The largest
// editor window shows 1.2 window pixels per design unit, so frames are 1:1 there.
constexpr float stripScale = 1.2f;
// Small single images (toggles, selector, power light) are cheap: draw them denser.
constexpr float smallImageScale = 2.4f;

// These design-unit rectangles are shared by the face, the shadow layer and the filmstrip writers.
// For several controls the same rectangle both places its art on the face and sets the area and
// backdrop crop of its frames, so moving one moves both.
const Rectangle<float> panelRect { 150.0f, 212.0f, 700.0f, 978.0f };
const Rectangle<float> screenRect { 200.0f, 352.0f, 602.0f, 170.0f };
// powerRect is the raised plate and powerLedRect the lens inside it. powerLedRect is also the
// exact area of power_on.png, so the lit image lands on the dark lens drawn in drawHeader.
const Rectangle<float> powerRect { 180.0f, 244.0f, 74.0f, 62.0f };
const Rectangle<float> powerLedRect { 196.0f, 253.0f, 40.0f, 40.0f };
// The four preset-bar buttons each get a drawSmallButton and presetNameRect gets an LCD. All of
// them sit inside the recess drawn in drawHeader, which spans x 363 to 623.
const Rectangle<float> optionsRect { 369.0f, 283.0f, 27.0f, 22.0f };
const Rectangle<float> saveRect { 402.0f, 283.0f, 25.0f, 22.0f };
const Rectangle<float> presetNameRect { 428.0f, 283.0f, 142.0f, 22.0f };
const Rectangle<float> prevRect { 572.0f, 283.0f, 22.0f, 22.0f };
const Rectangle<float> nextRect { 595.0f, 283.0f, 22.0f, 22.0f };
// characterRect, autoGainRect and listenRect are the frame areas of the selector and toggle pairs,
// and lookaheadRect is the slider strip area. The face prints each control's labels relative to
// its rectangle.
const Rectangle<float> characterRect { 181.0f, 791.0f, 179.0f, 29.0f };
const Rectangle<float> lookaheadRect { 193.0f, 958.0f, 164.0f, 22.0f };
const Rectangle<float> autoGainRect { 644.0f, 964.0f, 21.0f, 21.0f };
const Rectangle<float> listenRect { 757.0f, 964.0f, 22.0f, 21.0f };

// Recessed wells that group the controls.
const Rectangle<float> mainWell { 170.0f, 543.0f, 660.0f, 190.0f };
// Each well is drawn as a recess on the face and shaded again along its top by drawShadowLayer.
// These three carry headings centred across their width.
const Rectangle<float> sidechainWell { 168.0f, 746.0f, 206.0f, 266.0f };
const Rectangle<float> dynamicsWell { 395.0f, 746.0f, 210.0f, 266.0f };
const Rectangle<float> duckingWell { 626.0f, 746.0f, 206.0f, 266.0f };
const Rectangle<float> ioWell { 170.0f, 1026.0f, 660.0f, 136.0f };

// The size picks the geometry ratios in geometryFor, the label height and gap in drawFace, the
// tick stroke width and the pointer width in drawKnob.
enum class KnobSize { large, medium, small };

// One entry drives both the knob's printed name and value plate on the face and its 128-frame
// filmstrip.
struct KnobArt
{
    // The stem is the base of the output names: writeQuarters appends _q1 to _q4 and .png.
    const char* stem;
    const char* label;
    // In design units, bounds is where the knob sits on the face, the crop of its backdrop, and
    // the area its frames are drawn in. The name above and the value plate below are placed from
    // it.
    Rectangle<int> bounds;
    KnobSize size;
    // A bipolar knob also gets a full-length major tick at twelve o'clock in drawKnob.
    bool bipolar; // value arc grows from the centre (gain controls around 0 dB)
};

// Each of the fifteen knobs is written as 128 frames in four files. For example, the 124 x 112
// large knobs give 149 x 134 pixel frames at stripScale 1.2, since 148.8 and 134.4 are rounded.
const KnobArt knobArt[] = {
    { "Knob_Freq_filmstrip", "FOCUS", { 212, 584, 124, 112 }, KnobSize::large, false },
    { "Knob_Threshold_filmstrip", "THRESHOLD", { 438, 584, 124, 112 }, KnobSize::large, false },
    { "Knob_Ratio_filmstrip", "RATIO", { 664, 584, 124, 112 }, KnobSize::large, false },
    { "Knob_SCHP_filmstrip", "SC HPF", { 195, 851, 58, 51 }, KnobSize::small, false },
    { "Knob_SCLP_filmstrip", "SC LPF", { 288, 851, 58, 51 }, KnobSize::small, false },
    { "Knob_Attack_filmstrip", "ATTACK", { 419, 804, 58, 51 }, KnobSize::small, false },
    { "Knob_Hold_filmstrip", "HOLD", { 523, 804, 58, 51 }, KnobSize::small, false },
    { "Knob_Release_filmstrip", "RELEASE", { 419, 903, 58, 51 }, KnobSize::small, false },
    { "Knob_Knee_filmstrip", "KNEE", { 523, 903, 58, 51 }, KnobSize::small, false },
    { "Knob_Depth_filmstrip", "DEPTH", { 654, 804, 58, 51 }, KnobSize::small, false },
    { "Knob_StereoLink_filmstrip", "STEREO LINK", { 747, 804, 58, 51 }, KnobSize::small, false },
    { "Knob_Makeup_filmstrip", "MAKEUP", { 700, 902, 58, 51 }, KnobSize::small, true },
    { "Knob_In_filmstrip", "INPUT", { 225, 1054, 75, 68 }, KnobSize::medium, true },
    { "Knob_Mix_filmstrip", "MIX", { 463, 1054, 74, 68 }, KnobSize::medium, false },
    { "Knob_Out_filmstrip", "OUTPUT", { 700, 1054, 75, 68 }, KnobSize::medium, true },
};

//==============================================================================
// Palette.
const Colour accent { 0xff37c8ff };      // value arcs, power light
const Colour accentWarm { 0xfff2b32e };  // listen switch
// The panel gradient runs from panelTop to panelBottom over panelRect's height. wellFill fills the
// control wells, and lcdTop/lcdBottom fill the glass of every LCD-style plate.
const Colour panelTop { 0xff262b35 };
const Colour panelBottom { 0xff181b22 };
const Colour wellFill { 0xff14171d };
const Colour groove { 0xff090b0e };
const Colour legend { 0xffc9d1dc };      // printed control names
const Colour legendDim { 0xff7d8796 };   // section headings, small print
const Colour lcdTop { 0xffb4c3cb };
const Colour lcdBottom { 0xffd2dde3 };

// Knob travel spans 270 degrees, from -135 to +135 with 0 at twelve o'clock, turning clockwise.
// This is the convention of both JUCE's addCentredArc and onCircle, so ticks, arcs and pointer
// agree, and p = 0.5 points straight up.
constexpr float startAngle = -0.75f * MathConstants<float>::pi;
constexpr float endAngle = 0.75f * MathConstants<float>::pi;

// Every piece of text goes through this font, bold unless asked otherwise, so label widths and the
// rule lengths in drawNamedWell follow DejaVu Sans's metrics.
Font legendFont (float height, bool bold = true)
{
    Font f ("DejaVu Sans", height, bold ? Font::bold : Font::plain);
    return f;
}

// This forward declaration holds the defaults in one place. The const char* definition below
// cannot restate them, and the String overload shares the same values.
void drawTracked (Graphics& g, const char* utf8, Rectangle<float> area, float height,
                  Colour colour, Justification just, float tracking = 0.12f, bool bold = true);

// tracking becomes JUCE's extra kerning factor, so the added spacing grows with the font height.
// The last drawText argument is false, so text longer than area is cut off rather than ended with
// an ellipsis.
void drawTracked (Graphics& g, const String& text, Rectangle<float> area, float height,
                  Colour colour, Justification just, float tracking = 0.12f, bool bold = true)
{
    auto font = legendFont (height, bold);
    font.setExtraKerningFactor (tracking);
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, just, false);
}

// Literals pass through CharPointer_UTF8, so the escaped bytes in some of them are read as UTF-8
// rather than given to String's plain char constructor.
void drawTracked (Graphics& g, const char* utf8, Rectangle<float> area, float height,
                  Colour colour, Justification just, float tracking, bool bold)
{
    drawTracked (g, String (CharPointer_UTF8 (utf8)), area, height, colour, just, tracking, bold);
}

//==============================================================================
// Shared pieces.

void fillVertical (Graphics& g, const Path& p, Rectangle<float> r, Colour top, Colour bottom)
{
    // The gradient spans r rather than the path's own bounds. A path slightly inside r, as in
    // drawSmallButton's r.reduced (0.5f), therefore takes only part of the colour range.
    g.setGradientFill (ColourGradient (top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false));
    g.fillPath (p);
}

// Fills a rounded recess and darkens its rim. It then strokes a faint highlight one unit outside
// it, only across the lower half, since the lower lip is the lit one.
void drawRecess (Graphics& g, Rectangle<float> r, float corner, Colour fill)
{
    Path p;
    p.addRoundedRectangle (r, corner);
    g.setColour (fill);
    g.fillPath (p);
    // Lit from above: the lower lip catches the light, the upper one is in shade.
    g.setColour (Colours::black.withAlpha (0.55f));
    g.strokePath (p, PathStrokeType (1.2f));
    Path lip;
    lip.addRoundedRectangle (r.expanded (1.0f), corner + 1.0f);
    g.saveState();
    // The clip is r grown by 3 with its top half trimmed. For the 32-unit preset recess the
    // highlight runs from 13 units below r's top (r.y - 3 + 16) to 3 below its bottom.
    // toNearestInt is used because this clip takes whole units.
    g.reduceClipRegion (r.expanded (3.0f).withTrimmedTop (r.getHeight() * 0.5f).toNearestInt());
    g.setColour (Colours::white.withAlpha (0.07f));
    g.strokePath (lip, PathStrokeType (1.0f));
    g.restoreState();
}

// Draws a dark frame, the gradient glass one unit inside it, a 4-unit shade along the glass top,
// and a faint line just below. The inner corner is corner - 1 but never under 0.5, so a 1-unit
// corner still rounds.
void drawLcd (Graphics& g, Rectangle<float> r, float corner)
{
    Path p;
    p.addRoundedRectangle (r, corner);
    g.setColour (Colour (0xff07080a));
    g.fillPath (p);
    auto inner = r.reduced (1.0f);
    Path q;
    q.addRoundedRectangle (inner, jmax (0.5f, corner - 1.0f));
    fillVertical (g, q, inner, lcdTop, lcdBottom);
    // Inner shade along the top edge sets the glass back into the panel.
    g.saveState();
    // Clipping to the glass path keeps the shade's plain rectangle out of the rounded corners.
    g.reduceClipRegion (q);
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.22f), 0.0f, inner.getY(),
                                       Colours::transparentBlack, 0.0f, inner.getY() + 4.0f, false));
    g.fillRect (inner);
    g.restoreState();
    g.setColour (Colours::white.withAlpha (0.10f));
    // For presetNameRect, whose bottom is 305, the highlight row is round (305.5) = 306, the row
    // just under the frame. It is inset by corner at each end so it stops before the curves.
    g.drawHorizontalLine ((int) std::round (r.getBottom() + 0.5f), r.getX() + corner, r.getRight() - corner);
}

// Draws a screw head of radius 5.5 units, lit from the top, with a slot stroked across it at a
// slight tilt.
void drawScrew (Graphics& g, Point<float> c)
{
    const float r = 5.5f;
    g.setGradientFill (ColourGradient (Colour (0xff4b515c), c.x, c.y - r, Colour (0xff15181d), c.x, c.y + r, false));
    g.fillEllipse (c.x - r, c.y - r, 2 * r, 2 * r);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawEllipse (c.x - r, c.y - r, 2 * r, 2 * r, 0.8f);
    Path slot;
    slot.startNewSubPath (c.x - r * 0.62f, c.y + r * 0.25f);
    slot.lineTo (c.x + r * 0.62f, c.y - r * 0.25f);
    g.setColour (Colour (0xff0b0c0f));
    g.strokePath (slot, PathStrokeType (1.4f, PathStrokeType::curved, PathStrokeType::rounded));
}

// A raised button: a gradient over r, a dark outline, and an inner highlight ring clipped to the
// top half. This is the mirror of drawRecess, where only the lower lip is lit.
void drawSmallButton (Graphics& g, Rectangle<float> r)
{
    Path p;
    p.addRoundedRectangle (r.reduced (0.5f), 3.0f);
    fillVertical (g, p, r, Colour (0xff363c48), Colour (0xff22262e));
    g.setColour (Colours::black.withAlpha (0.7f));
    g.strokePath (p, PathStrokeType (1.0f));
    g.saveState();
    g.reduceClipRegion (r.withHeight (r.getHeight() * 0.5f).toNearestInt());
    Path hi;
    hi.addRoundedRectangle (r.reduced (1.5f), 2.0f);
    g.setColour (Colours::white.withAlpha (0.09f));
    g.strokePath (hi, PathStrokeType (1.0f));
    g.restoreState();
}

//==============================================================================
// The face.

void drawHeader (Graphics& g)
{
    // Power button: a raised plate holding the (dark) lens; the lit lens is power_on.png.
    {
        // The plate gets the same raised treatment as drawSmallButton with larger corners. Its
        // highlight clip keeps only the top 45%.
        auto r = powerRect;
        Path plate;
        plate.addRoundedRectangle (r, 9.0f);
        fillVertical (g, plate, r, Colour (0xff3a404b), Colour (0xff1b1e25));
        g.setColour (Colours::black.withAlpha (0.75f));
        g.strokePath (plate, PathStrokeType (1.2f));
        Path hi;
        hi.addRoundedRectangle (r.reduced (1.5f), 8.0f);
        g.saveState();
        g.reduceClipRegion (r.withHeight (r.getHeight() * 0.45f).toNearestInt());
        g.setColour (Colours::white.withAlpha (0.12f));
        g.strokePath (hi, PathStrokeType (1.0f));
        g.restoreState();

        // Layers from the outside in: a bezel 3 units beyond powerLedRect, dark glass 3 units
        // inside it, then the glyph and a sheen. drawPowerLight repeats the glass inset, glyph and
        // sheen sizes so the lit image registers on this one.
        auto lens = powerLedRect;
        auto bezel = lens.expanded (3.0f);
        g.setGradientFill (ColourGradient (Colour (0xff0d0f13), bezel.getCentreX(), bezel.getY(),
                                           Colour (0xff525966), bezel.getCentreX(), bezel.getBottom(), false));
        g.fillEllipse (bezel);
        auto glass = lens.reduced (3.0f);
        g.setGradientFill (ColourGradient (Colour (0xff1f2a33), glass.getCentreX(), glass.getY(),
                                           Colour (0xff0b0f14), glass.getCentreX(), glass.getBottom(), false));
        g.fillEllipse (glass);
        // Power glyph etched into the dark lens.
        auto c = glass.getCentre();
        const float rr = glass.getWidth() * 0.24f;
        Path glyph;
        // The arc runs clockwise from 0.22π to 1.78π, leaving a 0.44π gap at the top. The stem,
        // from 2 units above the ring down to just above the centre, sits in that gap.
        glyph.addCentredArc (c.x, c.y + 1.0f, rr, rr, 0.0f, 0.22f * MathConstants<float>::pi,
                             1.78f * MathConstants<float>::pi, true);
        glyph.startNewSubPath (c.x, c.y - rr - 2.0f);
        glyph.lineTo (c.x, c.y - 1.0f);
        g.setColour (Colour (0xff3d4b57));
        g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (Colours::white.withAlpha (0.10f));
        g.fillEllipse (glass.getX() + glass.getWidth() * 0.22f, glass.getY() + glass.getHeight() * 0.10f,
                       glass.getWidth() * 0.56f, glass.getHeight() * 0.26f);

        // The label box is 10 units wider than the plate on each side, so the tracked word is not
        // cut at the plate's width.
        drawTracked (g, "POWER", { r.getX() - 10.0f, r.getBottom() + 3.0f, r.getWidth() + 20.0f, 13.0f },
                     9.5f, legendDim, Justification::centred, 0.16f);
    }

    // Brand.
    drawTracked (g, "CORVELLE", { 366.0f, 230.0f, 300.0f, 34.0f }, 30.0f, Colour (0xffe8edf3),
                 Justification::centredLeft, 0.14f);
    drawTracked (g, "FREQUENCY-FOCUSED DUCKER", { 368.0f, 262.0f, 260.0f, 13.0f }, 8.5f, legendDim,
                 Justification::centredLeft, 0.22f);

    // The text is right-aligned to x = 826, the same right edge as the badge below (744 + 82).
    drawTracked (g, "QUELLMARK", { 640.0f, 236.0f, 186.0f, 16.0f }, 11.5f, legend,
                 Justification::centredRight, 0.30f);
    {
        // "FREE DEMO" badge, outlined in the accent colour.
        Rectangle<float> badge { 744.0f, 257.0f, 82.0f, 17.0f };
        g.setColour (accent.withAlpha (0.85f));
        g.drawRoundedRectangle (badge, 3.0f, 1.1f);
        drawTracked (g, "FREE DEMO", badge.translated (0.0f, 0.5f), 9.0f, accent, Justification::centred, 0.18f);
    }

    // Preset bar.
    drawRecess (g, { 363.0f, 278.0f, 260.0f, 32.0f }, 5.0f, Colour (0xff101217));
    // The buttons and the name LCD fill x 369 to 617 inside the recess, with one- or two-unit gaps
    // between them.
    drawSmallButton (g, optionsRect);
    drawSmallButton (g, saveRect);
    drawSmallButton (g, prevRect);
    drawSmallButton (g, nextRect);
    drawLcd (g, presetNameRect, 3.0f);

    // One icon colour is set here and shared by the options bars, the save stroke and both
    // triangles. Each icon is drawn around its own button's centre.
    const Colour icon (0xffb9c2ce);
    g.setColour (icon);
    {
        auto c = optionsRect.getCentre();
        // Three bars 4 units apart, each 12 wide and 1.6 high, centred on the options button.
        for (int i = -1; i <= 1; ++i)
            g.fillRoundedRectangle (c.x - 6.0f, c.y + (float) i * 4.0f - 0.8f, 12.0f, 1.6f, 0.8f);
    }
    {
        // Save: an arrow into a tray.
        auto c = saveRect.getCentre();
        Path p;
        p.startNewSubPath (c.x, c.y - 6.0f);
        p.lineTo (c.x, c.y + 2.0f);
        p.startNewSubPath (c.x - 3.5f, c.y - 1.5f);
        p.lineTo (c.x, c.y + 2.0f);
        p.lineTo (c.x + 3.5f, c.y - 1.5f);
        p.startNewSubPath (c.x - 6.0f, c.y + 2.0f);
        p.lineTo (c.x - 6.0f, c.y + 5.5f);
        p.lineTo (c.x + 6.0f, c.y + 5.5f);
        p.lineTo (c.x + 6.0f, c.y + 2.0f);
        g.strokePath (p, PathStrokeType (1.6f, PathStrokeType::mitered, PathStrokeType::rounded));
    }
    // dir flips the triangle. At -1 the tip is 3.5 units left of centre for prev; at +1 it points
    // right for next.
    for (auto [r, dir] : { std::pair { prevRect, -1.0f }, std::pair { nextRect, 1.0f } })
    {
        auto c = r.getCentre();
        Path t;
        t.addTriangle (c.x + dir * 3.5f, c.y, c.x - dir * 2.5f, c.y - 4.5f, c.x - dir * 2.5f, c.y + 4.5f);
        g.fillPath (t);
    }
}

// Draws only the frame and the dark glass of the display. The bezel extends 9 units beyond
// screenRect, running dark at the top to lighter at the bottom, and drawShadowLayer shades the top
// of this same bezel rectangle.
void drawScreen (Graphics& g)
{
    auto bezel = screenRect.expanded (9.0f);
    Path outer;
    outer.addRoundedRectangle (bezel, 9.0f);
    fillVertical (g, outer, bezel, Colour (0xff0e1014), Colour (0xff2a2f38));
    g.setColour (Colours::black.withAlpha (0.8f));
    g.strokePath (outer, PathStrokeType (1.0f));

    Path screen;
    screen.addRoundedRectangle (screenRect.expanded (1.0f), 5.0f);
    g.setColour (Colour (0xff030405));
    g.fillPath (screen);
    Path glass;
    glass.addRoundedRectangle (screenRect, 4.0f);
    fillVertical (g, glass, screenRect, Colour (0xff0b0e13), Colour (0xff07090c));
}

// An empty heading draws only the recess; mainWell and ioWell are passed this way.
void drawNamedWell (Graphics& g, Rectangle<float> r, const String& heading)
{
    drawRecess (g, r, 8.0f, wellFill);
    if (heading.isNotEmpty())
    {
        auto headingRow = Rectangle<float> (r.getX(), r.getY() + 6.0f, r.getWidth(), 12.0f);
        drawTracked (g, heading, headingRow, 9.0f, legendDim, Justification::centred, 0.32f);
        // Short rules either side of the heading.
        auto font = legendFont (9.0f);
        font.setExtraKerningFactor (0.32f);
        // Measuring the heading with the same font and tracking as drawTracked sets the rule
        // lengths. Each rule runs from 12 units inside the well edge to 8 units short of the text.
        // For a 206-wide well and text 60 wide, each rule is 103 - 30 - 20 = 53 units.
        const float tw = font.getStringWidthFloat (heading);
        const float y = headingRow.getCentreY();
        g.setColour (Colour (0xff2c323c));
        g.fillRect (r.getX() + 12.0f, y - 0.5f, r.getWidth() * 0.5f - tw * 0.5f - 20.0f, 1.0f);
        g.fillRect (r.getCentreX() + tw * 0.5f + 8.0f, y - 0.5f, r.getWidth() * 0.5f - tw * 0.5f - 20.0f, 1.0f);
    }
}

void drawValuePlate (Graphics& g, Rectangle<float> labelArea)
{
    // The editor prints the value text (dark grey) into this area; keep it readable.
    drawLcd (g, labelArea.reduced (7.0f, 1.5f), 3.0f);
}

// The paint order sets the layering, since later pieces cover earlier ones: panel, rim, screws,
// header, screen labels and screen, wells, then per-knob names and plates, then the remaining
// labels.
void drawFace (Graphics& g)
{
    // Panel body.
    Path body;
    body.addRoundedRectangle (panelRect, 14.0f);
    fillVertical (g, body, panelRect, panelTop, panelBottom);
    g.setColour (Colour (0xff06070a));
    g.strokePath (body, PathStrokeType (1.5f));
    Path rim;
    rim.addRoundedRectangle (panelRect.reduced (1.5f), 12.5f);
    g.saveState();
    // The rim highlight is clipped to the top 60 units of the panel, so only the upper edge and
    // corners catch light.
    g.reduceClipRegion (panelRect.withHeight (60.0f).toNearestInt());
    g.setColour (Colours::white.withAlpha (0.10f));
    g.strokePath (rim, PathStrokeType (1.0f));
    g.restoreState();

    // The screws sit 16 units in from every panel edge: 150 + 16, 850 - 16, 212 + 16 and 1190 -
    // 16.
    for (auto c : { Point<float> (166, 228), Point<float> (834, 228), Point<float> (166, 1174), Point<float> (834, 1174) })
        drawScrew (g, c);

    drawHeader (g);

    // Both captions share one 12-unit row above the screen. One is left-justified and the other
    // right-justified, so they sit at opposite ends of the row.
    drawTracked (g, "KICK  /  BASS  SPECTRUM", { screenRect.getX(), 328.5f, screenRect.getWidth(), 12.0f },
                 8.5f, legendDim, Justification::centredLeft, 0.28f);
    drawTracked (g, "DRAG FOCUS  \xc2\xb7  CLICK THRESHOLD", { screenRect.getX(), 328.5f, screenRect.getWidth(), 12.0f },
                 8.0f, Colour (0xff59626f), Justification::centredRight, 0.16f);
    drawScreen (g);

    drawNamedWell (g, mainWell, {});
    drawNamedWell (g, sidechainWell, "SIDECHAIN");
    drawNamedWell (g, dynamicsWell, "DYNAMICS");
    drawNamedWell (g, duckingWell, "DUCKING");
    drawNamedWell (g, ioWell, {});

    // A large knob's name box starts 22 units above the knob and is 14.5 high. Medium and small
    // knobs use 15 units and 11.5.
    for (const auto& k : knobArt)
    {
        auto b = k.bounds.toFloat();
        const float nameHeight = k.size == KnobSize::large ? 12.5f : 9.5f;
        const float gap = k.size == KnobSize::large ? 22.0f : 15.0f;
        drawTracked (g, k.label, { b.getX() - 30.0f, b.getY() - gap, b.getWidth() + 60.0f, nameHeight + 2.0f },
                     nameHeight, legend, Justification::centred, k.size == KnobSize::large ? 0.20f : 0.12f);
        // The plate starts 12 units wider on each side, and drawValuePlate then trims 7 and 1.5.
        // The LCD therefore reaches from 5 units left of the knob to 5 right of it, 16 high, 2.5
        // units below the knob's bottom.
        drawValuePlate (g, { b.getX() - 12.0f, b.getBottom() + 1.0f, b.getWidth() + 24.0f, 19.0f });
    }

    // Character selector.
    drawTracked (g, "CHARACTER", { characterRect.getX(), 775.0f, characterRect.getWidth(), 12.0f }, 9.5f,
                 legend, Justification::centred, 0.12f);

    // Lookahead slider: slot, scale and value plate.
    drawTracked (g, "LOOKAHEAD", { lookaheadRect.getX(), 941.0f, lookaheadRect.getWidth(), 12.0f }, 9.5f,
                 legend, Justification::centred, 0.12f);
    // The slider's value LCD is inset 34 units from each end of lookaheadRect, and the "0" and "10
    // ms" end marks sit in the 30-unit spaces left on either side.
    drawLcd (g, { lookaheadRect.getX() + 34.0f, lookaheadRect.getBottom() + 1.5f, lookaheadRect.getWidth() - 68.0f, 15.0f }, 3.0f);
    drawTracked (g, "0", { lookaheadRect.getX() + 2.0f, lookaheadRect.getBottom() + 2.0f, 30.0f, 13.0f }, 8.5f,
                 legendDim, Justification::centredLeft, 0.0f);
    drawTracked (g, "10 ms", { lookaheadRect.getRight() - 32.0f, lookaheadRect.getBottom() + 2.0f, 30.0f, 13.0f }, 8.5f,
                 legendDim, Justification::centredRight, 0.0f);

    // Switch names, under the switches.
    drawTracked (g, "AUTO GAIN", { autoGainRect.getCentreX() - 30.0f, 990.0f, 60.0f, 12.0f }, 8.5f, legend,
                 Justification::centred, 0.08f);
    drawTracked (g, "LISTEN", { listenRect.getCentreX() - 30.0f, 990.0f, 60.0f, 12.0f }, 8.5f, legend,
                 Justification::centred, 0.08f);

    // The small print sits in the bottom margin of the panel, centred across its full width.
    drawTracked (g, "QUELLMARK  \xc2\xb7  CORVELLE FREE DEMO  \xc2\xb7  V1.3.1",
                 { panelRect.getX(), 1166.0f, panelRect.getWidth(), 14.0f }, 8.0f, Colour (0xff505866),
                 Justification::centred, 0.24f);
}

//==============================================================================
// The shadow layer: the panel's drop shadow and the soft shading of the recesses.

void drawShadowLayer (Graphics& g)
{
    // Drop shadow: a stack of widening rounded rings around the panel (the panel itself
    // is cut out, since this layer is drawn over the face) whose alpha falls with distance.
    const int steps = 28;
    // Rings are drawn outermost first. Ring i grows the shifted panel outline by i/28 of 26 units
    // and is filled with the panel outline under even-odd winding, so where the two outlines
    // overlap is left unfilled. Alpha is 0.004 for the outermost ring (t = 1) and about 0.057 for
    // the innermost (t = 1/28), and overlapping rings add up.
    for (int i = steps; i >= 1; --i)
    {
        const float t = (float) i / (float) steps;
        Path p;
        // The outline is moved 8 units down before growing. At t = 1 the shadow therefore reaches
        // 34 units below the panel but only 18 above it.
        p.addRoundedRectangle (panelRect.translated (0.0f, 8.0f).expanded (t * 26.0f), 14.0f + t * 26.0f);
        p.addRoundedRectangle (panelRect, 14.0f);
        p.setUsingNonZeroWinding (false);
        g.setColour (Colours::black.withAlpha (0.055f * (1.0f - t) + 0.004f));
        g.fillPath (p);
    }

    // Gentle light fall-off toward the bottom corners of the face.
    Path body;
    body.addRoundedRectangle (panelRect, 14.0f);
    g.saveState();
    // This panel clip stays in force until the final restoreState, so the well shading in the loop
    // below is also kept inside the panel.
    g.reduceClipRegion (body);
    // The radial gradient is transparent at a point 300 units below the panel top and centred
    // across it. It reaches 20% black at the distance of the bottom-left corner, which is also the
    // bottom-right corner's distance, so both lower corners darken equally.
    g.setGradientFill (ColourGradient (Colours::transparentBlack, panelRect.getCentreX(), panelRect.getY() + 300.0f,
                                       Colours::black.withAlpha (0.20f), panelRect.getX(), panelRect.getBottom(), true));
    g.fillRect (panelRect);

    // Soft inner shade along the top of each recess.
    for (auto r : { screenRect.expanded (9.0f), mainWell, sidechainWell, dynamicsWell, duckingWell, ioWell })
    {
        Path well;
        well.addRoundedRectangle (r, 8.0f);
        g.saveState();
        g.reduceClipRegion (well);
        g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.35f), 0.0f, r.getY(),
                                           Colours::transparentBlack, 0.0f, r.getY() + 10.0f, false));
        g.fillRect (r);
        g.restoreState();
    }
    g.restoreState();
}

//==============================================================================
// Controls.

struct KnobGeometry
{
    // All radii except arcWidth are fractions of the knob box's shorter side; arcWidth is a fixed
    // width in design units.
    float arcRadius, arcWidth, capRadius, tickInner, tickOuter;
    int ticks;
};

KnobGeometry geometryFor (KnobSize size, Rectangle<float> r)
{
    // Only the shorter side matters. A large knob (124 x 112) uses s = 112, giving arc radius
    // 45.36, cap 35.28 and ticks from 49.84 to 54.88. A small knob (58 x 51) uses s = 51, giving
    // arc radius 19.6 and cap 15.3.
    const float s = jmin (r.getWidth(), r.getHeight());
    switch (size)
    {
        case KnobSize::large:  return { s * 0.405f, 4.6f, s * 0.315f, s * 0.445f, s * 0.49f, 11 };
        case KnobSize::medium: return { s * 0.395f, 3.6f, s * 0.30f, s * 0.45f, s * 0.49f, 11 };
        case KnobSize::small:  return { s * 0.385f, 2.9f, s * 0.30f, s * 0.445f, s * 0.495f, 7 };
    }
    return {};
}

Point<float> onCircle (Point<float> c, float radius, float angle)
{
    // Angle 0 points straight up and positive angles turn clockwise, because screen y grows
    // downward. Angle π/2 gives c + (radius, 0).
    return { c.x + radius * std::sin (angle), c.y - radius * std::cos (angle) };
}

/** One knob position, p = 0 .. 1, drawn in design units inside r (origin at 0, 0). */
void drawKnob (Graphics& g, Rectangle<float> r, KnobSize size, bool bipolar, float p)
{
    // r comes from renderFrames with its origin at 0, 0, so c is the frame's centre.
    const auto geo = geometryFor (size, r);
    const auto c = r.getCentre();
    // p maps linearly onto the 270-degree travel: p = 0.25 gives -135 + 67.5 = -67.5 degrees.
    const float angle = startAngle + p * (endAngle - startAngle);

    // Scale ticks.
    for (int i = 0; i < geo.ticks; ++i)
    {
        // Ticks are spread evenly over the travel: 27 degrees apart with 11 ticks, 45 with 7. The
        // end ticks are full length, and so is a bipolar knob's middle tick (i = 5 or 3, at twelve
        // o'clock). The others stop 35% of the tick band short of tickOuter.
        const float a = startAngle + (endAngle - startAngle) * (float) i / (float) (geo.ticks - 1);
        const bool major = i == 0 || i == geo.ticks - 1 || (bipolar && i == geo.ticks / 2);
        Path t;
        t.startNewSubPath (onCircle (c, geo.tickInner, a));
        t.lineTo (onCircle (c, major ? geo.tickOuter : geo.tickOuter - (geo.tickOuter - geo.tickInner) * 0.35f, a));
        g.setColour (major ? Colour (0xffa3adba) : Colour (0xff5c6573));
        g.strokePath (t, PathStrokeType (size == KnobSize::small ? 0.9f : 1.2f, PathStrokeType::curved, PathStrokeType::rounded));
    }

    // Track.
    Path track;
    // The track is stroked twice. A near-black pass 1.6 units wider goes under the track colour,
    // leaving a 0.8-unit outline on each side.
    track.addCentredArc (c.x, c.y, geo.arcRadius, geo.arcRadius, 0.0f, startAngle, endAngle, true);
    g.setColour (Colour (0xff050608));
    g.strokePath (track, PathStrokeType (geo.arcWidth + 1.6f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colour (0xff1d222a));
    g.strokePath (track, PathStrokeType (geo.arcWidth, PathStrokeType::curved, PathStrokeType::rounded));

    // Value arc with a soft glow.
    const float from = bipolar ? 0.0f : startAngle;
    // Bipolar arcs grow either way from twelve o'clock (angle 0), and unipolar ones from
    // startAngle. The threshold skips a zero-length arc, so frame 0 of a unipolar knob draws none.
    // No bipolar frame lands exactly on p = 0.5: frame 64 is 0.0186 rad past centre and still
    // draws a short arc.
    if (std::abs (angle - from) > 0.002f)
    {
        Path arc;
        // jmin/jmax order the two angles, so a bipolar arc left of centre is still built from the
        // smaller angle to the larger.
        arc.addCentredArc (c.x, c.y, geo.arcRadius, geo.arcRadius, 0.0f, jmin (from, angle), jmax (from, angle), true);
        g.setColour (accent.withAlpha (0.10f));
        // Four strokes, from wide and faint to a thin white core, build the glow. Each is narrower
        // and brighter than the one before.
        g.strokePath (arc, PathStrokeType (geo.arcWidth * 3.2f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (accent.withAlpha (0.22f));
        g.strokePath (arc, PathStrokeType (geo.arcWidth * 2.0f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (accent);
        g.strokePath (arc, PathStrokeType (geo.arcWidth, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (Colours::white.withAlpha (0.35f));
        g.strokePath (arc, PathStrokeType (geo.arcWidth * 0.3f, PathStrokeType::curved, PathStrokeType::rounded));
    }
    // End dot on the track: where the value is, even at the start of travel.
    {
        // The dot is drawn even when no arc is, so p = 0 and a centred bipolar knob still show
        // where the value is.
        auto d = onCircle (c, geo.arcRadius, angle);
        const float dr = geo.arcWidth * 0.62f;
        g.setColour (Colour (0xffeaf8ff));
        g.fillEllipse (d.x - dr, d.y - dr, dr * 2, dr * 2);
    }

    // Cap: shadow, skirt, face.
    const float cr = geo.capRadius;
    // The cap's shadow is a radial fade centred 0.14 cap radii below the centre that dies out at
    // 1.22 radii, so it spills a little downward.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.65f), c.x, c.y + cr * 0.14f,
                                       Colours::transparentBlack, c.x + cr * 1.22f, c.y + cr * 0.14f, true));
    g.fillEllipse (c.x - cr * 1.22f, c.y + cr * 0.14f - cr * 1.22f, cr * 2.44f, cr * 2.44f);

    g.setGradientFill (ColourGradient (Colour (0xff59606d), c.x, c.y - cr, Colour (0xff121419), c.x, c.y + cr, false));
    g.fillEllipse (c.x - cr, c.y - cr, cr * 2, cr * 2);
    g.setColour (Colours::black.withAlpha (0.8f));
    g.drawEllipse (c.x - cr, c.y - cr, cr * 2, cr * 2, 0.8f);

    // The face is 84% of the cap radius, leaving the outer 16% as a visible skirt. A radial sheen
    // up and left of centre is laid over the face.
    const float fr = cr * 0.84f;
    g.setGradientFill (ColourGradient (Colour (0xff323843), c.x, c.y - fr, Colour (0xff1e2229), c.x, c.y + fr, false));
    g.fillEllipse (c.x - fr, c.y - fr, fr * 2, fr * 2);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.09f), c.x - fr * 0.3f, c.y - fr * 0.55f,
                                       Colours::transparentWhite, c.x - fr * 0.3f + fr * 0.9f, c.y - fr * 0.55f, true));
    g.fillEllipse (c.x - fr, c.y - fr, fr * 2, fr * 2);
    g.setColour (Colours::black.withAlpha (0.45f));
    g.drawEllipse (c.x - fr, c.y - fr, fr * 2, fr * 2, 0.7f);

    // Pointer.
    Path pointer;
    // The pointer runs from 30% to 92% of the face radius along the value angle. It is a dark
    // stroke 1.2 units wider under a light one.
    pointer.startNewSubPath (onCircle (c, fr * 0.30f, angle));
    pointer.lineTo (onCircle (c, fr * 0.92f, angle));
    // The pointer is 2, 2.4 or 3 units wide for small, medium and large knobs.
    const float pw = size == KnobSize::small ? 2.0f : (size == KnobSize::medium ? 2.4f : 3.0f);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.strokePath (pointer, PathStrokeType (pw + 1.2f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colour (0xfff4f7fa));
    g.strokePath (pointer, PathStrokeType (pw, PathStrokeType::curved, PathStrokeType::rounded));
}

void drawSlider (Graphics& g, Rectangle<float> r, float p)
{
    // Coordinates are local to the frame. Travel stops 9 units short of each end, so in the
    // 164-wide lookahead area x = 9 + p * 146, and p = 0.5 puts the thumb at 82.
    const float left = 9.0f, right = r.getWidth() - 9.0f, cy = r.getHeight() * 0.5f;
    const float x = left + p * (right - left);

    auto slot = Rectangle<float> (left - 2.0f, cy - 3.0f, right - left + 4.0f, 6.0f);
    g.setColour (Colour (0xff050608));
    g.fillRoundedRectangle (slot.expanded (0.8f), 3.6f);
    g.setColour (Colour (0xff1d222a));
    g.fillRoundedRectangle (slot, 3.0f);

    // Eleven ticks 14.6 units apart along the top; i = 0, 5 and 10 are taller and lighter than the
    // rest.
    for (int i = 0; i <= 10; ++i)
    {
        const float tx = left + (right - left) * (float) i / 10.0f;
        g.setColour (i % 5 == 0 ? Colour (0xff6b7482) : Colour (0xff3a414c));
        g.fillRect (tx - 0.5f, i % 5 == 0 ? 1.0f : 2.5f, 1.0f, i % 5 == 0 ? 3.5f : 2.0f);
    }

    // At p = 0 no fill is drawn, and only the thumb marks the position.
    if (x > left + 0.01f)
    {
        auto fill = Rectangle<float> (left - 1.0f, cy - 2.0f, x - left + 1.0f, 4.0f);
        g.setColour (accent.withAlpha (0.22f));
        g.fillRoundedRectangle (fill.expanded (1.5f), 3.0f);
        g.setColour (accent);
        g.fillRoundedRectangle (fill, 2.0f);
    }

    // Thumb.
    auto thumb = Rectangle<float> (x - 6.0f, 2.0f, 12.0f, r.getHeight() - 4.0f);
    // The thumb is 12 wide and spans the height less 2 units at each end, 18 for the 22-high area.
    // A soft shadow is offset 1.2 down, and a dark centre line has its top 2 units in the accent
    // colour.
    g.setColour (Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (thumb.translated (0.0f, 1.2f).expanded (0.8f), 3.0f);
    g.setGradientFill (ColourGradient (Colour (0xffc9d0d9), 0.0f, thumb.getY(), Colour (0xff6a727e), 0.0f, thumb.getBottom(), false));
    g.fillRoundedRectangle (thumb, 2.6f);
    g.setColour (Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (thumb, 2.6f, 0.7f);
    g.setColour (Colour (0xff1a1d22));
    g.fillRect (x - 0.6f, thumb.getY() + 3.0f, 1.2f, thumb.getHeight() - 6.0f);
    g.setColour (accent);
    g.fillRect (x - 0.6f, thumb.getY() + 3.0f, 1.2f, 2.0f);
}

void drawToggle (Graphics& g, Rectangle<float> r, bool on, Colour lit)
{
    auto c = r.getCentre();
    // R is half the shorter side less 0.5. For autoGainRect's 21 units this gives R = 10, cap 8
    // and lamp 3.84.
    const float R = jmin (r.getWidth(), r.getHeight()) * 0.5f - 0.5f;

    // Bezel.
    g.setGradientFill (ColourGradient (Colour (0xff0a0b0e), c.x, c.y - R, Colour (0xff4a515d), c.x, c.y + R, false));
    g.fillEllipse (c.x - R, c.y - R, 2 * R, 2 * R);
    // Cap.
    const float cr = R * 0.80f;
    g.setGradientFill (ColourGradient (Colour (0xff484f5b), c.x, c.y - cr, Colour (0xff1a1d23), c.x, c.y + cr, false));
    g.fillEllipse (c.x - cr, c.y - cr, 2 * cr, 2 * cr);
    g.setColour (Colours::black.withAlpha (0.7f));
    g.drawEllipse (c.x - cr, c.y - cr, 2 * cr, 2 * cr, 0.5f);

    // Lamp in the middle of the cap.
    const float lr = cr * 0.48f;
    // When on, a glow fills the cap and a white-to-lit lamp sits in the middle. When off, the lamp
    // is dark with a faint ring in the lit colour.
    if (on)
    {
        g.setGradientFill (ColourGradient (lit.withAlpha (0.55f), c.x, c.y, lit.withAlpha (0.0f), c.x + cr, c.y, true));
        g.fillEllipse (c.x - cr, c.y - cr, 2 * cr, 2 * cr);
        g.setGradientFill (ColourGradient (Colours::white, c.x, c.y - lr * 0.3f, lit, c.x + lr, c.y, true));
        g.fillEllipse (c.x - lr, c.y - lr, 2 * lr, 2 * lr);
    }
    else
    {
        g.setColour (Colour (0xff0c0e11));
        g.fillEllipse (c.x - lr, c.y - lr, 2 * lr, 2 * lr);
        g.setColour (lit.withAlpha (0.18f));
        g.drawEllipse (c.x - lr, c.y - lr, 2 * lr, 2 * lr, 0.6f);
    }
}

void drawSelectorBox (Graphics& g, Rectangle<float> r, bool highlighted)
{
    // highlighted is frame 1 of the pair; it lays a translucent white over the LCD inset by 1.5.
    drawLcd (g, r.reduced (0.5f), 4.0f);
    if (highlighted)
    {
        g.setColour (Colours::white.withAlpha (0.18f));
        g.fillRoundedRectangle (r.reduced (1.5f), 3.0f);
    }
    // Drop-down chevron at the right.
    const float cx = r.getRight() - 15.0f, cy = r.getCentreY();
    Path chevron;
    chevron.startNewSubPath (cx - 4.5f, cy - 2.0f);
    chevron.lineTo (cx, cy + 2.5f);
    chevron.lineTo (cx + 4.5f, cy - 2.0f);
    g.setColour (Colour (0xff3a3a3a));
    g.strokePath (chevron, PathStrokeType (1.7f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colour (0xff8a969f));
    g.fillRect (r.getRight() - 30.0f, r.getY() + 6.0f, 1.0f, r.getHeight() - 12.0f);
}

void drawPowerLight (Graphics& g, Rectangle<float> lens)
{
    auto c = lens.getCentre();
    // lens arrives with its origin at 0, 0 at powerLedRect's size. The 3-unit glass inset, glyph
    // and sheen repeat drawHeader's dark lens so the lit image registers on it.
    const float R = lens.getWidth() * 0.5f;
    // Halo that spills over the bezel.
    g.setGradientFill (ColourGradient (accent.withAlpha (0.55f), c.x, c.y, accent.withAlpha (0.0f), c.x + R, c.y, true));
    // The halo fades to nothing at the lens radius. Filling the whole lens lets its outer 3 units
    // spill past the glass onto the bezel.
    g.fillEllipse (lens);
    // Lit glass.
    auto glass = lens.reduced (3.0f);
    const float gr = glass.getWidth() * 0.5f;
    // A three-stop radial gradient: its first colour just above the centre, accent at 55% of the
    // radius, and the last colour at the glass edge.
    ColourGradient lit (Colour (0xffe9fbff), c.x, c.y - gr * 0.15f, Colour (0xff1b8fc4), c.x + gr, c.y, true);
    lit.addColour (0.55, accent);
    g.setGradientFill (lit);
    g.fillEllipse (glass);
    // Power glyph, dark on the light.
    const float rr = glass.getWidth() * 0.24f;
    Path glyph;
    glyph.addCentredArc (c.x, c.y + 1.0f, rr, rr, 0.0f, 0.22f * MathConstants<float>::pi, 1.78f * MathConstants<float>::pi, true);
    glyph.startNewSubPath (c.x, c.y - rr - 2.0f);
    glyph.lineTo (c.x, c.y - 1.0f);
    g.setColour (Colour (0xff0d4d6b).withAlpha (0.85f));
    g.strokePath (glyph, PathStrokeType (2.2f, PathStrokeType::curved, PathStrokeType::rounded));
    g.setColour (Colours::white.withAlpha (0.30f));
    g.fillEllipse (glass.getX() + glass.getWidth() * 0.22f, glass.getY() + glass.getHeight() * 0.10f,
                   glass.getWidth() * 0.56f, glass.getHeight() * 0.26f);
}

//==============================================================================
// Output.

using FrameDrawer = std::function<void (Graphics&, Rectangle<float>, int frame)>;

Image renderFullGrid (const std::function<void (Graphics&)>& draw)
{
    // A transparent 1000 x 1400 canvas at one pixel per design unit, used for base.png and
    // shadow.png.
    Image img (Image::ARGB, designW, designH, true, SoftwareImageType());
    Graphics g (img);
    draw (g);
    return img;
}

/** Draws frames [first, first + count) side by side, each frameSize pixels, each rendered
    in design units for the design rectangle's size and clipped to its own cell. A valid
    backdrop is copied under every frame first. */
Image renderFrames (Point<int> frameSize, Rectangle<float> design, int first, int count,
                    const FrameDrawer& draw, const Image& backdrop = {})
{
    // All frames sit in one row, with frame k starting at x = k * frameSize.x. For a large knob,
    // 32 frames of 149 make a 4768-pixel-wide image.
    Image img (Image::ARGB, frameSize.x * count, frameSize.y, true, SoftwareImageType());
    Graphics g (img);
    for (int k = 0; k < count; ++k)
    {
        // The saved state drops this frame's clip and transform before the next, so scales and
        // offsets do not pile up.
        Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (k * frameSize.x, 0, frameSize.x, frameSize.y);
        // The backdrop is drawn before the transform, in pixels at the cell's left edge, so it
        // must already be frame-sized; writeQuarters renders it at the same size.
        if (backdrop.isValid())
            g.drawImageAt (backdrop, k * frameSize.x, 0);
        // The scale is applied first, then a translation in pixels, so design point (0, 0) maps to
        // the cell's corner. The two scales can differ slightly after rounding: 149 / 124 = 1.2016
        // against 134 / 112 = 1.1964.
        g.addTransform (AffineTransform::scale ((float) frameSize.x / design.getWidth(),
                                                (float) frameSize.y / design.getHeight())
                            .translated ((float) (k * frameSize.x), 0.0f));
        // The frame number passed on is absolute, so the second quarter draws frames 32 to 63.
        draw (g, design.withZeroOrigin(), first + k);
    }
    return img;
}

/** The face and its shadow layer under a design rectangle, at the given pixel size. */
Image renderBackdrop (Rectangle<float> design, Point<int> size)
{
    Image img (Image::ARGB, size.x, size.y, true, SoftwareImageType());
    Graphics g (img);
    // Translating then scaling puts the design rectangle's corner at pixel 0, 0 and stretches its
    // size to fill size.
    g.addTransform (AffineTransform::translation (-design.getX(), -design.getY())
                        .scaled ((float) size.x / design.getWidth(), (float) size.y / design.getHeight()));
    // The face with the shadow layer over it gives the same stacking as base.png under shadow.png,
    // cropped to the control.
    drawFace (g);
    drawShadowLayer (g);
    return img;
}

Point<int> framePixels (Rectangle<float> design, float scale)
{
    // Each side is rounded separately: 58 x 51 at 1.2 gives 70 x 61, and 21 x 21 at 2.4 gives 50 x
    // 50.
    return { roundToInt (design.getWidth() * scale), roundToInt (design.getHeight() * scale) };
}

bool writePng (const Image& img, const File& file)
{
    // The parent is created so filmstrips/ exists. The old file is deleted because JUCE's
    // FileOutputStream writes after whatever an existing file already holds.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    PNGImageFormat png;
    // The PNG writer's result is returned, so a failed encode counts as a failed file.
    return png.writeImageToStream (img, out);
}

// The knob and slider frames carry the face beneath them, so they are opaque: RGB
// frames decode to three bytes a pixel instead of four. Every control sits on a flat
// part of the face, so the backdrop meets the background without a visible seam.
bool writeQuarters (const File& folder, const String& stem, Rectangle<float> design, const FrameDrawer& draw)
{
    // The backdrop is rendered at exactly the frame size, so it fills each cell with no scaling.
    const auto size = framePixels (design, stripScale);
    const auto backdrop = renderBackdrop (design, size);
    // 128 frames go into four files of 32 named _q1 to _q4. A failed write stops the remaining
    // quarters of this control only.
    for (int q = 0; q < 4; ++q)
    {
        // After the alpha is dropped, what remains is the face pixels from the backdrop plus the
        // control art drawn over them.
        auto img = renderFrames (size, design, q * 32, 32, draw, backdrop).convertedToFormat (Image::RGB);
        if (! writePng (img, folder.getChildFile (stem + "_q" + String (q + 1) + ".png")))
            return false;
    }
    std::cout << stem << ": frames " << size.x << " x " << size.y << "\n";
    return true;
}

bool writePair (const File& folder, const String& fileName, Rectangle<float> design, const FrameDrawer& draw)
{
    // No backdrop here, so the two side-by-side frames stay ARGB with transparency. Frame 1 is the
    // on or highlighted state.
    const auto size = framePixels (design, smallImageScale);
    std::cout << fileName << ": frames " << size.x << " x " << size.y << "\n";
    return writePng (renderFrames (size, design, 0, 2, draw), folder.getChildFile (fileName));
}

// Maps frames 0 to 127 onto 0 to 1 so both ends are reached: frame 127 gives exactly 1 and frame
// 64 gives 0.504.
float proportionOfFrame (int frame) { return (float) frame / 127.0f; }

int generate (const File& out)
{
    // &= keeps going after a failure, so every other file is still attempted, and the exit code
    // then reports that something failed.
    bool ok = true;
    ok &= writePng (renderFullGrid (drawFace), out.getChildFile ("base.png"));
    ok &= writePng (renderFullGrid (drawShadowLayer), out.getChildFile ("shadow.png"));
    {
        // At 2.4, the 40 x 40 unit lens becomes a 96 x 96 pixel image, drawn with its rectangle
        // moved to the origin.
        const auto size = framePixels (powerLedRect, smallImageScale);
        Image img (Image::ARGB, size.x, size.y, true, SoftwareImageType());
        Graphics g (img);
        g.addTransform (AffineTransform::scale ((float) size.x / powerLedRect.getWidth(), (float) size.y / powerLedRect.getHeight()));
        drawPowerLight (g, powerLedRect.withZeroOrigin());
        ok &= writePng (img, out.getChildFile ("power_on.png"));
    }

    const auto strips = out.getChildFile ("filmstrips");
    for (const auto& k : knobArt)
    {
        // The size and bipolar flag are copied into locals so the lambda captures them by value
        // for each knob.
        const auto size = k.size;
        const bool bipolar = k.bipolar;
        ok &= writeQuarters (strips, k.stem, k.bounds.toFloat(), [=] (Graphics& g, Rectangle<float> r, int frame) {
            drawKnob (g, r, size, bipolar, proportionOfFrame (frame));
        });
    }
    // The slider uses the same quartered, backdropped output; lookaheadRect's 164 x 22 units give
    // 197 x 26 pixel frames.
    ok &= writeQuarters (strips, "Slider_filmstrip", lookaheadRect, [] (Graphics& g, Rectangle<float> r, int frame) {
        drawSlider (g, r, proportionOfFrame (frame));
    });
    ok &= writePair (strips, "Toggle_Bypass_filmstrip.png", autoGainRect, [] (Graphics& g, Rectangle<float> r, int frame) {
        drawToggle (g, r, frame == 1, accent);
    });
    ok &= writePair (strips, "Toggle_Listen_filmstrip.png", listenRect, [] (Graphics& g, Rectangle<float> r, int frame) {
        drawToggle (g, r, frame == 1, accentWarm);
    });
    // characterRect's 179 x 29 units give 430 x 70 pixel frames at smallImageScale.
    ok &= writePair (strips, "Selector_filmstrip.png", characterRect, [] (Graphics& g, Rectangle<float> r, int frame) {
        drawSelectorBox (g, r, frame == 1);
    });

    if (! ok)
    {
        std::cerr << "corvelle-skin-gen: could not write every file to " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument is accepted. --help prints the usage and exits 0, and a wrong argument
    // count exits 2.
    if (argc != 2 || String (argv[1]) == "--help")
    {
        std::cerr << "usage: corvelle-skin-gen OUTPUT_FOLDER\n"
                     "Renders base.png, shadow.png, power_on.png and filmstrips/ into OUTPUT_FOLDER.\n";
        return argc == 2 ? 0 : 2;
    }

    // Sets up JUCE's GUI support for the font and image work that follows, and shuts it down when
    // main returns.
    ScopedJuceInitialiser_GUI juce;
    // A relative OUTPUT_FOLDER is resolved from the current working directory.
    const auto out = File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // An existing folder is accepted; only a failure to create it stops the run with exit code 1.
    if (! out.createDirectory())
    {
        std::cerr << "corvelle-skin-gen: cannot create " << out.getFullPathName() << "\n";
        return 1;
    }
    // generate's 0 or 1 becomes the process exit code.
    return generate (out);
}
