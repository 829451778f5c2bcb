// The host layer's errors: each refusal is of the type of what it refused, so that the
// tool and the Python module can tell a tuning from a lens model from a file, and every
// one still ends the tool with its usage status.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "errors.h"
#include "io.h"
#include "lateral.h"
#include "preset.h"
#include "tuning.h"

using namespace cactool;

namespace {

// Usage is also the fallback: kind_of_error gives it to an Error that is none of the three derived
// types it tests for.
enum class Refused { Usage, Tuning, LensModel, File };

// Tells the kinds apart by dynamic type, so the error has to be caught by reference; a copy sliced
// to Error would come out as Usage.
Refused kind_of_error(const Error &e) {
    if (dynamic_cast<const TuningError *>(&e)) return Refused::Tuning;
    if (dynamic_cast<const LensModelError *>(&e)) return Refused::LensModel;
    if (dynamic_cast<const FileError *>(&e)) return Refused::File;
    return Refused::Usage;
}

// Gives a word for each kind, so that a failed comparison prints "tuning" and "file" instead of
// bare enum values. The "?" after the switch is reached only by a value outside the enumerators.
const char *name(Refused k) {
    switch (k) {
    case Refused::Usage: return "usage";
    case Refused::Tuning: return "tuning";
    case Refused::LensModel: return "lens model";
    case Refused::File: return "file";
    }
    return "?";
}

}  // namespace

TEST(HostErrors, EachRefusalHasTheTypeOfWhatItRefused) {
    // Begins with the first four bytes of the PNG signature and then departs from it, so the data
    // looks like a PNG at a glance but cannot be read as one.
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char *what;
        std::function<void()> call;
        Refused kind;
        const char *message;
    };
    // Each call is wrapped in a lambda so that it runs inside the try block below, not while the
    // table is built. The message is a fragment to be found in the error text, not the whole of
    // it.
    const Case cases[] = {
        {"a gamma curve", [] { curve_by_name("srgbb", "--gammaR"); }, Refused::Tuning, "unknown gamma curve 'srgbb'"},
        {"a tuning value", [] { Tuning::defaults().load_text(R"({"numThreads": 99})", "t.json"); }, Refused::Tuning,
         "t.json: numThreads: 99 is out of range"},
        // Not JSON at all: a tuning file still, though the JSON parser refused it.
        {"a tuning file's text", [] { Tuning::defaults().load_text("{", "t.json"); }, Refused::Tuning,
         "t.json: not valid JSON"},
        {"a missing tuning file", [] { Tuning::defaults().load_file("/nonexistent/t.json"); }, Refused::Tuning,
         "cannot open the tuning file"},
        {"a preset", [] { preset_named("mild", "--preset"); }, Refused::Tuning, "--preset mild: unknown preset"},
        {"a model's version", [] { parse_model(nlohmann::json::parse(R"({"version": 9})"), "m"); }, Refused::LensModel,
         "m: version: only version"},
        {"a model's term", [] { parse_model(nlohmann::json::parse(R"({"version": 1, "red": {"k1": "x"}})"), "m"); },
         Refused::LensModel, "m: red.k1: expected a number"},
        {"a missing lens model file", [] { load_model("/nonexistent/lens.json"); }, Refused::LensModel,
         "cannot open the lens model"},
        {"a --lateral word", [] { LateralChoice::parse("atuo"); }, Refused::LensModel, "(did you mean auto?)"},
        {"a missing frame file", [] { open_reader("/nonexistent/in.png", "", RawLayout{}); }, Refused::File,
         "/nonexistent/in.png: cannot open"},
        {"a broken PNG", [&] { open_reader_memory(junk, sizeof junk, "png", RawLayout{})->count(); }, Refused::File,
         "not a readable PNG"},
        {"a number", [] { parse_uint("x", "--zoom", 1, 9); }, Refused::Usage, "--zoom x: expected a whole number"},
        {"a --format name", [] { kind_of("-", "pgn", "--format"); }, Refused::Usage, "(did you mean png?)"},
    };
    // A call that returns is reported as accepted, and the loop goes on to the next case. An
    // exception that is not an Error is not caught here and fails the whole test.
    for (const Case &c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Error &e) {
            // One side is made a std::string so that the characters are compared, not two
            // pointers.
            EXPECT_EQ(name(kind_of_error(e)), std::string(name(c.kind))) << c.what << ": " << e.what();
            // The status is the same for every kind: the type tells what was refused, and the exit
            // status does not change with it.
            EXPECT_EQ(e.status, kUsage) << c.what;
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}
