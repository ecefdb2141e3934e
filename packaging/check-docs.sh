#!/bin/bash
# Checks the man pages and bash completions against the programs they describe:
# every option a program's --help names is in its man page and offered by its
# completion, the pages format without warnings, and the completions complete.
# Arguments: pictavo-carve, pictavo-cli, the generated man folder, the generated
# completion folder, the helper's label.
set -u
carve="$1"; cli="$2"; man_dir="$3"; completion_dir="$4"; label="$5"
status=0
fail() { echo "FAIL: $*"; status=1; }

# Options named in a usage text, one a line; those "accepted, no effect" are
# documented but not offered for completion.
options_of() { grep -v "no effect" | grep -oE '(^|[][ (|])--?[A-Za-z][A-Za-z-]*' | sed 's/^[][ (|]//' | sort -u; }
help_carve=$("$carve" -h 2>&1)
help_cli=$("$cli" --help 2>&1)

check_tool() {  # name, help text, man page
  local name="$1" help="$2" page="$3" option
  for option in $(options_of <<<"$help"); do
    grep -qF -- "$(sed 's/-/\\-/g' <<<"$option")" "$page" || fail "$name: $option is not in $(basename "$page")"
    grep -qE -- "(\"| )$option( |\")" "$completion_dir/$name" || fail "$name: $option is not offered by the completion"
  done
}
check_tool pictavo-carve "$help_carve" "$man_dir/pictavo-carve.1"
check_tool pictavo-cli "$help_cli" "$man_dir/pictavo-cli.1"
for command in list scan recover; do
  grep -q "^.B pictavo-cli $command" "$man_dir/pictavo-cli.1" || fail "pictavo-cli: $command is not in the man page"
done

for page in "$man_dir/pictavo-carve.1" "$man_dir/pictavo-cli.1" "$man_dir/$label.8"; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page") formats with warnings: $warnings"
  grep -q '@[A-Z_]*@' "$page" && fail "$(basename "$page") has an unreplaced @NAME@"
done
grep -qi "every byte" "$man_dir/$label.8" || fail "$label.8 does not say what the right grants"

# The completions, run as bash runs them: COMP_WORDS in, COMPREPLY out.
complete_words() {  # completion file, function, words...
  local file="$1" function="$2"; shift 2
  bash -c 'source "$1"; f="$2"; shift 2; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$f"; [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}"' \
    complete-test "$file" "$function" "$@" | sort | tr '\n' ' '
}
expect() {  # what, expected, got
  [ "$2" = "$3" ] || fail "$1: expected \"$2\", got \"$3\""
}
# The types -t takes are the ones the program's usage text lists by kind, so a
# type the engine gains is expected of the completion too.
carve_types=$(sed -n '/^Types for -t/,$s/^ *[a-z]*: //p' <<<"$help_carve" | tr ' ' '\n' | sort -u)
[ -n "$carve_types" ] || fail "pictavo-carve -h lists no types for -t"
expect "carve -t offers every type" "$(tr '\n' ' ' <<<"$carve_types")" \
  "$(complete_words "$completion_dir/pictavo-carve" _pictavo_carve pictavo-carve -t '')"
expect "carve -t after a comma" "$(grep '^p' <<<"$carve_types" | sed 's/^/jpg,/' | tr '\n' ' ')" \
  "$(complete_words "$completion_dir/pictavo-carve" _pictavo_carve pictavo-carve -t jpg,p)"
expect "carve -t first type" "gif " "$(complete_words "$completion_dir/pictavo-carve" _pictavo_carve pictavo-carve -t gi)"
expect "carve option" "-q " "$(complete_words "$completion_dir/pictavo-carve" _pictavo_carve pictavo-carve -i x -q)"
expect "cli command" "recover " "$(complete_words "$completion_dir/pictavo-cli" _pictavo_cli pictavo-cli rec)"
expect "cli recover option" "--out " "$(complete_words "$completion_dir/pictavo-cli" _pictavo_cli pictavo-cli recover --o)"
expect "cli scan has no --out" "" "$(complete_words "$completion_dir/pictavo-cli" _pictavo_cli pictavo-cli scan --o)"
expect "cli kind" "media " "$(complete_words "$completion_dir/pictavo-cli" _pictavo_cli pictavo-cli scan --kind m)"
[ $status -eq 0 ] && echo "OK: man pages and completions"
exit $status
