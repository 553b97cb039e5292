#!/usr/bin/env bash
# Builds both programs for the host and for DOS, then runs every test: the
# plain build, the same suite under address and undefined-behaviour
# sanitizers, and the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Every tracked C++ file must be in the house format of .clang-format. Off
# until the tree has been formatted once, with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
# then switched on by setting this to 1.
check_format=0
if [ "$check_format" = 1 ]; then
  echo "format: checking the tracked *.cpp and *.h files against .clang-format"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZARN_SANITIZE=ON -DZARN_BUILD_DOS=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
