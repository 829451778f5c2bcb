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

#ifdef CAC_README
// The README's fenced block that follows the line `marker` ("<!-- ... -->"); empty if none.
inline std::string readme_block(const std::string &marker) {
    const std::vector<uint8_t> bytes = read_bytes(CAC_README);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line, block;
    bool marked = false, inside = false;
    while (std::getline(in, line)) {
        if (inside) {
            if (line.rfind("```", 0) == 0) return block;
            block += line + "\n";
        } else if (marked && line.rfind("```", 0) == 0) {
            inside = true;
        } else if (line == marker) {
            marked = true;
        }
    }
    return {};
}
#endif

// `s` with every `from` replaced by `to`.
inline std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

}  // namespace cactool_test
