// The chip behind the cable: a microcontroller of the 89S51/89S52 family, or
// one of its successors with 4-byte serial commands (89S8253, 89S2051,
// 89S4051), seen through its serial programming interface (RST, SCK, MOSI,
// MISO, XTAL1).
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

// The instruction sets of the serial interface.
enum SimProtocol : uint8_t {
  PROTOCOL_S5X,    // 89S51/89S52: signature address in byte 2, 2-byte page headers
  PROTOCOL_S8253,  // 89S8253: signature address in byte 3, 3-byte page headers, EEPROM, fuses
  PROTOCOL_S2051,  // 89S2051/89S4051: as the 89S8253, without EEPROM or user-row page commands
};

// How a kind of chip is built and timed: its memories besides the code
// flash, its pages, lock bits and fuses, its SPI mode and its times.
struct SimChipModel {
  SimProtocol protocol;
  unsigned eeprom_size;       // data EEPROM in its own address space; 0: none
  unsigned user_row_size;     // user signature row; 0: none
  unsigned code_page;         // bytes of a code page frame
  unsigned eeprom_page;       // bytes of an EEPROM page frame
  unsigned lock_bits;         // LB1..LBn
  bool has_fuses;             // Fuse1..Fuse4
  uint8_t signature_address;  // of signature byte 0 (the frame's byte 3; S5x: byte 2 from 0)
  uint8_t spi_mode;           // 0: MOSI sampled on SCK rising; 1: on SCK falling
  uint64_t erase_ns;          // chip erase
  uint64_t write_clocks;      // chip clocks of a byte write before its own time (0: none)
  uint64_t write_ns;          // byte write
  uint64_t page_write_ns;     // page write, after the page's last byte (0: bytes one by one)
  uint64_t fuse_write_ns;     // a lock bit or fuse write (0: at once)
};

extern const SimChipModel sim_model_s5x;
extern const SimChipModel sim_model_s8253;
extern const SimChipModel sim_model_s2051;

// The chip types the simulator knows, with their signature bytes.
struct SimChipType {
  const char* name;
  uint32_t signature;  // signature bytes 0, 1, 2 in bits 23..16, 15..8, 7..0
  unsigned code_size;
  const SimChipModel* model;
};

enum { SIM_CHIP_TYPES = 7 };
extern const SimChipType sim_chip_types[SIM_CHIP_TYPES];

// Largest memories of any type.
enum : unsigned { SIM_CODE_MAX = 12288, SIM_EEPROM_MAX = 2048, SIM_USER_ROW_MAX = 64 };
// Largest page that a chip loads before it programs it.
enum : unsigned { SIM_PAGE_MAX = 64 };

// Fuse bits as the fuse read answers them: 0 is the programmed (enabled)
// state of each.
enum SimFuse : uint8_t {
  FUSE_ISP_DISABLED = 0x01,     // Fuse1: serial programming disabled
  FUSE_X2_DISABLED = 0x02,      // Fuse2: x2 clock disabled
  FUSE_USER_ROW_LOCKED = 0x04,  // Fuse3: user row writes disabled, erase keeps the row
  FUSE_CRYSTAL = 0x08,          // Fuse4: the on-chip oscillator runs a crystal (0: external clock)
};
// As the chips ship: serial programming enabled, the x2 clock off, the user
// row writable, the oscillator running a crystal.
constexpr uint8_t SIM_SHIPPED_FUSES = FUSE_X2_DISABLED | FUSE_CRYSTAL;

// What a read answers while a byte write is busy. The data sheet describes
// data polling; other chips of the family may toggle bit 7 or answer the old
// byte, so the simulator offers each.
enum SimBusyRead : uint8_t {
  BUSY_COMPLEMENT,  // the byte with bit 7 inverted on every read
  BUSY_TOGGLE,      // the byte with bit 7 inverted on every second read
  BUSY_STALE,       // the byte as it was before the write
};

// What a chip is made of: its type, its flash and lock bits, its oscillator
// and the faults it carries.
struct SimChipSetup {
  bool present = true;  // false: no chip on the board (MISO floats high)
  uint32_t signature = 0x1E5206;
  unsigned code_size = 8192;
  const SimChipModel* model = &sim_model_s5x;
  uint8_t spi_mode = 0;               // the model's, unless the board says otherwise
  unsigned crystal_khz = 12000;       // 0: the chip runs only on rising edges of XTAL1
  int lock_level = 0;                 // 0..3: lock bits LB1..LBn programmed
  uint8_t fuses = SIM_SHIPPED_FUSES;  // of a chip that has fuses
  bool lock_covers_all = true;        // lock bits guard the EEPROM and the user row too
  std::vector<uint16_t> bad_cells;    // bytes that cannot be programmed
  bool busy_forever = false;          // a write never completes
  SimBusyRead busy_read = BUSY_COMPLEMENT;
  bool lock_stuck = false;   // lock bits cannot be programmed
  bool erase_fails = false;  // a chip erase leaves the memory as it was
};

