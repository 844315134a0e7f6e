#include "programmer/special.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/messages.h"
#include "chip/device.h"
#include "image/hexio.h"
#include "image/image.h"
#include "platform/filelock.h"
#include "platform/filereplace.h"
#include "platform/signals.h"

// ---------------------------------------------------------------------------
// Parsing

[[noreturn]] static void InvalidExtension(const char* text) {
  Fatal(EXIT_SETTINGS, "Invalid HEX file switch extension '-%s'\n", text);
}

[[noreturn]] static void TwoCommands() {
  Fatal(EXIT_SETTINGS, "Can't handle two specail code/data commands of one type\n");
}

static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

static SpecialTarget TargetOf(const char* text) {
  const char memory = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  if (memory == 'D' && text[1] == '*') return DATA_PLAIN;
  if (memory == 'C' && text[1] == '*') return CODE_PLAIN;
  if (memory == 'C' && text[1] == '?') return CODE_LDI;
  return NO_COMMAND;
}

// The decimal count after the keyword; a long run of digits saturates, so
// that it reads as a count out of every range instead of wrapping.
static int32_t ReadCount(const char* text) {
  int32_t count = 0;
  for (; IsDigit(*text); ++text)
    count = count > 100000000 ? 1000000000 : count * 10 + (*text - '0');
  return count;
}

