#!/usr/bin/env bash
# cmake --install puts every file where it belongs, and what it installed runs.
# Argument: the build folder.
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
status=0
fail() { echo "FAIL: $*"; status=1; }
for file in bin/kestrel share/man/man1/kestrel.1 share/doc/kestrel/README.md \
  share/doc/kestrel/LICENSE \
  share/doc/kestrel/examples/blink/blink.c share/doc/kestrel/examples/blink/blink.hex \
  share/doc/kestrel/examples/blink/Makefile lib/kestrel/kestrel_ppdev_shim.so \
  lib/kestrel/kestrel_gpio_shim.so lib/udev/rules.d/60-kestrel-ftdi.rules \
  lib/udev/rules.d/60-kestrel-gpio.rules lib/udev/rules.d/60-kestrel-usbasp.rules \
  share/bash-completion/completions/kestrel; do
  [[ -f $prefix/$file ]] || fail "$file is not installed"
done
[[ -x $prefix/bin/kestrel ]] || fail "bin/kestrel cannot be run"
help=$("$prefix/bin/kestrel" -h </dev/null) || fail "kestrel -h ended with $?"
grep -q "Supported devices" <<<"$help" || fail "kestrel -h shows no device list"
if command -v man >/dev/null; then
  page=$(MANWIDTH=200 man -l "$prefix/share/man/man1/kestrel.1" 2>/dev/null)
  grep -q "^SYNOPSIS" <<<"$page" || fail "man -l does not render the page"
  # The page names the shim where this install put it, not a placeholder.
  grep -qF "$prefix/lib/kestrel/kestrel_ppdev_shim.so" <<<"$page" ||
    fail "the page does not name $prefix/lib/kestrel/kestrel_ppdev_shim.so"
  ! grep -q "prefix/" <<<"$page" || fail "the page names a prefix/ path"
fi
# bash-completion finds the completion under the prefix once XDG_DATA_DIRS
# names prefix/share, as the README says.
loader=/usr/share/bash-completion/bash_completion
if [[ -f $loader ]]; then
  # The loader's name since bash-completion 2.12, and the one before.
  load='if declare -F _comp_load >/dev/null; then _comp_load kestrel; else __load_completion kestrel; fi'
  found=$(XDG_DATA_DIRS=$prefix/share \
    bash -c "source $loader; $load; complete -p kestrel" 2>&1)
  grep -q "_kestrel kestrel" <<<"$found" || fail "bash-completion does not find the completion: $found"
else
  echo "bash-completion not installed: its loader is not tried"
fi
exit $status