// The memories that the serial commands reach.
enum SimSpace : uint8_t { SPACE_CODE, SPACE_EEPROM, SPACE_USER_ROW, SPACE_LOCK, SPACE_FUSES };

class SimChip {
 public:
  static constexpr uint64_t ERASE_NS = 500000000;  // 89S52 chip erase: 500 ms
  static constexpr uint64_t WRITE_NS = 400000;     // 89S52 byte write: 64 clocks + 400 us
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
  const uint8_t* Eeprom() const { return eeprom_; }
  uint8_t* Eeprom() { return eeprom_; }
  const uint8_t* UserRow() const { return user_row_; }
  uint8_t* UserRow() { return user_row_; }
  unsigned CodeSize() const { return setup_.code_size; }
  unsigned EepromSize() const { return setup_.model->eeprom_size; }
  unsigned UserRowSize() const { return setup_.model->user_row_size; }
  // The highest lock bit programmed: 0 (none) .. 3 (LB3).
  int LockLevel() const;
  uint8_t Fuses() const { return fuses_; }
  bool ProgrammingMode() const { return prog_mode_; }

 private:
  uint64_t Clocks(uint64_t now_ns) const;
  void XtalRise(uint64_t now_ns);
  void RstRise(uint64_t now_ns);
  void LeaveSerialMode();
  void SckEdge(bool high, bool mosi, uint64_t now_ns);
  void ByteDone(uint64_t now_ns);
  void StartFrame(uint8_t command);
  uint8_t Answer(unsigned index, uint64_t now_ns);
  uint8_t AnswerS5x(uint64_t now_ns);
  uint8_t AnswerFourByte(uint64_t now_ns);
  void Execute(uint64_t now_ns);
  void ExecuteS5x(uint64_t now_ns);
  void ExecuteFourByte(uint64_t now_ns);
  void Erase(uint64_t now_ns);
  uint8_t* Cell(SimSpace space, unsigned address);
  bool Guarded(SimSpace space) const;
  uint8_t Read(SimSpace space, unsigned address, uint64_t now_ns);
  void WriteCode(unsigned address, uint8_t value, uint64_t now_ns);
  void WriteCells(SimSpace space, unsigned base, const uint8_t* bytes, unsigned count,
                  uint64_t busy_ns, uint64_t now_ns);
  void WriteSetting(SimSpace space, uint8_t value, uint64_t now_ns);
  void PageByte(unsigned offset, uint8_t value, uint64_t now_ns);
  unsigned PageBase() const;
  uint8_t SignatureByte(unsigned address) const;
  uint8_t LockByte() const;
  bool WriteBusy(uint64_t now_ns) const { return now_ns < write_end_ns_; }
  bool EraseBusy(uint64_t now_ns) const { return now_ns < erase_end_ns_; }
  bool BadCell(unsigned address) const;

  SimChipSetup setup_;
  unsigned code_mask_;  // address lines the code memory decodes
  uint8_t lock_mask_;   // lock bits programmed: bit 0 = LB1
  uint8_t fuses_;
  const bool sample_on_rise_;  // SPI mode 0: MOSI taken on SCK rising
  unsigned clock_khz_;         // the running oscillator; 0: XTAL1's edges only

  uint8_t pins_ = 0;
  bool powered_ = false;
  bool miso_;

  uint64_t xtal_clocks_ = 0;  // rising edges seen on XTAL1
  uint64_t rst_clock_ = 0;    // chip clock when RST went high
  uint64_t sck_clock_ = 0;    // chip clock of the last SCK edge taken
  bool sck_seen_ = false;     // SCK level as the chip took it

  bool prog_mode_ = false;
  uint8_t in_shift_ = 0;     // bits shifted in from MOSI
  unsigned in_bits_ = 0;     // bits of the current byte received
  unsigned byte_index_ = 0;  // byte of the current frame
  unsigned frame_len_ = 4;
  unsigned header_len_ = 4;           // bytes before a page frame's data
  SimSpace page_space_ = SPACE_CODE;  // memory of a page frame
  bool page_write_ = false;           // the frame loads a page
  uint8_t frame_[4] = {};
  uint8_t page_[SIM_PAGE_MAX];  // bytes of a page frame loaded so far
  uint8_t out_byte_ = 0xFF;     // byte being shifted out on MISO

  uint64_t erase_end_ns_ = 0;
  uint64_t write_end_ns_ = 0;
  uint64_t write_clock_target_ = UINT64_MAX;  // XTAL1 edge that ends the clocked part
  unsigned poll_reads_ = 0;                   // reads since the write started
  SimSpace busy_space_ = SPACE_CODE;          // memory of the write under way
  const uint8_t* busy_first_ = nullptr;       // its first byte
  unsigned busy_count_ = 0;                   // and how many
  uint8_t old_values_[SIM_PAGE_MAX];          // what they held before that write

  uint8_t flash_[SIM_CODE_MAX];
  uint8_t eeprom_[SIM_EEPROM_MAX];
  uint8_t user_row_[SIM_USER_ROW_MAX];
};
