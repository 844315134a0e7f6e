#!/usr/bin/env bash
# The stand-in libusb-1.0 defines every libusb function that kestrel calls,
# so that nothing run with it falls through to the real library's USB access.
# Arguments: kestrel's platform library, the stand-in.
set -uo pipefail
used=$(nm -u "$1" | awk '$1 == "U" && $2 ~ /^libusb_/ {print $2}' | sort -u)
served=$(nm -D --defined-only "$2" | awk '$3 ~ /^libusb_/ {print $3}' | sort -u)
[[ -n $used ]] || { echo "FAIL: kestrel calls no libusb function: is this the USBasp build?"; exit 1; }
missing=$(comm -23 <(echo "$used") <(echo "$served"))
[[ -z $missing ]] || { echo "FAIL: the stand-in does not serve: $missing"; exit 1; }
undefined=$(nm -D -u "$2" | awk '$2 ~ /^libusb_/ {print $2}')
[[ -z $undefined ]] || { echo "FAIL: the stand-in calls the real library: $undefined"; exit 1; }
echo "the stand-in serves all $(wc -l <<<"$used") libusb functions that kestrel calls"
