#!/usr/bin/env bash
# The bash completion offers the chip names after + in either case, the
# switches after -, the long options after --, and file names elsewhere; its
# lists hold every device and every long option that the program's help
# shows, and every switch it offers is one that kestrel takes.
# Arguments: the completion file, the kestrel binary.
set -uo pipefail
completion=$1 kestrel=$2
source "$completion"
status=0
fail() { echo "FAIL: $*"; status=1; }

# What the completion offers for the words (the last one being completed).
Offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kestrel
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

devices=$("$kestrel" -h </dev/null | sed -n '/^Supported devices/,$p' | tail -n +2 |
  tr '\t' '\n' | sed 's/^ [* ] //' | grep . | sed 's/^/+/' | sort)
[[ -n $devices ]] || fail "no devices found in the help"
[[ $(Offers kestrel +) == "$devices" ]] || fail "chips after +: $(Offers kestrel +)"
for typed in +89S5 +89s5; do
  [[ $(Offers kestrel "$typed") == $'+89S51\n+89S52' ]] || fail "chips after $typed"
done
[[ $(Offers kestrel +89ls52) == +89LS52 ]] || fail "chips after +89ls52"
[[ -z $(Offers kestrel +89x) ]] || fail "chips after +89x"

# After -, the switches: each one that needs no value is taken by kestrel.
switches=$(Offers kestrel -)
for switch in -e -b -w -v -r -ab -l3 -o0 --sim --help; do
  grep -qx -- "$switch" <<<"$switches" || fail "the switches after - lack $switch"
done
[[ $(Offers kestrel -a | tr '\n' ' ') == "-aa -ab -ai -am= -ap -ar -as -ax -az " ]] ||
  fail "switches after -a: $(Offers kestrel -a)"
while read -r switch; do
  out=$("$kestrel" +89S52 --sim "$switch" </dev/null)
  ! grep -q "Invalid switch" <<<"$out" || fail "kestrel does not know the offered $switch"
done < <(grep -v -- '^--' <<<"$switches")

for option in $("$kestrel" --help </dev/null | sed -n '/^Long options/,$p' |
  grep -o '^ --[a-z-]*=\?'); do
  Offers kestrel -evw -- | grep -qx -- "$option" || fail "the completion lacks $option"
done

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/prog.hex" "$folder/chip.txt"
cd "$folder" || exit 1
[[ $(Offers kestrel +89S52 -evw pr) == prog.hex ]] || fail "file names after switches"
[[ $(Offers kestrel --sim = ch) == chip.txt ]] || fail "file names after --sim="
[[ $(Offers kestrel --progress = p) == percent ]] || fail "the styles after --progress="
exit $status
