#include "tools/standin/ftdibus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/clock.h"
#include "platform/simstatefile.h"

namespace {

std::string Environment(const char* name, const char* otherwise) {
  const char* value = getenv(name);
  return value ? value : otherwise;
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

// The lines of the serial port that are outputs: TXD, RTS# and DTR#.
constexpr uint8_t TXD = 1u << 0, RTS = 1u << 2, DTR = 1u << 4;

// Waits until the host's clock reaches ns, sleeping through all but the last
// stretch.
void WaitUntil(uint64_t ns) {
  for (uint64_t now = MonotonicClockNs(); now < ns; now = MonotonicClockNs()) {
    if (ns - now > 300000) {
      usleep(useconds_t((ns - now) / 1000 - 200));
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace

bool FtdiHighSpeed(uint16_t product) {
  return product == 0x6010 || product == 0x6011 || product == 0x6014;
}

void FtdiBus::Load(unsigned clock_factor) {
  if (IsOpen()) return;
  writes_ = 0;
  unplugged_ = false;
  chips_.clear();
  for (const std::string& entry :
       Fields(Environment("KESTREL_FTDI_DEVICES", "0403:6001:KS000001"))) {
    unsigned vendor, product;
    char serial[64] = "";
    if (sscanf(entry.c_str(), "%x:%x:%63s", &vendor, &product, serial) >= 2) {
      chips_.push_back({uint16_t(vendor), uint16_t(product), serial});
    }
  }
  static const struct {
    const char* name;
    uint8_t pin;
  } names[] = {
      {"SCK", PIN_SCK}, {"MOSI", PIN_MOSI}, {"RST", PIN_RST}, {"XTAL", PIN_XTAL1}, {"MISO", 0}};
  wires_.clear();
  miso_line_ = -1;
  for (const std::string& pair :
       Fields(Environment("KESTREL_FTDI_WIRING", "SCK=0,MISO=1,MOSI=2,XTAL=3,RST=4"))) {
    const size_t equals = pair.find('=');
    const std::string signal = pair.substr(0, equals);
    std::string line = equals == std::string::npos ? "" : pair.substr(equals + 1);
    const bool inverted = !line.empty() && line[0] == '~';
    if (inverted) line.erase(0, 1);
    for (const auto& name : names) {
      if (signal != name.name || line.empty()) continue;
      if (name.pin == 0) {
        miso_line_ = atoi(line.c_str());
        miso_inverted_ = inverted;
      } else {
        wires_.push_back({name.pin, atoi(line.c_str()), inverted});
      }
    }
  }
  const int factor = atoi(Environment("KESTREL_FTDI_CLOCK_FACTOR", "0").c_str());
  clock_factor_ = factor > 0 ? unsigned(factor) : clock_factor;
  const std::string latency = Environment("KESTREL_FTDI_LATENCY_US", "");
  fixed_latency_ns_ = latency.empty() ? 0 : strtoull(latency.c_str(), nullptr, 10) * 1000;
  fail_ = Environment("KESTREL_FTDI_FAIL", "");
  fail_write_ = fail_.rfind("transfer:", 0) == 0 ? atol(fail_.c_str() + 9) : 0;
}

bool FtdiBus::Open(size_t position, std::string* error) {
  const std::string path = Environment("KESTREL_FTDI_SIM", "");
  if (path.empty()) {
    *error = "no state file named (KESTREL_FTDI_SIM)";
    return false;
  }
  state_ = SimState();
  bool timed_out;
  if (!SimLockStateFile(path, &state_fd_, &timed_out, error) ||
      !SimLoadStateFile(state_fd_, &state_, error)) {
    if (state_fd_ >= 0) close(state_fd_);
    state_fd_ = -1;
    *error = path + ": " + *error;
    return false;
  }
  state_path_ = path;
  open_chip_ = position;
  target_ = std::make_unique<SimWiredChip>(state_);
  start_ns_ = MonotonicClockNs();
  busy_until_ = 0;
  latency_ns_ = fixed_latency_ns_ ? fixed_latency_ns_ : 16000000;
  packet_ = FtdiHighSpeed(chips_[position].product) ? 510 : 62;
  Purge();
  bitbang_ = synchronous_ = false;
  dtr_ = rts_ = false;
  baud_ = 9600;
  SerialPortLines();
  return true;
}

bool FtdiBus::Close(std::string* error) {
  if (!IsOpen()) return true;
  target_->StoreState(&state_);
  const bool saved = SimSaveStateFile(state_path_, state_fd_, state_, error);
  if (!saved) *error = state_path_ + ": " + *error;
  close(state_fd_);
  state_fd_ = -1;
  chip_pins_ = target_->Pins();
  target_.reset();
  return saved;
}

void FtdiBus::SetLatencyNs(uint64_t ns) {
  if (!fixed_latency_ns_) latency_ns_ = ns;
}

void FtdiBus::SetBitMode(uint8_t mask, bool bitbang, bool synchronous) {
  bitbang_ = bitbang;
  synchronous_ = synchronous;
  if (!bitbang) {
    SerialPortLines();
    return;
  }
  mask_ = mask;
  DriveChip(Now());
}

void FtdiBus::SetModemLines(int dtr, int rts) {
  if (dtr >= 0) dtr_ = dtr != 0;
  if (rts >= 0) rts_ = rts != 0;
  if (!bitbang_) SerialPortLines();
}

void FtdiBus::SerialPortLines() {
  mask_ = TXD | RTS | DTR;
  latch_ = uint8_t(TXD | (rts_ ? 0 : RTS) | (dtr_ ? 0 : DTR));
  DriveChip(Now());
}

uint64_t FtdiBus::Now() const { return MonotonicClockNs() - start_ns_; }

uint8_t FtdiBus::Pins() const {
  uint8_t pins = static_cast<uint8_t>((latch_ & mask_) | ~mask_);
  if (miso_line_ >= 0 && !(mask_ & (1u << miso_line_))) {
    const bool level = target_->Miso() != miso_inverted_;
    pins = static_cast<uint8_t>((pins & ~(1u << miso_line_)) | (level << miso_line_));
  }
  return pins;
}

void FtdiBus::DriveChip(uint64_t now_ns) {
  uint8_t chip_pins = 0;
  const uint8_t driven = latch_ & mask_;
  for (const Wire& wire : wires_) {
    if (!(mask_ & (1u << wire.line))) continue;
    if (((driven >> wire.line) & 1) != wire.inverted) chip_pins |= wire.chip_pin;
  }
  target_->Drive(chip_pins, now_ns);
}

bool FtdiBus::Write(const uint8_t* states, size_t count) {
  ++writes_;
  if (fail_write_ && writes_ >= fail_write_) unplugged_ = true;
  if (unplugged_) return false;
  const uint64_t state_ns = 1000000000ull / (16ull * baud_ * clock_factor_);
  uint64_t t = std::max(Now(), busy_until_);
  for (size_t i = 0; i < count; ++i, t += state_ns) {
    // No state before the real time: where serving the states is slower than
    // their clock, the chip sees them as slowly as the program does.
    t = std::max(t, Now());
    if (synchronous_) samples_.push_back({Pins(), t});
    latch_ = states[i];
    DriveChip(t);
  }
  busy_until_ = t;
  return true;
}

void FtdiBus::NextPacket(size_t* end, uint64_t* sent) const {
  const uint64_t deadline = std::max(sent_, samples_[ready_].at) + latency_ns_;
  size_t last = ready_;
  while (last < samples_.size() && last - ready_ < packet_ && samples_[last].at <= deadline) ++last;
  *end = last;
  *sent = last - ready_ == packet_ ? samples_[last - 1].at : deadline;
}

size_t FtdiBus::Ready() {
  const uint64_t now = Now();
  while (ready_ < samples_.size()) {
    size_t end;
    uint64_t sent;
    NextPacket(&end, &sent);
    if (sent > now) break;
    ready_ = end;
    sent_ = sent;
  }
  return ready_;
}

size_t FtdiBus::WaitFor(size_t count) {
  count = std::min(count, samples_.size());
  while (ready_ < count) {
    size_t end;
    uint64_t sent;
    NextPacket(&end, &sent);
    WaitUntil(start_ns_ + sent);
    ready_ = end;
    sent_ = sent;
  }
  return count;
}

size_t FtdiBus::Take(uint8_t* samples, size_t count) {
  const size_t n = std::min(count, ready_);
  for (size_t i = 0; i < n; ++i) {
    samples[i] = samples_.front().pins;
    samples_.pop_front();
  }
  ready_ -= n;
  return n;
}

void FtdiBus::Purge() {
  samples_.clear();
  ready_ = 0;
  sent_ = Now();
}
