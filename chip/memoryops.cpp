#include "chip/memoryops.h"

#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "base/process.h"
#include "chip/bytebatch.h"
#include "chip/chipcommands.h"
#include "chip/progress.h"

namespace {

// Bytes per dot: 512 of the code memory, 32 of the data memory.
uint32_t DotStep(Memory memory) { return memory == Memory::code ? 512 : 32; }

// The progress of a pass over memory that counts total bytes; label is what
// the row shows before the dots.
class PassProgress : public Progress {
 public:
  PassProgress(const Chip& chip, const char* pass, const char* label, Memory memory, uint32_t total)
      : Progress(pass, label, DotStep(memory), total, chip.settings.progress) {}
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

// A memory with page reads (the code memory, the 89S8253's EEPROM) is read a
// page at a time, which costs little more than a byte of command per byte;
// --byte-reads keeps one read command per byte. A transport without page
// reads reads a block's bytes with one read command each, their
// answers gathered at once. Each operation starts with no page held, since
// writes and erases come between them.
class MemoryReader {
 public:
  MemoryReader(const Chip& chip, Transport& transport, Memory memory)
      : chip_(chip),
        transport_(transport),
        memory_(CommandSet(chip, memory)),
        page_bytes_(
            chip.settings.byte_reads || memory == Memory::user_row ? 0 : PageBytes(chip, memory)),
        memory_size_(MemorySize(chip, memory)),
        queued_bytes_(transport.PageReads() ? 0 : std::min(256, memory_size_)) {}

  uint8_t At(int32_t address) {
    if (queued_bytes_ > 0) return Queued(address);
    if (page_bytes_ == 0) return ReadByte(transport_, address, memory_);
    const int32_t page = address / page_bytes_;
    if (page != page_held_) {
      ReadPage(chip_, transport_, address, page_, memory_);
      page_held_ = page;
    }
    return page_[address % page_bytes_];
  }

 private:
  const Chip& chip_;
  Transport& transport_;
  const Memory memory_;
  uint8_t Queued(int32_t address) {
    const int32_t block = address / queued_bytes_;
    if (block != page_held_) {
      const int32_t first = block * queued_bytes_;
      const int32_t count = std::min(queued_bytes_, memory_size_ - first);
      ReadBytesQueued(transport_, first, count, page_, memory_);
      page_held_ = block;
    }
    return page_[address % queued_bytes_];
  }

  const int32_t page_bytes_;  // 0: byte reads
  const int32_t memory_size_;
  const int32_t queued_bytes_;  // bytes read at once on a transport without page reads; else 0
  uint8_t page_[256];
  int32_t page_held_ = -1;
};

// End, exclusive, of the memory that reading, blank checking and verifying
// cover: the erase counter's two bytes lie outside the code memory's range.
int32_t MemoryEnd(const Chip& chip, Memory memory) {
  return memory == Memory::code ? CounterAddress(chip) : MemorySize(chip, memory);
}

// The first location of a range that is not blank, kept to be reported.
struct Used {
  int32_t address = -1;  // -1: every location was blank
  uint8_t byte = 0xFF;
};

bool IsBlank(MemoryReader& reader, Progress& progress, int32_t from, int32_t to, Used* used) {
  Trace(1, "\t%% IsBlank from 0x%lX to 0x%lX\n", static_cast<unsigned long>(from),
        static_cast<unsigned long>(to));
  for (int32_t address = from; address <= to; ++address) {
    progress.Add(1);
    const uint8_t byte = reader.At(address);
    if (byte != 0xFF) {
      progress.Bad(address);
      if (used->address < 0) *used = {address, byte};
      return false;
    }
  }
  return true;
}

// The line after a report of "not blank": where the first data lie.
void ShowFirstUsed(const Used& used) {
  printf("\tfirst byte that is not blank: 0x%04lX holds %02X\n",
         static_cast<unsigned long>(used.address), used.byte);
}

// ---------------------------------------------------------------------------
// Programming

// One write of an image into one memory.
class WritePass {
 public:
  WritePass(Chip& chip, Transport& transport, Memory memory, const Image& image)
      : chip_(chip),
        memory_(memory),
        progress_(chip, "write", "", memory, ImageBytes(image)),
        // Data-memory gaps are filled with 0xFF when -w+ asks for it on a
        // chip that was not erased in this run.
        fill_gaps_(chip.settings.fill_data_gaps && !chip.erased && memory == Memory::data),
        batch_(chip, transport, memory, progress_) {}

