#include "common/memoryops.h"

#include <cstdio>

#include "base/messages.h"
#include "base/process.h"
#include "common/bytebatch.h"
#include "common/chipcommands.h"
#include "common/progress.h"
#include "platform/console.h"

namespace {

// Bytes per dot: 512 of the code memory, 32 of the data memory.
uint32_t DotStep(int memory) { return memory == CODE_MEMORY ? 512 : 32; }

// The width for a live account of a pass: on a terminal, unless traces
// would come between its redraws.
int LiveColumns() { return TraceLevel() == 0 && StdoutIsTerminal() ? TerminalColumns() : 0; }

// The progress of a pass over memory that counts total bytes; label is what
// the row shows before the dots.
class PassProgress : public Progress {
 public:
  PassProgress(const char* pass, const char* label, int memory, uint32_t total)
      : Progress(pass, label, DotStep(memory), total, LiveColumns()) {}
};

uint32_t ImageBytes(const Image& image) {
  uint32_t bytes = 0;
  for (const Portion& portion : image) bytes += static_cast<uint32_t>(portion.bytes.size());
  return bytes;
}

void Done(Progress& progress) {
  progress.Finish();
  puts(" done");
}

// The code memory is read a page at a time with the chip's page read, which
// costs about a quarter of a read command per byte; --byte-reads keeps one
// read command per byte. A transport that passes no page frames reads a
// page's bytes with one read command each, their answers gathered at once. Each operation starts with no page held, since
// writes and erases come between them.
class MemoryReader {
 public:
  MemoryReader(const Chip& chip, Transport& transport, int memory)
      : transport_(transport),
        by_page_(memory == CODE_MEMORY && !chip.settings.byte_reads && transport.PageFrames()),
        by_queued_bytes_(memory == CODE_MEMORY && !transport.PageFrames()) {}

  uint8_t At(int32_t address) {
    if (!by_page_ && !by_queued_bytes_) return ReadByte(transport_, address);
    if (address >> 8 != page_held_) {
      if (by_page_) {
        ReadPage(transport_, address, page_bytes_);
      } else {
        ReadPageByBytes(transport_, address, page_bytes_);
      }
      page_held_ = address >> 8;
    }
    return page_bytes_[address & 0xFF];
  }

