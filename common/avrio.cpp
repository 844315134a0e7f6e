#include "common/avrio.h"

#include <cstdio>

#include "common/avr.h"
#include "common/progress.h"
#include "base/messages.h"
#include "base/settings.h"
#include "platform/console.h"

static int32_t next_addr = 0;  // first address after the last portion handled
static int32_t error_count = 0;
static bool gaps_blank = true;
static bool all_equal = true;

// ---------------------------------------------------------------------------
// Progress

// Bytes per dot of the memory under way.
static uint32_t DotStep() { return cur_memory == CODE_MEMORY ? 512 : 32; }

// The width for a live account of a pass: on a terminal, unless traces
// would come between its redraws.
static int LiveColumns() {
  return debug_level == 0 && StdoutIsTerminal() ? TerminalColumns() : 0;
}

static uint32_t ImageBytes(const Image* image) {
  uint32_t bytes = 0;
  for (const Portion& portion : *image) bytes += static_cast<uint32_t>(portion.bytes.size());
  return bytes;
}

static void Done(Progress* progress) {
  progress->Finish();
  puts(" done");
}

// ---------------------------------------------------------------------------
// Reading locations

// The code memory is read a page at a time with the chip's page read, which
// costs about a quarter of a read command per byte; --byte-reads keeps one
// read command per byte. The page held is forgotten at the start of every
// operation, since writes and erases come between them.
static uint8_t page_bytes[256];
static int32_t page_held = -1;

static void ForgetPage() { page_held = -1; }

static uint8_t ReadLocation(int32_t address) {
  if (byte_reads || cur_memory != CODE_MEMORY) return ReadByte(address);
  if (address >> 8 != page_held) {
    ReadPage(address, page_bytes);
    page_held = address >> 8;
  }
  return page_bytes[address & 0xFF];
}

// End, exclusive, of the memory that reading, blank checking and verifying
// cover: the erase counter's two bytes lie outside the code memory's range.
static int32_t MemoryEnd() { return cur_memory == CODE_MEMORY ? CounterAddress() : DataSize(); }

// ---------------------------------------------------------------------------
// Programming

// Data-memory gaps are filled with 0xFF when -w+ asks for it on a chip that
// was not erased in this run.
static bool FillGaps() {
  return (write_flags & WRITE_FILL) && !chip_erased && cur_memory == DATA_MEMORY;
}

static bool CheckGaps() {
  return verify_all || (cur_memory == DATA_MEMORY && (write_flags & WRITE_FILL));
}

static void FillTo(int32_t end) {
  for (; next_addr < end; ++next_addr) StoreByte(next_addr, 0xFF);
}

static void PrepareWrite() {
  const DeviceInfo* device = CurrentDevice();
  const MemoryInfo& memory = cur_memory == CODE_MEMORY ? device->code_mem : device->data_mem;
  if ((write_flags & WRITE_POLL) && memory.poll_mode == 0) {
    printf("Warning: can't use write polling for %s of %s\n", memory_table[cur_memory].title,
           DeviceName(dev_id));
  }
  page_addr = -1;
  next_addr = 0;
  bytes_written = 0;
}

// Images that reach the chip have passed the fit test: their addresses are
// those of the chip's memories.
static void WritePortion(const Portion& portion, Progress* progress) {
  const int32_t start = int32_t(portion.start);
  const int32_t length = int32_t(portion.bytes.size());
  if (FillGaps()) FillTo(start);
  for (int32_t i = 0; i < length; ++i) {
    StoreByte(start + i, portion.bytes[i]);
    progress->Add(1);
  }
  next_addr = start + length;
}

static void FinishWrite() {
  if (FillGaps()) FillTo(DataSize());
  if (cur_memory == CODE_MEMORY && page_mode && page_addr != -1) WritePage(page_addr);
  Trace(1, "\t%% %ld bytes writed\n", static_cast<long>(bytes_written));
}

void Program(int memory, Image* image) {
  cur_memory = memory;
  printf("Programming %s\n", memory_table[memory].title);
  Progress progress("write", "", DotStep(), ImageBytes(image), LiveColumns());
  PrepareWrite();
  for (const Portion& portion : *image) WritePortion(portion, &progress);
  FinishWrite();
  Done(&progress);
}

// ---------------------------------------------------------------------------
// Reading

