#!/usr/bin/env bash
# Every option in the program's option table (vantoreel-cli --list-options:
# every command's options, long ones like --jobs and short ones like -j, and
# the choices of their values) appears in the manual page's source and in the
# help of its command (`vantoreel-cli COMMAND --help`, or `vantoreel-cli
# --help` for the options given instead of a command). The table comes from
# the built program, so the check follows whatever options it gains.
#   options-documented.sh CLI PAGE-SOURCE
set -uo pipefail
cli=$1
page=$2

table=$("$cli" --list-options) || exit 1
[ -n "$table" ] || { echo "the program lists no options" >&2; exit 1; }

# mentions TEXT-FILE WORD: WORD stands alone in the text (not inside a longer
# option name).
mentions() {
  grep -qE -- "(^|[^A-Za-z0-9-])$2([^A-Za-z0-9-]|$)" "$1"
}

help=$(mktemp)
trap 'rm -f "$help"' EXIT
missing=0
documented=()
# (read with a separator that is not white space, so that empty fields stay
# fields)
while IFS=$'\x1f' read -r command short long value choices suggestions; do
  if [ "$command" = - ]; then
    "$cli" --help >"$help"
  else
    "$cli" "$command" --help >"$help"
  fi
  for word in $short $long $choices; do
    if ! mentions "$page" "$word"; then
      echo "$page does not mention $word (${command/#-/vantoreel-cli} $long)" >&2
      missing=1
    fi
    if ! mentions "$help" "$word"; then
      echo "the help of ${command/#-/vantoreel-cli} does not mention $word" >&2
      missing=1
    fi
  done
  documented+=("$short" "$long")
done <<<"${table//$'\t'/$'\x1f'}"
[ "$missing" -eq 0 ] && echo "documented:" $(printf '%s\n' "${documented[@]}" | sort -u)
exit "$missing"
