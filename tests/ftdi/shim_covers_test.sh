#!/usr/bin/env bash
# The stand-in libftdi1 defines every libftdi1 function that kestrel calls,
# so that nothing run with it falls through to the real library's USB access.
# Arguments: kestrel's platform library, the stand-in.
set -uo pipefail
own=$(nm --defined-only "$1" | awk '$3 ~ /^ftdi_/ {print $3}' | sort -u)
used=$(comm -23 <(nm -u "$1" | awk '$1 == "U" && $2 ~ /^ftdi_/ {print $2}' | sort -u) <(echo "$own"))
served=$(nm -D --defined-only "$2" | awk '$3 ~ /^ftdi_/ {print $3}' | sort -u)
[[ -n $used ]] || { echo "FAIL: kestrel calls no libftdi1 function: is this the FTDI build?"; exit 1; }
missing=$(comm -23 <(echo "$used") <(echo "$served"))
[[ -z $missing ]] || { echo "FAIL: the stand-in does not serve: $missing"; exit 1; }
echo "the stand-in serves all $(wc -l <<<"$used") libftdi1 functions that kestrel calls"
