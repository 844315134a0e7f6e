#!/usr/bin/env bash
# cpack -G DEB gives a package that holds every installed file, depends on the
# libraries that the program links, and whose kestrel and manual page work
# from a scratch root that the package is unpacked into.
# Arguments: the build folder, the project's version.
set -uo pipefail
build=$1 version=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb not found: install the package dpkg"; exit 77; }
command -v dpkg-shlibdeps >/dev/null ||
  { echo "dpkg-shlibdeps not found: install the package dpkg-dev"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
deb=$(ls "$scratch"/out/*.deb 2>/dev/null)
[[ $(wc -l <<<"$deb") == 1 && -f $deb ]] || { echo "FAIL: cpack made no single .deb"; exit 1; }
[[ ${deb##*/} == kestrel_${version}_*.deb ]] || fail "the package is named ${deb##*/}"

[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in usr/bin/kestrel usr/share/man/man1/kestrel.1 usr/share/doc/kestrel/README.md \
  usr/share/doc/kestrel/LICENSE usr/share/doc/kestrel/examples/blink/blink.hex \
  usr/share/bash-completion/completions/kestrel usr/lib/udev/rules.d/60-kestrel-ftdi.rules \
  usr/lib/udev/rules.d/60-kestrel-gpio.rules usr/lib/udev/rules.d/60-kestrel-usbasp.rules; do
  grep -qx "./$file" <<<"$files" || fail "the package lacks $file"
done
shim=$(grep '/kestrel/kestrel_ppdev_shim\.so$' <<<"$files")
[[ -n $shim ]] || fail "the package lacks the ppdev shim"
grep -q '/kestrel/kestrel_gpio_shim\.so$' <<<"$files" || fail "the package lacks the gpio shim"
# The FTDI stand-in comes with a build that has the FTDI transport.
if [[ -f $build/kestrel_ftdi_shim.so ]]; then
  grep -q '/kestrel/kestrel_ftdi_shim\.so$' <<<"$files" || fail "the package lacks the FTDI stand-in"
fi
if [[ -f $build/kestrel_usbasp_shim.so ]]; then
  grep -q '/kestrel/kestrel_usbasp_shim\.so$' <<<"$files" ||
    fail "the package lacks the USBasp stand-in"
fi
description=$(dpkg-deb -f "$deb" Description)
for transport in FTDI GPIO SPI "parallel port" simulated; do
  grep -q "$transport" <<<"$description" || fail "the description does not name $transport"
done
grep -q "over a parallel port" <<<"$description" && fail "the description says: over a parallel port"
rules=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/udev/rules.d/60-kestrel-ftdi.rules)
grep -q 'ATTRS{idVendor}=="0403"' <<<"$rules" || fail "the FTDI rule names no FTDI chip: $rules"

root=$scratch/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }
file "$root/usr/bin/kestrel" | grep -q "not stripped" && fail "usr/bin/kestrel is not stripped"
out=$("$root/usr/bin/kestrel" --version </dev/null) || fail "kestrel --version ended with $?"
grep -q "^v$version (" <<<"$out" || fail "kestrel --version shows no v$version: $out"
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/kestrel.1" 2>/dev/null)
  grep -q "^SYNOPSIS" <<<"$page" || fail "man -l does not render the page"
  grep -q "kestrel $version" <<<"$page" || fail "the page's title line lacks kestrel $version"
  # The page names the shim where the package put it.
  grep -qF "${shim#.}" <<<"$page" || fail "the page does not name ${shim#.}"
fi
exit $status
