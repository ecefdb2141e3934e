// RapidJSON, as every wire source includes it.
//
// The packaged RapidJSON compares "null + n" in its internal stack before the stack's
// first allocation. It works, but the undefined-behaviour checker of the fuzz and
// sanitizer builds stops the process on it, so that one check is switched off for the
// library's own functions (ours keep it). Include this header, not rapidjson/*, so the
// guard is in place whichever file includes it first.
#pragma once

// The standard headers it uses come first, outside the switched-off region.
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
