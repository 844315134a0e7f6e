#include "transport/ftditransport.h"

#include <algorithm>
#include <cstdio>

#include "base/messages.h"
#include "platform/clock.h"

const FtdiLineName ftdi_line_names[FTDI_LINE_NAMES] = {
    {"D0", 0},  {"D1", 1},  {"D2", 2},  {"D3", 3},  {"D4", 4},  {"D5", 5},  {"D6", 6},  {"D7", 7},
    {"TXD", 0}, {"RXD", 1}, {"RTS", 2}, {"CTS", 3}, {"DTR", 4}, {"DSR", 5}, {"DCD", 6}, {"RI", 7},
};

namespace {

constexpr unsigned FULL_SPEED_RATE = 1000000;  // states per second on a full-speed chip
constexpr unsigned HIGH_SPEED_RATE = 2000000;
constexpr unsigned LOWEST_RATE = 16 * 184;        // the slowest baud rate the generator has
constexpr unsigned FAST_PERCENT = 103;            // the generator may run this fast
constexpr unsigned PIECE_BYTES = 64;              // serial bytes turned into states at once
constexpr uint64_t MAX_MEASURED_RATE = 48000000;  // 16 times the fastest baud rate
// The rate is measured in rounds of a few tries of each count of states.
constexpr int MEASURE_ROUNDS = 4;
constexpr int MEASURE_TRIES = 3;
constexpr uint64_t FULL_SPEED_TRIP_NS = 1000000;  // one USB round trip
constexpr uint64_t HIGH_SPEED_TRIP_NS = 125000;

}  // namespace

BitbangPins FtdiDefaultPins() {
  BitbangPins pins;
  pins.sck.line = 0;
  pins.miso.line = 1;
  pins.mosi.line = 2;
  pins.xtal.line = 3;
  pins.rst.line = 4;
  return pins;
}

static int FindFtdiLine(const std::string& name) {
  for (const FtdiLineName& line : ftdi_line_names) {
    if (name == line.name) return line.line;
  }
  return -1;
}

const BitbangLineNames ftdi_map_lines = {.port = "FTDI", .find = FindFtdiLine};

BitbangPins FtdiPinsOf(const BitbangMap& map) {
  const auto line = [](const MapLine& l) {
    return BitbangLine{.line = static_cast<int8_t>(l.line), .inverted = l.inverted};
  };
  BitbangPins pins;
  pins.sck = line(map.sck);
  pins.mosi = line(map.mosi);
  pins.miso = line(map.miso);
  pins.rst = line(map.rst);
  pins.xtal = line(map.xtal);
  return pins;
}

bool ParseFtdiMap(const std::string& text, BitbangPins* pins, std::string* name,
                  std::string* error) {
  BitbangMap map;
  if (!ReadBitbangMap(text, ftdi_map_lines, &map, error)) return false;
  *pins = FtdiPinsOf(map);
  *name = map.name;
  return true;
}

unsigned FtdiPhaseStates(unsigned osc_khz, unsigned rate) {
  // A generated clock has one XTAL edge per state: 8 rising edges take 16.
  if (osc_khz == 0) return 2 * BITBANG_PHASE_CLOCKS;
  const uint64_t fastest = uint64_t(rate) * BITBANG_PHASE_CLOCKS * FAST_PERCENT;
  const uint64_t per_state = uint64_t(osc_khz) * 1000 * 100;
  return unsigned(std::max<uint64_t>(1, (fastest + per_state - 1) / per_state));
}

FtdiPacing FtdiPace(unsigned osc_khz, unsigned max_rate) {
  if (osc_khz == 0) return {max_rate, FtdiPhaseStates(0, max_rate)};
  // One state per phase where the generator can go that slowly.
  const uint64_t single = uint64_t(osc_khz) * 1000 * 100 / (BITBANG_PHASE_CLOCKS * FAST_PERCENT);
  const unsigned rate = unsigned(std::clamp<uint64_t>(single, LOWEST_RATE, max_rate));
  return {rate, FtdiPhaseStates(osc_khz, rate)};
}

