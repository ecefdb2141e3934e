// When a found file was made, as its own metadata says: the date a photo was taken
// (EXIF DateTimeOriginal, in a JPEG's Exif segment or a TIFF's directories), a movie's
// creation time (its movie header box), a PDF's CreationDate, an office document's
// creation date (in its archive: Office's core properties, OpenDocument's meta.xml).
// For carved finds, which have no file system's date.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "wire/pod.h"

// Seconds since 1970-01-01 UTC, or 0 when the file says nothing (or nothing plausible).
// Reads a few small pieces of the file: from the bytes its extractor decided on (first,
// its first byte there, may be null), else from the scan's input, through its runs.
int64_t file_date(EngineState* state, const sPodFile* file, const uint8_t* first);
