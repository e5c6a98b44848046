#!/bin/bash
# The shell completions: every option --help lists is offered by both, and
# bash's offers what each mode takes. zsh's is checked for syntax where zsh
# is installed.
# Usage: completion_test.sh VANTREL BASH-COMPLETION ZSH-COMPLETION
set -u
tool=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3")
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

bash -n "$bash_file" || fail "$bash_file: syntax"
if command -v zsh >/dev/null; then
  zsh -n "$zsh_file" || fail "$zsh_file: syntax"
else
  echo "zsh is not installed: $zsh_file is not checked for syntax"
fi

# Every option of the help, by each of its names.
options=$("$tool" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n')
[ -n "$options" ] || fail "no options in --help"
for option in $options; do
  for file in "$bash_file" "$zsh_file"; do
    grep -Eq -- "(^|[^-a-z0-9])$option([^-a-z0-9]|\$)" "$file" || fail "$file does not offer $option"
  done
done

# bash: what a line completes to, in a folder of a few files.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch a.txt b.pak C.PAK d.vz
mkdir sub
# shellcheck source=/dev/null
source "$bash_file"
complete_line() {
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vantrel
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
expect() {
  local got; got=$(complete_line "$1")
  [ "$got" = "$2" ] || fail "bash: '$1' gives '$got', want '$2'"
}
expect "vantrel --to" "--to-stdout "
expect "vantrel --unc" "--uncompress "
expect "vantrel " "C.PAK a.txt b.pak d.vz sub "
expect "vantrel -d " "C.PAK b.pak sub "
expect "vantrel -dc " "C.PAK b.pak sub "
expect "vantrel -lv " "C.PAK b.pak sub "
expect "unvantrel " "C.PAK b.pak sub "
expect "vantrelcat -S .vz " "d.vz sub "
expect "vantrel -d -S.vz " "d.vz sub "
expect "vantrel -T " "0 1 16 2 4 8 "

[ "$failures" -eq 0 ] || exit 1
echo "completions: all options offered, files by mode"
