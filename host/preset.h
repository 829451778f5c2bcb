// Named tunings (--preset): each one the edge correction's base for frames that are not
// realigned and for frames after a realignment that moved something; a tuning file and
// flags go over it. Their figures on the evaluation set are in docs/quality.md.
#pragma once

#include <string>
#include <vector>

#include "lateral.h"

namespace cactool {

struct Preset {
    std::string name, summary;
    StageTunings stages;
};

const std::vector<Preset> &presets();
// The preset of that name; a usage error naming `flag` (with the nearest name) otherwise.
const Preset &preset_named(const std::string &name, const std::string &flag);

}  // namespace cactool
