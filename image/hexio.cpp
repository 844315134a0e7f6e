#include "image/hexio.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "base/messages.h"
#include "platform/fileopen.h"
#include "platform/filereplace.h"
#include "platform/signals.h"

// ---------------------------------------------------------------------------
// Reader

enum { RUN_SIZE = 4096, LINE_SIZE = 522, RECORD_SIZE = 256 };
enum {
  DATA_RECORD,
  EOF_RECORD,
  SEGMENT_RECORD,
  START_SEGMENT_RECORD,
  LINEAR_RECORD,
  START_LINEAR_RECORD
};
enum { GO_ON, END_RECORD, END_OF_FILE };

// What the reader of one file holds between its lines.
struct HexReader {
  Image* image = nullptr;
  const char* name = nullptr;
  int (*read_key)() = nullptr;  // answers the checksum question; null: the answer is no
  BadChecksums policy = CHECKSUMS_ASK;
  long line_number = 0;  // of the line in line, counted from 1
  long next_line = 1;    // of the next line read
  bool ignore_checksum = false;
  uint32_t extended_address = 0;
  uint8_t run_buffer[RUN_SIZE];
  int run_length = 0;
  uint32_t run_start = 0;
  // Absolute address just after the last data record, -1 before the first.
  // It is kept wider than an address so that a record ending at 0xFFFFFFFF
  // is never continued by one at address 0.
  int64_t expected_address = -1;
  char line[LINE_SIZE];
  uint8_t record[RECORD_SIZE];
};

static void CloseRun(HexReader* r) {
  if (r->run_length != 0) AddPortion(r->image, r->run_start, r->run_buffer, size_t(r->run_length));
  r->run_length = 0;
}

