#include "sim/simchip.h"

#include <algorithm>
#include <cstring>

// The 89S51/89S52: times from its data sheet.
const SimChipModel sim_model_s5x = {
    .protocol = PROTOCOL_S5X,
    .eeprom_size = 0,
    .user_row_size = 0,
    .code_page = 256,
    .eeprom_page = 0,
    .lock_bits = 3,
    .has_fuses = false,
    .signature_address = 0,
    .spi_mode = 0,
    .erase_ns = SimChip::ERASE_NS,
    .write_clocks = SimChip::WRITE_CLOCKS,
    .write_ns = SimChip::WRITE_NS,
    .page_write_ns = 0,
    .fuse_write_ns = 0,
};

// The 89S8253: erase at most 9 ms, a byte write under 4 ms, a page write
// (tSWC) 4.5 ms. Its data sheet gives no serial time for lock bit and fuse
// writes; they take the 8 ms of its parallel mode.
const SimChipModel sim_model_s8253 = {
    .protocol = PROTOCOL_S8253,
    .eeprom_size = 2048,
    .user_row_size = 64,
    .code_page = 64,
    .eeprom_page = 32,
    .lock_bits = 3,
    .has_fuses = true,
    .signature_address = 0x30,
    .spi_mode = 1,
    .erase_ns = 9000000,
    .write_clocks = 0,
    .write_ns = 4000000,
    .page_write_ns = 4500000,
    .fuse_write_ns = 8000000,
};

// The 89S2051/89S4051, with no data sheet at hand: the commands of the
// 89S8253 with 32-byte pages and two lock bits, and the longest times of the
// family (the 89S52's erase, the 89S8253's writes), in SPI mode 1.
const SimChipModel sim_model_s2051 = {
    .protocol = PROTOCOL_S2051,
    .eeprom_size = 0,
    .user_row_size = 32,
    .code_page = 32,
    .eeprom_page = 0,
    .lock_bits = 2,
    .has_fuses = true,
    .signature_address = 0x00,
    .spi_mode = 1,
    .erase_ns = SimChip::ERASE_NS,
    .write_clocks = 0,
    .write_ns = 4000000,
    .page_write_ns = 4500000,
    .fuse_write_ns = 8000000,
};

const SimChipType sim_chip_types[SIM_CHIP_TYPES] = {
    {"89S51", 0x1E5106, 4096, &sim_model_s5x},      {"89LS51", 0x1E6106, 4096, &sim_model_s5x},
    {"89S52", 0x1E5206, 8192, &sim_model_s5x},      {"89LS52", 0x1E6206, 8192, &sim_model_s5x},
    {"89S8253", 0x1E73FF, 12288, &sim_model_s8253}, {"89S2051", 0x1E23FF, 2048, &sim_model_s2051},
    {"89S4051", 0x1E43FF, 4096, &sim_model_s2051},
};

