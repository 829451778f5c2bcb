// The tool's command line as one object: the top-level app with every command and its
// flags, as main() parses it and as the man page documents it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace cactool {

struct Cli {
    std::unique_ptr<CLI::App> app;
    std::vector<Command> commands;
};

// The app, named `version` by --version.
Cli make_cli(const std::string &version);

// Flag groups that several commands share; a command's help and the man page list them
// under these headings.
extern const char *const kRawGroup;      // the geometry of raw frames
extern const char *const kPictureGroup;  // --mask, --compare and what they show
extern const char *const kTuningGroup;   // --tuning, --preset and every tuning value

}  // namespace cactool
