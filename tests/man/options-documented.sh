#!/usr/bin/env bash
# Every option that `vantoreel-cli --help` and `vantoreel-cli convert --help`
# list (long ones like --jobs, short ones like -j) appears in the manual page's
# source. The options are read from the help output of the built program, so
# the check follows whatever options it gains.
#   options-documented.sh CLI PAGE-SOURCE
set -euo pipefail
cli=$1
page=$2

help=$("$cli" --help && "$cli" convert --help)
options=$(grep -oE '(^|[][ ,|(])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" | sed -E 's/^[][ ,|(]//' | sort -u)
if [ -z "$options" ]; then
  echo "no options found in the help output" >&2
  exit 1
fi

missing=0
for option in $options; do
  if ! grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)" "$page"; then
    echo "$page does not mention $option" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "documented:" $options
exit "$missing"
