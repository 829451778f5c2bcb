// cactool_man: writes cactool's man page (roff) from the tool's own command line: every
// command and flag as the tool registers them, with the prose of each section kept here.
// A command without its prose here stops the build, so the page always covers them all.
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "tuning.h"

using namespace cactool;

namespace {

// The hand-written part of a command's entry. Its one-line description is not kept here, and its
// flags come from the registered options.
struct CommandProse {
    std::vector<std::string> synopsis;  // the arguments after "cactool NAME"
    std::string text;                   // what it does, after its one-line description
};

// The keys must match the registered command names in both directions: man_page throws for a
// command without an entry and for an entry without a command.
const std::map<std::string, CommandProse> &command_prose() {
    static const std::map<std::string, CommandProse> prose = {
        {"demo",
         {{"[options]"},
          "Renders the built-in chart with lateral chromatic aberration, corrects it as correct does by default "
          "(the realignment estimated from the chart, then the edge correction), prints the fringe measure "
          "after each stage, and writes before.png, after.png, clean.png, mask.png, compare.png and "
          "compare-full.png into the folder."}},
        {"correct",
         {{"[options] INPUT OUTPUT", "[options] -o DIR INPUT..."},
          "Reads raw NV12, NV21, yuv420p or yv12 frames and clips, YUV4MPEG2 clips, JPEG and PNG pictures, "
          "corrects every frame (by default: red and blue realigned with each frame's own estimate, then the "
          "edge correction) and writes the result; the kinds follow the names. An output is written to a "
          "temporary file and renamed over its name at the end: a failure leaves no half-written file. "
          "A JPEG written back as a JPEG keeps its coefficients except in the blocks the correction changed; "
          "a PNG keeps every untouched pixel. With -o, every input is corrected into the folder under its "
          "own name, each in a process of its own."}},
        {"tuning",
         {{"[options]"},
          "Prints the tuning that the flags, the tuning file and the preset give, as a JSON tuning file."}},
        {"sample",
         {{"[options] OUTPUT"}, "Writes the built-in chart with lateral aberration, in the kind of the name."}},
        {"measure",
         {{"[options] REFERENCE INPUT..."},
          "Prints, for each input, the mean chroma error against the clean reference: in the edge band, over "
          "the whole frame and away from edges."}},
        {"evaluate",
         {{"[options] [PHOTO...]"},
          "Adds fringes of several strengths to the chart and to the photographs, corrects them with the "
          "tuning (or each tuning of --grid) and prints how much of the edge-band error each removed and "
          "what it added elsewhere."}},
        {"calibrate",
         {{"[options] INPUT..."},
          "Measures the lens's red and blue magnification from captures of scenes with strong edges and "
          "prints the lens model as JSON, with its confidence; correct --lateral FILE applies it."}},
    };
    return prose;
}

// A command may hold several lines separated by newlines; man_page prints each as a line of its
// own.
struct Example {
    std::string comment, command;
};

const std::vector<Example> &examples() {
    static const std::vector<Example> list = {
        {"Correct the built-in chart and look at what changed:", "cactool demo --out /tmp/demo"},
        {"An NV21 frame from a camera, with its statistics:", "cactool correct dump.nv21 fixed.nv21 --size 4000x3000 --stats"},
        {"ffmpeg's planar 4:2:0 clip, written back in its layout:",
         "cactool correct clip.yuv fixed.yuv --size 1920x1080 --pix-fmt yuv420p"},
        {"A JPEG, with a comparison of a region enlarged 4 times:",
         "cactool correct photo.jpg fixed.jpg --compare cmp.png --crop 1200,800,400,300 --zoom 4"},
        {"Every picture into a folder, 8 at a time, with statistics for scripts:",
         "cactool correct *.jpg -o fixed/ --jobs 8 --stats-json stats.json"},
        {"Calibrate a lens from chart captures, then realign with the model:",
         "cactool calibrate chart1.jpg chart2.jpg -o lens.json\n"
         "cactool correct in.jpg out.jpg --lateral lens.json"},
        {"Print the defaults as a tuning file, then correct with it and a flag over it:",
         "cactool tuning > my.json\ncactool correct in.png out.png --tuning my.json --lumaTH 200"},
    };
    return list;
}

// Text for a roff line: backslashes and leading dots made literal, flags in bold.
std::string roff(const std::string &text) {
    std::string s;
    // Backslashes are replaced first, while the text holds none of the roff escapes that the steps
    // below add; doing it later would break those escapes.
    for (char c : text) s += c == '\\' ? std::string("\\e") : std::string(1, c);
    // A flag counts only at the start or after a blank, bracket, quote, slash or comma, so the
    // hyphen in "half-written" stays as it is. Group 1 is that leading character and group 2 the
    // flag itself.
    static const std::regex flag("(^|[\\s(\\['\"/,])(--?[A-Za-z][A-Za-z0-9-]*)");
    std::string out;
    auto it = std::sregex_iterator(s.begin(), s.end(), flag);
    size_t at = 0;
    for (; it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        // Copies up to group 2, not up to the whole match, so that the character before the flag
        // is kept.
        out += s.substr(at, size_t(m.position(2)) - at);
        std::string name = m.str(2), esc;
        // Hyphens in a flag become "\-", a plain minus that can be copied from the page into a
        // shell: "--size" comes out as "\-\-size" in bold.
        for (char c : name) esc += c == '-' ? std::string("\\-") : std::string(1, c);
        out += "\\fB" + esc + "\\fR";
        at = size_t(m.position(2) + m.length(2));
    }
    out += s.substr(at);
    std::string lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // A line that starts with a dot or an apostrophe would be taken as a roff request; "\&"
        // prints nothing and prevents that. This runs last, on the lines as they will be written.
        if (!l.empty() && (l[0] == '.' || l[0] == '\'')) l = "\\&" + l;
        lines += l + "\n";
    }
    return lines;
}

