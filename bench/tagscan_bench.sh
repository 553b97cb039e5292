#!/usr/bin/env bash
# Times tagscan on a 1 GiB file of random bytes whose only marker lies near
# its end, against `cat FILE > /dev/null` (the cost of reading the file at
# all) and `grep -c -F -a '%VER' FILE`, and measures tagscan's peak memory.
#   bench/tagscan_bench.sh [runs, default 5]
# Set TAGSCAN=/path/to/tagscan to time a given build; otherwise a Release
# build is made in build-bench/. The file lives in a temporary folder and is
# removed at the end. Targets: tagscan <= 1.5 x cat, faster than grep, peak
# memory under 2 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
size=$((1024 * 1024 * 1024))

if [ -z "${TAGSCAN:-}" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_DOS=OFF >/dev/null
  cmake --build build-bench --target tagscan -j 2 >/dev/null
  TAGSCAN=build-bench/tagscan
fi
if [ ! -x /usr/bin/time ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq time >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/random.bin"

echo "making a 1 GiB file of random bytes"
head -c "$size" /dev/urandom > "$file"
# Random bytes hold a "%VER" about once in 4 GiB: break any, so that the
# marker written near the end is the only one.
{ grep -obaF '%VER' "$file" || true; } | cut -d: -f1 | while read -r offset; do
  printf 'x' | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
done
printf '%%VER bench 1.0\r' | dd of="$file" bs=1 seek=$((size - 4096)) conv=notrunc status=none
cat "$file" > /dev/null  # into the page cache before timing

report=$("$TAGSCAN" "$file")
case "$report" in
  *"bench 1.0") ;;
  *) echo "tagscan did not report the marker: $report" >&2; exit 1 ;;
esac

# Milliseconds of one run of the command.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cat_times=() grep_times=() tagscan_times=()
for ((run = 1; run <= runs; run++)); do
  cat_times+=("$(elapsed_ms cat "$file")")
  grep_times+=("$(elapsed_ms grep -c -F -a '%VER' "$file")")
  tagscan_times+=("$(elapsed_ms "$TAGSCAN" "$file")")
done
cat_ms=$(median "${cat_times[@]}")
grep_ms=$(median "${grep_times[@]}")
tagscan_ms=$(median "${tagscan_times[@]}")
peak_kib=$(/usr/bin/time -f '%M' "$TAGSCAN" "$file" 2>&1 >/dev/null | tail -n 1)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v v="$1" -v limit="$2" 'BEGIN { print (v <= limit ? "met" : "MISSED") }'; }
tagscan_cat=$(ratio "$tagscan_ms" "$cat_ms")
tagscan_grep=$(ratio "$tagscan_ms" "$grep_ms")

echo "median of $runs runs on 1 GiB (page cache warm):"
echo "  cat                  ${cat_ms} ms"
echo "  grep -c -F -a %VER   ${grep_ms} ms"
echo "  tagscan              ${tagscan_ms} ms"
echo "  tagscan / cat   = ${tagscan_cat}  (target <= 1.5: $(verdict "$tagscan_cat" 1.5))"
echo "  tagscan / grep  = ${tagscan_grep}  (target < 1: $(verdict "$tagscan_grep" 0.999))"
echo "  tagscan peak memory (max RSS) = ${peak_kib} KiB  (target < 2048: $(verdict "$peak_kib" 2047))"