FtdiTransport::FtdiTransport(const FtdiSelection& selection, const BitbangPins& pins,
                             unsigned osc_khz, bool rst_inverted)
    : selection_(selection),
      pins_(pins),
      osc_khz_(osc_khz),
      rst_inverted_(rst_inverted),
      engine_(pins, !rst_inverted, 1, false) {
  if (osc_khz == 0 && pins.xtal.line < 0) {
    Fatal(EXIT_SETTINGS, "adapter: -o0 needs an XTAL line in the pin-map file\n");
  }
}

FtdiTransport::~FtdiTransport() { static_cast<void>(Release()); }

// Also after an On that failed half way: the device is released with RST
// inactive in the polarity of the board.
bool FtdiTransport::Release() {
  on_ = false;
  return !device_.IsOpen() || device_.Release(engine_.Levels(false));
}

void FtdiTransport::On() {
  if (!device_.IsOpen()) device_.Open(selection_);
  device_.SetResetLine(pins_.rst.line);
  batch_ = device_.Chunk();
  SetPacing(FtdiPace(osc_khz_, device_.HighSpeed() ? HIGH_SPEED_RATE : FULL_SPEED_RATE));
  device_.Configure(engine_.OutputMask(), engine_.Levels(true), pacing_.rate);
  on_ = true;
  // What the baud rate makes of the pin-state clock differs between chips
  // and libraries: where the states run faster than asked, the phases and
  // waits are counted at the rate they really run.
  const unsigned measured = MeasureRate();
  Trace(1, "\t%% FTDI pin states: %u per second asked, %u measured\n", pacing_.rate, measured);
  // The asked rate's margin covers a generator a little fast.
  if (uint64_t(measured) * 100 > uint64_t(pacing_.rate) * FAST_PERCENT) {
    SetPacing({measured, FtdiPhaseStates(osc_khz_, measured)});
  }
}

bool FtdiTransport::UseSpiMode(SpiMode mode) {
  if (mode == spi_mode_) return true;
  spi_mode_ = mode;
  if (on_) {
    Flush();
    SetPacing(pacing_);
  }
  return true;
}

// In mode 1 a quarter of the low phase (at least a state) comes after the
// high phase, with the bit still on MOSI.
void FtdiTransport::SetPacing(const FtdiPacing& pacing) {
  pacing_ = pacing;
  unsigned hold = 0;
  if (spi_mode_ != SPI_MODE_0) {
    pacing_.phase_states = std::max(pacing_.phase_states, 2u);
    hold = (pacing_.phase_states + 3) / 4;
  }
  engine_ = BitbangEngine(pins_, !rst_inverted_, pacing_.phase_states, osc_khz_ == 0, hold);
  const unsigned capacity = std::max(batch_, PIECE_BYTES * engine_.ByteStates()) + 1;
  room_ = capacity;
  // With room to fill the last packet.
  states_.assign(capacity + device_.PacketData(), 0);
  samples_.assign(capacity + device_.PacketData(), 0);
  pending_ = 0;
  later_.clear();
  later_.reserve(MAX_LATER);
}