namespace {

// Serial programming instructions (first byte of a frame).
constexpr uint8_t CMD_PROGRAM = 0xAC;  // AC 53: programming enable, AC 80: erase, AC E0|n: lock
constexpr uint8_t CMD_READ = 0x20;
constexpr uint8_t CMD_WRITE = 0x40;
constexpr uint8_t CMD_READ_LOCK = 0x24;
constexpr uint8_t CMD_SIGNATURE = 0x28;
constexpr uint8_t CMD_READ_FUSES = 0x21;
constexpr uint8_t CMD_READ_EEPROM = 0xA0;
constexpr uint8_t CMD_WRITE_EEPROM = 0xC0;
constexpr uint8_t CMD_READ_USER_ROW = 0x22;
constexpr uint8_t CMD_WRITE_USER_ROW = 0x42;
constexpr uint8_t PROGRAM_ENABLE = 0x53;
constexpr uint8_t CHIP_ERASE = 0x80;
constexpr uint8_t WRITE_LOCK = 0xE0;
constexpr uint8_t WRITE_FUSES = 0x10;
constexpr uint8_t ENABLE_ECHO = 0x69;

// The page frames of each instruction set: a header, then a page of data.
struct PageCommand {
  SimProtocol protocol;
  uint8_t command;
  SimSpace space;
  bool write;
};
constexpr PageCommand page_commands[] = {
    {PROTOCOL_S5X, 0x30, SPACE_CODE, false},       {PROTOCOL_S5X, 0x50, SPACE_CODE, true},
    {PROTOCOL_S8253, 0x30, SPACE_CODE, false},     {PROTOCOL_S8253, 0x50, SPACE_CODE, true},
    {PROTOCOL_S8253, 0xB0, SPACE_EEPROM, false},   {PROTOCOL_S8253, 0xD0, SPACE_EEPROM, true},
    {PROTOCOL_S8253, 0x32, SPACE_USER_ROW, false}, {PROTOCOL_S8253, 0x52, SPACE_USER_ROW, true},
    {PROTOCOL_S2051, 0x30, SPACE_CODE, false},     {PROTOCOL_S2051, 0x50, SPACE_CODE, true},
};

// The address lines a memory of this size decodes.
unsigned AddressMask(unsigned size) {
  unsigned mask = 1;
  while (mask < size) mask <<= 1;
  return mask - 1;
}

}  // namespace

SimChip::SimChip(const SimChipSetup& setup)
    : setup_(setup), sample_on_rise_(setup.spi_mode == 0), clock_khz_(setup.crystal_khz) {
  memset(flash_, 0xFF, sizeof flash_);
  memset(eeprom_, 0xFF, sizeof eeprom_);
  memset(user_row_, 0xFF, sizeof user_row_);
  setup_.code_size = std::min(setup_.code_size, static_cast<unsigned>(sizeof flash_));
  code_mask_ = AddressMask(setup_.code_size);
  const int level = std::clamp(setup.lock_level, 0, static_cast<int>(setup.model->lock_bits));
  lock_mask_ = static_cast<uint8_t>((1u << level) - 1);
  fuses_ = setup.model->has_fuses ? (setup.fuses & 0x0F) : 0x0F;
  // No chip: the MISO line floats high. A chip starts without power (the
  // target powers it with the first pin levels) and pulls MISO low.
  miso_ = !setup_.present;
}

int SimChip::LockLevel() const {
  int level = 0;
  while (lock_mask_ >> level) ++level;
  return level;
}

uint64_t SimChip::Clocks(uint64_t now_ns) const {
  if (clock_khz_ == 0) return xtal_clocks_;
  // Split at whole milliseconds so that the product cannot overflow.
  const uint64_t ms = now_ns / 1000000, rest = now_ns % 1000000;
  return ms * clock_khz_ + rest * clock_khz_ / 1000000;
}

void SimChip::SetPins(uint8_t pins, uint64_t now_ns) {
  const uint8_t changed = pins ^ pins_;
  pins_ = pins;
  if (!setup_.present) return;
  if (changed & PIN_VCC) {
    powered_ = pins & PIN_VCC;
    LeaveSerialMode();
    // An unpowered chip pulls its MISO pin low.
    miso_ = powered_;
    if (powered_ && (pins & PIN_RST)) RstRise(now_ns);
    return;
  }
  if (!powered_) return;
  if ((changed & PIN_XTAL1) && (pins & PIN_XTAL1)) XtalRise(now_ns);
  if (changed & PIN_RST) {
    if (pins & PIN_RST) {
      RstRise(now_ns);
    } else {
      LeaveSerialMode();
    }
    return;
  }
  if ((changed & PIN_SCK) && (pins & PIN_RST)) SckEdge(pins & PIN_SCK, pins & PIN_MOSI, now_ns);
}

void SimChip::XtalRise(uint64_t now_ns) {
  ++xtal_clocks_;
  // A write is timed by 64 chip clocks, then by its own 400 us.
  if (xtal_clocks_ == write_clock_target_) {
    write_clock_target_ = UINT64_MAX;
    if (!setup_.busy_forever) write_end_ns_ = now_ns + setup_.model->write_ns;
  }
}

