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

devices=$("$kestrel" -h </dev/null | sed -n '/^Supported devices/,$p' | tail -n +2 | sed '/^For /,$d' |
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

# The devices of this machine after --gpio=, --spidev= and --ftdi=, not the
# folder's files: a machine of its own under _kestrel_root.
_kestrel_root=$folder/machine
mkdir -p "$_kestrel_root/dev" "$_kestrel_root/sys/bus/usb/devices"
touch "$_kestrel_root/dev/gpiochip0" "$_kestrel_root/dev/gpiochip1" "$_kestrel_root/dev/spidev0.0"
UsbDevice() {  # name vendor product serial
  mkdir -p "$_kestrel_root/sys/bus/usb/devices/$1"
  echo "$2" >"$_kestrel_root/sys/bus/usb/devices/$1/idVendor"
  echo "$3" >"$_kestrel_root/sys/bus/usb/devices/$1/idProduct"
  echo "$4" >"$_kestrel_root/sys/bus/usb/devices/$1/serial"
}
UsbDevice 1-1 0403 6001 A50285BI
UsbDevice 1-2 0403 6014 FT4H1
UsbDevice 1-3 0403 6015 DQ00X
UsbDevice 1-4 1d6b 0002 0000:00:14.0  # a hub
UsbDevice 1-5 0403 6020 OTHER          # an FTDI product kestrel does not take
UsbDevice 1-6 16c0 05dc 0001            # a USBasp
UsbDevice 1-7 16c0 05dd 0002            # another product of the same vendor
[[ $(Offers kestrel +89S52 --gpio =) == $'gpiochip0\ngpiochip0:\ngpiochip1\ngpiochip1:' ]] ||
  fail "after --gpio=: $(Offers kestrel +89S52 --gpio =)"
[[ $(Offers kestrel +89S52 --gpio = gpiochip1) == $'gpiochip1\ngpiochip1:' ]] ||
  fail "after --gpio=gpiochip1"
[[ $(Offers kestrel +89S52 --spidev =) == /dev/spidev0.0: ]] ||
  fail "after --spidev=: $(Offers kestrel +89S52 --spidev =)"
[[ $(Offers kestrel +89S52 --ftdi =) == $'A50285BI\nDQ00X\nFT4H1' ]] ||
  fail "after --ftdi=: $(Offers kestrel +89S52 --ftdi =)"
[[ $(Offers kestrel +89S52 --ftdi = F) == FT4H1 ]] || fail "after --ftdi=F"
[[ $(Offers kestrel +89S52 --usbasp =) == 0001 ]] ||
  fail "after --usbasp=: $(Offers kestrel +89S52 --usbasp =)"
[[ $(Offers kestrel +89S52 --ftdi=A) == --ftdi=A50285BI ]] || fail "after an unbroken --ftdi=A"
[[ $(Offers kestrel +89S52 --bad-checksums =) == $'accept\nrefuse' ]] || fail "after --bad-checksums="
exit $status
