#!/usr/bin/env bash
# Measures update on the host: a walk of a large tree that finds nothing,
# against `find -iname` and against a minimal walker (also with another
# core busy, and without getxattrat against with it), and one 1 GiB update
# against `cp`, as ratios of the
# median of several runs (the two commands take turns, so both see the same
# machine); and the walk's peak memory on a small and on the large tree (it
# should not grow with the tree, only with its depth); and how many
# same-file probes a run over look-alike copies makes (none expected).
#
# Usage: bench/update_bench.sh [path to update]   (default build/update)
# Environment: RUNS (walk runs, default 7), COPY_RUNS (default 3), BENCH_TMP
# (folder for the trees; default TMPDIR or /tmp). Needs about 2.2 GiB there.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
update=$(realpath "${1:-build/update}")
runs=${RUNS:-7}
copy_runs=${COPY_RUNS:-3}
[ -x "$update" ] || { echo "no update program at $update" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/update_bench.XXXXXX")
spinner=
trap 'rm -rf "$work"; [ -z "$spinner" ] || kill "$spinner" 2>/dev/null' EXIT

# Trees: 20 x 10 x 100 directories with 10 files in each of the deepest
# ones (20,220 directories, 200,000 files), and one of a twentieth the size.
build_tree() { # root, top-level count
    python3 - "$1" "$2" <<'EOF'
import os, sys
root, tops = sys.argv[1], int(sys.argv[2])
for a in range(tops):
    for b in range(10):
        for c in range(100):
            folder = os.path.join(root, "dir%02d" % a, "sub%d" % b, "leaf%03d" % c)
            os.makedirs(folder)
            for f in range(10):
                os.close(os.open(os.path.join(folder, "file%d.dat" % f), os.O_CREAT | os.O_WRONLY, 0o644))
EOF
}

# Runs two commands in turn, RUNS times each, keys from the given text (or
# /dev/null) and a setup command before each run. Prints the median seconds
# of each and the ratio of the first to the second.
compare() { # runs, keys, setup, first command, --, second command
    python3 - "$@" <<'EOF'
import statistics, subprocess, sys, time
runs, keys, setup = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rest = sys.argv[4:]
split = rest.index("--")
commands = [rest[:split], rest[split + 1:]]
times = [[], []]
for _ in range(runs):
    for which, command in enumerate(commands):
        subprocess.run(setup, shell=True, check=True)
        start = time.perf_counter()
        with open("/dev/null", "wb") as sink:
            subprocess.run(command, input=keys.encode(), stdout=sink, check=True)
        times[which].append(time.perf_counter() - start)
first, second = statistics.median(times[0]), statistics.median(times[1])
print("%.3f %.3f %.2f" % (first, second, first / second))
EOF
}

# Peak memory (KiB) of one walk, as GNU time reports it (a child of
# Python would count Python's own size as its peak).
peak_memory() { # drive root
    DOS_DRIVE_D="$1" /usr/bin/time -f %M "$update" D: NOMATCH.XYZ </dev/null 2>&1 >/dev/null | tail -n 1
}

echo "building trees in $work ..."
mkdir -p "$work/big" "$work/small" "$work/start"
build_tree "$work/big" 20
build_tree "$work/small" 1
cd "$work/start"

# The walk from drive D:, the tree's root, finding nothing. One warm-up run
# of each first.
export DOS_DRIVE_D="$work/big"
"$update" D: NOMATCH.XYZ </dev/null >/dev/null
find "$work/big" -iname NOMATCH.XYZ >/dev/null
read -r walk_time find_time walk_ratio < <(compare "$runs" "" true \
    "$update" D: NOMATCH.XYZ -- find "$work/big" -iname NOMATCH.XYZ)
echo "walk:   update ${walk_time}s  find ${find_time}s  ratio ${walk_ratio}"

# The same walk against the least a walk filling find records must do
# (bench/minimal_walker.c: one listing per directory, one statx and one
# xattr read per entry), and the system calls per entry of each.
walker="$work/minimal_walker"
cc -O2 -o "$walker" "$repo/bench/minimal_walker.c"
"$walker" "$work/big" >/dev/null
read -r walk_time minimal_time minimal_ratio < <(compare "$runs" "" true \
    "$update" D: NOMATCH.XYZ -- "$walker" "$work/big")
echo "walk:   update ${walk_time}s  minimal walker ${minimal_time}s  ratio ${minimal_ratio} (target <= 1.15)"
# Against the same walker making also the calls that keep a listing exact
# for update's two searches per directory (a watch, an fstat, two polls).
read -r walk_time exact_time exact_ratio < <(compare "$runs" "" true \
    "$update" D: NOMATCH.XYZ -- "$walker" "$work/big" --exact)
echo "walk:   update ${walk_time}s  exact minimal walker ${exact_time}s  ratio ${exact_ratio}"

# The same on a loaded machine: a second process spins on another core.
sh -c 'while :; do :; done' &
spinner=$!
read -r walk_time minimal_time loaded_ratio < <(compare "$runs" "" true \
    "$update" D: NOMATCH.XYZ -- "$walker" "$work/big")
kill "$spinner"
spinner=
echo "walk:   update ${walk_time}s  minimal walker ${minimal_time}s  ratio ${loaded_ratio}" \
     "(another core busy; target <= 1.15)"

# On kernels without getxattrat (before Linux 6.13) xattrs are read by name
# from each directory in turn: that walk against the one with getxattrat.
older_kernel="$work/older_kernel"
cc -O2 -o "$older_kernel" "$repo/bench/older_kernel.c"
read -r older_time newer_time older_ratio < <(compare "$runs" "" true \
    "$older_kernel" "$update" D: NOMATCH.XYZ -- "$update" D: NOMATCH.XYZ)
echo "walk:   without getxattrat ${older_time}s  with it ${newer_time}s  ratio ${older_ratio} (target <= 1.02)"
entries=$(find "$work/big" -mindepth 1 | wc -l)
count_calls() { perf stat -x, -e raw_syscalls:sys_enter "$@" </dev/null 2>&1 >/dev/null | cut -d, -f1 | tail -n 1; }
if command -v perf >/dev/null && calls=$(count_calls "$update" D: NOMATCH.XYZ) && [[ "$calls" =~ ^[0-9]+$ ]]; then
    minimal_calls=$(count_calls "$walker" "$work/big")
    exact_calls=$(count_calls "$walker" "$work/big" --exact)
    echo "calls:  update $(python3 -c "print('%.2f' % ($calls / $entries))") per entry," \
         "minimal walker $(python3 -c "print('%.2f' % ($minimal_calls / $entries))") (target <= 2.4)," \
         "exact minimal walker $(python3 -c "print('%.2f' % ($exact_calls / $entries))")"
fi
if [ -x /usr/bin/time ]; then
    echo "memory: peak $(peak_memory "$work/small") KiB on 10,000 files," \
         "$(peak_memory "$work/big") KiB on 200,000 files (target < 4096, the same)"
fi
rm -rf "$work/small" "$work/big"

# One 1 GiB update: the source in the start directory of drive C, a small
# found copy on drive D answered 'y'; its backup is removed before each run.
mkdir -p "$work/copy"
head -c 1073741824 /dev/urandom >"$work/start/BIG.DAT"
export DOS_DRIVE_C="$work" DOS_DRIVE_D="$work/copy"
target="$work/copy/BIG.DAT"
echo old >"$target"
printf y | "$update" D: BIG.DAT >/dev/null
cmp -s "$work/start/BIG.DAT" "$target" || { echo "update did not copy the file" >&2; exit 1; }
read -r update_time cp_time copy_ratio < <(compare "$copy_runs" y \
    "echo old >'$target'; rm -f '$work/copy/BIG.old'; sync" \
    "$update" D: BIG.DAT -- cp "$work/start/BIG.DAT" "$target")
echo "copy:   update ${update_time}s  cp ${cp_time}s  ratio ${copy_ratio} (target <= 1.0)"

# Same-file probes on this file system: copies alike to the new file in
# size, stamp and attributes (one with the same contents, one with other
# contents, one whose look-alike backup exists), every offer accepted. On a
# local file system the file identity decides, so no marker stamp (date
# 1979-12-31) should be set. Counted with strace where it is installed.
if command -v strace >/dev/null; then
    probe=$work/probe
    mkdir -p "$probe/c/new" "$probe/d/X" "$probe/d/Y" "$probe/d/Z"
    printf 'same data' >"$probe/c/new/EDIT.COM"
    printf 'SAME DATA' >"$probe/d/X/EDIT.COM"
    printf 'same data' >"$probe/d/Y/EDIT.COM"
    printf 'old copy!' >"$probe/d/Z/EDIT.COM"
    printf 'OLD COPY!' >"$probe/d/Z/EDIT.old"
    touch -d '2011-06-07 08:09:10' "$probe"/c/new/EDIT.COM "$probe"/d/*/EDIT.*
    (cd "$probe/c/new" && printf yyyyyyn | TZ=UTC DOS_DRIVE_C="$probe/c" DOS_DRIVE_D="$probe/d" \
        strace -f -e trace=utimensat -o "$probe.trace" "$update" D: EDIT.COM >/dev/null)
    echo "probes: $(grep -c '1979-12-31' "$probe.trace" || true) marker stamps set" \
        "($(grep -c utimensat "$probe.trace" || true) stamps in all; expected 0 markers)"
else
    echo "probes: not counted (strace is not installed)"
fi
