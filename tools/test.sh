#!/usr/bin/env bash
# Checks that the C++ files are in the house style, then builds kestrel and
# runs the whole test suite three times: in a plain build, under
# AddressSanitizer and UndefinedBehaviorSanitizer, and built by clang++ in
# Release. Warnings are errors in all three.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The C++ files in the style of .clang-format (bash tools/format.sh formats
# them). Where clang-format 14 is not installed the check is skipped, so that
# the tests still run.
status=0
bash tools/format.sh --check || status=$?
if ((status == 3)); then
  echo "Format check skipped: clang-format 14 is not installed"
elif ((status != 0)); then
  exit "$status"
fi

# Configures the build folder with the options given, builds it and runs the
# suite there.
Suite() {
  local folder=$1
  shift
  # With the tests on: a build folder of the README's Quick start has them off.
  cmake -S . -B "$folder" "$@" -DKESTREL_TESTS=ON -DKESTREL_WERROR=ON >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" -j "$jobs" --output-on-failure
}

Suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
Suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON
# A third build with clang++ in Release, so that both compilers and the
# optimiser's warnings are checked.
CC=clang CXX=clang++ Suite build-clang -DCMAKE_BUILD_TYPE=Release
