// Tool runs for the tool's tests, beside the temporary folders and files of files.h.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "../host/files.h"

namespace cactool_test {

struct RunResult {
    int status;
    std::string out, err;
};

// Runs a shell script, in which $T is the tool, with its output and errors captured.
inline RunResult run_script(const std::string &script, const TempDir &dir) {
    const std::string out = dir / ".stdout", err = dir / ".stderr";
    const std::string cmd = "T='" + std::string(CACTOOL_PATH) + "'; { " + script + "\n} >'" + out + "' 2>'" + err + "'";
    const int rc = std::system(cmd.c_str());
    RunResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {}, {}};
    auto slurp = [](const std::string &p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// Runs the tool with a shell command line's arguments.
inline RunResult run_tool(const std::string &args, const TempDir &dir) { return run_script("$T " + args, dir); }

}  // namespace cactool_test
