# Bash completion of kestrel: chip names after +, the long options after --,
# file names everywhere else (also after --sim= and --port=).
_kestrel() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  # Bash breaks words at "=": the file name after --sim= is a word of its own.
  [[ $cur == = ]] && cur=
  case $cur in
    +*)
      COMPREPLY=($(compgen -P + -W "89S51 89LS51 89S52 89LS52" -- "${cur#+}"))
      ;;
    --*=*)
      COMPREPLY=($(compgen -P "${cur%%=*}=" -f -- "${cur#*=}"))
      ;;
    --*)
      COMPREPLY=($(compgen -W "--sim --sim= --port= --debug= --byte-reads --page-write --help
                               --version" -- "$cur"))
      [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
      ;;
    *)
      COMPREPLY=($(compgen -f -- "$cur"))
      ;;
  esac
}
complete -o filenames -F _kestrel kestrel
