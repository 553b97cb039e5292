#!/usr/bin/env bash
# package_test.sh CPACK_CONFIG DOSBOX_RUN SOURCE_DIR: makes both release files with cpack
# and runs the programs from them.
set -euo pipefail
config=$1
dosbox_run=$2
source=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { # text, what it must hold, name
  case $1 in *"$2"*) ;; *) fail "$3: expected '$2' in:"; printf '%s\n' "$1" ;; esac
}

cpack --config "$config" -B "$scratch/out" > "$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/zarn-tools_*.deb)
zip=$scratch/out/zarntool.zip

# The Debian package: both programs, both manual pages, the licence and the
# changelog where Debian wants them, lintian content; and the programs run.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for page in update tagscan; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "no gzipped manual page $page.1.gz in $deb"
done
doc=$root/usr/share/doc/zarn-tools
version=$(dpkg-deb -f "$deb" Version)
entry=$(gzip -dc "$doc/changelog.gz" | head -n 1)
[ "$entry" = "zarn-tools ($version) unstable; urgency=medium" ] ||
  fail "changelog.gz in $deb does not start with the entry of version $version"
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file in $deb is not in the machine-readable format"
# The licence text of LICENSE, as the copyright file carries it.
licence=$(sed -n '/^Permission /,$p' "$source/LICENSE" | sed -e 's/^$/./' -e 's/^/ /')
expect_in "$(cat "$doc/copyright")" "License: Expat
$licence" "copyright file"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup.sh installs it)"
# Tags of every level are listed; errors (E:) and warnings (W:) fail.
# lintian leaves a cache file of its own (mldbm-elf-*) in TMPDIR: the
# scratch folder takes it, so no run leaves anything in /tmp.
TMPDIR=$scratch lintian --info "$deb" > "$scratch/lintian.log" 2>&1 || true
if grep -Eq '^[EW]: ' "$scratch/lintian.log"; then
  fail "lintian reports on $deb:"
  cat "$scratch/lintian.log"
fi
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no Depends in $deb"
output=$("$root/usr/bin/tagscan" "$root/usr/bin/tagscan")
expect_in "$output" "Zarn Standard Version String v1.0m" "packaged tagscan"
output=$("$root/usr/bin/tagscan" "$doc/examples/hidden.bin")
expect_in "$output" "Demo Widget 2.3 (Hidden build 417, not for release)" "packaged tagscan on the manual's example"
output=$("$root/usr/bin/tagscan" "$root/usr/bin/update")
expect_in "$output" "Zarn Update v1.0" "packaged tagscan on packaged update"
code=0
output=$("$root/usr/bin/update") || code=$?
expect_in "$output" "Syntax: 'Update target_drive file_name [search_file]'" "packaged update"
[ "$code" = 1 ] || fail "packaged update without arguments: exit code $code, expected 1"

# The DOS zip: FreeDOS layout, the manual in CR LF lines of at most 80
# columns, the LSM entry with every field DOS package managers read.
dos=$scratch/dos
mkdir -p "$dos"
(cd "$dos" && cmake -E tar xf "$zip")
for file in BIN/UPDATE.COM BIN/TAGSCAN.COM DOC/ZARNTOOL/ZARNTOOL.TXT DOC/ZARNTOOL/LICENSE.TXT \
  APPINFO/ZARNTOOL.LSM; do
  [ -f "$dos/$file" ] || fail "no $file in $zip"
done
[ "$(tr -d '\r' < "$dos/DOC/ZARNTOOL/LICENSE.TXT")" = "$(cat "$source/LICENSE")" ] ||
  fail "DOC/ZARNTOOL/LICENSE.TXT in $zip is not LICENSE"
for text in DOC/ZARNTOOL/ZARNTOOL.TXT DOC/ZARNTOOL/LICENSE.TXT APPINFO/ZARNTOOL.LSM; do
  awk -v name="$text" '
    !/\r$/ { print "FAIL: " name " line " FNR " does not end in CR LF"; bad = 1 }
    { line = $0; sub(/\r$/, "", line) }
    length(line) > 80 { print "FAIL: " name " line " FNR " is wider than 80 columns"; bad = 1 }
    END { exit bad }' "$dos/$text" || failures=$((failures + 1))
done
lsm=$(tr -d '\r' < "$dos/APPINFO/ZARNTOOL.LSM")
[ "$(printf '%s\n' "$lsm" | head -n 1)" = Begin3 ] || fail "the LSM entry does not start with Begin3"
[ "$(printf '%s\n' "$lsm" | tail -n 1)" = End ] || fail "the LSM entry does not end with End"
printf '%s\n' "$lsm" | grep -q '^Copying-policy: *MIT$' || fail "the LSM entry names no MIT licence"
for field in Title Version Entered-date Description Keywords Author Maintained-by Platforms Copying-policy; do
  printf '%s\n' "$lsm" | grep -Eq "^$field: +[^ ]" || fail "the LSM entry has no $field"
done

# Both DOS programs from the unpacked zip, in one DOSBox launch; UPDATE
# replaces the copy on D: with the file in C:\ on the key "y".
printf 'new\r\n' > "$dos/EDIT.COM"
mkdir -p "$scratch/d/UTIL"
printf 'old\r\n' > "$scratch/d/UTIL/EDIT.COM"
printf 'y' > "$scratch/keys"
code=0
output=$("$dosbox_run" -k "$scratch/keys" -d "$scratch/d" "$dos" \
  'BIN\TAGSCAN.COM BIN\TAGSCAN.COM' 'BIN\TAGSCAN.COM BIN\UPDATE.COM' 'BIN\UPDATE.COM' \
  'BIN\UPDATE.COM D: EDIT.COM') || code=$?
expect_in "$output" 'C:\>BIN\TAGSCAN.COM BIN\TAGSCAN.COM
Zarn Standard Version String for file: BIN\TAGSCAN.COM 
Zarn Standard Version String v1.0m
[exit code 0]' "TAGSCAN.COM from the zip"
expect_in "$output" 'C:\>BIN\TAGSCAN.COM BIN\UPDATE.COM
Zarn Standard Version String for file: BIN\UPDATE.COM 
Zarn Update v1.0
[exit code 0]' "TAGSCAN.COM on UPDATE.COM from the zip"
expect_in "$output" "Syntax: 'Update target_drive file_name [search_file]'

[exit code 1]" "UPDATE.COM from the zip without arguments"
expect_in "$output" 'D:\UTIL\EDIT.COM
  1 file copied.' "UPDATE.COM from the zip"
[ "$code" = 0 ] || fail "dosbox-run.sh: exit status $code, expected 0 (the last command's)"
[ "$(cat "$scratch/d/UTIL/EDIT.COM")" = "$(printf 'new\r\n')" ] || fail "D:\\UTIL\\EDIT.COM was not replaced"
[ "$(cat "$scratch/d/UTIL/EDIT.OLD")" = "$(printf 'old\r\n')" ] || fail "D:\\UTIL\\EDIT.OLD does not hold the old copy"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures; DOSBox run:"
  printf '%s\n' "$output"
  exit 1
fi
echo "packages: $(stat -c '%n %s bytes' "$deb" "$zip" | sed "s|$scratch/out/||" | paste -sd ';')"
