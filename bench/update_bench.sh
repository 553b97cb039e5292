#!/usr/bin/env bash
# Measures update on the host: a walk of a large tree that finds nothing,
# against `find -iname`, and one 1 GiB update against `cp`, as ratios of the
# median of several runs; and the walk's peak memory on a small and the
# large tree (it should not grow with the tree, only with its depth).
#
# Usage: bench/update_bench.sh [path to update]   (default build/update)
# Environment: RUNS (default 5), COPY_RUNS (default 3), BENCH_TMP (folder
# for the trees; default TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
update=$(realpath "${1:-build/update}")
runs=${RUNS:-5}
copy_runs=${COPY_RUNS:-3}
[ -x "$update" ] || { echo "no update program at $update" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/update_bench.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT

# Trees: 20 x 10 x 100 directories with 10 files in each of the deepest
# ones (20,220 directories, 200,000 files), and a small one of the same shape.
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

# Runs a command RUNS times: prints the median wall time in seconds and the
# largest peak memory (KiB) of any run.
measure() { # count, command...
    python3 - "$@" <<'EOF'
import resource, statistics, subprocess, sys, time
count, command = int(sys.argv[1]), sys.argv[2:]
times, peak = [], 0
for _ in range(count):
    start = time.perf_counter()
    with open("/dev/null", "rb") as keys, open("/dev/null", "wb") as sink:
        subprocess.run(command, stdin=keys, stdout=sink, check=False)
    times.append(time.perf_counter() - start)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print("%.4f %d" % (statistics.median(times), peak))
EOF
}

ratio() { python3 -c "import sys; print('%.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$1" "$2"; }

echo "building trees in $work ..."
mkdir -p "$work/big" "$work/small" "$work/start"
build_tree "$work/big" 20
build_tree "$work/small" 1
cd "$work/start"

# Warm the caches once, then measure.
DOS_DRIVE_D="$work/big" "$update" D: NOMATCH.XYZ </dev/null >/dev/null
find "$work/big" -iname NOMATCH.XYZ >/dev/null
read -r walk_time walk_peak < <(DOS_DRIVE_D="$work/big" measure "$runs" "$update" D: NOMATCH.XYZ)
read -r find_time _ < <(measure "$runs" find "$work/big" -iname NOMATCH.XYZ)
read -r _ small_peak < <(DOS_DRIVE_D="$work/small" measure "$runs" "$update" D: NOMATCH.XYZ)
echo "walk:  update ${walk_time}s  find ${find_time}s  ratio $(ratio "$walk_time" "$find_time") (target <= 2)"
echo "memory: peak ${small_peak} KiB on 2,000 files, ${walk_peak} KiB on 200,000 files"

# One 1 GiB update: the source in the start directory of drive C, one small
# found copy on drive D; the backup is removed before each run.
mkdir -p "$work/copy/target"
head -c 1073741824 /dev/urandom >"$work/start/BIG.DAT"
copy_seconds() { # command...
    python3 - "$@" <<'EOF'
import statistics, subprocess, sys, time, os
runs, command = int(sys.argv[1]), sys.argv[2:]
target = os.environ["TARGET"]
times = []
for _ in range(runs):
    with open(target, "wb") as found:
        found.write(b"old")
    for extra in (target[:-4] + ".old",):
        if os.path.exists(extra):
            os.remove(extra)
    os.sync()
    start = time.perf_counter()
    with open("/dev/null", "wb") as sink:
        subprocess.run(command, input=b"y", stdout=sink, check=True)
    times.append(time.perf_counter() - start)
print("%.4f" % statistics.median(times))
EOF
}
export TARGET="$work/copy/target/BIG.DAT"
update_copy=$(DOS_DRIVE_C="$work" DOS_DRIVE_D="$work/copy" copy_seconds "$copy_runs" "$update" D: BIG.DAT)
cmp -s "$work/start/BIG.DAT" "$TARGET" || { echo "the update did not copy the file" >&2; exit 1; }
cp_copy=$(copy_seconds "$copy_runs" cp "$work/start/BIG.DAT" "$TARGET")
echo "copy:  update ${update_copy}s  cp ${cp_copy}s  ratio $(ratio "$update_copy" "$cp_copy") (target <= 1.0)"