// Literal text such as a command line: every '-' a plain minus.
std::string literal(const std::string &text) {
    // Unlike roff, this marks no flags, guards no line starts and adds no newline, so the result
    // can stand inside a line that the caller builds.
    std::string s;
    for (char c : text) s += c == '\\' ? std::string("\\e") : c == '-' ? std::string("\\-") : std::string(1, c);
    return s;
}

std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The value's name as a user reads it: CLI11's "UINT:INT in [1 - 16]" is "N".
std::string value_name(const CLI::Option &o) {
    std::string t = o.get_type_name();
    // Without a colon, find gives npos and the whole name stays, so a name set by type_name, such
    // as "WxH", passes through.
    t = t.substr(0, t.find(':'));
    if (t == "TEXT") return "VALUE";
    if (t == "UINT" || t == "INT") return "N";
    return t;
}

// One flag as a tagged paragraph: its names, its value, and its help; lines of the help
// that start with two blanks ("  safe: ...") become an indented list.
std::string option_entry(const CLI::Option &o) {
    // Short names come first, as in "-o, --out". CLI11 returns the names without their dashes, so
    // these are added here, already escaped.
    std::string names;
    for (const std::string &n : o.get_snames()) names += (names.empty() ? "" : ", ") + ("\\fB\\-" + literal(n) + "\\fR");
    for (const std::string &n : o.get_lnames())
        names += (names.empty() ? "" : ", ") + ("\\fB\\-\\-" + literal(n) + "\\fR");
    // A flag that takes no value gets no placeholder, and one that accepts several values gets "
    // ..." after it.
    if (o.get_type_size() != 0 && o.get_items_expected_max() > 0) {
        names += " \\fI" + literal(value_name(o)) + "\\fR";
        if (o.get_items_expected_max() > 1) names += " ...";
    }
    std::string out = ".TP\n" + names + "\n";
    std::istringstream in(o.get_description());
    bool list = false;
    for (std::string l; std::getline(in, l);) {
        // This is the form that TuningOptions::add gives the presets: a first line, then one "
        // name: summary" line for each preset.
        if (l.rfind("  ", 0) == 0) {
            const std::string item = l.substr(2);
            const size_t colon = item.find(": ");
            // The indent is opened once, at the first item, and closed after the loop, so .RS and
            // .RE stay paired however many items there are. A plain line after an item stays
            // inside the indent.
            if (!list) out += ".RS\n";
            list = true;
            out += ".TP\n\\fB" + literal(item.substr(0, colon)) + "\\fR\n" +
                   roff(colon == std::string::npos ? "" : item.substr(colon + 2));
        } else {
            out += roff(l);
        }
    }
    if (list) out += ".RE\n";
    return out;
}

// Used to leave the help flags out of each command's list; one sentence at the top of OPTIONS
// covers them for all commands.
bool is_help(const CLI::Option &o) { return o.check_lname("help") || o.check_lname("help-all"); }

// Options in these groups are described once for all commands instead of under each one. The order
// here is the order of their sections and of the groups named in the "Also the ..." sentences.
const std::vector<std::string> kShared = {kRawGroup, kPictureGroup, kTuningGroup};

// Whatever is not the raw or the picture group gets the tuning title, so a group added to kShared
// needs its own case here.
std::string shared_title(const std::string &group) {
    if (group == kRawGroup) return "Raw-frame options";
    if (group == kPictureGroup) return "Picture options";
    return "Tuning options";
}

