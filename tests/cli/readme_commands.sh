#!/bin/sh
# Runs the command-line block of the README line by line, in a scratch
# folder, with the tool being built first on PATH: every line must succeed.
#   readme_commands.sh README BIN_DIR
set -eu
readme=$1
bin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
awk '/^## Command line/ { section = 1 } section && /^```sh/ { inside = 1; next }
     inside && /^```/ { exit } inside { print }' "$readme" > "$scratch/commands"
test -s "$scratch/commands" || { echo "no command block found in $readme"; exit 1; }
cd "$scratch"
PATH="$bin:$PATH"
while IFS= read -r line <&3; do
  echo "\$ $line"
  bash -o pipefail -c "$line" < /dev/null > /dev/null || { echo "failed: $line"; exit 1; }
done 3< commands
