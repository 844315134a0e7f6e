#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (seconds, the first argument; 30 by default) on a copy of its corpus. A
# crash, a leak or a failed check in any target ends the script non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTREL_FUZZ=ON -DKESTREL_TESTS=OFF -DKESTREL_WERROR=ON >/dev/null
targets=(hex_reader_fuzz:hex mapfile_fuzz:mapfile command_line_fuzz:command_line
  state_file_fuzz:state_file)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]%%:*}"

root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for entry in "${targets[@]}"; do
  target=${entry%%:*}
  name=${entry#*:}
  mkdir -p "$work/$name"
  cp tools/fuzz/corpus/"$name"/* "$work/$name"/
  echo "== $target, $seconds s"
  # Run in the work folder, so that crash reproducers stay out of the tree.
  status=0
  (cd "$work" && "$root/build-fuzz/tools/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=1 -dict="$root/tools/fuzz/$name.dict" "$name" >"$name.log" 2>&1) ||
    status=$?
  grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/$name.log" || true
  if ((status != 0)); then
    tail -n 60 "$work/$name.log"
    echo "$target found a fault (status $status)"
    exit 1
  fi
done