void SimChip::RstRise(uint64_t now_ns) {
  LeaveSerialMode();
  // The oscillator's mode (Fuse4) is taken at reset: with the external clock
  // selected the chip runs only on what arrives at XTAL1.
  const bool external_clock = setup_.model->has_fuses && !(fuses_ & FUSE_CRYSTAL);
  clock_khz_ = external_clock ? 0 : setup_.crystal_khz;
  rst_clock_ = Clocks(now_ns);
  sck_clock_ = rst_clock_;
  sck_seen_ = pins_ & PIN_SCK;
}

// RST low (or a power cycle) ends programming mode and the frame count.
void SimChip::LeaveSerialMode() {
  prog_mode_ = false;
  in_shift_ = 0;
  in_bits_ = 0;
  byte_index_ = 0;
  frame_len_ = 4;
  header_len_ = 4;
  page_write_ = false;
  out_byte_ = 0xFF;
  miso_ = true;
}

// The chip samples SCK with its own clock: a phase shorter than 8 clocks, or
// SCK high within 64 clocks of RST going high, is not seen, and the edge is
// missed.
void SimChip::SckEdge(bool high, bool mosi, uint64_t now_ns) {
  if (high == sck_seen_) return;
  const uint64_t clocks = Clocks(now_ns);
  if (clocks - sck_clock_ < SCK_PHASE_CLOCKS) return;
  if (high && clocks - rst_clock_ < RST_SCK_CLOCKS) return;
  sck_seen_ = high;
  sck_clock_ = clocks;
  // Mode 0 samples MOSI on the rising edge and changes MISO after the
  // falling one; mode 1 samples on the falling edge and changes MISO on the
  // rising one. Most significant bit first.
  if (high == sample_on_rise_) {
    in_shift_ = static_cast<uint8_t>(in_shift_ << 1 | (mosi ? 1 : 0));
    if (++in_bits_ == 8) ByteDone(now_ns);
  } else {
    miso_ = (out_byte_ >> (7 - in_bits_)) & 1;
  }
}

void SimChip::StartFrame(uint8_t command) {
  frame_len_ = 4;
  header_len_ = 4;
  page_write_ = false;
  const SimChipModel& model = *setup_.model;
  for (const PageCommand& page : page_commands) {
    if (page.protocol != model.protocol || page.command != command) continue;
    header_len_ = model.protocol == PROTOCOL_S5X ? 2 : 3;
    const unsigned size = page.space == SPACE_CODE     ? model.code_page
                          : page.space == SPACE_EEPROM ? model.eeprom_page
                                                       : model.user_row_size;
    frame_len_ = header_len_ + size;
    page_space_ = page.space;
    page_write_ = page.write;
  }
}

void SimChip::ByteDone(uint64_t now_ns) {
  const uint8_t value = in_shift_;
  const unsigned index = byte_index_++;
  in_bits_ = 0;
  in_shift_ = 0;
  if (index == 0) StartFrame(value);
  if (index < 4) frame_[index] = value;
  const bool erasing = EraseBusy(now_ns);
  // While an erase runs the chip ignores every command and a read answers 00H.
  out_byte_ = erasing ? 0x00 : Answer(index, now_ns);
  if (!erasing && prog_mode_ && page_write_ && index >= header_len_) {
    PageByte(index - header_len_, value, now_ns);
  }
  if (byte_index_ < frame_len_) return;
  byte_index_ = 0;
  if (!erasing) Execute(now_ns);
}

// The first address of a page frame's page.
unsigned SimChip::PageBase() const {
  if (header_len_ == 2) return static_cast<unsigned>(frame_[1]) << 8;
  if (page_space_ == SPACE_USER_ROW) return 0;
  const unsigned size = frame_len_ - header_len_;
  return (static_cast<unsigned>(frame_[1]) << 8 | frame_[2]) & ~(size - 1);
}