// The hexadecimal address right after the "="; false when there is none or
// it does not fit below 0xFFFFFFFF.
static bool ReadAddress(const char* text, uint32_t* address) {
  if (!isxdigit(static_cast<unsigned char>(*text))) return false;
  errno = 0;
  const unsigned long value = strtoul(text, nullptr, 16);
  if (errno == ERANGE || value >= 0xFFFFFFFFUL) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

static bool KeywordIs(const char* keyword, size_t length, const char* name) {
  return length == strlen(name) && strncasecmp(keyword, name, length) == 0;
}

// An OSCCAL command is parsed and recorded only: these chips have no
// oscillator calibration byte, so no step of a run inserts anything for it.
static void RecordOsccal(SpecialCommand& osccal_cmd, const SpecialCommand& command,
                         const char* argument, const char* text) {
  if (osccal_cmd.target != NO_COMMAND) TwoCommands();
  osccal_cmd = command;
  if (!argument) return;
  char* end;
  errno = 0;
  const long value = strtol(argument, &end, 10);
  if (end == argument || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
    InvalidExtension(text);
  }
  osccal_cmd.value = static_cast<int32_t>(value);
}

static void RecordSerno(SpecialCommand& serno_cmd, const SpecialCommand& command,
                        const char* argument, const char* text) {
  if (serno_cmd.target != NO_COMMAND) TwoCommands();
  if (!argument) InvalidExtension(text);
  serno_cmd = command;
  serno_cmd.file = argument;
}

static void RecordBytes(SpecialCommand& bytes_cmd, const SpecialCommand& command,
                        const char* argument, const char* text) {
  // The length is tested before the buffer is taken, so that an absurd count
  // is refused as a bad value rather than tried as an allocation.
  if (!argument || strlen(argument) != 2 * static_cast<size_t>(command.count)) {
    InvalidExtension(text);
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(command.count));
  if (!HexToBytes(argument, buffer.data(), command.count)) InvalidExtension(text);
  bytes_cmd = command;
  bytes_cmd.bytes = std::move(buffer);
}

void ParseSpecialCommand(Options& options, const char* text) {
  SpecialCommand command = {};
  command.target = TargetOf(text);
  if (command.target == NO_COMMAND) InvalidExtension(text);
  const char* s = text + 2;
  if (*s == 0) InvalidExtension(text);
  const char* equals = strchr(s, '=');
  if (!equals) InvalidExtension(text);
  const char* d = s;
  while (!IsDigit(*d) && *d != '=') ++d;
  command.count = ReadCount(d);
  if (!ReadAddress(equals + 1, &command.address)) InvalidExtension(text);
  const char* comma = strchr(equals, ',');
  // An empty text after the comma is no argument either.
  const char* argument = comma && comma[1] ? comma + 1 : nullptr;

  // The keyword is compared by its length, so the argument stays whole for
  // the file name and for the quote of an error.
  const size_t length = static_cast<size_t>(d - s);
  if (KeywordIs(s, length, "OSCCAL")) {
    RecordOsccal(options.osccal, command, argument, text);
  } else if (KeywordIs(s, length, "SERNO")) {
    RecordSerno(options.serno, command, argument, text);
  } else if (KeywordIs(s, length, "BYTES")) {
    RecordBytes(options.bytes, command, argument, text);
  } else {
    InvalidExtension(text);
  }
}

// ---------------------------------------------------------------------------
// Insertion into the images

void CheckDestination(const Chip& chip, const char* name, SpecialTarget target, uint32_t address,
                      int count) {
  // Signed 64-bit, so that a memory smaller than the value refuses it too.
  const int64_t size = target == DATA_PLAIN ? DataSize(chip) : CounterAddress(chip);
  const int64_t need = target == CODE_LDI ? 2 * int64_t(count) : count;
  if (size - need < int64_t(address)) {
    Fatal(EXIT_SETTINGS, "%s destination address too large\n", name);
  }
}

// The portion that holds a: p itself while a lies in it, else the image's.
// a is wider than an address, so that a value run past 0xFFFFFFFF is held by
// no portion.
static Portion* PortionFor(Image* image, Portion* p, int64_t a, const char* name) {
  if (p && int64_t(p->End()) >= a) return p;
  p = a <= int64_t(UINT32_MAX) ? FindPortion(image, uint32_t(a)) : nullptr;
  if (!p) Fatal(EXIT_FILE, "HEX record for %s not found\n", name);
  return p;
}

void InsertBytes(Images& images, const char* name, SpecialTarget target, uint32_t address,
                 const uint8_t* bytes, int count) {
  Image* image = target == DATA_PLAIN ? &images.data : &images.code;
  if (image->empty()) {
    Fatal(EXIT_SETTINGS, "No hex records for %s, can't insert %s\n",
          target == DATA_PLAIN ? "EEPROM" : "FLASH", name);
  }
  Portion* p = nullptr;
  int64_t a = address;
  for (int i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    p = PortionFor(image, p, a, name);
    if (target != CODE_LDI) {
      p->At(uint32_t(a++)) = b;
      continue;
    }
    // An LDI word keeps its opcode and register bits in the high nibbles.
    uint8_t& low = p->At(uint32_t(a));
    low = uint8_t((low & 0xF0) | (b & 0x0F));
    ++a;
    p = PortionFor(image, p, a, name);
    uint8_t& high = p->At(uint32_t(a));
    high = uint8_t((high & 0xF0) | (b >> 4));
    ++a;
  }
}

// The first item of the file, a decimal number of 32 bits after optional
// white space; false when there is none or it does not fit.
static bool ReadSerialNumber(FILE* file, uint32_t* number) {
  int c;
  do c = fgetc(file);
  while (c != EOF && isspace(c));
  if (c == EOF || !IsDigit(static_cast<char>(c))) return false;
  uint64_t value = 0;
  for (; c != EOF && IsDigit(static_cast<char>(c)); c = fgetc(file)) {
    value = value * 10 + (c - '0');
    if (value > UINT32_MAX) return false;
  }
  *number = static_cast<uint32_t>(value);
  return true;
}

// writing: the run writes the chip, so the file is to be counted up.
static void InsertSerialNumber(const SpecialCommand& cmd, bool writing, const Chip& chip,
                               Images& images, SerialNumber& serial) {
  if (cmd.count < 1 || cmd.count > 4) Fatal(EXIT_SETTINGS, "Invalid SERNO length\n");
  CheckDestination(chip, "SERNO", cmd.target, cmd.address, cmd.count);
  // Opened for updating: this tests that the file exists and may be written.
  // Locked until the end of the run, so that stations sharing the file never
  // hand out one number twice. A stop signal that ended a blocked open or
  // read (a FIFO) ends the run.
  int fd = OpenSharedFile(cmd.file.c_str(), O_RDWR);
  if (fd < 0) {
    const bool missing = errno == ENOENT;
    StopIfInterrupted();
    Fatal(EXIT_FILE, "Can't open %s\n%s", cmd.file.c_str(),
          missing ? "create it with the first number (a line such as 1000)\n" : "");
  }
  if (!LockFile(&fd, cmd.file.c_str(), O_RDWR, LOCK_WAIT_MS)) {
    Fatal(EXIT_FILE, "Can't lock %s: in use by another run\n", cmd.file.c_str());
  }
  serial.file = fdopen(fd, "r+");
  if (!serial.file) {
    close(fd);
    Fatal(EXIT_FILE, "Can't open %s\n", cmd.file.c_str());
  }
  if (!ReadSerialNumber(serial.file, &serial.number)) {
    StopIfInterrupted();
    Fatal(EXIT_FILE, "Can't read %s\n", cmd.file.c_str());
  }
  // Refused before anything is written: a number that the command's bytes
  // would cut, or whose next would wrap round to 0.
  if (cmd.count < 4 && serial.number >> (8 * cmd.count) != 0) {
    Fatal(EXIT_FILE, "Serial number %lu does not fit in %d byte%s\n",
          static_cast<unsigned long>(serial.number), cmd.count, cmd.count == 1 ? "" : "s");
  }
  if (writing && serial.number == UINT32_MAX) {
    Fatal(EXIT_FILE, "Serial number %lu is the last one: the next does not fit in 32 bits\n",
          static_cast<unsigned long>(serial.number));
  }
  const uint8_t value[4] = {
      static_cast<uint8_t>(serial.number), static_cast<uint8_t>(serial.number >> 8),
      static_cast<uint8_t>(serial.number >> 16), static_cast<uint8_t>(serial.number >> 24)};
  InsertBytes(images, "SERNO", cmd.target, cmd.address, value, cmd.count);
  // Unsigned, so that a number above 2^31 is shown as the file holds it.
  Trace(0, "Chip serial number is %u\n", serial.number);
  Trace(1, " inserted as %d-byte value to %s at 0x%lX %s\n", cmd.count,
        MemoryTitle(cmd.target == DATA_PLAIN ? Memory::data : Memory::code),
        static_cast<unsigned long>(cmd.address),
        cmd.target == CODE_LDI ? "as part of LDI command[s]" : "");
}

void InsertSpecialData(const Options& options, const Chip& chip, Images& images,
                       SerialNumber& serial) {
  if (options.serno.target != NO_COMMAND) {
    InsertSerialNumber(options.serno, options.write_flags != 0, chip, images, serial);
  }
  const SpecialCommand& bytes_cmd = options.bytes;
  if (bytes_cmd.target != NO_COMMAND) {
    InsertBytes(images, "BYTES", bytes_cmd.target, bytes_cmd.address, bytes_cmd.bytes.data(),
                bytes_cmd.count);
  }
}

// ---------------------------------------------------------------------------
// Counting up the serial-number file

// The file's new text: the next number on the first line, and the lines
// after the number's as they were.
static std::string NextSerialText(FILE* file, uint32_t number) {
  std::string text = std::to_string(number) + "\n";
  rewind(file);
  int c;
  do c = fgetc(file);
  while (c != EOF && isspace(c));
  while (c != EOF && c != '\n') c = fgetc(file);
  if (c == EOF) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// The new number replaces the file whole, so that a failure at any point
// leaves the old number in place; where it is written in place (a folder that
// takes no new file, a file of several names) it goes out in one write. A
// file that no longer is the one read and locked is not written.
static bool ReplaceSerialFile(const char* name, FILE* held, uint32_t number) {
  const std::string text = NextSerialText(held, number);
  if (ferror(held)) return false;
  FileReplace replace;
  if (!StartReplace(&replace, name, fileno(held))) return false;
  fwrite(text.data(), 1, text.size(), replace.file);
  return FinishReplace(&replace) == REPLACE_DONE;
}

void StoreNextSerial(const Options& options, SerialNumber& serial) {
  const SpecialCommand& serno_cmd = options.serno;
  if (serno_cmd.target == NO_COMMAND) return;
  if (options.write_flags != 0 && serial.file) {
    const uint32_t next = serial.number + 1;
    if (!ReplaceSerialFile(serno_cmd.file.c_str(), serial.file, next)) {
      Fatal(EXIT_FILE, "Can't write %s\nnext serial number is %lu", serno_cmd.file.c_str(),
            static_cast<unsigned long>(next));
    }
  }
  if (serial.file) {
    fclose(serial.file);
    serial.file = nullptr;
  }
}
