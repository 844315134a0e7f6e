// The chip behind the cable: an 89S51/89S52-family microcontroller seen
// through its serial programming interface (RST, SCK, MOSI, MISO, XTAL1).
#pragma once

#include <cstdint>
#include <vector>

// Input pins of the chip, as the cable drives them (1 = high).
enum ChipPin : uint8_t {
  PIN_MOSI = 0x01,
  PIN_SCK = 0x02,
  PIN_RST = 0x04,
  PIN_XTAL1 = 0x08,
  PIN_VCC = 0x10,  // the chip has power
};

// The chip types the simulator knows, with their signature bytes.
struct SimChipType {
  const char* name;
  uint32_t signature;  // signature bytes 0, 1, 2 in bits 23..16, 15..8, 7..0
  unsigned code_size;
};

enum { SIM_CHIP_TYPES = 4 };

// What a read answers while a byte write is busy. The data sheet describes
// data polling; other chips of the family may toggle bit 7 or answer the old
// byte, so the simulator offers each.
enum SimBusyRead : uint8_t {
  BUSY_COMPLEMENT,  // the byte with bit 7 inverted on every read
  BUSY_TOGGLE,      // the byte with bit 7 inverted on every second read
  BUSY_STALE,       // the byte as it was before the write
};
extern const SimChipType sim_chip_types[SIM_CHIP_TYPES];

// What a chip is made of: its type, its flash and lock bits, its oscillator
// and the faults it carries.
struct SimChipSetup {
  bool present = true;          // false: no chip on the board (MISO floats high)
  uint32_t signature = 0x1E5206;
  unsigned code_size = 8192;
  unsigned crystal_khz = 12000;  // 0: the chip runs only on rising edges of XTAL1
  int lock_level = 0;            // 0..3: lock bits LB1..LBn programmed
  std::vector<uint16_t> bad_cells;  // bytes that cannot be programmed
  bool busy_forever = false;     // a write never completes
  SimBusyRead busy_read = BUSY_COMPLEMENT;
  bool lock_stuck = false;       // lock bits cannot be programmed
  bool erase_fails = false;      // a chip erase leaves the memory as it was
};

class SimChip {
 public:
  static constexpr uint64_t ERASE_NS = 500000000;  // chip erase: 500 ms
  static constexpr uint64_t WRITE_NS = 400000;     // byte write: 64 clocks + 400 us
  static constexpr uint64_t WRITE_CLOCKS = 64;
  static constexpr uint64_t SCK_PHASE_CLOCKS = 8;  // shortest SCK high or low phase
  static constexpr uint64_t RST_SCK_CLOCKS = 64;   // SCK low after RST goes high

  explicit SimChip(const SimChipSetup& setup);

  // The cable drives new levels on the input pins at virtual time now_ns.
  // Called only when at least one pin changed.
  void SetPins(uint8_t pins, uint64_t now_ns);

  // Level of the MISO pin.
  bool Miso() const { return miso_; }

  const uint8_t* Flash() const { return flash_; }
  uint8_t* Flash() { return flash_; }
  unsigned CodeSize() const { return setup_.code_size; }
  int LockLevel() const { return lock_level_; }
  bool ProgrammingMode() const { return prog_mode_; }

 private:
  uint64_t Clocks(uint64_t now_ns) const;
  void XtalRise(uint64_t now_ns);
  void RstRise(uint64_t now_ns);
  void LeaveSerialMode();
  void SckEdge(bool high, bool mosi, uint64_t now_ns);
  void ByteDone(uint64_t now_ns);
  uint8_t Answer(unsigned index, uint64_t now_ns);
  void Execute(uint64_t now_ns);
  uint8_t ReadCode(unsigned address, uint64_t now_ns);
  void WriteCode(unsigned address, uint8_t value, uint64_t now_ns);
  uint8_t SignatureByte(unsigned index) const;
  bool WriteBusy(uint64_t now_ns) const { return now_ns < write_end_ns_; }
  bool EraseBusy(uint64_t now_ns) const { return now_ns < erase_end_ns_; }
  bool BadCell(unsigned address) const;

  SimChipSetup setup_;
  uint8_t flash_[8192];
  int lock_level_;

  uint8_t pins_ = 0;
  bool powered_ = false;
  bool miso_;

  uint64_t xtal_clocks_ = 0;       // rising edges seen on XTAL1
  uint64_t rst_clock_ = 0;         // chip clock when RST went high
  uint64_t sck_clock_ = 0;         // chip clock of the last SCK edge taken
  bool sck_seen_ = false;          // SCK level as the chip took it

  bool prog_mode_ = false;
  uint8_t in_shift_ = 0;           // bits shifted in from MOSI
  unsigned in_bits_ = 0;           // bits of the current byte received
  unsigned byte_index_ = 0;        // byte of the current frame
  unsigned frame_len_ = 4;
  uint8_t frame_[4] = {};
  uint8_t out_byte_ = 0xFF;        // byte being shifted out on MISO

  uint64_t erase_end_ns_ = 0;
  uint64_t write_end_ns_ = 0;
  uint64_t write_clock_target_ = UINT64_MAX;  // XTAL1 edge that ends the clocked part
  unsigned poll_reads_ = 0;        // reads since the write started
  unsigned write_address_ = 0;     // byte of the write under way
  uint8_t old_value_ = 0xFF;       // what it held before that write
};