// A data byte of a page write frame: the 89S52 programs it at once, the
// later chips load it into the page they program at the frame's end.
void SimChip::PageByte(unsigned offset, uint8_t value, uint64_t now_ns) {
  if (setup_.model->protocol == PROTOCOL_S5X) {
    WriteCode(PageBase() | offset, value, now_ns);
  } else {
    page_[offset] = value;
  }
}

// The byte shifted out while byte index + 1 of the frame comes in.
uint8_t SimChip::Answer(unsigned index, uint64_t now_ns) {
  if (frame_len_ > 4) {
    if (page_write_ || !prog_mode_ || index + 1 < header_len_ || index + 1 >= frame_len_) {
      return 0xFF;
    }
    return Read(page_space_, PageBase() + index + 1 - header_len_, now_ns);
  }
  if (index != 2) return 0xFF;
  return setup_.model->protocol == PROTOCOL_S5X ? AnswerS5x(now_ns) : AnswerFourByte(now_ns);
}

uint8_t SimChip::AnswerS5x(uint64_t now_ns) {
  if (frame_[0] == CMD_PROGRAM && frame_[1] == PROGRAM_ENABLE) return ENABLE_ECHO;
  if (!prog_mode_) return 0xFF;
  switch (frame_[0]) {
    case CMD_READ:
      return Read(SPACE_CODE, frame_[1] << 8 | frame_[2], now_ns);
    case CMD_READ_LOCK:
      // LB3..LB1 in bits 4..2, 1 = programmed.
      return static_cast<uint8_t>(lock_mask_ << 2);
    case CMD_SIGNATURE:
      return SignatureByte(frame_[1]);
    default:
      return 0xFF;
  }
}

// The answers of the later chips. Their data sheets document no answer to
// programming enable, so MISO stays high through it.
uint8_t SimChip::AnswerFourByte(uint64_t now_ns) {
  if (!prog_mode_) return 0xFF;
  switch (frame_[0]) {
    case CMD_READ:
      return Read(SPACE_CODE, frame_[1] << 8 | frame_[2], now_ns);
    case CMD_READ_EEPROM:
      return Read(SPACE_EEPROM, frame_[1] << 8 | frame_[2], now_ns);
    case CMD_READ_USER_ROW:
      return Read(SPACE_USER_ROW, frame_[2], now_ns);
    case CMD_READ_LOCK:
      // LB3..LB1 in bits 2..0, 0 = programmed; the bits above read 0.
      return WriteBusy(now_ns) && busy_space_ == SPACE_LOCK ? old_values_[0] : LockByte();
    case CMD_READ_FUSES:
      // Fuse4..Fuse1 in bits 3..0; the bits above read 0.
      return WriteBusy(now_ns) && busy_space_ == SPACE_FUSES ? old_values_[0] : fuses_;
    case CMD_SIGNATURE:
      return SignatureByte(frame_[2]);
    default:
      return 0xFF;
  }
}

uint8_t SimChip::LockByte() const {
  return static_cast<uint8_t>(~lock_mask_ & ((1u << setup_.model->lock_bits) - 1));
}

void SimChip::Execute(uint64_t now_ns) {
  if (setup_.model->protocol == PROTOCOL_S5X) {
    ExecuteS5x(now_ns);
  } else {
    ExecuteFourByte(now_ns);
  }
}

void SimChip::ExecuteS5x(uint64_t now_ns) {
  if (frame_[0] == CMD_PROGRAM && frame_[1] == PROGRAM_ENABLE) {
    prog_mode_ = true;
    return;
  }
  if (!prog_mode_) return;
  if (frame_[0] == CMD_WRITE) {
    WriteCode(frame_[1] << 8 | frame_[2], frame_[3], now_ns);
  } else if (frame_[0] == CMD_PROGRAM && frame_[1] == CHIP_ERASE) {
    Erase(now_ns);
  } else if (frame_[0] == CMD_PROGRAM && (frame_[1] & 0xFC) == WRITE_LOCK) {
    // Lock bit n takes only when bit n - 1 is already programmed.
    const int bit = frame_[1] & 3;
    if (bit != 0 && bit <= LockLevel() + 1 && !setup_.lock_stuck) {
      lock_mask_ |= static_cast<uint8_t>((1u << bit) - 1);
    }
  }
}

