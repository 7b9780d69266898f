/*
 * Builds two texts from the CLI11 command tree and the host's parameter list: troff source for a
 * manual page and a bash completion script. Both builders walk the subcommands and host.params(),
 * and share settable() and items_of() to decide which parameters appear and which popup entries
 * count. Each target has its own escaping, roff() for troff and sq() for the shell, and a string
 * meant for one is wrong in the other. Both builders stream into a string and return it, leaving
 * the app and the host as they were. The section prose and the shell functions are typed in by
 * hand, so they need editing when the behaviour they describe changes.
 */
#include "cli/manual.h"

#include "frontend/param_descriptions.h"
#include "frontend/param_values.h"

#include <sstream>
#include <vector>

namespace dwcli {

using dwhost::ParamDesc;
using dwhost::ParamKind;

namespace {

// Text safe in a troff line: backslashes doubled, a leading dot or quote kept from being a request,
// hyphens of options made real minus signs (prose keeps its hyphens).
std::string roff(const std::string& s, bool minus_signs = true) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && minus_signs)
            out += "\\-";
        else
            out += c;
    }
    // Done after the loop, or the added backslash would itself be escaped. \& is a zero-width
    // character: ".so" becomes "\&.so", which troff no longer takes for a request because the dot
    // has left the first column.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// "-o, --output FILE" from an option's names and its value word.
std::string option_names(const CLI::Option* o) {
    std::string names;
    // CLI11 stores names without their dashes, so they are put back here. The separator depends on
    // whether anything was added yet: o and output give "-o, --output", while an option with only
    // a long name starts directly at "--".
    for (const auto& s : o->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const auto& l : o->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    if (names.empty()) return o->get_name();  // a positional argument
    // A flag takes no value; only options that expect one show a value word.
    if (o->get_expected_min() > 0)
        names += " " + (o->get_type_name().empty() ? std::string("VALUE") : o->get_type_name());
    return names;
}

// Lists the kinds that carry no value to set, so a kind newly added to ParamKind counts as
// settable until it is named here. Both the manual and the completion script follow this answer.
bool settable(const ParamDesc& p) {
    return p.kind != ParamKind::Layer && p.kind != ParamKind::NoData && p.kind != ParamKind::GroupStart &&
           p.kind != ParamKind::GroupEnd && p.kind != ParamKind::Other;
}

// Separators take up a place in popup_items, so a position in the returned list is not the popup's
// number. A parameter without items gives an empty list, which the callers test for.
std::vector<std::string> items_of(const ParamDesc& p) {
    std::vector<std::string> items;
    for (const auto& i : p.popup_items)
        if (!ParamDesc::is_separator(i)) items.push_back(i);
    return items;
}

// A bash word in single quotes.
std::string sq(const std::string& s) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes in bash, so a quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::string man_page(const CLI::App& app, const dwhost::Host& host, const std::string& version) {
    std::ostringstream m;
    m << ".TH DOTWRIGHT 1 \"\" \"dotwright " << roff(version) << "\" \"User Commands\"\n"
      << ".SH NAME\ndotwright \\- render images and image sequences through the Dotwright halftone effect\n"
      << ".SH SYNOPSIS\n";
    // The empty filter picks the CLI11 overload that returns every defined subcommand. Without an
    // argument, get_subcommands() returns just those parsed on the current command line.
    for (const CLI::App* sub : app.get_subcommands({}))
        m << ".B dotwright " << sub->get_name() << "\n.RI [ options ]\n.br\n";
    // The fixed text carries its own troff escapes and font changes, so it must not go through
    // roff(), which would turn each backslash into \e and print the escapes as text.
    m << ".SH DESCRIPTION\n"
      << roff(app.get_description()) << "\n"
      << ".PP\nThe command loads the effect module (the one given with \\-\\-module, else Dotwright.so "
         "beside the program, else the installed one in ../lib/<multiarch>/dotwright/) and drives it the way "
         "a compositing host does. Images are read as PNG, OpenEXR, JPEG, "
         "TIFF or WebP, found by their content; the output format follows the output name's extension. "
         "Written images record the settings that made them (see \\fBinfo\\fR and \\fB\\-\\-like\\fR).\n"
      << ".SH COMMANDS\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        m << ".SS " << sub->get_name() << "\n" << roff(sub->get_description()) << "\n";
        for (const CLI::Option* o : sub->get_options()) {
            // get_name() prefers the first long name, so this test also catches a help option that
            // has a short form as well.
            if (o->get_name() == "--help" || o->get_group().empty()) continue;  // hidden options stay out
            m << ".TP\n.B " << roff(option_names(o)) << "\n" << roff(o->get_description()) << "\n";
        }
    }
    m << ".SH PARAMETERS\nSet with \\fB\\-\\-set \"Name=Value\"\\fR (keyframes: \\fB\"Name=v1@t1;v2@t2\"\\fR). "
         "Popups take an item's text, colours #RRGGBB, points x,y, checkboxes on or off.\n";
    for (const ParamDesc& p : host.params()) {
        // Each group of the panel is a subsection; its controls follow it.
        if (p.kind == ParamKind::GroupStart) m << ".SS " << roff(p.name) << "\n" << roff(control_description(p.name), false) << "\n";
        // Group starts drop out here, after their heading has been written; testing settable() any
        // earlier would lose the headings.
        if (!settable(p)) continue;
        // The summary is put together from optional pieces as "kind, min to max %; default value",
        // and the full stop further down closes it whichever pieces were left out.
        m << ".TP\n.B " << roff(p.name) << "\n" << dwhost::kind_name(p.kind);
        if (p.kind == ParamKind::FloatSlider || p.kind == ParamKind::IntSlider)
            m << ", " << roff(display_number(p.valid_min)) << " to " << roff(display_number(p.valid_max))
              << (p.percent ? " %" : "");
        if (!(p.kind == ParamKind::Point && p.default_is_percent))
            m << "; default " << roff(format_param_value(p, p.default_value));
        m << ".\n";
        // Looks at the first character to skip an empty description, so control_description() has
        // to return a valid C string even for a control it has no text for.
        if (*control_description(p.name)) m << ".br\n" << roff(control_description(p.name), false) << "\n";
        const auto items = items_of(p);
        if (!items.empty()) {
            // The items as an indented list under the control, each with what it does.
            m << ".RS\n";
            for (const auto& item : items)
                m << ".TP\n.B " << roff(item) << "\n" << roff(item_description(p.name, item), false) << "\n";
            // Pairs with the .RS above; without it the parameters that follow would be indented
            // one level deeper after each popup.
            m << ".RE\n";
        }
    }
    m << ".SH EXIT STATUS\n"
      << ".TP\n.B 0\nsuccess\n.TP\n.B 1\nan error: a file, parameter or value at fault, named in the message\n"
      << ".TP\n.B 2\na malformed command line (unknown option, missing or extra argument, an option given twice, "
         "options that exclude each other, an output that is the same file as an input or another output)\n"
         ".TP\n.B 130\ninterrupted (Ctrl\\-C, SIGINT); nothing is left under the output name\n"
         ".TP\n.B 143\nstopped by SIGTERM; nothing is left under the output name\n"
      << ".SH ENVIRONMENT\n.TP\n.B DOTWRIGHT_PROGRESS_DELAY\nseconds a still renders on a terminal before its "
         "progress line shows (default 1)\n"
      << ".SH EXAMPLES\n.nf\n"
      << "dotwright render photo.jpg \\-o out.png \\-\\-set \"Color Preset=Newsprint\"\n"
      << "dotwright render \\-o card.tif \\-\\-depth 16 \\-\\-set \"Color Preset=CMYK Process\"\n"
      << "dotwright info out.png\n"
      << "dotwright render other.jpg \\-\\-like out.png \\-o other.png\n"
      << ".fi\n";
    return m.str();
}