unsigned FtdiTransport::MeasureRate() {
  // The time of n states and of 2n states, each one round trip: the
  // difference is n states alone. Delays of the host only ever add time, so
  // the shortest of a few tries of each is the truest. On a loaded host a
  // round may keep a delay in its tries of 2n states and read the rate
  // slower than it is, which would make the SCK phases and the waits too
  // short; or in its tries of n states and read it faster, which makes every
  // wait longer. So the rounds are several, and the second fastest is taken:
  // one round that reads too fast and two that read too slow are outvoted.
  // Whole packets, so that neither count waits for the latency timer.
  const unsigned packet = device_.PacketData();
  const unsigned n = std::min(batch_, room_ - 1) / 2 / packet * packet;
  uint64_t rates[MEASURE_ROUNDS];
  for (uint64_t& rate : rates) {
    uint64_t once = UINT64_MAX, twice = UINT64_MAX;
    for (int attempt = 0; attempt < MEASURE_TRIES; ++attempt) {
      for (unsigned count : {n, 2 * n}) {
        pending_ = engine_.Idle(count, true, states_.data());
        const uint64_t start = MonotonicClockNs();
        Flush();
        uint64_t& shortest = count == n ? once : twice;
        shortest = std::min(shortest, MonotonicClockNs() - start);
      }
    }
    // Where the round trip hides the states, they run too fast to be told.
    rate = twice <= once ? MAX_MEASURED_RATE
                         : std::min(uint64_t(n) * 1000000000 / (twice - once), MAX_MEASURED_RATE);
  }
  std::sort(rates, rates + MEASURE_ROUNDS);
  return unsigned(rates[MEASURE_ROUNDS - 2]);
}

// A chip that stopped answering gets nothing more: its error has been told,
// and its lines were not released, so nothing claims they were.
void FtdiTransport::Off() {
  if (!on_) return;
  if (device_.Failed()) {
    pending_ = 0;
    later_.clear();
  }
  Flush();
  if (!Release()) Fail(EXIT_SETTINGS);
  puts("Reset pin released");
}

void FtdiTransport::Flush() {
  if (pending_ == 0) return;
  // Whole USB packets of samples come back at once, a part of one only after
  // the chip's latency timer: the lines are held as they are to the end of
  // the last packet.
  const unsigned part = pending_ % device_.PacketData();
  if (part) pending_ += engine_.Idle(device_.PacketData() - part, true, states_.data() + pending_);
  device_.Exchange(states_.data(), samples_.data(), pending_);
  round_trips_ += (pending_ + batch_ - 1) / batch_;
  pending_ = 0;
  for (const Later& later : later_) {
    engine_.Answer(samples_.data() + later.first, later.count, later.bytes);
  }
  later_.clear();
}

void FtdiTransport::MakeRoom(unsigned count) {
  if (pending_ + count > room_) Flush();
}

void FtdiTransport::Send(const uint8_t* bytes, unsigned count) {
  for (unsigned done = 0; done < count;) {
    const unsigned n = std::min(count - done, PIECE_BYTES);
    MakeRoom(n * engine_.ByteStates());
    pending_ += engine_.Bytes(bytes + done, n, states_.data() + pending_);
    done += n;
  }
}

void FtdiTransport::TransferLater(uint8_t* bytes, unsigned count) {
  for (unsigned done = 0; done < count;) {
    const unsigned n = std::min(count - done, PIECE_BYTES);
    // One state after the bytes, whose sample shows MISO after the last bit.
    MakeRoom(n * engine_.ByteStates() + 1);
    if (later_.size() == MAX_LATER) Flush();
    later_.push_back({bytes + done, n, pending_});
    pending_ += engine_.Bytes(bytes + done, n, states_.data() + pending_);
    pending_ += engine_.Idle(1, true, states_.data() + pending_);
    done += n;
  }
}

void FtdiTransport::Transfer(uint8_t* bytes, unsigned count) {
  TransferLater(bytes, count);
  Flush();
}

unsigned FtdiTransport::StatesFor(uint32_t us) const {
  const uint64_t per_s = uint64_t(pacing_.rate) * FAST_PERCENT / 100;
  return unsigned((uint64_t(us) * per_s + 999999) / 1000000);
}