  void Start() {
    const DeviceInfo* device = CurrentDevice(chip_);
    const MemoryInfo& info = memory_ == Memory::code ? device->code_mem : device->data_mem;
    if (chip_.settings.want_polling && memory_ != Memory::user_row && info.poll_mode == 0) {
      printf("Warning: can't use write polling for %s of %s\n", MemoryTitle(memory_),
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
  const Memory memory_;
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
  VerifyPass(const Chip& chip, Transport& transport, Memory memory, const Image& image)
      : check_gaps_(chip.settings.verify_all ||
                    (memory == Memory::data && chip.settings.fill_data_gaps)),
        // With the gaps checked, every location up to the image's end is
        // read before " done".
        progress_(chip, "verify", "", memory,
                  check_gaps_ && !image.empty() ? image.back().End() + 1 : ImageBytes(image)),
        reader_(chip, transport, memory) {}

  void Check(const Portion& portion) {
    const int32_t start = int32_t(portion.start);
    const int32_t length = int32_t(portion.bytes.size());
    if (check_gaps_ && start > next_addr_ &&
        !IsBlank(reader_, progress_, next_addr_, start - 1, &gap_used_)) {
      gaps_blank_ = false;
    }
    for (int32_t i = 0; i < length; ++i) {
      const int32_t address = start + i;
      const uint8_t read = reader_.At(address);
      if (read != portion.bytes[i]) {
        if (error_count_ == 0) progress_.Bad(address);
        if (error_count_ < shown_limit) shown_[error_count_] = {address, portion.bytes[i], read};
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
    if (check_gaps_ && last >= next_addr_ &&
        !IsBlank(reader_, progress_, next_addr_, last, &gap_used_)) {
      gaps_blank_ = false;
    }
    if (error_count_ != 0) {
      printf("failed, %ld error%c\n", static_cast<long>(error_count_),
             error_count_ == 1 ? ' ' : 's');
      ShowMismatches();
    } else {
      puts(" passed");
    }
    if (check_gaps_) printf("\tfree positions are %sblank\n", gaps_blank_ ? "" : "NOT ");
    if (!gaps_blank_) ShowFirstUsed(gap_used_);
    return gaps_blank_ && error_count_ == 0;
  }

 private:
  // A byte that differs from the image.
  struct Mismatch {
    int32_t address;
    uint8_t expected, read;
  };
  // The first mismatches are shown after the count; with traces on, each
  // one has been traced already.
  static constexpr int32_t shown_limit = 5;

  void ShowMismatches() const {
    if (TraceLevel() > 0) return;
    for (int32_t i = 0; i < error_count_ && i < shown_limit; ++i) {
      printf("\t0x%04lX: expected %02X, read %02X\n", static_cast<unsigned long>(shown_[i].address),
             shown_[i].expected, shown_[i].read);
    }
  }

  const bool check_gaps_;
  PassProgress progress_;
  MemoryReader reader_;
  int32_t next_addr_ = 0;  // first address after the last portion handled
  int32_t error_count_ = 0;
  Mismatch shown_[shown_limit] = {};
  bool gaps_blank_ = true;
  Used gap_used_;
};

// Blank-checks memory from 0 to its end and reports it under the label.
bool CheckMemoryBlank(const Chip& chip, Transport& transport, Memory memory, const char* label) {
  fputs(label, stdout);
  const int32_t end = MemoryEnd(chip, memory);
  PassProgress progress(chip, "blank check", label, memory, static_cast<uint32_t>(end));
  MemoryReader reader(chip, transport, memory);
  Used used;
  const bool blank = IsBlank(reader, progress, 0, end - 1, &used);
  Done(progress);
  puts(blank ? "  blank" : "  not blank");
  if (!blank) ShowFirstUsed(used);
  return blank;
}

}  // namespace

void Program(Chip& chip, Transport& transport, Memory memory, const Image& image) {
  printf("Programming %s\n", MemoryTitle(memory));
  WritePass pass(chip, transport, memory, image);
  pass.Start();
  for (const Portion& portion : image) pass.Write(portion);
  pass.Finish();
}

void Read(const Chip& chip, Transport& transport, Memory memory, Image* image) {
  int32_t remaining = MemoryEnd(chip, memory);
  printf("Reading %s\n", MemoryTitle(memory));
  PassProgress progress(chip, "read", "", memory, static_cast<uint32_t>(remaining));
  MemoryReader reader(chip, transport, memory);
  const int32_t chunk_size = memory == Memory::code ? 512 : 32;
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

BlankFlags BlankCheck(const Chip& chip, Transport& transport, const BlankFlags& memories) {
  KASSERT(chip.dev_id >= 0);
  BlankFlags not_blank;
  if (memories.code) {
    fputs("Blank check\n", stdout);
    not_blank.code = !CheckMemoryBlank(chip, transport, Memory::code, "Code: ");
  }
  if (memories.data && DataSize(chip) != 0) {
    if (!memories.code) fputs("Blank check\n", stdout);
    not_blank.data = !CheckMemoryBlank(chip, transport, Memory::data, "Data: ");
  }
  return not_blank;
}

bool Verify(const Chip& chip, Transport& transport, Memory memory, const Image& image) {
  printf("Verifying %s\n", MemoryTitle(memory));
  VerifyPass pass(chip, transport, memory, image);
  for (const Portion& portion : image) pass.Check(portion);
  return pass.Finish(MemoryEnd(chip, memory));
}
