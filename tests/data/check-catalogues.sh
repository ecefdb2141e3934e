#!/usr/bin/env bash
# The catalogues against what the program asks for.
#   check-catalogues.sh SOURCE_DIR STAGED_DATA_DIR
# 1. every .po compiles cleanly (msgfmt --check);
# 2. every msgid of Language/po/language.pot is translated in every language;
# 3. every text the code passes to the translation lookup (wxGetTranslation,
#    _(), wxTRANSLATE) is translated in every language and listed in
#    language.pot, so a text added to the code without its translations fails;
# 4. the compiled catalogue is in place under both lookup prefixes.
set -uo pipefail
src=$1
staged=$2
po_dir=$src/Language/po
languages=(zh_CN zh_TW de en fr it ja)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The msgids of REFERENCE that PO lacks, leaves empty or marks fuzzy, one a line.
untranslated() { # PO REFERENCE
  msgmerge --quiet --no-fuzzy-matching --no-wrap "$1" "$2" -o "$work/merged.po" || return 0
  { msgattrib --untranslated --no-obsolete --no-wrap "$work/merged.po"
    msgattrib --only-fuzzy --no-obsolete --no-wrap "$work/merged.po"; } |
    grep '^msgid "' | grep -v '^msgid ""$' | sed 's/^msgid //'
}

find "$src/src/" \( -name '*.cpp' -o -name '*.h' \) | sort >"$work/sources"
xgettext --from-code=UTF-8 --language=C++ --keyword=wxGetTranslation:1 --keyword=_ \
         --keyword=wxTRANSLATE:1 --keyword=wxPLURAL:1,2 --no-location \
         --files-from="$work/sources" -o "$work/code.pot" || fail "xgettext could not read the sources"
[ -f "$work/code.pot" ] || printf 'msgid ""\nmsgstr ""\n' >"$work/code.pot"  # no text in the code yet

for lang in "${languages[@]}"; do
  po=$po_dir/$lang.po
  [ -f "$po" ] || { fail "$lang: no $po"; continue; }
  msgfmt --check -o /dev/null "$po" 2>"$work/err" || fail "$lang: msgfmt --check: $(cat "$work/err")"
  for reference in "$po_dir/language.pot" "$work/code.pot"; do
    missing=$(untranslated "$po" "$reference")
    [ -z "$missing" ] || fail "$lang lacks translations of"$'\n'"$missing"
  done
  for prefix in Themes Language; do
    [ -s "$staged/$prefix/$lang/language.mo" ] || fail "$lang: no $prefix/$lang/language.mo"
  done
done
# language.pot is the list the code side checks against: it holds the code's texts too.
msgcmp --use-untranslated "$po_dir/language.pot" "$work/code.pot" >/dev/null 2>&1 ||
  fail "language.pot lacks texts of the code (see the failures above)"
[ $failed = 0 ] && echo "catalogues complete: ${languages[*]}"
exit $failed
