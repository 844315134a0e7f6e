#include "sim/simchip.h"

#include <algorithm>
#include <cstring>

const SimChipType sim_chip_types[SIM_CHIP_TYPES] = {
    {"89S51", 0x1E5106, 4096},
    {"89LS51", 0x1E6106, 4096},
    {"89S52", 0x1E5206, 8192},
    {"89LS52", 0x1E6206, 8192},
};

namespace {

// Serial programming instructions (first byte of a frame).
constexpr uint8_t CMD_PROGRAM = 0xAC;  // AC 53: programming enable, AC 80: erase, AC E0|n: lock
constexpr uint8_t CMD_READ = 0x20;
constexpr uint8_t CMD_WRITE = 0x40;
constexpr uint8_t CMD_READ_LOCK = 0x24;
constexpr uint8_t CMD_SIGNATURE = 0x28;
constexpr uint8_t CMD_PAGE_READ = 0x30;
constexpr uint8_t CMD_PAGE_WRITE = 0x50;
constexpr uint8_t PROGRAM_ENABLE = 0x53;
constexpr uint8_t CHIP_ERASE = 0x80;
constexpr uint8_t WRITE_LOCK = 0xE0;
constexpr uint8_t ENABLE_ECHO = 0x69;
constexpr unsigned PAGE_FRAME = 2 + 256;

}  // namespace

SimChip::SimChip(const SimChipSetup& setup) : setup_(setup), lock_level_(setup.lock_level) {
  memset(flash_, 0xFF, sizeof flash_);
  setup_.code_size = std::min(setup_.code_size, static_cast<unsigned>(sizeof flash_));
  // No chip: the MISO line floats high. A chip starts without power (the
  // target powers it with the first pin levels) and pulls MISO low.
  miso_ = !setup_.present;
}

uint64_t SimChip::Clocks(uint64_t now_ns) const {
  if (setup_.crystal_khz == 0) return xtal_clocks_;
  // Split at whole milliseconds so that the product cannot overflow.
  const uint64_t ms = now_ns / 1000000, rest = now_ns % 1000000;
  return ms * setup_.crystal_khz + rest * setup_.crystal_khz / 1000000;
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
    if (!setup_.busy_forever) write_end_ns_ = now_ns + WRITE_NS;
  }
}

void SimChip::RstRise(uint64_t now_ns) {
  LeaveSerialMode();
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
  if (high) {
    // MOSI is sampled on the rising edge, most significant bit first.
    in_shift_ = static_cast<uint8_t>(in_shift_ << 1 | (mosi ? 1 : 0));
    if (++in_bits_ == 8) ByteDone(now_ns);
  } else {
    // MISO changes after the falling edge.
    miso_ = (out_byte_ >> (7 - in_bits_)) & 1;
  }
}

void SimChip::ByteDone(uint64_t now_ns) {
  const uint8_t value = in_shift_;
  const unsigned index = byte_index_++;
  in_bits_ = 0;
  in_shift_ = 0;
  if (index == 0) {
    frame_len_ = (value == CMD_PAGE_READ || value == CMD_PAGE_WRITE) ? PAGE_FRAME : 4;
  }
  if (index < 4) frame_[index] = value;
  const bool erasing = EraseBusy(now_ns);
  // While an erase runs the chip ignores every command and MISO stays high.
  out_byte_ = erasing ? 0xFF : Answer(index, now_ns);
  if (!erasing && prog_mode_ && frame_[0] == CMD_PAGE_WRITE && index >= 2) {
    WriteCode(frame_[1] << 8 | (index - 2), value, now_ns);
  }
  if (byte_index_ < frame_len_) return;
  byte_index_ = 0;
  if (!erasing) Execute(now_ns);
}

