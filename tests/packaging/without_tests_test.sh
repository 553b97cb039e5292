#!/usr/bin/env bash
# without_tests_test.sh SOURCE_DIR CMAKE GENERATOR: configures the project
# with BUILD_TESTING off and GoogleTest out of reach, and lists the targets
# of the build system: the programs and the package are there, no test is.
set -euo pipefail
source=$1
cmake=$2
generator=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" -S "$source" -B "$scratch" -G "$generator" -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
targets=$("$cmake" --build "$scratch" --target help | sed -e 's/^\.\.\. //' -e 's/:.*//')
for wanted in tagscan update tagscan_com update_com package; do
  printf '%s\n' "$targets" | grep -qx "$wanted" || fail "no target $wanted without BUILD_TESTING"
done
tests=$(printf '%s\n' "$targets" | grep -E '_tests$|^gtest' || true)
[ -z "$tests" ] || fail "test targets without BUILD_TESTING: $(echo $tests)"
[ "$failures" -eq 0 ] || exit 1
echo "release configuration: $(printf '%s\n' "$targets" | wc -l) targets, no test"
