#!/usr/bin/env bash
# The main job from a fresh clone: set up and build, then recover the built-in
# sample memory card.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec scripts/demo.sh
