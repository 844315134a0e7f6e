#!/usr/bin/env bash
# The README's runs of kestrel under the gpio shim work as written, in order,
# in a fresh tree that looks like the source tree after the Quick start's
# build: each ends with 0 and says " passed". Skipped (77) where a real GPIO
# chip or spidev device exists, so that nothing could drive hardware.
# Arguments: the source folder, the kestrel binary, the shim.
set -uo pipefail
source_dir=$1 kestrel=$2 shim=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

for device in /dev/gpiochip* /dev/spidev*; do
  [[ -e $device ]] && { echo "Not run: $device exists"; exit 77; }
done

mapfile -t commands < <(grep '^LD_PRELOAD=build/kestrel_gpio_shim\.so ' "$source_dir/README.md")
((${#commands[@]} >= 2)) || fail "the README gives fewer than two runs under the gpio shim"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/build"
ln -s "$kestrel" "$root/build/kestrel"
ln -s "$shim" "$root/build/kestrel_gpio_shim.so"
ln -s "$source_dir/examples" "$root/examples"
cd "$root" || exit 1
# A shim built with the sanitizer is preloaded ahead of its runtime.
export ASAN_OPTIONS=verify_asan_link_order=0

for command in "${commands[@]}"; do
  out=$(bash -c "$command" </dev/null 2>&1)
  got=$?
  [[ $got == 0 ]] || fail "'$command' ended with $got:"$'\n'"$out"
  grep -qxF " passed" <<<"$out" || fail "'$command' did not print ' passed':"$'\n'"$out"
done
exit $status
