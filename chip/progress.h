// The progress of one pass over a memory (write, read, blank check, verify).
// The pass counts its bytes into a Progress, which tells a sink when a dot
// is due (one per step of bytes) and, a few times between dots, how far the
// pass has come. What the run shows of it (the plain dots, a live line on a
// terminal, percentages) is the sink's business, which the run chooses; with
// no sink the dots are printed plainly, as into a pipe.
#pragma once

#include <cstddef>
#include <cstdint>

// What a run shows of its passes.
class ProgressSink {
 public:
  // A pass begins. prefix: what the row already shows before the dots
  // ("Code: " or ""). total: the bytes the pass will count.
  virtual void Begin(const char* pass, const char* prefix, uint32_t total) = 0;
  // A dot is due; done: the bytes of the pass so far.
  virtual void Dot(uint32_t done) = 0;
  // Between the dots: the bytes so far, an eighth of a dot apart at least.
  virtual void Between(uint32_t done) = 0;
  // The pass ends, having counted done bytes (fewer when an error ends it).
  // Dots due afterwards (the verify's last gap) are printed plainly.
  virtual void End(uint32_t done) = 0;
  // The pass found a byte that is not what it should be.
  virtual void Bad(int32_t address) = 0;

 protected:
  ~ProgressSink() = default;
};

class Progress {
 public:
  // step: bytes per dot. sink: where the pass is shown; null for the plain
  // dots.
  Progress(const char* pass, const char* prefix, uint32_t step, uint32_t total, ProgressSink* sink);
  // Ends a pass that is still open (an error leaves it).
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts bytes: called for every byte, so it costs a comparison or two
  // unless a dot is due or the sink is to be told between dots.
  void Add(uint32_t count) {
    count_ += count;
    done_ += count;
    if (count_ >= step_ || done_ >= next_look_) Advance();
  }

  // Ends the pass: the row shows the prefix and the dots, as piped. Bytes
  // counted afterwards print plain dots.
  void Finish();

  // Reports a byte that is not what it should be.
  void Bad(int32_t address) {
    if (sink_) sink_->Bad(address);
  }

 private:
  void Advance();

  ProgressSink* sink_;
  uint32_t step_;
  uint32_t count_ = 0;  // bytes since the last dot
  uint32_t done_ = 0;   // bytes of the pass
  uint32_t next_look_;  // done_ at which the sink is told next between dots
  uint32_t look_every_;
  bool open_;
};
