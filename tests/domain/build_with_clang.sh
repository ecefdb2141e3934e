#!/usr/bin/env bash
# Builds the client layer and the headless client with clang in a tree of its
# own, so that the client keeps compiling with both compilers on the machine.
# Usage: build_with_clang.sh <source dir> <build dir> <clang++>
set -euo pipefail
src="$1" build="$2" clangxx="$3"
clang="${clangxx%++}"
cmake -S "$src" -B "$build" -DPICTAVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$clang" -DCMAKE_CXX_COMPILER="$clangxx" >/dev/null
cmake --build "$build" -j4 --target pictavo_domain pictavo-cli
