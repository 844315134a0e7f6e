// Feeds arbitrary bytes to the state-file reader, through the file as a run
// reads it. Every file that is taken must come back the same: the state
// written out and read again is the same state, and written out again the
// same text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/simstatefile.h"
#include "sim/simstate.h"

// The state read from text through a file in memory, as a run reads its
// file; false when the reader refuses it.
static bool Load(const uint8_t* data, size_t size, SimState* state) {
  const int fd = memfd_create("state", 0);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += static_cast<size_t>(n);
  }
  std::string error;
  const bool taken = SimLoadStateFile(fd, state, &error);
  close(fd);
  if (!taken && error.empty()) abort();  // a refusal always says why
  return taken;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SimState state;
  if (!Load(data, size, &state)) return 0;
  const std::string text = SimFormatState(state);
  SimState again;
  if (!Load(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &again)) {
    // Only a text beyond the size bound may be refused: the comments of a
    // file near it grow by the written lines.
    if (text.size() <= SIM_STATE_MAX_BYTES) abort();
    return 0;
  }
  if (SimFormatState(again) != text) abort();
  return 0;
}
