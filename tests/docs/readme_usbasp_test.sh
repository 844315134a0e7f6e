#!/usr/bin/env bash
# The README's runs of kestrel on the stand-in libusb-1.0 work as written, in
# order, in a fresh tree that looks like the source tree after the Quick
# start's build: the state file's line first, then each run ends with 0 and
# says " passed". Skipped (77) where a real USBasp is plugged in, so that
# nothing could drive hardware.
# Arguments: the source folder, the kestrel binary, the stand-in.
set -uo pipefail
source_dir=$1 kestrel=$2 shim=$3
status=0
fail() { echo "FAIL: $*"; status=1; }

for vendor in /sys/bus/usb/devices/*/idVendor; do
  product=${vendor%/*}/idProduct
  [[ -r $vendor && $(<"$vendor") == 16c0 && -r $product && $(<"$product") == 05dc ]] &&
    { echo "Not run: ${vendor%/*} is a USBasp"; exit 77; }
done

setup=$(grep -x "echo 'chip = 89S52' > build/usbasp.txt" "$source_dir/README.md")
[[ -n $setup ]] || fail "the README does not make build/usbasp.txt"
mapfile -t commands < <(grep '^LD_PRELOAD=build/kestrel_usbasp_shim\.so ' "$source_dir/README.md")
((${#commands[@]} >= 2)) || fail "the README gives fewer than two runs on the stand-in"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/build"
ln -s "$kestrel" "$root/build/kestrel"
ln -s "$shim" "$root/build/kestrel_usbasp_shim.so"
ln -s "$source_dir/examples" "$root/examples"
cd "$root" || exit 1
# A stand-in built with the sanitizer is preloaded ahead of its runtime.
export ASAN_OPTIONS=verify_asan_link_order=0

bash -c "$setup" || fail "'$setup' failed"
for command in "${commands[@]}"; do
  out=$(bash -c "$command" </dev/null 2>&1)
  got=$?
  [[ $got == 0 ]] || fail "'$command' ended with $got:"$'\n'"$out"
  grep -qxF " passed" <<<"$out" || fail "'$command' did not print ' passed':"$'\n'"$out"
done
exit $status
