#!/usr/bin/env bash
# Builds the fuzz targets (tagscan's, and the DOS layer's path resolver and
# wildcard matcher) with libFuzzer and the address and
# undefined-behaviour sanitizers, and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 20]
# Build and corpora go to build-fuzz/; a finding is left there as crash-*
# (or leak-*, timeout-*) and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=build-fuzz
mkdir -p "$out"

flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Itagscan)

echo "fuzz: building"
clang++ "${flags[@]}" fuzz/scanner_fuzz.cpp tagscan/scanner.cpp tagscan/formatter.cpp \
  tagscan/integer_text.cpp -o "$out/scanner_fuzz"
clang++ "${flags[@]}" -DTAGSCAN_HOST_WITHOUT_MAIN fuzz/find_key_fuzz.cpp host/tagscan_host.cpp \
  host/terminal_text.cpp -o "$out/find_key_fuzz"
clang++ "${flags[@]}" fuzz/parse_integer_fuzz.cpp tagscan/formatter.cpp tagscan/integer_text.cpp \
  -o "$out/parse_integer_fuzz"
layer=(-Iupdate -Ihost -Ihost/dos_layer host/dos_layer/*.cpp host/terminal_text.cpp)
clang++ "${flags[@]}" fuzz/resolve_fuzz.cpp "${layer[@]}" -o "$out/resolve_fuzz"
clang++ "${flags[@]}" fuzz/dos_name_match_fuzz.cpp "${layer[@]}" -o "$out/dos_name_match_fuzz"

# Seeds for the scanner: heap limit bytes, show_hidden byte, file contents.
seeds="$out/scanner_seeds"
mkdir -p "$seeds"
printf '\377\177\001%%VERApp 1.0\000build 7\000' > "$seeds/hidden"
printf '\020\000\001xx%%VER   1.2\r\n%%VERlater\r' > "$seeds/small_buffer"
printf '\377\177\000%%VE' > "$seeds/cut_marker"
printf '\377\177\001' | cat - samples/hidden.bin > "$seeds/sample"

run() {
  local name=$1 max_len=$2
  shift 2
  local corpus="$out/${name}_corpus"
  mkdir -p "$corpus"
  echo "fuzz: $name for ${seconds}s"
  (cd "$out" && "./$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
     -print_final_stats=1 "${name}_corpus" "$@" 2>"$name.log") || {
    tail -n 40 "$out/$name.log"
    echo "fuzz: $name found a fault; the input is in $out/" >&2
    return 1
  }
  grep -E '^stat::number_of_executed_units|^Done' "$out/$name.log" || true
}

# Seeds for the resolver: DOS paths into, through and out of its tree.
path_seeds="$out/resolve_seeds"
mkdir -p "$path_seeds"
printf 'C:\\A\\FILE.TXT' > "$path_seeds/absolute"
printf 'a\\b\\..\\..\\..\\mixed.txt' > "$path_seeds/above_root"
printf 'C:IN.LNK\\B' > "$path_seeds/inside_link"
printf 'OUT.LNK\\passwd' > "$path_seeds/outside_link"
printf 'UP.LNK/LOOP/GONE' > "$path_seeds/other_links"
# Seeds for the matcher: search name, NUL, host name.
name_seeds="$out/dos_name_match_seeds"
mkdir -p "$name_seeds"
printf 'ED?T.*\000edit.com' > "$name_seeds/question_mark"
printf '*.Z\000archive.tar.z' > "$name_seeds/last_dot"
printf 'JAZZ?.???\000jazz' > "$name_seeds/short_name"

run scanner_fuzz 12000 scanner_seeds
run find_key_fuzz 4096
run parse_integer_fuzz 256
run resolve_fuzz 300 resolve_seeds
run dos_name_match_fuzz 256 dos_name_match_seeds
echo "fuzz: no findings"
