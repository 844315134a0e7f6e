#!/usr/bin/env bash
# The manual page renders without a warning, names the version, and covers
# every switch and every long option that the program's help lists.
# Arguments: the page, the kestrel binary, the project's version.
set -uo pipefail
page=$1 kestrel=$2 version=$3
command -v groff >/dev/null || { echo "groff not found: install the package groff-base"; exit 77; }
status=0
fail() { echo "FAIL: $*"; status=1; }

warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff ended with an error"
[[ -z $warnings ]] || fail "groff warns: $warnings"
if command -v mandoc >/dev/null; then
  lint=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc: $lint"
fi
head -n 5 "$page" | grep -q "^\.TH KESTREL 1 .*\"kestrel $version\"" ||
  fail "the .TH line does not give version $version"

# The page as a reader sees it: a macro line that runs words together (such as
# .IR with more than two arguments) passes groff and mandoc alike. Rendered
# wide, so that no word is hyphenated; a long word without a path, an
# assignment or a pattern in it is such a run.
rendered=$(groff -man -Tutf8 -rLL=200n -P-cbou "$page" 2>/dev/null)
[[ -n $rendered ]] || fail "groff -Tutf8 renders nothing"
for phrase in "1 kHz to 40 MHz; the default unit is kHz" "the default frequency 800 kHz" \
  "kestrel $version"; do
  grep -qF -- "$phrase" <<<"$rendered" || fail "the rendered page lacks \"$phrase\""
done
runs=$(tr -s ' \t' '\n\n' <<<"$rendered" | awk 'length >= 20' | grep -v '[/=*:_[]')
[[ -z $runs ]] || fail "the rendered page runs words together: $runs"

# The page's text with groff's escaped minus signs as plain dashes.
text=$(sed 's/\\-/-/g' "$page")
# Every long option of the help's last page.
options=$("$kestrel" --help </dev/null | sed -n '/^Long options/,$p' | grep -o '^ --[a-z-]*=\?')
[[ -n $options ]] || fail "no long options found in the help"
for option in $options; do
  grep -qF -- "$option" <<<"$text" || fail "the page does not mention $option"
done
# Every switch of the grammar, also those the help does not list.
for switch in -h -? -! -% -1 -5 -aa -ab -as -ax -am -ar -ai -ap -az -b -c -d -e -e- -F -l -n \
  -o -o0 -p -r -v -w SERNO BYTES OSCCAL busy_read; do
  grep -qF -- "$switch" <<<"$text" || fail "the page does not mention $switch"
done
exit $status
