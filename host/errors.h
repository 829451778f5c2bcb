// Errors of the host layer. Each names the file, flag or value and what is wrong with it;
// its type says what kind of thing was refused, so that a shell can report it its own way
// (the tool as an exit status, the Python module as an exception of its own).
#pragma once

#include <stdexcept>
#include <string>

namespace cactool {

// Exit statuses of the tool.
enum Status : int { kOk = 0, kLibraryFailed = 1, kUsage = 2 };

// The base of them all: an error that ends the run, with the tool's exit status.
struct Error : std::runtime_error {
    Error(int status_, const std::string &what) : std::runtime_error(what), status(status_) {}
    int status;
};

// A value that does not fit: a flag, a number, a name, a set of options.
struct UsageError : Error {
    explicit UsageError(const std::string &what) : Error(kUsage, what) {}
};
// A tuning value, tuning file, gamma curve or preset.
struct TuningError : UsageError {
    using UsageError::UsageError;
};
// A lens model that cannot be read or that the library would refuse, or a --lateral choice.
struct LensModelError : UsageError {
    using UsageError::UsageError;
};
// A file that cannot be opened, read or written, or that does not hold what its format says.
struct FileError : Error {
    explicit FileError(const std::string &what) : Error(kUsage, what) {}
};

[[noreturn]] inline void usage_error(const std::string &what) { throw UsageError(what); }
[[noreturn]] inline void tuning_error(const std::string &what) { throw TuningError(what); }
[[noreturn]] inline void lens_model_error(const std::string &what) { throw LensModelError(what); }
[[noreturn]] inline void file_error(const std::string &what) { throw FileError(what); }

// Runs fn; an Error of another type that it throws is thrown again as an E, same message.
template <class E, class Fn> auto rethrow_as(Fn &&fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const E &) {
        throw;
    } catch (const Error &e) {
        throw E(e.what());
    }
}

}  // namespace cactool
