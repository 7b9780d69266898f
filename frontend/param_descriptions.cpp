/*
 * Holds the user-facing texts for the effect's controls and popup items, and finds them by name.
 * Both lookups go through find_control, which searches the table that control_descriptions hands
 * out; an item lookup then searches the items of the control it found. The table is built on first
 * use and is read-only from then on, so that one vector is all the state the functions share, and
 * no set-up call has to come first. The texts are string literals, so a caller may keep a returned
 * pointer without copying or freeing it.
 */
#include "frontend/param_descriptions.h"

#include <algorithm>

namespace dwcli {

namespace {

// Written for artists: what a control does to the picture and when to reach for it. Names are those the
// effect declares; a renamed control or item shows up as a failed check against the module.
std::vector<ControlDescription> make_table() {
    // An entry is a name, a text and its items; an empty last brace means there are no items, as
    // for "Size". Neighbouring literals are joined with nothing between them, so a piece that
    // continues on the next line needs its trailing space, or two words run together. Keep the
    // comma between name and text: without it the two become one long name and the text field is
    // left null, which the lookups would return as it is. Names have to match the declared
    // spelling exactly, while the texts can be reworded freely.
    return {
        {"Orrelcode",
         "The effect's header: its name and version, with links to the maker's site and to the About box. "
         "It holds no setting.",
         {}},
        {"Pattern",
         "The screen the picture is redrawn with: dots on a grid, lines, waves, grain or stones. Each pattern "
         "brings its own angle, element shape and irregularity, which Pattern Options adjust.",
         {
             {"Grid", "round dots on an upright square grid"},
             {"Grid Angle", "dots that meet as a checkerboard in the mid-tones, on a grid turned 45°"},
             {"Grid Dots", "dots that meet as a checkerboard in the mid-tones, on an upright grid"},
             {"Grid Dots Angle", "round dots on a grid turned 45°, the classic newspaper screen"},
             {"Vertical Lines", "vertical lines that thicken in the deep tones"},
             {"Horizontal Lines", "horizontal lines that thicken in the deep tones"},
             {"Angle Lines 1", "straight lines at a steep slant"},
             {"Angle Lines 2", "straight lines at a shallow slant"},
             {"Grain", "fine random grain, like a stochastic print screen"},
             {"Petroglyph", "wavy random ridges, like carved stone or a fingerprint"},
             {"Pavers", "rings like paving stones that fill into solid stones in the deep tones"},
             {"Plasma", "coarse, swirling blobs of random noise"},
             {"Pebbles", "rounded pebbles of irregular outline that grow with the tone"},
             {"Pointillism 1", "dots of varied size on a gently warped grid, like brush dabs"},
             {"Pointillism 2", "dots of varied size scattered at random, like a pointillist painting"},
             {"Mesh Wave", "a checker of joined dots bent as if printed on waving cloth"},
             {"Dot Mesh Wave", "dots on a diagonal grid that waves in two directions"},
             {"Dot Wave", "rows of dots riding a sine wave"},
             {"Line Wave Angle", "slanted wavy lines"},
             {"Line Wave Vertical", "upright wavy lines whose waves swell and flatten"},
             {"Line Wave Horizontal", "level wavy lines whose waves sway back and forth"},
             {"Crosshatch", "two crossing sets of lines, like pen hatching"},
             {"Concentric Circles", "rings around the Pattern Offset point"},
             {"Spiral", "one line winding outwards from the Pattern Offset point"},
         }},
        {"Color Preset",
         "Sets the colour mode, inks, background, paper and edge colour in one step. Changing any of those by "
         "hand afterwards sets this back to Custom.",
         {
             {"Custom", "the colours as set by hand"},
             {"Black on White", "near-black ink on white paper"},
             {"Newsprint", "soft black on yellowed newspaper"},
             {"Knockout Yellow", "black ink on warm yellow paper"},
             {"Comic Red", "red ink on cream paper"},
             {"Pop Art Duotone", "magenta and yellow on white"},
             {"Riso Blue + Pink", "blue and pink on off-white, like a risograph print"},
             {"Riso Teal + Orange", "teal and orange on off-white, like a risograph print"},
             {"Blueprint", "white lines and dots on blueprint blue"},
             {"Night Neon", "glowing cyan on near-black"},
             {"Game Boy", "dark green on pale green, like an old handheld screen"},
             {"Sepia Print", "brown ink on aged paper"},
             {"Vaporwave", "purple and pink on deep navy"},
             {"Gold on Navy", "gold ink on navy"},
             {"Black on Transparent", "black ink with no paper, for compositing"},
             {"White on Transparent", "white ink with no paper, for compositing"},
             {"CMYK Process", "four-colour process print on white"},
             {"CMYK Riso", "four colours in risograph inks on off-white"},
             {"RGB Light", "red, green and blue light on black, like a screen seen up close"},
             {"Original Colors on White", "each element in the picture's own colour, on white"},
             {"Original Colors on Black", "each element in the picture's own colour, on black"},
             {"Knockout (Layer Through)", "the picture seen through the ink, with no paper"},
         }},
        {"Tone From",
         "What decides how much ink each spot gets: the picture's darkness or brightness, its transparency, or "
         "full ink everywhere so that only the masks shape the result. Used by the colour modes with one "
         "or two inks, Original Colors and Knockout.",
         {
             {"Image (Auto)", "darkness or brightness, whichever suits the ink and paper colours"},
             {"Image Darkness", "more ink where the picture is dark"},
             {"Image Brightness", "more ink where the picture is bright"},
             {"Alpha", "ink follows the layer's opacity, whatever its colours"},
             {"Full Ink (Shape Only)", "full ink everywhere; only the masks and edges shape it"},
         }},
        {"Size",
         "The distance between neighbouring dots or lines, in pixels of the layer. Small values give a fine "
         "print screen, large ones a bold graphic pattern.",
         {}},
        {"Angle",
         "Turns the whole pattern, on top of the pattern's own angle. With several inks each ink keeps its "
         "own offset from it, as on a printing press.",
         {}},
        {"Ignore Edges",
         "Treats the picture as if its border pixels went on beyond the layer, so the pattern keeps its tone "
         "up to the edge. Turn it off to let the ink thin out towards the layer's edges.",
         {}},
        {"Pattern Options",
         "Fine control of the pattern: the elements' shape, stretch and rotation, the waves and scatter, and "
         "the pattern's position and movement over time.",
         {}},
        {"Element Shape",
         "The shape of each dot: Auto keeps the pattern's own, or choose squares, stars, hearts and more. "
         "Dot patterns only.",
         {
             {"Auto (Pattern)", "the pattern's own shape"},
             {"Circle", "round dots"},
             {"Euclidean", "round dots that meet as a checkerboard in the mid-tones and become holes in the "
                           "deep tones"},
             {"Square", "squares"},
             {"Diamond", "squares standing on a corner"},
             {"Triangle", "triangles pointing up"},
             {"Hexagon", "hexagons"},
             {"Star", "five-pointed stars"},
             {"Cross", "plus signs"},
             {"Ring", "rings with an open centre"},
             {"Heart", "hearts"},
         }},
        {"Element Aspect",
         "Stretches every dot: above 100% wider, below 100% taller. Dot patterns only.",
         {}},
        {"Element Rotation",
         "Turns each dot about its own centre without turning the grid; shows with shapes that are not "
         "round. Dot patterns only.",
         {}},
        {"Distortion",
         "How strongly the pattern is waved, warped or scattered: 0% makes it regular, 100% is the "
         "pattern's own amount, more exaggerates it. Only for patterns with waves or irregularity.",
         {}},
        {"Distortion Size",
         "The length of the pattern's waves and warps compared with the pattern's own: larger values give "
         "longer, gentler waves.",
         {}},
        {"Pattern Offset",
         "Slides the pattern across the picture without moving the picture, to line the screen up with a "
         "detail. Concentric Circles and Spiral are centred on this point.",
         {}},
        {"Drift X (px/sec)",
         "Moves the pattern sideways by this many pixels every second, so that it slides over the picture in "
         "an animation (positive values move it right).",
         {}},
        {"Drift Y (px/sec)",
         "Moves the pattern up or down by this many pixels every second, so that it slides over the picture "
         "in an animation (positive values move it down).",
         {}},
        {"Evolution",
         "Moves the pattern's waves, grain and scatter, and a rough mask edge, through their cycle without "
         "moving the pattern as a whole; a full turn brings them back. Regular grids and straight lines do "
         "not change.",
         {}},
        {"Evolution Speed (rev/sec)",
         "Runs the Evolution by itself, in full turns every second, so that waves ripple and grain boils in "
         "an animation.",
         {}},
        {"Tone Levels",
         "How the picture's tones become amounts of ink: the tone range, the curve between, the least and "
         "most ink, and how much detail the elements follow.",
         {}},
        {"Black Point",
         "The start of the tone range, as in a Levels adjustment: tones that ask for less ink than this get "
         "none. Raise it to clear faint areas to bare paper and add contrast.",
         {}},
        {"White Point",
         "The end of the tone range: tones that ask for more ink than this get full ink. Lower it to fill the "
         "deep areas solid; set below the Black Point it turns the tones over.",
         {}},
        {"Gamma",
         "Bends the tones between the Black and White Points: above 1 the mid-tones get less ink, below 1 "
         "they get more.",
         {}},
        {"Min Ink",
         "The ink where the tone asks for none: raise it so that even the lightest areas keep small elements.",
         {}},
        {"Max Ink",
         "The ink where the tone asks for the most: lower it so that even the deepest areas keep some paper "
         "showing. Below Min Ink the picture turns negative.",
         {}},
        {"Tone Smoothing",
         "Softens the picture before the elements are sized, so that each follows the tone around it rather "
         "than fine detail: low values keep detail, high values give calmer, even elements.",
         {}},
        {"Mask Shape & Feather",
         "Which masks shape the effect, and how its edge fades, grows, roughens or cuts off.",
         {}},
        {"Use Masks",
         "Which of the layer's masks shape the effect: all of them, only the one chosen under Mask, or none. "
         "The masks decide where the halftone shows, where it fades and where the edge elements play.",
         {
             {"All Masks", "every mask of the layer, combined by their modes"},
             {"One Mask", "only the mask chosen under Mask"},
             {"Off", "the masks are ignored"},
         }},
        {"Mask", "The mask that shapes the effect when Use Masks is set to One Mask.", {}},
        {"Mask (After Effects only)",
         "Stands in for the mask choice in hosts that have no masks; it does nothing there.",
         {}},
        {"Feather",
         "The width, in pixels, of the band along the mask's edge where the pattern fades out and the edge "
         "elements play.",
         {}},
        {"Feather Position",
         "Where the fading band lies: inside the mask's edge, across it, or outside it.",
         {
             {"Inside", "the band lies inside the edge; the full shape stays within the mask"},
             {"Centered", "the band straddles the edge"},
             {"Outside", "the band lies beyond the edge, so the shape reaches past the mask"},
         }},
        {"Feather Curve",
         "How the fade runs across the band: evenly, with soft ends, or fast at one end.",
         {
             {"Linear", "an even fade"},
             {"Smooth", "a fade with soft ends"},
             {"Ease In", "thins quickly past the solid area, for a light fade"},
             {"Ease Out", "stays full longer and thins near the outer end"},
         }},
        {"Edge Transition",
         "How the elements disappear across the fading band: they shrink, drop out at random, or both. Grain, "
         "Petroglyph and Plasma always shrink.",
         {
             {"Shrink", "elements get smaller towards the outer end"},
             {"Dissolve", "elements keep their size and drop out at random"},
             {"Shrink + Dissolve", "elements shrink and drop out"},
         }},
        {"Mask Expansion",
         "Grows the mask shape outwards by this many pixels, or shrinks it when negative, without editing "
         "the masks.",
         {}},
        {"Edge Roughness",
         "Makes the mask's edge ragged, like torn paper: how far, in pixels, the edge wanders. 0 keeps it "
         "clean.",
         {}},
        {"Roughness Size",
         "The size, in pixels, of the wobbles of a rough edge: small values give a fine fringe, large ones "
         "broad bays.",
         {}},
        {"Open Mask Width",
         "The width, in pixels, of the band an open mask path draws: an open path has no inside, so the "
         "halftone follows it as a stroke.",
         {}},
        {"Invert Shape",
         "Swaps the inside and outside of the mask shape, so the halftone shows outside the masks.",
         {}},
        {"Clip to Shape",
         "Cuts the result off at the outer end of the fading band, paper included, so nothing shows beyond "
         "the shape.",
         {}},
        {"Edge Elements",
         "Play with the elements along the mask's edge, or everywhere: resize, scatter, turn, drop and "
         "recolour them.",
         {}},
        {"Apply",
         "Where the edge element controls act: in the fading band along the mask's edge, growing towards its "
         "outer end, or over the whole picture. Without masks, choose Everywhere.",
         {
             {"Near the Edge", "only in the fading band, strongest at its outer end"},
             {"Everywhere", "over the whole picture at full strength"},
         }},
        {"Size Near Edge",
         "Resizes the elements near the edge: below 100% they get smaller towards the outer end, above "
         "100% they swell.",
         {}},
        {"Random Position",
         "Scatters the elements near the edge away from their places, by up to this share of the pattern's "
         "spacing.",
         {}},
        {"Random Scale",
         "Makes the elements near the edge randomly larger or smaller, by up to this much.",
         {}},
        {"Random Rotation",
         "Turns the elements near the edge by random angles of up to this many degrees either way. Dot "
         "patterns only.",
         {}},
        {"Random Dropout",
         "Leaves out this share of the elements near the edge at random, for a broken, weathered edge.",
         {}},
        {"Edge Color",
         "The colour the elements near the edge turn towards, as far as Edge Color Mix says. With one ink "
         "it is also among the colours Random Colors picks from.",
         {}},
        {"Edge Color Mix",
         "How far the elements near the edge take on the Edge Color, growing towards the outer end.",
         {}},
        {"Random Colors",
         "The share of the elements near the edge that take a random colour from the four inks (with one "
         "ink: the Edge Color and Inks 2 to 4), for a confetti look.",
         {}},
        {"Random Seed",
         "Picks another arrangement of everything random, from grain and stones to the scatter, dropout and "
         "colours near the edge and the misregistration's direction. Change it when a random detail falls "
         "badly.",
         {}},
        {"Color", "The inks, the paper and how they print together.", {}},
        {"Color Mode",
         "How many inks print, and how: one ink, two inks, four process inks, three coloured lights, the "
         "picture's own colours, or the picture seen through the ink.",
         {
             {"Single Ink", "one ink on the paper"},
             {"Duotone", "two inks at different angles; Ink 1 prints only in the deep tones"},
             {"CMYK", "cyan, magenta, yellow and black at four angles, separated from the picture's colours"},
             {"RGB", "red, green and blue light added together, best on a dark paper"},
             {"Original Colors", "each element takes the picture's colour where it sits"},
             {"Knockout (Layer Through Ink)", "the elements are windows onto the picture"},
         }},
        {"Ink 1",
         "The first ink: the only one with Single Ink, the deep-tone ink of Duotone, cyan in CMYK, red in RGB.",
         {}},
        {"Ink 2",
         "The second ink: the ink of the whole tone range in Duotone, magenta in CMYK, green in RGB. "
         "Otherwise one of the colours Random Colors picks from.",
         {}},
        {"Ink 3",
         "The third ink: yellow in CMYK, blue in RGB. Otherwise one of the colours Random Colors picks from.",
         {}},
        {"Ink 4",
         "The fourth ink: black in CMYK. Otherwise one of the colours Random Colors picks from.",
         {}},
        {"Background",
         "What shows between the elements: paper where the layer is, paper over the whole frame, nothing, or "
         "the original layer.",
         {
             {"Paper (Layer Area)", "paper where the layer is, transparent around it"},
             {"Paper (Full Frame)", "paper over the whole frame"},
             {"Transparent", "no background, only the ink"},
             {"Original Layer", "the original picture behind the ink"},
         }},
        {"Paper",
         "The colour of the paper behind the ink. With Tone From on Auto, a light ink on a darker paper "
         "prints the picture's bright parts.",
         {}},
        {"Ink Opacity", "How solid the ink is: lower it to let the background show through every element.", {}},
        {"Misregistration",
         "Shifts the inks against each other by this many pixels, like a print whose plates are out of "
         "line; the Random Seed sets the direction. Needs two or more inks; the last ink stays put.",
         {}},
        {"Render", "The finish of the result: smooth or hard edges, and a mix with the original.", {}},
        {"Edges",
         "Smooth, anti-aliased element edges, or hard ones where each pixel is fully inked or not at all, for "
         "pixel art or clean mattes.",
         {
             {"Smooth", "anti-aliased edges"},
             {"Hard (No Semi-Transparent Pixels)", "every pixel fully inked or not at all"},
         }},
        {"Blend with Original",
         "Mixes the original layer back over the result: 0% shows only the halftone, 100% only the original.",
         {}},
    };
}

// Finds the entry for a control name, or null when there is none. Both public lookups start here,
// so they agree on what counts as a match. The null stays inside this file: each caller turns it
// into an empty string. Since the result points into the shared table, it is for reading only and
// nobody frees it.
const ControlDescription* find_control(std::string_view control) {
    // Taking the table through control_descriptions() rather than a variable at file level means
    // it is built by the time it is searched, even when the first lookup runs while another file's
    // globals are still being initialised. Binding a reference matters too: with a plain `auto`
    // this would copy the whole vector, and the pointer returned below would refer to a local copy
    // that dies with the function.
    const auto& table = control_descriptions();
    // The search runs from the front and stops at the first match: "Size" is the fifth entry, so
    // five names are compared, while an unknown name costs a pass over the whole table. Order is
    // therefore free as far as lookups go, but names must be unique, because a second entry with
    // the same name would never be reached.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [&](const ControlDescription& c) { return c.control == control; });
    // The end test has to come first, since dereferencing the end iterator is undefined. `&*it`
    // turns the iterator into a plain pointer to the element. It stays valid after the return
    // because the table is const once built: nothing can add entries and make the vector move its
    // elements.
    return it == table.end() ? nullptr : &*it;
}

}  // namespace

// Gives access to the one table, both to the lookups above and to callers that want to walk all of
// it. The function sits outside the unnamed namespace because the header declares it, and that
// declaration is also what lets find_control call it before this definition.
const std::vector<ControlDescription>& control_descriptions() {
    // The first call runs make_table and later calls skip it. The language makes this safe when
    // several threads arrive together: one builds the table and the others wait. If building
    // throws, for example when memory runs out, the static counts as not yet initialised and the
    // next call tries again. make_table must not call this function or either lookup, because
    // re-entering the initialisation of a static is undefined.
    static const std::vector<ControlDescription> table = make_table();
    // Returns a reference to the static, so a call after the first costs no copy. The reference
    // and the addresses of the entries hold until the statics are destroyed at program exit; the
    // texts are literals and last even beyond that.
    return table;
}

// Group headings and controls share one table, so "Pattern Options" is found in the same way as
// "Size". The name may be a slice of a longer string, because string_view carries its length and
// needs no terminating zero, but it must not be built from a null pointer. The returned text is
// zero-terminated.
const char* control_description(std::string_view control) {
    // The comparison is by content, over the full length and case-sensitive. "Mask" therefore does
    // not pick up "Mask Shape & Feather", although that entry comes earlier. The names are spelled
    // "Color" while the texts say "colour", so asking for "Edge Colour" finds nothing.
    const ControlDescription* c = find_control(control);
    // An unknown name gives an empty string, so the result can be printed or put into a
    // std::string without a null check. A caller that wants to detect a missing description has to
    // test for an empty text, not for null.
    return c ? c->text : "";
}

// Needs the control as well as the item because item names are unique only within one control.
// "Smooth" is in two lists: under "Feather Curve" it gives "a fade with soft ends", under "Edges"
// it gives "anti-aliased edges".
const char* item_description(std::string_view control, std::string_view item) {
    // The control is settled first, and only its own items are searched afterwards. Asking for
    // "Petroglyph" under "Size" thus gives an empty string, even though "Pattern" has an item of
    // that name.
    const ControlDescription* c = find_control(control);
    // This return must stay ahead of the loop, which reads through the pointer. The result is the
    // same as for an unknown item, so a caller cannot tell from it which of the two names was
    // wrong.
    if (!c) return "";
    // Walks the items in popup order and returns the first whose whole name is equal. For "Grid
    // Angle" under "Pattern", the first item "Grid" is passed over, since sharing a beginning is
    // not enough, and the second one matches. A repeated name within one list would hide the later
    // phrase.
    for (const ItemDescription& i : c->items)
        if (i.item == item) return i.text;
    // Reached when no item matched, and also for a control without items, where the loop body
    // never runs. Sliders, colours and group headings therefore need no special case of their own.
    return "";
}

}  // namespace dwcli