// Writes lookup tables first: an array of settable names, _dotwright_items() from a name to its
// choices, and _dotwright_options() from a subcommand to its options. The fixed functions after
// them read these tables, so completing a word does not start the program, and a change in options
// or parameters shows up only once the script is generated again.
std::string bash_completion(const CLI::App& app, const dwhost::Host& host) {
    std::ostringstream b;
    b << "# bash completion for dotwright; generated by `dotwright params --bash-completion`.\n";
    b << "_dotwright_params=(";
    for (const ParamDesc& p : host.params())
        if (settable(p)) b << " " << sq(p.name);
    b << ")\n\n_dotwright_items() {\n    case \"$1\" in\n";
    for (const ParamDesc& p : host.params()) {
        const auto items = items_of(p);
        // A parameter with no fixed choices gets no case arm, so _dotwright_items prints nothing
        // for it. The script relies on that empty answer to offer a bare "Name=".
        if (!settable(p) || (items.empty() && p.kind != ParamKind::Checkbox)) continue;
        // printf repeats its format for each argument, which puts every item on its own line.
        // _dotwright splits on newlines only, so an item with spaces stays one candidate.
        b << "        " << sq(p.name) << ") printf '%s\\n'";
        if (p.kind == ParamKind::Checkbox) b << " on off";
        for (const auto& i : items) b << " " << sq(i);
        b << " ;;\n";
    }
    b << "    esac\n}\n\n_dotwright_options() {\n    case \"$1\" in\n";
    for (const CLI::App* sub : app.get_subcommands({})) {
        b << "        " << sub->get_name() << ") echo '";
        bool first = true;
        for (const CLI::Option* o : sub->get_options()) {
            if (o->get_group().empty()) continue;
            // The comma operator keeps the reset of first inside the unbraced loop body. Names are
            // joined by single spaces because the script splits this list with IFS=' '. Positional
            // arguments have no short or long names and add nothing.
            for (const auto& s : o->get_snames()) b << (first ? "" : " ") << "-" << s, first = false;
            for (const auto& l : o->get_lnames()) b << (first ? "" : " ") << "--" << l, first = false;
        }
        b << "' ;;\n";
    }
    b << "    esac\n}\n\n";
    // Spliced into the script as the word list for the first argument, which is why the raw string
    // below is broken in two around it.
    std::string subs;
    for (const CLI::App* sub : app.get_subcommands({})) subs += (subs.empty() ? "" : " ") + sub->get_name();
    // Bash splits words at '=', so "Pattern=Cross" arrives as "Pattern", "=", "Cross"; the name is
    // taken from the words before the '='.
    b << R"BASH(# A word as the command will see it: quotes and backslashes removed.
_dotwright_unquote() {
    local w=$1
    w=${w#[\"\']}
    w=${w%[\"\']}
    printf '%s' "${w//\\/}"
}

# _dotwright_reply QUOTE PREFIX TYPED CANDIDATE...: the candidates that start with TYPED, each after
# PREFIX, as readline must insert them: plain inside an opening quote, escaped outside one.
_dotwright_reply() {
    local quote=$1 prefix=$2 typed=$3 candidate
    shift 3
    compopt +o filenames 2>/dev/null
    for candidate in "$@"; do
        [[ $candidate == "$typed"* ]] || continue
        if [[ -n $quote ]]; then
            COMPREPLY+=("$prefix$candidate")
        else
            COMPREPLY+=("$(printf '%q' "$prefix$candidate")")
        fi
    done
}

)BASH";
    // Cases run from specific to general: subcommand, --set, options with fixed words, option
    // names, then files. For --set Pattern=Cr, bash passes "--set", "Pattern", "=", "Cr", so from
    // the last word the name is two back and --set three back. With the cursor right after "=",
    // that sign is itself the current word; raising cword by one makes the same offsets hold.
    // Options listed with a bare return take free values, and returning early keeps file names
    // from being offered for them.
    b << R"BASH(_dotwright() {
    local cur=${COMP_WORDS[COMP_CWORD]} cword=$COMP_CWORD
    local prev=${COMP_WORDS[cword-1]} sub=${COMP_WORDS[1]}
    local IFS=$'\n' name candidate
    COMPREPLY=()
    if ((cword == 1)); then
        COMPREPLY=($(IFS=' '; compgen -W ')BASH" << subs << R"BASH(' -- "$cur"))
        return
    fi
    if [[ $cur == "=" ]]; then prev="="; cur=""; ((cword++)); fi
    # Settings: "Name=Value" given as one word, quoted or with escaped spaces. Bash splits an unquoted
    # word at '=' (so the value arrives as its own word) but not a quoted one; readline replaces the text
    # after an opening quote, so inside quotes the answer is the plain text and outside it is escaped.
    local quote=""
    if [[ $prev == "=" && ${COMP_WORDS[cword-3]} == "--set" ]]; then
        name=$(_dotwright_unquote "${COMP_WORDS[cword-2]}")
        [[ $cur == [\"\']* ]] && quote=${cur:0:1}
        _dotwright_reply "$quote" "" "$(_dotwright_unquote "$cur")" $(_dotwright_items "$name")
        return
    fi
    if [[ $prev == "--set" ]]; then
        [[ $cur == [\"\']* ]] && quote=${cur:0:1}
        local typed
        typed=$(_dotwright_unquote "$cur")
        if [[ -n $quote && $typed == *=* ]]; then
            name=${typed%%=*}
            _dotwright_reply "$quote" "$name=" "${typed#*=}" $(_dotwright_items "$name")
        elif [[ -n $quote ]]; then
            # Inside quotes readline closes the quote after a single answer, so a name with items is
            # answered with every "Name=Item": their common start ends at the '=' and the quote stays open.
            local names=() items
            for name in "${_dotwright_params[@]}"; do
                [[ $name == "$typed"* ]] || continue
                items=$(_dotwright_items "$name")
                if [[ -n $items ]]; then names+=($(printf "$name=%s\n" $items)); else names+=("$name="); fi
            done
            compopt -o nospace 2>/dev/null
            _dotwright_reply "$quote" "" "$typed" "${names[@]}"
        else
            compopt -o nospace 2>/dev/null
            _dotwright_reply "$quote" "" "$typed" $(printf '%s=\n' "${_dotwright_params[@]}")
        fi
        return
    fi
    case $prev in
        --depth) COMPREPLY=($(compgen -W $'8\n16\nhalf\nfloat' -- "$cur")); return ;;
        --device) COMPREPLY=($(compgen -W $'cpu\nopencl' -- "$cur")); return ;;
        --theme) COMPREPLY=($(compgen -W $'dark\nlight' -- "$cur")); return ;;
        --quality|--time|--frames|--fps|--downsample|--pixel-aspect|--card-size|--card-depth|--scale) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(IFS=' '; compgen -W "$(_dotwright_options "$sub")" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _dotwright dotwright
)BASH";
    return b.str();
}

}  // namespace dwcli