// The Exit status paragraph of the tool's footer, one tagged entry per status.
std::string exit_status(const std::string &footer) {
    const size_t at = footer.find("Exit status: ");
    if (at == std::string::npos) throw std::runtime_error("the tool's help has no 'Exit status:' paragraph");
    // 13 is the length of "Exit status: ". The paragraph ends at the first blank line; without
    // one, the count wraps to a huge value and substr takes the rest of the footer.
    std::string text = footer.substr(at + 13, footer.find("\n\n", at) - at - 13);
    for (char &c : text)
        if (c == '\n') c = ' ';
    // The final dot goes because every entry with a text gets its own dot below.
    if (!text.empty() && text.back() == '.') text.pop_back();
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        // In "0 done; 1 failed; see log; 2 usage" the second "; " is followed by 's', not a digit,
        // so the entries are "0 done", "1 failed; see log" and "2 usage".
        size_t end = text.find("; ", from);
        // A status starts each entry; a "; " inside one continues it.
        while (end != std::string::npos && !(end + 2 < text.size() && std::isdigit(static_cast<unsigned char>(text[end + 2]))))
            end = text.find("; ", end + 2);
        const std::string item = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // The first word is the status in bold and the rest is its text; an entry without a blank
        // has a status alone.
        const size_t sp = item.find(' ');
        out += ".TP\n.B " + item.substr(0, sp) + "\n" + roff(sp == std::string::npos ? "" : item.substr(sp + 1) + ".");
        from = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
}

