# Bash completion of kestrel: chip names after + (typed in either case), the
# switches after -, the long options after --, the GPIO chips after --gpio=,
# the spidev devices after --spidev=, the serial numbers of the FTDI chips
# plugged in after --ftdi= and of the USBasp boards after --usbasp=, the answers after --bad-checksums=, the styles
# after --progress=, and file names everywhere else (also after --sim=,
# --port=, --arduino=, --log= and -am=).

# The values that the option takes, as found on this machine. The devices are
# looked up under ${_kestrel_root}/dev and /sys (the tests set it to a folder
# of their own).
_kestrel_values() {
  local root=${_kestrel_root-} path
  case $1 in
    --gpio)
      # The chip before its lines, or alone before -am=FILE.
      for path in "$root"/dev/gpiochip*; do
        [[ -e $path ]] && echo "${path##*/}" && echo "${path##*/}:"
      done
      ;;
    --spidev)
      for path in "$root"/dev/spidev*; do
        [[ -e $path ]] && echo "${path#"$root"}:"
      done
      ;;
    --ftdi)
      # The serial numbers of the FTDI chips that kestrel takes.
      for path in "$root"/sys/bus/usb/devices/*; do
        [[ -r $path/idVendor && -r $path/idProduct && -r $path/serial ]] || continue
        [[ $(<"$path/idVendor") == 0403 ]] || continue
        case $(<"$path/idProduct") in
          6001 | 6010 | 6011 | 6014 | 6015) cat "$path/serial" ;;
        esac
      done
      ;;
    --usbasp)
      # The serial numbers of the USBasp boards that have one.
      for path in "$root"/sys/bus/usb/devices/*; do
        [[ -r $path/idVendor && -r $path/idProduct && -r $path/serial ]] || continue
        if [[ $(<"$path/idVendor") == 16c0 && $(<"$path/idProduct") == 05dc ]]; then
          cat "$path/serial"
        fi
      done
      ;;
    --bad-checksums) printf '%s\n' accept refuse ;;
    --progress) printf '%s\n' dots percent ;;
    *) return 1 ;;
  esac
}

_kestrel() {
  local cur=${COMP_WORDS[COMP_CWORD]} option=
  # Bash breaks words at "=": the value after --sim= is a word of its own,
  # after a word "=".
  if [[ $cur == = ]]; then
    cur= option=${COMP_WORDS[COMP_CWORD - 1]}
  elif ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*}
  fi
  local values
  if [[ -n $option ]] && values=$(_kestrel_values "$option"); then
    local prefix=
    [[ $cur == --*=* ]] && prefix=${cur%%=*}= cur=${cur#*=}
    mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$values" -- "$cur")
    # A device is followed by its lines: no blank after it.
    [[ $option == --gpio || $option == --spidev ]] && compopt -o nospace 2>/dev/null
    return
  fi
  local switches="-h -? -! -% -1 -2 -3 -4 -5 -aa -ab -as -ax -ap -ar -az -ai -am= -b -bc -bd
                  -c -d -e -e- -F -l1 -l2 -l3 -n -o -o0 -p1 -p2 -p3 -r -v -v+ -w -wp -w+"
  local long_options="--sim --sim= --port= --debug= --byte-reads --page-write --gpio= --spidev=
                      --ftdi --ftdi= --usbasp --usbasp= --arduino= --user-row= --bad-checksums=
                      --progress=
                      --quiet --log= --station= --repeat --help --version"
  COMPREPLY=()
  case $cur in
    +*)
      local name typed=${cur#+}
      for name in 89S51 89LS51 89S52 89LS52 89S8253 89S2051 89S4051; do
        [[ ${name,,} == "${typed,,}"* ]] && COMPREPLY+=("+$name")
      done
      ;;
    --*=*)
      mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -f -- "${cur#*=}")
      ;;
    --*)
      mapfile -t COMPREPLY < <(compgen -W "$long_options" -- "$cur")
      ;;
    -*)
      mapfile -t COMPREPLY < <(compgen -W "$switches $long_options" -- "$cur")
      ;;
    *)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
  # A value follows without a blank: --sim=FILE, -am=FILE.
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
    compopt -o nospace 2>/dev/null
  fi
}
complete -o filenames -F _kestrel kestrel
