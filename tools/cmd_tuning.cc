// cactool tuning: the effective tuning, as the JSON that --tuning reads.
#include <iostream>
#include <memory>

#include "commands.h"
#include "options.h"

namespace cactool {

Command add_tuning(CLI::App &parent) {
    auto o = std::make_shared<TuningOptions>();
    CLI::App *app = parent.add_subcommand("tuning", "print the effective tuning as JSON");
    o->add(*app);
    return {app, [o] {
                std::cout << o->resolve().to_json().dump(2) << "\n";
                return int(kOk);
            }};
}

}  // namespace cactool
