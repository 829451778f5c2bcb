// The tool's commands, one file each: a command registers its flags, into an options
// record of its own, and returns what runs when it is chosen.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace cactool {

struct Command {
    CLI::App *app;
    std::function<int()> run;
};

Command add_demo(CLI::App &parent);
Command add_correct(CLI::App &parent);
Command add_tuning(CLI::App &parent);
Command add_sample(CLI::App &parent);
Command add_measure(CLI::App &parent);
Command add_evaluate(CLI::App &parent);
Command add_calibrate(CLI::App &parent);

}  // namespace cactool
