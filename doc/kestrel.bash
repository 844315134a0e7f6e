# Bash completion of kestrel: chip names after + (typed in either case), the
# switches after -, the long options after --, file names everywhere else
# (also after --sim=, --port=, --arduino= and -am=).
_kestrel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  # Bash breaks words at "=": the file name after --sim= is a word of its own.
  [[ $cur == = ]] && cur=
  local switches="-h -? -! -% -1 -2 -3 -4 -5 -aa -ab -as -ax -ap -ar -az -ai -am= -b -bc -bd
                  -c -d -e -e- -F -l1 -l2 -l3 -n -o -o0 -p1 -p2 -p3 -r -v -v+ -w -wp -w+"
  local long_options="--sim --sim= --port= --debug= --byte-reads --page-write --gpio= --spidev=
                      --ftdi --ftdi= --arduino= --help --version"
  COMPREPLY=()
  case $cur in
    +*)
      local name typed=${cur#+}
      for name in 89S51 89LS51 89S52 89LS52; do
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