// A control byte that no text file holds: a binary image given as HEX.
static bool IsBinaryByte(unsigned char c) {
  return c == 0x7F || (c < ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f');
}

// A line that is no HEX record is quoted, then named by its file and line. A
// line of a binary file is quoted only up to its first byte that is not
// printable: its escapes would say nothing to the user.
// nul: the line was cut at a NUL byte, which no text holds.
[[noreturn]] static void InvalidLine(const HexReader& r, bool nul = false) {
  std::string quote = r.line;
  bool binary = nul;
  for (const char c : quote) binary = binary || IsBinaryByte(static_cast<unsigned char>(c));
  if (binary) {
    size_t text = 0;
    while (text < quote.size() && quote[text] >= ' ' && quote[text] < 0x7F) ++text;
    quote.resize(text);
  }
  Fatal(EXIT_FILE, "Invalid HEX line\n'%s'\n%s, line %ld%s\n", SafeText(quote).c_str(), r.name,
        r.line_number, binary ? ": a binary file, not Intel HEX text" : "");
}

static bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static void StripWhitespace(char* text) {
  char* to = text;
  for (const char* from = text; *from; ++from) {
    if (!IsBlank(static_cast<unsigned char>(*from))) *to++ = *from;
  }
  *to = '\0';
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `digits` hex digits at text; false when one is not a digit.
// Lines are decoded this way; only what is not plain digits goes to sscanf,
// which alone reads the odd forms (a sign, a single digit) as it always has.
static bool HexDigits(const char* text, int digits, unsigned* value) {
  unsigned result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return false;
    result = result << 4 | unsigned(digit);
  }
  *value = result;
  return true;
}

// The question waits for a key only where a user can answer it: a run whose
// standard input is a pipe or a file would take a byte of it as the answer
// (and lose it to the next reader). --bad-checksums answers it beforehand.
static void AskAboutChecksum(HexReader* r) {
  fflush(stdout);
  // The line has passed the record scan, so it holds only printable text.
  fprintf(stderr, "In %s, line %ld:\nCSUM error in line\n  %s\n", r->name, r->line_number, r->line);
  switch (r->policy) {
    case CHECKSUMS_ACCEPT:
      fputs("Accepted, with every later CSUM error of this file (--bad-checksums=accept)\n",
            stderr);
      break;
    case CHECKSUMS_REFUSE:
      fputs("Refused (--bad-checksums=refuse)\n", stderr);
      Fail(EXIT_FILE);
    case CHECKSUMS_NO_ANSWER:
      fputs(
          "Refused: standard input is no terminal to answer on; --bad-checksums=accept takes "
          "such lines, --bad-checksums=refuse refuses them\n",
          stderr);
      Fail(EXIT_FILE);
    case CHECKSUMS_ASK: {
      fputs("Ignore ALL CSUM errors (y/N)?\n", stderr);
      const int key = r->read_key ? r->read_key() : -1;
      if (key < 0 || toupper(key) != 'Y') Fail(EXIT_FILE);
      break;
    }
  }
  r->ignore_checksum = true;
}

// The value of a record of type 02 or 04: its first two data bytes, most
// significant first. Fewer than two bytes make the line invalid.
static uint32_t ExtendedValue(const HexReader& r, int n) {
  if (n < 2) InvalidLine(r);
  return uint32_t(r.record[0]) << 8 | r.record[1];
}

// Reads the next line into line as fgets does: up to and with its newline,
// at most LINE_SIZE - 1 bytes. A NUL byte makes the line invalid: no text line
// holds one, and a stream of them (/dev/zero) would otherwise read as blank
// lines without end.
static bool ReadLine(HexReader* r, FILE* file) {
  char* line = r->line;
  int n = 0;
  r->line_number = r->next_line;
  while (n < LINE_SIZE - 1) {
    const int c = getc_unlocked(file);
    if (c == EOF) break;
    line[n] = char(c);
    if (c == '\0') InvalidLine(*r, true);
    ++n;
    if (c == '\n') {
      ++r->next_line;
      break;
    }
  }
  line[n] = '\0';
  return n > 0;
}

static int ReadHexLine(HexReader* r, FILE* file) {
  if (feof(file)) return END_OF_FILE;
  if (!ReadLine(r, file)) return END_OF_FILE;
  char* line = r->line;
  uint8_t* record = r->record;
  StripWhitespace(line);
  if (line[0] == '\0' || line[0] == '#') return GO_ON;

  unsigned count, address, kind;
  if (line[0] != ':' || !HexDigits(line + 1, 8, &address)) {
    if (sscanf(line, ":%2x%4x%2x", &count, &address, &kind) < 3) InvalidLine(*r);
  } else {
    count = address >> 24;
    kind = address & 0xFF;
    address = (address >> 8) & 0xFFFF;
  }
  // The conversion accepts a sign: a field written as a negative number is
  // no field, and a negative count would overrun the record buffer.
  if (count > 0xFF || address > 0xFFFF || kind > 0xFF) InvalidLine(*r);
  const int n = int(count);
  const int type = int(kind);
  uint8_t sum = RecordSum(n, address, type);
  if (strlen(line) < 9 || !HexToBytes(line + 9, record, n + 1)) InvalidLine(*r);
  for (int i = 0; i <= n; ++i) sum = uint8_t(sum + record[i]);
  if (sum != 0 && !r->ignore_checksum) AskAboutChecksum(r);

  const uint32_t absolute = address + r->extended_address;
  switch (type) {
    case DATA_RECORD:
      if (n == 0) InvalidLine(*r);
      // A record that would run past the top of the 32-bit address space has
      // no place to go.
      if (uint64_t(absolute) + n > uint64_t(UINT32_MAX) + 1) InvalidLine(*r);
      if (r->run_length + n > RUN_SIZE || int64_t(absolute) != r->expected_address) {
        CloseRun(r);
        r->run_start = absolute;
      }
      memcpy(r->run_buffer + r->run_length, record, n);
      r->run_length += n;
      r->expected_address = int64_t(absolute) + n;
      return GO_ON;
    case EOF_RECORD:
      CloseRun(r);
      return END_RECORD;
    case SEGMENT_RECORD:
      r->extended_address = ExtendedValue(*r, n) << 4;
      return GO_ON;
    case LINEAR_RECORD:
      r->extended_address = ExtendedValue(*r, n) << 16;
      return GO_ON;
    case START_SEGMENT_RECORD:
    case START_LINEAR_RECORD:
      printf("Start address record in HEX file ignored\n");
      return GO_ON;
    default:
      Fatal(EXIT_FILE, "Unknown HEX record type 0x%2X\n", type);
  }
}

// Orders the image by address and ends the run when two portions overlap.
static void OrderImage(Image* image) {
  SortImage(image);
  for (size_t i = 0; i + 1 < image->size(); ++i) {
    const Portion& p = (*image)[i];
    const Portion& next = (*image)[i + 1];
    if (p.End() >= next.start) {
      Fatal(EXIT_FILE, "HEX file records overlapped in addresses 0x%lX-0x%lX\n",
            static_cast<unsigned long>(next.start), static_cast<unsigned long>(p.End()));
    }
  }
}

void LoadHexFile(Image* pcl, const char* name, int (*read_key)(), BadChecksums policy) {
  KASSERT(pcl);
  KASSERT(name);
  // The file is held so that it is closed also when a run error unwinds.
  std::unique_ptr<FILE, int (*)(FILE*)> file(OpenForReading(name), fclose);
  if (!file) Fatal(EXIT_FILE, "File '%s' not found\n", name);
  const auto reader = std::make_unique<HexReader>();
  reader->image = pcl;
  reader->name = name;
  reader->read_key = read_key;
  reader->policy = policy;
  int result;
  do {
    result = ReadHexLine(reader.get(), file.get());
  } while (result == GO_ON);
  file.reset();
  if (result != END_RECORD) Fatal(EXIT_FILE, "Unexpected end of file '%s'\n", name);
  if (pcl->empty()) {
    printf("Warning: '%s' has no data records\n", name);
    return;
  }
  OrderImage(pcl);
}

bool HexToBytes(const char* text, uint8_t* buf, int n) {
  if (n < 0 || strlen(text) != size_t(n) * 2) return false;
  for (int i = 0; i < n; ++i) {
    // Each pair is converted on its own, so that "%2x" never reaches into the
    // next pair.
    const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    unsigned value;
    if (!HexDigits(pair, 2, &value) && sscanf(pair, "%2x", &value) != 1) return false;
    buf[i] = uint8_t(value);
  }
  return true;
}

uint8_t RecordSum(int n, uint32_t address, int type) {
  return uint8_t(n + (address & 0xFF) + ((address >> 8) & 0xFF) + type);
}

// ---------------------------------------------------------------------------
// Writer

struct HexWriter {
  FILE* file;
  uint16_t upper;  // upper 16 bits of the address last announced
};

static void WriteRecords(const Portion& p, HexWriter* w) {
  uint32_t a = p.start;
  const uint8_t* bytes = p.bytes.data();
  size_t r = p.bytes.size();
  while (r > 0) {
    const unsigned k = r >= 16 ? 16 : unsigned(r);
    r -= k;
    if ((a >> 16) != w->upper) {
      w->upper = uint16_t(a >> 16);
      const uint8_t sum = uint8_t(2 + 4 + (w->upper >> 8) + (w->upper & 0xFF));
      fprintf(w->file, ":02000004%04X%02X\n", w->upper, uint8_t(-sum));
    }
    fprintf(w->file, ":%02X%04X00", k, a & 0xFFFF);
    uint8_t sum = RecordSum(int(k), a, 0);
    for (unsigned i = 0; i < k; ++i) {
      fprintf(w->file, "%02X", bytes[i]);
      sum = uint8_t(sum + bytes[i]);
    }
    fprintf(w->file, "%02X\n", uint8_t(-sum));
    bytes += k;
    a += k;
  }
}

static void WriteHexStream(const Image* plist, FILE* file) {
  HexWriter writer = {file, 0};
  for (const Portion& p : *plist) WriteRecords(p, &writer);
  fputs(":00000001FF\n", file);
}

// A file that is not a regular file (a device, a pipe) is written in place:
// replacing it would destroy the node.
static bool IsSpecialFile(const char* fname) {
  struct stat st;
  return stat(fname, &st) == 0 && !S_ISREG(st.st_mode);
}

// A FIFO blocks the open until a reader comes; a stop signal ends that wait
// and the run.
static bool WriteInPlace(const Image* plist, const char* fname) {
  FILE* file = fopen(fname, "w");
  if (!file) {
    StopIfInterrupted();
    Fatal(EXIT_FILE, "Can't open %s\n", fname);
  }
  WriteHexStream(plist, file);
  const bool written = fflush(file) == 0 && !ferror(file);
  if (fclose(file) == 0 && written) return true;
  StopIfInterrupted();
  return false;
}

// A regular file is replaced whole, so that a failed write never destroys an
// older file of that name.
bool SaveHexFile(const Image* plist, const char* fname) {
  KASSERT(plist != NULL);
  KASSERT(fname != NULL);
  bool written;
  if (IsSpecialFile(fname)) {
    written = WriteInPlace(plist, fname);
  } else {
    FileReplace replace;
    if (!StartReplace(&replace, fname)) Fatal(EXIT_FILE, "Can't open %s\n", fname);
    WriteHexStream(plist, replace.file);
    written = FinishReplace(&replace) == REPLACE_DONE;
  }
  if (!written) printf("%s - write error\n", fname);
  return written;
}

bool CanSaveHexFile(const char* fname) {
  if (IsSpecialFile(fname)) return true;
  FileReplace replace;
  if (!StartReplace(&replace, fname)) return false;
  AbandonReplace(&replace);
  return true;
}
