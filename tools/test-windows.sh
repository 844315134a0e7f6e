#!/usr/bin/env bash
# Cross-builds the Windows console program with mingw-w64 (64-bit and 32-bit),
# packs each into its zip and checks what the zip holds, and runs the
# end-to-end suite of the Linux build against each kestrel.exe
# under wine: through the simulated target (--sim) and through the real port
# driver backend on the simulated port driver (build-win*/simdriver/).
# A machine where wine cannot start fails here; nothing is skipped silently.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

for bits in 64 32; do
  case $bits in
    64) triplet=x86_64-w64-mingw32 ;;
    32) triplet=i686-w64-mingw32 ;;
  esac
  cmake -S . -B build-win$bits -DCMAKE_TOOLCHAIN_FILE=cmake/$triplet.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKESTREL_WERROR=ON >/dev/null
  cmake --build build-win$bits -j "$jobs"
done

# The zip of each build holds a stripped kestrel.exe, the Windows guide
# (README.txt), the README, the licence and the example program in one
# folder; no manual page, no bash completion.
for bits in 64 32; do
  case $bits in
    64) triplet=x86_64-w64-mingw32 ;;
    32) triplet=i686-w64-mingw32 ;;
  esac
  rm -rf build-win$bits/package
  (cd build-win$bits && cpack -G ZIP -B "$PWD/package" >/dev/null)
  zips=(build-win$bits/package/kestrel-*-win$bits.zip)
  if [[ ${#zips[@]} != 1 || ! -f ${zips[0]} ]]; then
    echo "cpack -G ZIP made no single kestrel-*-win$bits.zip in build-win$bits/package" >&2
    exit 1
  fi
  folder=$(basename "${zips[0]}" .zip)
  listing=$(cd build-win$bits/package && cmake -E tar tf "$folder.zip" | grep -v '/$' | sort)
  expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/README.md" "$folder/README.txt" \
    "$folder/examples/blink/blink.hex" "$folder/kestrel.exe")
  if [[ $listing != "$expected" ]]; then
    printf 'The zip holds:\n%s\nand should hold:\n%s\n' "$listing" "$expected" >&2
    exit 1
  fi
  unpacked=build-win$bits/package/unpacked
  mkdir -p "$unpacked"
  (cd "$unpacked" && cmake -E tar xf "../$folder.zip")
  if $triplet-objdump -h "$unpacked/$folder/kestrel.exe" | grep -q '\.debug'; then
    echo "kestrel.exe in ${zips[0]} is not stripped" >&2
    exit 1
  fi
done
# The tests themselves are Linux programs.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTREL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

# wine with a prefix of its own, no display, and one server for all runs.
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
if ! wine build-win64/kestrel.exe --version >"$scratch/start.log" 2>&1; then
  cat "$scratch/start.log" >&2
  echo "wine cannot start kestrel.exe on this machine" >&2
  exit 1
fi
# The first run made the prefix, which is whole once its server has ended;
# from here one server stays for all runs.
wineserver -w
wineserver -p
# The prefix's services (services.exe, winedevice.exe, plugplay.exe) start
# with the first program of a server and stay as long as it does, holding the
# standard streams of the program that started them. Started here on
# /dev/null, so that no test's output pipe stays open after its run ends.
wine build-win64/kestrel.exe --version </dev/null >/dev/null 2>&1

# The README's command, twice on one state file, for both builds.
for bits in 64 32; do
  rm -f "$scratch/chip.txt"
  for run in 1 2; do
    if ! output=$(wine build-win$bits/kestrel.exe +89S52 --sim="$scratch/chip.txt" -evw \
                    examples/blink/blink.hex) || [[ $output != *" passed"* ]]; then
      printf '%s\n' "$output" >&2
      echo "kestrel.exe ($bits-bit), run $run on one state file, did not pass" >&2
      exit 1
    fi
  done
done

# The quick start of the zip's README.txt, in the folder that the zip unpacks
# into: the example program it carries on a simulated chip.
for bits in 64 32; do
  folder=$(echo build-win$bits/package/unpacked/kestrel-*-win$bits)
  if ! output=$(cd "$folder" && wine kestrel.exe +89S52 --sim=chip.txt -evw \
                  'examples\blink\blink.hex') || [[ $output != *" passed"* ]]; then
    printf '%s\n' "$output" >&2
    echo "the quick start of README.txt ($bits-bit) did not pass in $folder" >&2
    exit 1
  fi
  grep -q 'kestrel +89S52 --sim=chip.txt -evw examples\\blink\\blink.hex' "$folder/README.txt" ||
    { echo "README.txt ($bits-bit) gives another quick start than the one tried" >&2; exit 1; }
done

# The FTDI transport through the simulated ftd2xx.dll (build-win*/simftdi/,
# with a copy of kestrel.exe beside it): the README's command, then a verify
# on the same state file. kestrel.exe in the build folder finds no ftd2xx.dll
# and says where to get the driver.
for bits in 64 32; do
  echo 'chip = 89S52' >"$scratch/ftdi.txt"
  for switches in -evw -v; do
    if ! output=$(KESTREL_FTDI_SIM="$scratch/ftdi.txt" wine build-win$bits/simftdi/kestrel.exe \
                    +89S52 --ftdi $switches examples/blink/blink.hex) ||
       [[ $output != *" passed"* ]]; then
      printf '%s\n' "$output" >&2
      echo "kestrel.exe ($bits-bit) --ftdi $switches through the simulated ftd2xx.dll did not pass" >&2
      exit 1
    fi
  done
  case $bits in
    64) tried="ftd2xx.dll not found, ftd2xx64.dll not found" ;;
    32) tried="ftd2xx.dll not found" ;;
  esac
  expected="Can't load FTDI's D2XX library ($tried): install FTDI's D2XX driver\
 (https://ftdichip.com/drivers/d2xx-drivers/), or put its ftd2xx.dll beside kestrel.exe"
  status=0
  output=$(wine build-win$bits/kestrel.exe +89S52 --ftdi -v examples/blink/blink.hex 2>&1) ||
    status=$?
  if [[ $status != 70 || $output != *"$expected"* ]]; then
    printf '%s\n(exit status %s)\n' "$output" "$status" >&2
    echo "kestrel.exe ($bits-bit) --ftdi without ftd2xx.dll did not refuse as it should" >&2
    exit 1
  fi
done

# Choosing the chip and losing it, through the simulated ftd2xx.dll: the
# bus (KESTREL_FTDI_DEVICES, else one FT232R) or a fault, the switches, the
# exit status and a line of the output.
ftdi_cases=(
  "KESTREL_FTDI_DEVICES=0403:6001:AA,0403:6010:BB|-v|70|2 FTDI chips found; name one"
  "KESTREL_FTDI_DEVICES=0403:6001:AA,0403:6010:BB|--ftdi=BB@B -evw|0| passed"
  "KESTREL_FTDI_DEVICES=0403:6001:AA,0403:6010:BB|--ftdi=i:0x0403:0x6001:0 -evw|0| passed"
  "KESTREL_FTDI_DEVICES=|-v|70|No FTDI chip found (looked for"
  "KESTREL_FTDI_FAIL=access|-v|70|Is another program using the chip"
  "KESTREL_FTDI_FAIL=transfer:30|-evw|70|writing pin states failed: was it unplugged?"
  "KESTREL_FTDI_DEVICES=0403:6001:AA|--ftdi=d:1/2 -v|70|are not known on Windows"
  "KESTREL_FTDI_DEVICES=0403:6001:AA|--ftdi=i:0403:6001 -v|70|a leading 0 is octal there"
)
for bits in 64 32; do
  for entry in "${ftdi_cases[@]}"; do
    IFS='|' read -r setting switches expected_status expected <<<"$entry"
    echo 'chip = 89S52' >"$scratch/ftdi.txt"
    [[ $switches == --ftdi=* ]] || switches="--ftdi $switches"
    status=0
    # shellcheck disable=SC2086  # the switches are words
    output=$(env "$setting" KESTREL_FTDI_SIM="$scratch/ftdi.txt" \
               wine build-win$bits/simftdi/kestrel.exe +89S52 $switches \
               examples/blink/blink.hex 2>&1) || status=$?
    if [[ $status != "$expected_status" || $output != *"$expected"* ]]; then
      printf '%s\n(exit status %s)\n' "$output" "$status" >&2
      echo "kestrel.exe ($bits-bit) $switches with $setting: expected status" \
        "$expected_status and \"$expected\"" >&2
      exit 1
    fi
  done
done

# The USBasp transport through the simulated libusb-1.0.dll
# (build-win*/simusbasp/, with a copy of kestrel.exe beside it): the README's
# command, a verify on the same state file, the stock firmware refused, and
# kestrel.exe in the build folder, which finds no libusb-1.0.dll, saying
# what to install.
for bits in 64 32; do
  echo 'chip = 89S52' >"$scratch/usbasp.txt"
  usbasp_cases=(
    "KESTREL_USBASP_BOARDS=at89:0000|-evw|0| passed"
    "KESTREL_USBASP_BOARDS=at89:0000|-v|0| passed"
    "KESTREL_USBASP_BOARDS=stock|-v|70|this USBasp's firmware cannot program AT89S chips"
  )
  for entry in "${usbasp_cases[@]}"; do
    IFS='|' read -r setting switches expected_status expected <<<"$entry"
    status=0
    # shellcheck disable=SC2086  # the switches are words
    output=$(env "$setting" KESTREL_USBASP_SIM="$scratch/usbasp.txt" KESTREL_USBASP_TRANSFER_US=0 \
               wine build-win$bits/simusbasp/kestrel.exe +89S52 --usbasp -o12000 $switches \
               examples/blink/blink.hex 2>&1) || status=$?
    if [[ $status != "$expected_status" || $output != *"$expected"* ]]; then
      printf '%s\n(exit status %s)\n' "$output" "$status" >&2
      echo "kestrel.exe ($bits-bit) --usbasp $switches with $setting: expected status" \
        "$expected_status and \"$expected\"" >&2
      exit 1
    fi
  done
  status=0
  output=$(wine build-win$bits/kestrel.exe +89S52 --usbasp -v examples/blink/blink.hex 2>&1) ||
    status=$?
  if [[ $status != 70 || $output != *"Can't load libusb-1.0.dll (not found)"* ]]; then
    printf '%s\n(exit status %s)\n' "$output" "$status" >&2
    echo "kestrel.exe ($bits-bit) --usbasp without libusb-1.0.dll did not refuse as it should" >&2
    exit 1
  fi
done

# Each build runs under wine's loader of its own width: the wine command
# starts the 32-bit one, which hands a 64-bit program on to the other, and
# under the suite's parallel load that hand-over now and then fails.
for bits in 64 32; do
  case $bits in
    64) loader=/usr/lib/wine/wine64 ;;
    32) loader=/usr/lib/wine/wine ;;
  esac
  [[ -x $loader ]] || loader=wine
  echo "End-to-end suite against build-win$bits/kestrel.exe under wine"
  # Now and then (here about once in twenty runs of the whole suite) wine's
  # loader ends with status 1 or 127 before the program prints anything; a
  # test that fails is therefore run once more, and fails the suite only if it
  # fails again.
  KESTREL_E2E_RUNNER=$loader KESTREL_E2E_BINARY=$PWD/build-win$bits/kestrel.exe \
    ctest --test-dir build -L e2e -j "$jobs" --output-on-failure --repeat until-pass:2
done
