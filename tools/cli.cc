/*
 * Puts the command line together: make_cli() creates the top-level app, then each add_ function
 * hangs its command and flags on it and returns the entry kept in commands.
 */
#include "cli.h"

#include "tuning.h"

namespace cactool {

const char *const kRawGroup = "Raw frames";
const char *const kPictureGroup = "Pictures of the change";
const char *const kTuningGroup = "Tuning";

namespace {

const char *kFooter =
    "Run 'cactool COMMAND --help' for the flags of a command.\n\n"
    "Exit status: 0 on success; 1 when the library refuses or fails a frame (for example a gamma curve it\n"
    "cannot invert) or the captures of 'calibrate' give no model; 2 for a usage or input error, out of\n"
    "memory included, and for an output that cannot be written (a full disk, a pipe whose reader left\n"
    "before the end).\n";

}  // namespace

Cli make_cli(const std::string &version) {
    Cli c;
    c.app = std::make_unique<CLI::App>("cactool: chromatic-aberration correction of camera frames with libcac");
    CLI::App &app = *c.app;
    app.require_subcommand(1);
    app.set_version_flag("--version", version);
    app.set_help_all_flag("--help-all", "Print the help of every command and exit");
    app.footer(std::string(kFooter) + "\n" + tuning_help_text());
    // A braced list is evaluated left to right, so the commands are added in this order.
    c.commands = {add_demo(app),   add_correct(app),  add_tuning(app),   add_sample(app),
                  add_measure(app), add_evaluate(app), add_calibrate(app)};
    return c;
}

}  // namespace cactool