// The byte shifted out while byte index + 1 of the frame comes in.
uint8_t SimChip::Answer(unsigned index, uint64_t now_ns) {
  if (frame_[0] == CMD_PAGE_READ) {
    if (!prog_mode_ || index < 1 || index >= PAGE_FRAME - 1) return 0xFF;
    return ReadCode(frame_[1] << 8 | (index - 1), now_ns);
  }
  if (index != 2) return 0xFF;
  if (frame_[0] == CMD_PROGRAM && frame_[1] == PROGRAM_ENABLE) return ENABLE_ECHO;
  if (!prog_mode_) return 0xFF;
  switch (frame_[0]) {
    case CMD_READ:
      return ReadCode(frame_[1] << 8 | frame_[2], now_ns);
    case CMD_READ_LOCK:
      // LB3..LB1 in bits 4..2; lock bit n is programmed when the level is n or more.
      return static_cast<uint8_t>(((1u << lock_level_) - 1) << 2);
    case CMD_SIGNATURE:
      return SignatureByte(frame_[1]);
    default:
      return 0xFF;
  }
}

void SimChip::Execute(uint64_t now_ns) {
  if (frame_[0] == CMD_PROGRAM && frame_[1] == PROGRAM_ENABLE) {
    prog_mode_ = true;
    return;
  }
  if (!prog_mode_) return;
  if (frame_[0] == CMD_WRITE) {
    WriteCode(frame_[1] << 8 | frame_[2], frame_[3], now_ns);
  } else if (frame_[0] == CMD_PROGRAM && frame_[1] == CHIP_ERASE) {
    if (!setup_.erase_fails) memset(flash_, 0xFF, sizeof flash_);
    lock_level_ = 0;
    erase_end_ns_ = now_ns + ERASE_NS;
    write_end_ns_ = 0;
    write_clock_target_ = UINT64_MAX;
  } else if (frame_[0] == CMD_PROGRAM && (frame_[1] & 0xFC) == WRITE_LOCK) {
    // Lock bit n takes only when bit n - 1 is already programmed.
    const int bit = frame_[1] & 3;
    if (bit != 0 && bit <= lock_level_ + 1 && !setup_.lock_stuck) {
      lock_level_ = std::max(lock_level_, bit);
    }
  }
}

uint8_t SimChip::ReadCode(unsigned address, uint64_t now_ns) {
  if (lock_level_ >= 2) return 0x00;
  address &= setup_.code_size - 1;
  const uint8_t value = flash_[address];
  if (!WriteBusy(now_ns)) return value;
  switch (setup_.busy_read) {
    case BUSY_TOGGLE:
      return (poll_reads_++ & 1) == 0 ? static_cast<uint8_t>(value ^ 0x80) : value;
    case BUSY_STALE:
      return address == write_address_ ? old_value_ : value;
    default:
      return static_cast<uint8_t>(value ^ 0x80);
  }
}

void SimChip::WriteCode(unsigned address, uint8_t value, uint64_t now_ns) {
  if (lock_level_ >= 1 || WriteBusy(now_ns)) return;
  address &= setup_.code_size - 1;
  write_address_ = address;
  old_value_ = flash_[address];
  // Programming only clears bits; erase is the only way back to ones.
  if (!BadCell(address)) flash_[address] &= value;
  poll_reads_ = 0;
  if (setup_.busy_forever) {
    write_end_ns_ = UINT64_MAX;
  } else if (setup_.crystal_khz != 0) {
    write_end_ns_ = now_ns + (WRITE_CLOCKS * 1000000 + setup_.crystal_khz - 1) / setup_.crystal_khz +
                    WRITE_NS;
  } else {
    write_end_ns_ = UINT64_MAX;
    write_clock_target_ = xtal_clocks_ + WRITE_CLOCKS;
  }
}

uint8_t SimChip::SignatureByte(unsigned index) const {
  if (index > 2) return 0xFF;
  // A chip locked against reading hides its signature.
  if (lock_level_ >= 2) return static_cast<uint8_t>(index);
  return static_cast<uint8_t>(setup_.signature >> (8 * (2 - index)));
}

bool SimChip::BadCell(unsigned address) const {
  return std::find(setup_.bad_cells.begin(), setup_.bad_cells.end(), address) !=
         setup_.bad_cells.end();
}
