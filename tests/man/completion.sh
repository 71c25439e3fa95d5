#!/usr/bin/env bash
# The bash completion offers what the program's option table holds, run as
# bash runs it on TAB: the commands; every option of every command, by its
# short and its long name; the choices of each option's value (after a space
# and after "="), and reel files, folders and pictures where the command
# wants them. Each word offered for a value is one the program accepts.
#   completion.sh CLI COMPLETION-FILE PICTURE
set -uo pipefail
cli=$1
completion=$2
picture=$3

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || {
  echo "bash-completion is not installed (scripts/install-deps.sh build)" >&2
  exit 1
}
# shellcheck source=/dev/null
source "$completion"

table=$("$cli" --list-options) || exit 1
[ -n "$table" ] || { echo "the program lists no options" >&2; exit 1; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# What completing the words given offers (the last word is the one under the
# cursor), one word a line, sorted. The words are split as bash splits them
# ("--fit=co" is "--fit" "=" "co").
offered() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_LINE=${COMP_LINE// = /=}
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vantoreel_cli "$cli" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}

# offers WORDS... -- EXPECTED...: completing WORDS offers at least EXPECTED.
offers() {
  local words=() expected
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  local got
  got=$(offered "${words[@]}")
  for expected in "$@"; do
    grep -qxF -- "$expected" <<<"$got" ||
      fail "'${words[*]}' does not offer '$expected' (offers: $(tr '\n' ' ' <<<"$got"))"
  done
}

# offers_exactly WORDS... -- EXPECTED...
offers_exactly() {
  local words=()
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  local got want
  got=$(offered "${words[@]}")
  want=$(printf '%s\n' "$@" | sort)
  [ "$got" = "$want" ] ||
    fail "'${words[*]}' offers '$(tr '\n' ' ' <<<"$got")', not '$*'"
}

offers "" -- convert info extract
# (read with a separator that is not white space, so that empty fields stay
# fields)
while IFS=$'\x1f' read -r command short long value choices suggestions; do
  if [ "$command" = - ]; then
    offers "-" -- $short $long
    continue
  fi
  offers "$command" "-" -- $short $long
  [ -n "$value" ] || continue
  words="$choices $suggestions"
  case $suggestions in
    @*) words=$choices ;;
  esac
  if [ -n "${words// /}" ]; then
    for name in $short $long; do
      offers_exactly "$command" "$name" "" -- $words
    done
    offers_exactly "$command" "$long" = "" -- $words
    # Each word is taken by the program (a usage error would be status 2).
    if [ "$command" = convert ]; then
      for word in $words; do
        "$cli" convert --dry-run "$long" "$word" "$picture" >/dev/null 2>&1
        [ $? -ne 2 ] || fail "convert refuses $long $word"
      done
    fi
  fi
  for choice in $choices; do
    offers_exactly "$command" "$long" "${choice:0:1}" -- \
      $(printf '%s\n' $choices | grep -- "^${choice:0:1}")
  done
done <<<"${table//$'\t'/$'\x1f'}"

# File names where the commands want them.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/frames"
touch "$dir/a.vtl" "$dir/b.jpg"
cd "$dir" || exit 1
offers_exactly convert -o "" -- a.vtl frames
offers_exactly convert --output = "" -- a.vtl frames
offers_exactly convert --fit cover "" -- a.vtl b.jpg frames
offers_exactly info "" -- a.vtl frames
offers_exactly extract "" -- a.vtl frames
offers_exactly extract --force a.vtl "" -- frames
offers_exactly extract a.vtl frames "" --
offers convert -j "" -- 1

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "the completion offers every option of the table and its values"
