# Writes option.cfg from option.cfg.in with the help entry pointing at the
# guide as a file address. Run as a script (cmake -P) for the staged data
# folder and included by the install step for the installed one.
# In: OPTION_TEMPLATE, OPTION_OUTPUT, GUIDE_PATH and the three PICTAVO_*_URL.
# A path may hold characters that end or split an address ('%', '#', '?',
# blanks); they are written percent-encoded.
set(encoded "${GUIDE_PATH}")
foreach(pair "%;%25" " ;%20" "#;%23" "?;%3F" "&;%26" "<;%3C" ">;%3E")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(REPLACE "${from}" "${to}" encoded "${encoded}")
endforeach()
set(OPTION_HELP_URL "file://${encoded}")
configure_file("${OPTION_TEMPLATE}" "${OPTION_OUTPUT}" @ONLY)
