#!/usr/bin/env bash
# Runs DOS commands in DOSBox without a display and prints what each wrote on
# its standard output and its exit code.
#
#   scripts/dosbox-run.sh [-k KEYS_FILE] [-d D_FOLDER] C_FOLDER COMMAND...
#
# C_FOLDER becomes drive C: (and the current drive), D_FOLDER drive D:. Each
# COMMAND is one DOS command line, run in C:\ with its standard input read
# from KEYS_FILE (empty without -k) and its standard output captured; all of
# them run in one launch of DOSBox. Keys are single bytes, no Enter needed;
# DOSBox repeats the last byte of the file once it is used up, so end the
# keys with an answer "no". What a command writes on its error stream goes
# to the DOSBox screen and is not shown. Line ends are printed as on Linux.
#
# Example:
#   scripts/dosbox-run.sh build/dos "TAGSCAN.COM TAGSCAN.COM"
#   printf 'yn' > /tmp/keys; scripts/dosbox-run.sh -k /tmp/keys -d /tmp/drive-d /tmp/new "UPDATE D: EDIT.COM"
#
# The exit status is the exit code of the last command, or 125 when DOSBox
# did not run them all.
set -euo pipefail

usage() {
  sed -n '5p' "$0" | sed 's/^# *//' >&2
  exit 125
}

keys=
d_folder=
while getopts 'k:d:h' option; do
  case $option in
    k) keys=$OPTARG ;;
    d) d_folder=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
c_folder=$1
shift
[ -d "$c_folder" ] || { echo "dosbox-run: $c_folder is not a folder" >&2; exit 125; }
[ -z "$d_folder" ] || [ -d "$d_folder" ] || { echo "dosbox-run: $d_folder is not a folder" >&2; exit 125; }
command -v dosbox >/dev/null || { echo "dosbox-run: dosbox is not installed (scripts/setup.sh installs it)" >&2; exit 125; }

# The batch file, the keys and the results live on drive Y:, a scratch
# folder that also holds DOSBox's home (and so its configuration file).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/y" "$scratch/home"
if [ -n "$keys" ]; then
  cp "$keys" "$scratch/y/KEYS.TXT"
else
  : > "$scratch/y/KEYS.TXT"
fi

# DOS has no variable that holds the exit code; "if errorlevel N" is true for
# a code of N or more, so a chain from 255 down finds it.
{
  printf 'C:\r\ncd \\\r\n'
  index=0
  for line in "$@"; do
    index=$((index + 1))
    printf '%s < Y:\\KEYS.TXT > Y:\\OUT%d.TXT\r\n' "$line" "$index"
    for ((code = 255; code >= 0; code--)); do
      printf 'if errorlevel %d goto C%d_%d\r\n' "$code" "$index" "$code"
    done
    for ((code = 255; code >= 0; code--)); do
      printf ':C%d_%d\r\necho %d > Y:\\CODE%d.TXT\r\ngoto N%d\r\n' "$index" "$code" "$code" "$index" "$index"
    done
    printf ':N%d\r\n' "$index"
  done
} > "$scratch/y/RUN.BAT"

mounts=(-c "mount c \"$(cd "$c_folder" && pwd)\"")
[ -z "$d_folder" ] || mounts+=(-c "mount d \"$(cd "$d_folder" && pwd)\"")
HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
  dosbox -noconsole "${mounts[@]}" -c "mount y \"$scratch/y\"" -c "call Y:\\RUN.BAT" -c "exit" \
  >/dev/null 2>&1 || true

status=0
index=0
for line in "$@"; do
  index=$((index + 1))
  printf 'C:\\>%s\n' "$line"
  if [ -f "$scratch/y/OUT$index.TXT" ]; then
    tr -d '\r' < "$scratch/y/OUT$index.TXT"
  fi
  if [ ! -f "$scratch/y/CODE$index.TXT" ]; then
    printf '\n[no exit code: DOSBox did not finish the command]\n'
    exit 125
  fi
  status=$(tr -dc '0-9' < "$scratch/y/CODE$index.TXT")
  printf '\n[exit code %d]\n' "$status"
done
exit "$status"