void SimChip::ExecuteFourByte(uint64_t now_ns) {
  const uint8_t command = frame_[0], operation = frame_[1];
  if (command == CMD_PROGRAM && operation == PROGRAM_ENABLE) {
    // Fuse1 programmed: serial programming is disabled.
    prog_mode_ = !(fuses_ & FUSE_ISP_DISABLED);
    return;
  }
  if (!prog_mode_) return;
  const SimChipModel& model = *setup_.model;
  const unsigned address = frame_[1] << 8 | frame_[2];
  if (page_write_) {
    WriteCells(page_space_, PageBase(), page_, frame_len_ - header_len_, model.page_write_ns,
               now_ns);
  } else if (command == CMD_WRITE) {
    WriteCells(SPACE_CODE, address, &frame_[3], 1, model.write_ns, now_ns);
  } else if (command == CMD_WRITE_EEPROM && model.eeprom_size != 0) {
    WriteCells(SPACE_EEPROM, address, &frame_[3], 1, model.write_ns, now_ns);
  } else if (command == CMD_WRITE_USER_ROW) {
    WriteCells(SPACE_USER_ROW, frame_[2], &frame_[3], 1, model.write_ns, now_ns);
  } else if (command != CMD_PROGRAM) {
    return;
  } else if ((operation & 0xE0) == CHIP_ERASE) {
    Erase(now_ns);
  } else if ((operation & 0xF8) == WRITE_LOCK) {
    // A 0 bit programs its lock bit; programmed bits stay until an erase.
    const uint8_t all = static_cast<uint8_t>((1u << model.lock_bits) - 1);
    const uint8_t mask = setup_.lock_stuck ? lock_mask_ : (lock_mask_ | (~operation & all));
    WriteSetting(SPACE_LOCK, mask, now_ns);
  } else if ((operation & 0xF0) == WRITE_FUSES) {
    // Fuse1 goes back to 0 only in parallel programming.
    const uint8_t fuses = static_cast<uint8_t>((operation & 0x0E) | ((operation | fuses_) & 0x01));
    WriteSetting(SPACE_FUSES, fuses, now_ns);
  }
}

void SimChip::Erase(uint64_t now_ns) {
  if (!setup_.erase_fails) {
    memset(flash_, 0xFF, sizeof flash_);
    memset(eeprom_, 0xFF, sizeof eeprom_);
    // Fuse3 programmed: the erase keeps the user row.
    if (!(fuses_ & FUSE_USER_ROW_LOCKED)) memset(user_row_, 0xFF, sizeof user_row_);
  }
  lock_mask_ = 0;
  erase_end_ns_ = now_ns + setup_.model->erase_ns;
  write_end_ns_ = 0;
  write_clock_target_ = UINT64_MAX;
}

uint8_t* SimChip::Cell(SimSpace space, unsigned address) {
  switch (space) {
    case SPACE_CODE:
      address &= code_mask_;
      // The 89S8253 decodes A13: nothing answers at 3000-3FFF.
      return address < setup_.code_size ? &flash_[address] : nullptr;
    case SPACE_EEPROM:
      return EepromSize() ? &eeprom_[address & (EepromSize() - 1)] : nullptr;
    case SPACE_USER_ROW:
      return UserRowSize() ? &user_row_[address & (UserRowSize() - 1)] : nullptr;
    default:
      return nullptr;
  }
}

// The lock bits guard the code memory, and by the board's choice the EEPROM
// and the user row as well.
bool SimChip::Guarded(SimSpace space) const {
  return space == SPACE_CODE || setup_.lock_covers_all;
}

