#!/usr/bin/env bash
# Formats kestrel's C++ files (the program's folders, tests/ and tools/; not
# the 8051 example) in the house style of .clang-format, in place.
#   --check  changes nothing: lists the files that differ from the style and
#            exits 1 if there is one.
# The tree is kept in the style of one clang-format version, since each
# version lays out some code differently: CLANG_FORMAT names the program,
# else clang-format-14 or clang-format is taken. Exits 3, saying why, when
# none of that version is found.
set -euo pipefail
cd "$(dirname "$0")/.."
version=14
folders=(base chip image platform programmer sim transport tests tools)

check=false
case "${1-}" in
  "") ;;
  --check) check=true ;;
  *)
    echo "Use: bash tools/format.sh [--check]" >&2
    exit 2
    ;;
esac

# The clang-format program of the version, or nothing.
Formatter() {
  local program programs=("clang-format-$version" clang-format)
  [[ -z ${CLANG_FORMAT-} ]] || programs=("$CLANG_FORMAT")
  for program in "${programs[@]}"; do
    command -v "$program" >/dev/null || continue
    if [[ $("$program" --version) =~ clang-format\ version\ ([0-9]+)\. ]] &&
      ((BASH_REMATCH[1] == version)); then
      echo "$program"
      return
    fi
  done
}

formatter=$(Formatter)
if [[ -z $formatter ]]; then
  echo "format: no clang-format $version found (set CLANG_FORMAT to its program)" >&2
  exit 3
fi

# The C++ files: those git tracks, or in an unpacked source tree every one.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
else
  mapfile -t files < <(find "${folders[@]}" -name '*.cpp' -o -name '*.h' | sort)
fi

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" "$formatter" --style=file -i
  exit 0
fi

# Each file that formatting would change, by name.
differ=$(printf '%s\0' "${files[@]}" |
  xargs -0 -r -n 1 -P "$(nproc)" sh -c '"$1" --style=file "$2" | cmp -s - "$2" || echo "$2"' sh \
    "$formatter" | sort)
if [[ -n $differ ]]; then
  echo "Not in the house style (bash tools/format.sh formats them):"
  echo "$differ"
  exit 1
fi
