#!/usr/bin/env bash
# Builds both programs and shows them at work: tagscan on its own executable
# and on a sample file with a hidden text, then update on a demo drive built
# in a temporary folder, with its answers given on standard input.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh
# Only the four programs the demo runs; scripts/test.sh builds the rest.
echo "== building update, tagscan, UPDATE.COM and TAGSCAN.COM in build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target update tagscan update_com tagscan_com |
  { grep -vE 'Built target|Scanning dependencies|Consolidate compiler' || true; }

run() { printf '\n$ %s\n' "$*"; "$@" || true; echo; }

echo "== tagscan"
run build/tagscan build/tagscan
run build/tagscan samples/hidden.bin
run build/tagscan scripts/setup.sh

echo
echo "== update"
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/new" "$demo/drive_d/UTIL" "$demo/drive_d/GAMES/OLD"
printf 'EDIT version 2\r\n' > "$demo/new/EDIT.COM"
printf 'EDIT version 1\r\n' > "$demo/drive_d/UTIL/EDIT.COM"
printf 'EDIT version 0\r\n' > "$demo/drive_d/GAMES/OLD/EDIT.COM"
touch -d '1991-03-15 10:00' "$demo/drive_d/UTIL/EDIT.COM"
touch -d '1989-07-04 09:30' "$demo/drive_d/GAMES/OLD/EDIT.COM"
echo "Drive C: is $demo/new (the current directory), drive D: is $demo/drive_d."
echo "Answers on standard input: n for the first copy found, y for the second."
cd "$demo/new"
printf "ny" | run env DOS_DRIVE_C="$demo/new" DOS_DRIVE_D="$demo/drive_d" "$root/build/update" d: edit.com
cd "$root"
echo "Drive D: afterwards:"
(cd "$demo/drive_d" && find . -type f -printf '%p  %s bytes\n' | sort)

if [ -f build/dos/TAGSCAN.COM ] && command -v dosbox >/dev/null; then
  echo
  echo "== the MS-DOS programs, in DOSBox (headless, through scripts/dosbox-run.sh)"
  ls -l build/dos/*.COM
  dosdir="$demo/dosc"
  mkdir -p "$dosdir"
  cp build/dos/TAGSCAN.COM samples/hidden.bin "$dosdir/"
  echo
  scripts/dosbox-run.sh "$dosdir" "TAGSCAN.COM TAGSCAN.COM" "TAGSCAN.COM HIDDEN.BIN" || true
fi
