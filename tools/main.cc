// cactool: corrects chromatic aberration in frames, clips and images with libcac,
// tunes it, and shows what changed. Each command lives in its own cmd_*.cc.
#include <cstdio>
#include <new>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "frame.h"

using namespace cactool;

int main(int argc, char **argv) {
    CLI::App app{"cactool: chromatic-aberration correction of camera frames with libcac"};
    app.require_subcommand(1);
    const Command commands[] = {add_demo(app),   add_correct(app), add_tuning(app),
                                add_sample(app), add_measure(app), add_evaluate(app)};
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "cactool: %s\nRun 'cactool --help' or 'cactool <command> --help'.\n", e.what());
        return kUsage;
    }
    try {
        for (const Command &c : commands)
            if (*c.app) return c.run();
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
