#!/bin/bash
# Builds the ArduinoISP sketch as Debian ships it for an Uno (ATmega328P,
# 16 MHz) with gcc-avr, avr-libc and the Arduino core of arduino-core-avr:
#   build-sketch.sh OUT_DIR BAUD...
# gives OUT_DIR/arduinoisp-BAUD.elf for each line rate (exit code 77 where a
# tool, the core or the package is missing). The sketch comes from
# Debian's arduino package, taken with apt-get download and unpacked with
# dpkg-deb, so that neither the IDE nor its Java is installed. The sketch is
# left as it is but for its BAUDRATE line; the prototypes that the IDE would
# generate are declared in front of it.
set -euo pipefail
out=$1
shift
core=/usr/share/arduino/hardware/arduino/avr
for tool in avr-gcc avr-g++ dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || { echo "build-sketch: $tool is missing" >&2; exit 77; }
done
[ -d "$core/cores/arduino" ] || { echo "build-sketch: arduino-core-avr is missing" >&2; exit 77; }
mkdir -p "$out/deb"
ino=$out/deb/usr/share/doc/arduino/examples/11.ArduinoISP/ArduinoISP/ArduinoISP.ino
if [ ! -f "$ino" ]; then
  (cd "$out/deb" && apt-get download arduino >/dev/null 2>&1 && dpkg-deb -x arduino_*.deb .) ||
    { echo "build-sketch: apt-get download arduino failed" >&2; exit 77; }
fi

flags=(-mmcu=atmega328p -DF_CPU=16000000L -DARDUINO=10819 -DARDUINO_AVR_UNO -DARDUINO_ARCH_AVR
       -Os -ffunction-sections -fdata-sections -I"$core/cores/arduino"
       -I"$core/variants/standard" -I"$core/libraries/SPI/src")
# gcc-avr 5.4's float.h lacks DECIMAL_DIG for C++.
cxxflags=("${flags[@]}" -std=gnu++11 -fno-exceptions -fno-threadsafe-statics
          -DDECIMAL_DIG=__DECIMAL_DIG__)
objects=$out/objects
mkdir -p "$objects"
if [ ! -f "$objects/core.a" ]; then
  for source in "$core"/cores/arduino/*.c "$core"/cores/arduino/*.cpp "$core"/cores/arduino/*.S \
                "$core"/libraries/SPI/src/SPI.cpp; do
    object=$objects/$(basename "$source").o
    case $source in
      *.cpp) avr-g++ "${cxxflags[@]}" -c "$source" -o "$object" ;;
      *.S) avr-gcc "${flags[@]}" -x assembler-with-cpp -c "$source" -o "$object" ;;
      *) avr-gcc "${flags[@]}" -std=gnu11 -c "$source" -o "$object" ;;
    esac
  done
  avr-ar rcs "$objects/core.a" "$objects"/*.o
fi

for baud in "$@"; do
  sketch=$out/arduinoisp-$baud.cpp
  {
    echo '#include <Arduino.h>'
    # The IDE's generated prototypes: every function defined at the start of a line.
    grep -E '^[A-Za-z_][A-Za-z_0-9 *]*\(.*\) *\{' "$ino" | sed -e 's/ *{.*$/;/'
    echo "#line 1 \"ArduinoISP.ino\""
    sed -e "s/^#define BAUDRATE[[:space:]].*/#define BAUDRATE $baud/" "$ino"
  } > "$sketch"
  avr-g++ "${cxxflags[@]}" -c "$sketch" -o "$objects/arduinoisp-$baud.o"
  # Linked under another name and renamed, so that no one sees half a file.
  avr-gcc -mmcu=atmega328p -Os -Wl,--gc-sections -o "$out/arduinoisp-$baud.elf.part" \
    "$objects/arduinoisp-$baud.o" "$objects/core.a" -lm
  mv "$out/arduinoisp-$baud.elf.part" "$out/arduinoisp-$baud.elf"
done
