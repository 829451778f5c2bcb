// Estimation internals shared with the accumulator: options and the gate.
#pragma once

#include "cac_lateral.h"

namespace cac::lateral {

cac_lateral_estimate_options_t default_options();

// Logged refusal of options of an unknown size or with absurd values; null is fine.
bool options_ok(const cac_lateral_estimate_options_t *options, const char *who);

// Logged refusal of an output record that was not prepared with its size.
bool estimate_record_ok(const cac_lateral_estimate_t *estimate, const char *who);

// Sets accepted and model from fit and the confidence fields of e.
void gate(const cac_lateral_estimate_options_t &options, cac_lateral_estimate_t &e);

}  // namespace cac::lateral
