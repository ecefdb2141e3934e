// The carving engine's entry point, as the helper and pictavo-carve call it.
#pragma once

#include <cstdint>

#include "wire/pod.h"

// Progress callback: (total, position, found file or null, user data).
// Returning kEngineStop asks the engine (or a copy) to stop.
using ProgressCallback = int (*)(uint64_t total, uint64_t position, sPodFile* file, void* user_data);
inline constexpr int kEngineStop = -2;

// Runs one scan described by a command-line style argument vector
// ("search", "-q", "-t", "jpg,png", "-i", path). Type folders and found files are
// hung under partition and reported through callback. Returns 0 on a scan that ran,
// non-zero when the arguments were unusable (unknown or empty type list, no input):
// the engine never ends the process.
int search(int argc, char** argv, sPodDir* partition, ProgressCallback callback, void* user_data);