uint8_t SimChip::Read(SimSpace space, unsigned address, uint64_t now_ns) {
  if (LockLevel() >= 2 && Guarded(space)) return 0x00;
  const uint8_t* cell = Cell(space, address);
  if (cell == nullptr) return 0xFF;
  const uint8_t value = *cell;
  if (!WriteBusy(now_ns) || busy_space_ > SPACE_USER_ROW) return value;
  switch (setup_.busy_read) {
    case BUSY_TOGGLE:
      return (poll_reads_++ & 1) == 0 ? static_cast<uint8_t>(value ^ 0x80) : value;
    case BUSY_STALE:
      if (space != busy_space_ || busy_first_ == nullptr || cell < busy_first_ ||
          cell >= busy_first_ + busy_count_) {
        return value;
      }
      return old_values_[cell - busy_first_];
    default:
      return static_cast<uint8_t>(value ^ 0x80);
  }
}

// A byte write of the 89S52: timed by chip clocks, then by its own time.
void SimChip::WriteCode(unsigned address, uint8_t value, uint64_t now_ns) {
  if (LockLevel() >= 1 || WriteBusy(now_ns)) return;
  WriteCells(SPACE_CODE, address & code_mask_, &value, 1, 0, now_ns);
  if (setup_.busy_forever) return;
  if (setup_.crystal_khz != 0) {
    write_end_ns_ =
        now_ns + (WRITE_CLOCKS * 1000000 + setup_.crystal_khz - 1) / setup_.crystal_khz + WRITE_NS;
  } else {
    write_end_ns_ = UINT64_MAX;
    write_clock_target_ = xtal_clocks_ + WRITE_CLOCKS;
  }
}

// Programs count bytes from base (a write only clears bits) and is busy for
// busy_ns; data polling then watches the last of them.
void SimChip::WriteCells(SimSpace space, unsigned base, const uint8_t* bytes, unsigned count,
                         uint64_t busy_ns, uint64_t now_ns) {
  if (WriteBusy(now_ns) || (LockLevel() >= 1 && Guarded(space))) return;
  if (space == SPACE_USER_ROW && (fuses_ & FUSE_USER_ROW_LOCKED)) return;
  busy_space_ = space;
  busy_first_ = Cell(space, base);
  busy_count_ = count;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t* cell = Cell(space, base + i);
    old_values_[i] = cell ? *cell : 0xFF;
    if (cell && !(space == SPACE_CODE && BadCell(static_cast<unsigned>(cell - flash_)))) {
      *cell &= bytes[i];
    }
  }
  poll_reads_ = 0;
  write_end_ns_ = setup_.busy_forever ? UINT64_MAX : now_ns + busy_ns;
}

// A lock bit or fuse write: the new bits read back once its time is over.
void SimChip::WriteSetting(SimSpace space, uint8_t value, uint64_t now_ns) {
  if (WriteBusy(now_ns)) return;
  busy_space_ = space;
  if (space == SPACE_LOCK) {
    old_values_[0] = LockByte();
    lock_mask_ = value;
  } else {
    old_values_[0] = fuses_;
    fuses_ = value;
  }
  write_end_ns_ = now_ns + setup_.model->fuse_write_ns;
}

uint8_t SimChip::SignatureByte(unsigned address) const {
  if (setup_.model->protocol != PROTOCOL_S5X) {
    // The later chips keep their signature readable under the lock bits.
    const unsigned index = address - setup_.model->signature_address;
    return index > 2 ? 0xFF : static_cast<uint8_t>(setup_.signature >> (8 * (2 - index)));
  }
  if (address > 2) return 0xFF;
  // A chip locked against reading hides its signature.
  if (LockLevel() >= 2) return static_cast<uint8_t>(address);
  return static_cast<uint8_t>(setup_.signature >> (8 * (2 - address)));
}

bool SimChip::BadCell(unsigned address) const {
  return std::find(setup_.bad_cells.begin(), setup_.bad_cells.end(), address) !=
         setup_.bad_cells.end();
}
