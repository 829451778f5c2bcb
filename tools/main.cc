// cactool: corrects chromatic aberration in frames, clips and images with libcac,
// tunes it, and shows what changed. Each command lives in its own cmd_*.cc.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

#include <CLI/CLI.hpp>

#include "args.h"
#include "cli.h"
#include "commands.h"
#include "frame.h"
#include "tuning.h"

using namespace cactool;

namespace {

// A message for flags or arguments that no command takes, with the nearest flag
// when one was mistyped.
std::string unexpected(const CLI::App &app) {
    // With no arguments get_subcommands() returns the commands found while parsing, so sub stays
    // null when there was none, and the message then starts with plain "cactool: ".
    const CLI::App *sub = nullptr;
    for (const CLI::App *s : app.get_subcommands()) sub = s;
    std::vector<std::string> flags;
    if (sub)
        for (const CLI::Option *o : sub->get_options()) {
            // The parser stores names without their dashes. They are put back here because the
            // words in extras still have theirs, and nearest() compares the two.
            for (const std::string &n : o->get_lnames()) flags.push_back("--" + n);
            for (const std::string &n : o->get_snames()) flags.push_back("-" + n);
        }
    // true also collects the words left over inside the subcommands, which is where a mistyped
    // flag of a command ends up.
    std::vector<std::string> extras = app.remaining(true);
    std::string msg = "cactool" + (sub ? " " + sub->get_name() : std::string()) + ": ";
    bool value_next = false;  // the word after an unknown flag is taken as its value
    std::string sep;
    for (const std::string &x : extras) {
        // A lone "-" has size 1 and so counts as an argument, not a flag.
        if (x.size() > 1 && x[0] == '-') {
            const std::string name = x.substr(0, x.find('='));
            const std::string near = nearest(name, flags);
            msg += sep + "unknown flag " + name + (near.empty() ? "" : " (did you mean " + near + "?)");
            // With "--foo=3" the value is in the word itself, so the next word is judged on its
            // own; with "--foo 3" the 3 is skipped instead of being reported as a second mistake.
            value_next = x.find('=') == std::string::npos;
        } else if (value_next) {
            value_next = false;
            continue;
        } else {
            msg += sep + "unexpected argument '" + x + "'";
        }
        sep = "; ";
    }
    return msg;
}

// What went to standard output, written out: a pipe whose reader left early or a full
// disk is an error of its own, not a silent loss. A failed run has said what failed.
int flush_stdout(int status) {
    errno = 0;
    if ((std::fflush(stdout) == 0 && !std::ferror(stdout)) || status != kOk) return status;
    const int err = errno;
    std::fprintf(stderr, "cactool: standard output: cannot write: %s\n",
                 err == EPIPE || err == 0 ? "the reader of the pipe left before the end (broken pipe)"
                                          : std::strerror(err));
    return kUsage;
}

int run(const Command *commands, size_t n) {
    try {
        for (size_t i = 0; i < n; ++i)
            if (*commands[i].app) return commands[i].run();
    } catch (const Error &e) {
        std::fprintf(stderr, "cactool: %s\n", e.what());
        return e.status;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "cactool: out of memory\n");
        return kUsage;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cactool: %s\n", e.what());
        return kUsage;
    }
    return kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    // A write to a pipe whose reader left fails (EPIPE) and is reported, instead of the
    // signal ending the tool without a word.
    std::signal(SIGPIPE, SIG_IGN);
    const Cli cli = make_cli(std::string("cactool ") + CAC_VERSION);
    CLI::App &app = *cli.app;
    const std::vector<Command> &commands = cli.commands;
    if (argc > 1 && argv[1][0] != '-') {
        std::vector<std::string> names;
        for (const Command &c : commands) names.push_back(c.app->get_name());
        if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
            const std::string near = nearest(argv[1], names);
            std::fprintf(stderr, "cactool: unknown command '%s'%s\nRun 'cactool --help' for the commands.\n", argv[1],
                         near.empty() ? "" : (" (did you mean '" + near + "'?)").c_str());
            return kUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError &e) {
        std::fprintf(stderr, "%s\nRun 'cactool --help' or 'cactool <command> --help'.\n", unexpected(app).c_str());
        return kUsage;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "cactool: %s\nRun 'cactool --help' or 'cactool <command> --help'.\n", e.what());
        return kUsage;
    }
    return flush_stdout(run(commands.data(), commands.size()));
}