void FtdiTransport::Wait(uint32_t us) {
  const unsigned count = StatesFor(us);
  // With the clock generated the chip needs it to run through the wait; else
  // the wait rides in the stream when the round trip it waits for has room.
  const unsigned room = (pending_ + batch_ - 1) / batch_ * batch_;
  if (osc_khz_ == 0 || (pending_ > 0 && pending_ + count <= room)) {
    for (unsigned done = 0; done < count;) {
      const unsigned n = std::min<unsigned>(count - done, room_ - 1);
      MakeRoom(n);
      pending_ += engine_.Idle(n, true, states_.data() + pending_);
      done += n;
    }
    return;
  }
  Flush();
  WaitSinceNs(MonotonicClockNs(), uint64_t(us) * 1000);
}

void FtdiTransport::ResetPulse(uint32_t us) {
  const unsigned count = us ? StatesFor(us) : 2 * pacing_.phase_states;
  if (osc_khz_ == 0 || count < batch_) {
    // With the clock generated a long pulse takes more states than the
    // buffer holds: it goes out in pieces that fit.
    for (unsigned done = 0; done < count;) {
      const unsigned n = std::min<unsigned>(count - done, room_ - 1);
      MakeRoom(n);
      pending_ += engine_.Idle(n, false, states_.data() + pending_);
      done += n;
    }
    MakeRoom(1);
    pending_ += engine_.Idle(1, true, states_.data() + pending_);
    Flush();
    return;
  }
  Flush();
  states_[0] = engine_.Levels(false);
  device_.Exchange(states_.data(), samples_.data(), 1);
  WaitSinceNs(MonotonicClockNs(), uint64_t(us) * 1000);
  states_[0] = engine_.Levels(true);
  device_.Exchange(states_.data(), samples_.data(), 1);
  round_trips_ += 2;
}

// Cycles of a microsecond, as the parallel port's writes: a wait of a second
// in microseconds times the cycles of a millisecond stays within 32 bits. A
// bit shorter than a cycle counts as none, so that the part of a write cycle
// that bits cover is never overestimated.
TransportPace FtdiTransport::Pace() const {
  constexpr uint64_t CYCLE_NS = 1000;
  const unsigned rate = pacing_.rate ? pacing_.rate : FULL_SPEED_RATE;
  const uint64_t bit_ns = 2ull * pacing_.phase_states * 1000000000ull / rate;
  const uint64_t trip_ns = device_.HighSpeed() ? HIGH_SPEED_TRIP_NS : FULL_SPEED_TRIP_NS;
  return {.cycles_per_ms = unsigned(1000000 / CYCLE_NS),
          .bit_cycles = unsigned(bit_ns / CYCLE_NS),
          .command_cycles = unsigned((32 * bit_ns + trip_ns) / CYCLE_NS),
          .clock_khz = osc_khz_ == 0 ? rate / 2000 : 0};
}

// A line as the wiring names it: D0/TXD, with a tilde where it is inverted.
static std::string FtdiLineName(const BitbangLine& line) {
  const int n = line.line;
  return std::string(line.inverted ? "~" : "") + ftdi_line_names[n].name + "/" +
         ftdi_line_names[FTDI_LINE_NAMES / 2 + n].name;
}

std::string FtdiTransport::NoAnswerHint() const {
  std::string wiring = "SCK " + FtdiLineName(pins_.sck) + ", MISO " + FtdiLineName(pins_.miso) +
                       ", MOSI " + FtdiLineName(pins_.mosi) + ", RST " + FtdiLineName(pins_.rst);
  std::string clock;
  if (osc_khz_ == 0) {
    wiring += ", XTAL " + FtdiLineName(pins_.xtal);
    clock = "the clock (-o0 drives XTAL; a board with its own crystal needs -o)";
  } else if (pins_.xtal.line >= 0) {
    clock =
        "the crystal (-o, or -o0 to have kestrel drive XTAL on " + FtdiLineName(pins_.xtal) + ")";
  } else {
    clock = "the crystal (-o)";
  }
  return "Check the wiring (" + wiring + "), the target's power, " + clock +
         " and the reset polarity (-ar).";
}
