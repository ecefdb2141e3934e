// Recording of found files under their type folder.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

// Records a found file of length len at absolute offset under spec's folder and
// reports it through the callback. first_byte is not read. Returns 1.
int write_to_disk(EngineState* state, SearchSpec* spec, uint64_t len, const uint8_t* first_byte,
                  uint64_t offset);

// End-of-scan summary: resets the extensions some extractors change.
void print_stats(EngineState* state);
