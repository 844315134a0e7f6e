#!/usr/bin/env bash
# The README works as written: its Quick start's run and then every usage
# example of doc/usage-examples.txt, in order, in a fresh tree that looks like
# the source tree after the Quick start's build; each ends with its exit code
# and prints its lines, and the runs leave nothing beside build/. The README
# must quote the examples file (without its expectations) word for word.
# Arguments: the source folder, the kestrel binary.
set -uo pipefail
source_dir=$1 kestrel=$2
examples=$source_dir/doc/usage-examples.txt
readme=$(<"$source_dir/README.md")
status=0
fail() { echo "FAIL: $*"; status=1; }

# The examples as the README shows them: the file without its opening
# comment and without the expectations.
quoted=$(sed -e '1,/^$/d' -e '/^> /d' -e '/^exit /d' "$examples")
[[ $readme == *"$quoted"* ]] || fail "the README does not quote doc/usage-examples.txt as it is"

# The run of the Quick start: the part of its build line after the last "&&".
quick=$(grep -m1 '^cmake -S \. -B build' <<<"$readme")
quick=${quick##*&& }
[[ $quick == ./build/kestrel* ]] || fail "no kestrel run at the end of the Quick start: $quick"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/build"
ln -s "$kestrel" "$root/build/kestrel"
ln -s "$source_dir/examples" "$root/examples"
cd "$root" || exit 1

# Runs one command and checks its exit code and the lines it must print.
Check() {
  local command=$1 expected_status=$2
  shift 2
  local out
  out=$(bash -c "$command" </dev/null 2>&1)
  local got=$?
  [[ $got == "$expected_status" ]] ||
    fail "'$command' ended with $got, not $expected_status:"$'\n'"$out"
  local line
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$out" || fail "'$command' did not print '$line':"$'\n'"$out"
  done
}

Check "$quick" 0 " passed"

command="" expected_status=0 lines=()
while IFS= read -r line || [[ -n $line ]]; do
  case $line in
    "> "*) lines+=("${line#> }") ;;
    "exit "*) expected_status=${line#exit } ;;
    "" | "#"*) ;;
    *)
      [[ -n $command ]] && Check "$command" "$expected_status" "${lines[@]}"
      command=$line expected_status=0 lines=()
      ;;
  esac
done <"$examples"
[[ -n $command ]] && Check "$command" "$expected_status" "${lines[@]}"

leftover=$(ls -A "$root" | grep -vx -e build -e examples)
[[ -z $leftover ]] || fail "the examples left files beside build/: $leftover"
exit $status