void Read(int memory, Image* image) {
  cur_memory = memory;
  int32_t remaining = MemoryEnd();
  printf("Reading %s\n", memory_table[memory].title);
  Progress progress("read", "", DotStep(), static_cast<uint32_t>(remaining), LiveColumns());
  const int32_t chunk_size = memory == CODE_MEMORY ? 512 : 32;
  uint8_t buffer[512];
  ForgetPage();
  for (int32_t address = 0; remaining > 0; address += chunk_size) {
    int32_t chunk = chunk_size;
    remaining -= chunk;
    if (remaining < 0) chunk += remaining;
    progress.Add(static_cast<uint32_t>(chunk));
    for (int32_t i = 0; i < chunk; ++i) buffer[i] = ReadLocation(address + i);
    AddPortion(image, uint32_t(address), buffer, size_t(chunk));
  }
  Done(&progress);
}

// ---------------------------------------------------------------------------
// Blank check and verify

bool IsBlank(int32_t from, int32_t to, Progress* progress) {
  Trace(1, "\t%% IsBlank from 0x%lX to 0x%lX\n", static_cast<unsigned long>(from),
        static_cast<unsigned long>(to));
  for (int32_t address = from; address <= to; ++address) {
    progress->Add(1);
    if (ReadLocation(address) != 0xFF) return false;
  }
  return true;
}

// Blank-checks memory from 0 to its end and reports it under the label.
static bool CheckMemoryBlank(int memory, const char* label) {
  cur_memory = memory;
  fputs(label, stdout);
  Progress progress("blank check", label, DotStep(), static_cast<uint32_t>(MemoryEnd()),
                    LiveColumns());
  ForgetPage();
  const bool blank = IsBlank(0, MemoryEnd() - 1, &progress);
  Done(&progress);
  puts(blank ? "  blank" : "  not blank");
  return blank;
}

int BlankCheck(int flags) {
  KASSERT(dev_id >= 0);
  int result = 0;
  if (flags & BLANK_CODE) {
    fputs("Blank check\n", stdout);
    if (!CheckMemoryBlank(CODE_MEMORY, "Code: ")) result |= BLANK_CODE;
  }
  if ((flags & BLANK_DATA) && DataSize() != 0) {
    if (!(flags & BLANK_CODE)) fputs("Blank check\n", stdout);
    if (!CheckMemoryBlank(DATA_MEMORY, "Data: ")) result |= BLANK_DATA;
  }
  return result;
}

static void VerifyPortion(const Portion& portion, Progress* progress) {
  const int32_t start = int32_t(portion.start);
  const int32_t length = int32_t(portion.bytes.size());
  if (CheckGaps() && start > next_addr && !IsBlank(next_addr, start - 1, progress)) {
    gaps_blank = false;
  }
  for (int32_t i = 0; i < length; ++i) {
    const int32_t address = start + i;
    const uint8_t read = ReadLocation(address);
    if (read != portion.bytes[i]) {
      ++error_count;
      Trace(1, "\t%% %08lX: expected %02X, read %02X\n", static_cast<unsigned long>(address),
            portion.bytes[i], read);
    }
    progress->Add(1);
  }
  next_addr = start + length;
}

bool Verify(int memory, Image* image) {
  cur_memory = memory;
  printf("Verifying %s\n", memory_table[memory].title);
  // With the gaps checked, every location up to the image's end is read
  // before " done".
  const uint32_t bytes =
      CheckGaps() && !image->empty() ? image->back().End() + 1 : ImageBytes(image);
  Progress progress("verify", "", DotStep(), bytes, LiveColumns());
  error_count = 0;
  next_addr = 0;
  gaps_blank = true;
  all_equal = true;
  ForgetPage();
  for (const Portion& portion : *image) VerifyPortion(portion, &progress);
  Done(&progress);
  // The gap after the last portion is checked after " done", its dots as well.
  const int32_t last = MemoryEnd() - 1;
  if (CheckGaps() && last >= next_addr && !IsBlank(next_addr, last, &progress)) {
    gaps_blank = false;
  }
  if (error_count != 0) {
    all_equal = false;
    printf("failed, %ld error%c\n", static_cast<long>(error_count), error_count == 1 ? ' ' : 's');
  } else {
    puts(" passed");
  }
  if (CheckGaps()) printf("\tfree positions are %sblank\n", gaps_blank ? "" : "NOT ");
  return gaps_blank && all_equal;
}