// Builds the page section by section in a fixed order, and throws when the prose and the
// registered commands disagree, so the caller gets either a whole page or none.
std::string man_page(const Cli &cli, const std::string &version) {
    const CLI::App &app = *cli.app;
    std::string m;
    // The empty field is the date, so the same commands and version give the same page on any day.
    m += ".TH CACTOOL 1 \"\" \"" + literal(version) + "\" \"User Commands\"\n";
    m += ".SH NAME\ncactool \\- chromatic\\-aberration correction of camera frames\n";
    m += ".SH SYNOPSIS\n";
    for (const Command &c : cli.commands) {
        // This lookup covers every command, which is why the COMMANDS section below can use at()
        // without a check.
        const auto p = command_prose().find(c.app->get_name());
        if (p == command_prose().end())
            throw std::runtime_error("no man page prose for the command '" + c.app->get_name() + "' (tools/man.cc)");
        for (const std::string &s : p->second.synopsis)
            m += ".B cactool " + c.app->get_name() + "\n" + literal(s) + "\n.br\n";
    }
    m += ".B cactool\n\\fB\\-\\-help\\fR | \\fB\\-\\-help\\-all\\fR | \\fB\\-\\-version\\fR\n";
    m += ".SH DESCRIPTION\n" +
         roff("cactool runs libcac, the chromatic-aberration correction for camera frames, on captured frames, "
              "clips and pictures on a desktop, and shows what it changed. The library removes the coloured "
              "fringes that a lens leaves along high-contrast edges: it realigns red and blue where the lens "
              "magnifies them differently from green, then corrects what is left along each edge. The tool "
              "uses only the library's public interface, as a camera stack does.") +
         ".PP\n" +
         roff("Every tuning value of the library is a flag of its own name and a key of a JSON tuning file "
              "(TUNING VALUES below); flags go over a tuning file, which goes over a preset.");
    m += ".SH COMMANDS\n";
    for (const Command &c : cli.commands) {
        m += ".TP\n.B " + c.app->get_name() + "\n" + roff(command_prose().at(c.app->get_name()).text);
    }
    // The opposite check: prose left behind after a command was renamed or removed is an error
    // too.
    for (const auto &[name, prose] : command_prose()) {
        bool found = false;
        for (const Command &c : cli.commands) found = found || c.app->get_name() == name;
        if (!found) throw std::runtime_error("man page prose for '" + name + "', which is no command (tools/man.cc)");
    }
    m += ".SH OPTIONS\n" + roff("Every command takes -h, --help (its own flags) and --help-all (every command's). Without a command:");
    // Only options with a long name are listed here, which leaves out positional arguments of the
    // tool itself.
    for (const CLI::Option *o : app.get_options())
        if (!o->get_lnames().empty()) m += option_entry(*o);
    std::map<std::string, std::vector<std::string>> takers;  // shared group -> commands
    for (const Command &c : cli.commands) {
        const std::string &name = c.app->get_name();
        m += ".SS \"" + name + "\"\n";
        // The groups this command uses are only noted here; their options are written after the
        // loop over the commands, with the names of the commands that take them.
        std::set<std::string> shared;
        // Arguments and flags are gathered apart, so the arguments come first whatever order they
        // were registered in.
        std::string own, args;
        for (const CLI::Option *o : c.app->get_options()) {
            if (is_help(*o)) continue;
            if (o->get_positional() && o->get_lnames().empty()) {
                // "INPUT OUTPUT: a frame..." names its arguments itself; else the name in capitals.
                std::string tag = upper(o->get_name()), text = o->get_description();
                // A prefix that equals its own capitals is the tag: "INPUT OUTPUT: a frame" gives
                // the tag "INPUT OUTPUT" and the text "a frame". With "a picture: any kind" the
                // tag stays the option's name and the text stays whole.
                const size_t colon = text.find(": ");
                if (colon != std::string::npos && upper(text.substr(0, colon)) == text.substr(0, colon))
                    tag = text.substr(0, colon), text = text.substr(colon + 2);
                args += ".TP\n\\fI" + literal(tag) + "\\fR\n" + roff(text);
                continue;
            }
            const std::string &g = o->get_group();
            if (std::find(kShared.begin(), kShared.end(), g) != kShared.end()) shared.insert(g);
            else own += option_entry(*o);
        }
        m += args + own;
        std::vector<std::string> also;
        // Walks kShared rather than the set, whose order is alphabetical, so every command names
        // its groups in the same order.
        for (const std::string &g : kShared) {
            if (!shared.count(g)) continue;
            takers[g].push_back(name);
            std::string title = shared_title(g);
            // The title starts with a capital as a heading, but here it stands in the middle of a
            // sentence.
            title[0] = char(std::tolower(static_cast<unsigned char>(title[0])));
            also.push_back("the " + title);
        }
        std::string list;
        // Three groups read "the raw-frame options, the picture options and the tuning options";
        // two are joined by "and" alone.
        for (size_t i = 0; i < also.size(); ++i)
            list += (i == 0 ? "" : i + 1 == also.size() ? " and " : ", ") + also[i];
        // "Also" needs something before it, so a command with no arguments or flags of its own
        // gets "Takes".
        if (!list.empty()) m += ".PP\n" + roff(std::string(own.empty() && args.empty() ? "Takes " : "Also ") + list + " (below).");
    }
    for (const std::string &g : kShared) {
        // A group that no command takes gets no section, since the heading lists its takers.
        if (!takers.count(g)) continue;
        std::string who;
        for (const std::string &n : takers[g]) who += (who.empty() ? "" : ", ") + n;
        m += ".SS \"" + shared_title(g) + " (" + who + ")\"\n";
        std::set<std::string> done;
        for (const Command &c : cli.commands) {
            for (const CLI::Option *o : c.app->get_options()) {
                // Several commands register the same flag; the first one met is written and
                // insert() reports the later ones as done. The group is tested first, so a flag of
                // another group does not use up the name.
                if (o->get_group() != g || !done.insert(o->get_name()).second) continue;
                m += option_entry(*o);
            }
        }
    }
    m += ".SH TUNING VALUES\n" +
         roff("Each value is a flag of its name and a key of a tuning file (the thresholds under \"threshold\"); "
              "Q7 is a fixed-point ratio in which 128 is 1.0.");
    // The summary and the detail come from the same table that supplies the help of the flags, so
    // the page and --help agree.
    for (const TuningHelp &h : tuning_help())
        m += ".TP\n\\fB\\-\\-" + literal(h.key) + "\\fR\n" + roff(h.summary + ".") + ".br\n" + roff(h.detail);
    m += ".SH EXIT STATUS\n" + exit_status(app.get_footer());
    m += ".SH EXAMPLES\n";
    for (const Example &e : examples()) {
        m += ".PP\n" + roff(e.comment) + ".PP\n.RS 4\n.nf\n";
        std::istringstream in(e.command);
        // The text sits between .nf and .fi, so roff keeps these line ends and a two-line example
        // stays two lines.
        for (std::string l; std::getline(in, l);) m += literal(l) + "\n";
        m += ".fi\n.RE\n";
    }
    m += ".SH SEE ALSO\n" + roff("The README of libcac, and its docs/quality.md, which explains how the defaults were measured.");
    return m;
}

}  // namespace

// Exits with 0 once the page is written and with 2 on every failure, so a build step can rely on
// the status.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cactool_man OUTPUT.1\n");
        return 2;
    }
    try {
        const std::string version = std::string("cactool ") + CAC_VERSION;
        // The whole page is built in memory before the output is opened, so an error in the prose
        // cannot leave half a page.
        const std::string page = man_page(make_cli(version), version);
        FILE *f = std::fopen(argv[1], "wb");
        // Buffered bytes may reach the disk only at fclose, so its result counts as much as that
        // of fwrite.
        if (!f || std::fwrite(page.data(), 1, page.size(), f) != page.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cactool_man: cannot write %s\n", argv[1]);
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cactool_man: %s\n", e.what());
        // The page failed before the output was opened, so what is removed here is a page from an
        // earlier run, which a build could otherwise take as current.
        std::remove(argv[1]);
        return 2;
    }
    return 0;
}