 private:
  Transport& transport_;
  const bool by_page_;
  const bool by_queued_bytes_;
  uint8_t page_bytes_[256];
  int32_t page_held_ = -1;
};

// End, exclusive, of the memory that reading, blank checking and verifying
// cover: the erase counter's two bytes lie outside the code memory's range.
int32_t MemoryEnd(const Chip& chip, int memory) {
  return memory == CODE_MEMORY ? CounterAddress(chip) : DataSize(chip);
}

bool IsBlank(MemoryReader& reader, Progress& progress, int32_t from, int32_t to) {
  Trace(1, "\t%% IsBlank from 0x%lX to 0x%lX\n", static_cast<unsigned long>(from),
        static_cast<unsigned long>(to));
  for (int32_t address = from; address <= to; ++address) {
    progress.Add(1);
    if (reader.At(address) != 0xFF) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Programming

// One write of an image into one memory.
class WritePass {
 public:
  WritePass(Chip& chip, Transport& transport, int memory, const Image& image)
      : chip_(chip),
        memory_(memory),
        progress_("write", "", memory, ImageBytes(image)),
        // Data-memory gaps are filled with 0xFF when -w+ asks for it on a
        // chip that was not erased in this run.
        fill_gaps_(chip.settings.fill_data_gaps && !chip.erased && memory == DATA_MEMORY),
        batch_(chip, transport, memory, progress_) {}

  void Start() {
    const DeviceInfo* device = CurrentDevice(chip_);
    const MemoryInfo& info = memory_ == CODE_MEMORY ? device->code_mem : device->data_mem;
    if (chip_.settings.want_polling && info.poll_mode == 0) {
      printf("Warning: can't use write polling for %s of %s\n", memory_titles[memory_],
             DeviceName(chip_.dev_id));
    }
    chip_.page_addr = -1;
    chip_.bytes_written = 0;
  }

  // Images that reach the chip have passed the fit test: their addresses
  // are those of the chip's memories.
  void Write(const Portion& portion) {
    const int32_t start = int32_t(portion.start);
    const int32_t length = int32_t(portion.bytes.size());
    if (fill_gaps_) FillTo(start);
    for (int32_t i = 0; i < length; ++i) {
      batch_.Store(start + i, portion.bytes[i], true);
    }
    next_addr_ = start + length;
  }

  void Finish() {
    if (fill_gaps_) FillTo(DataSize(chip_));
    batch_.Finish();
    Trace(1, "\t%% %ld bytes writed\n", static_cast<long>(chip_.bytes_written));
    Done(progress_);
  }

 private:
  void FillTo(int32_t end) {
    for (; next_addr_ < end; ++next_addr_) batch_.Store(next_addr_, 0xFF, false);
  }

  Chip& chip_;
  const int memory_;
  PassProgress progress_;
  const bool fill_gaps_;
  ByteBatch batch_;
  int32_t next_addr_ = 0;  // first address after the last portion handled
};

// ---------------------------------------------------------------------------
// Verifying

// One comparison of a memory with an image, and of its gaps where asked for.
class VerifyPass {
 public:
  VerifyPass(const Chip& chip, Transport& transport, int memory, const Image& image)
      : check_gaps_(chip.settings.verify_all ||
                    (memory == DATA_MEMORY && chip.settings.fill_data_gaps)),
        // With the gaps checked, every location up to the image's end is
        // read before " done".
        progress_("verify", "", memory,
                  check_gaps_ && !image.empty() ? image.back().End() + 1 : ImageBytes(image)),
        reader_(chip, transport, memory) {}

  void Check(const Portion& portion) {
    const int32_t start = int32_t(portion.start);
    const int32_t length = int32_t(portion.bytes.size());
    if (check_gaps_ && start > next_addr_ && !IsBlank(reader_, progress_, next_addr_, start - 1)) {
      gaps_blank_ = false;
    }
    for (int32_t i = 0; i < length; ++i) {
      const int32_t address = start + i;
      const uint8_t read = reader_.At(address);
      if (read != portion.bytes[i]) {
        ++error_count_;
        Trace(1, "\t%% %08lX: expected %02X, read %02X\n", static_cast<unsigned long>(address),
              portion.bytes[i], read);
      }
      progress_.Add(1);
    }
    next_addr_ = start + length;
  }

  // Ends the pass's account, checks the gap after the last portion (its
  // dots follow " done") and reports the outcome.
  bool Finish(int32_t end) {
    Done(progress_);
    const int32_t last = end - 1;
    if (check_gaps_ && last >= next_addr_ && !IsBlank(reader_, progress_, next_addr_, last)) {
      gaps_blank_ = false;
    }
    if (error_count_ != 0) {
      printf("failed, %ld error%c\n", static_cast<long>(error_count_),
             error_count_ == 1 ? ' ' : 's');
    } else {
      puts(" passed");
    }
    if (check_gaps_) printf("\tfree positions are %sblank\n", gaps_blank_ ? "" : "NOT ");
    return gaps_blank_ && error_count_ == 0;
  }

 private:
  const bool check_gaps_;
  PassProgress progress_;
  MemoryReader reader_;
  int32_t next_addr_ = 0;  // first address after the last portion handled
  int32_t error_count_ = 0;
  bool gaps_blank_ = true;
};

// Blank-checks memory from 0 to its end and reports it under the label.
bool CheckMemoryBlank(const Chip& chip, Transport& transport, int memory, const char* label) {
  fputs(label, stdout);
  const int32_t end = MemoryEnd(chip, memory);
  PassProgress progress("blank check", label, memory, static_cast<uint32_t>(end));
  MemoryReader reader(chip, transport, memory);
  const bool blank = IsBlank(reader, progress, 0, end - 1);
  Done(progress);
  puts(blank ? "  blank" : "  not blank");
  return blank;
}

}  // namespace

void Program(Chip& chip, Transport& transport, int memory, const Image& image) {
  printf("Programming %s\n", memory_titles[memory]);
  WritePass pass(chip, transport, memory, image);
  pass.Start();
  for (const Portion& portion : image) pass.Write(portion);
  pass.Finish();
}

void Read(const Chip& chip, Transport& transport, int memory, Image* image) {
  int32_t remaining = MemoryEnd(chip, memory);
  printf("Reading %s\n", memory_titles[memory]);
  PassProgress progress("read", "", memory, static_cast<uint32_t>(remaining));
  MemoryReader reader(chip, transport, memory);
  const int32_t chunk_size = memory == CODE_MEMORY ? 512 : 32;
  uint8_t buffer[512];
  for (int32_t address = 0; remaining > 0; address += chunk_size) {
    int32_t chunk = chunk_size;
    remaining -= chunk;
    if (remaining < 0) chunk += remaining;
    progress.Add(static_cast<uint32_t>(chunk));
    for (int32_t i = 0; i < chunk; ++i) buffer[i] = reader.At(address + i);
    AddPortion(image, uint32_t(address), buffer, size_t(chunk));
  }
  Done(progress);
}

int BlankCheck(const Chip& chip, Transport& transport, int flags) {
  KASSERT(chip.dev_id >= 0);
  int result = 0;
  if (flags & BLANK_CODE) {
    fputs("Blank check\n", stdout);
    if (!CheckMemoryBlank(chip, transport, CODE_MEMORY, "Code: ")) result |= BLANK_CODE;
  }
  if ((flags & BLANK_DATA) && DataSize(chip) != 0) {
    if (!(flags & BLANK_CODE)) fputs("Blank check\n", stdout);
    if (!CheckMemoryBlank(chip, transport, DATA_MEMORY, "Data: ")) result |= BLANK_DATA;
  }
  return result;
}

bool Verify(const Chip& chip, Transport& transport, int memory, const Image& image) {
  printf("Verifying %s\n", memory_titles[memory]);
  VerifyPass pass(chip, transport, memory, image);
  for (const Portion& portion : image) pass.Check(portion);
  return pass.Finish(MemoryEnd(chip, memory));
}
