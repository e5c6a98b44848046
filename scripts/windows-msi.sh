#!/usr/bin/env bash
# Builds the Windows Installer package from the cross-built programs:
#   scripts/windows-msi.sh BUILD_DIR VERSION OUTPUT.msi [STAGE_DIR]
# wixl (msitools) builds it from packaging/windows/vantrel.wxs; msibuild then
# adds what wixl has no element for: the Environment table that puts the
# installation folder on PATH, the actions that write and remove it, and the
# conditions that pick the system's or the user's PATH. It also gives HKMU its
# number (-1) in the Registry table, for which wixl 0.101 writes 4.
set -euo pipefail
cd "$(dirname "$0")/.."
# wixl finds the files of relative names only.
build=$(realpath --relative-to=. "$1") version=$2 output=$3
stage=$(realpath -m --relative-to=. "${4:-$build/msi}")
rm -rf "$stage" && mkdir -p "$stage"
# Text files with Windows line ends, as in the zip.
for text in docs/windows/README.txt:README.txt LICENSE:LICENSE.txt \
            "$build/cli/cli11/LICENSE-CLI11.txt:LICENSE-CLI11.txt"; do
  sed 's/\r*$/\r/' "${text%%:*}" >"$stage/${text##*:}"
done
wixl -a x64 -D "Version=$version" -D "BinDir=$build/bin" -D "DocDir=$stage" \
  -D Icon=app/icons/vantrel-demo.ico -o "$stage/vantrel.msi" packaging/windows/vantrel.wxs

# Flags before the name: = set on install, - remove on uninstall, * the
# system's variable (not the user's). [~]; appends to what is there, and only
# that part is taken off again.
printf '%s\t%s\t%s\t%s\r\n' \
  Environment Name Value Component_ \
  s72 l255 L255 s72 \
  Environment Environment '' '' \
  PathMachine '=-*PATH' '[~];[INSTALLDIR]' PathMachine \
  PathUser '=-PATH' '[~];[INSTALLDIR]' PathUser | sed 's/\t*\r$/\r/' >"$stage/Environment.idt"
# The actions at the places Windows Installer's own sequences give them.
msibuild "$stage/vantrel.msi" -i "$stage/Environment.idt" -q \
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" -q \
  "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)" -q \
  "UPDATE \`Component\` SET \`Condition\` = 'ALLUSERS' WHERE \`Component\` = 'PathMachine'" -q \
  "UPDATE \`Component\` SET \`Condition\` = 'NOT ALLUSERS' WHERE \`Component\` = 'PathUser'" -q \
  "UPDATE \`Registry\` SET \`Root\` = -1 WHERE \`Root\` = 4"
mv "$stage/vantrel.msi" "$output"
