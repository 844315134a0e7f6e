/*
 * Splits whole commands into the Send and Transfer pieces that a bit-clocking transport supplies,
 * and holds the base bodies of the optional capabilities, which assert that the matching query
 * said yes.
 */
#include "transport/transport.h"

#include <cstring>

#include "base/messages.h"

// Reached only through a query that said yes: a transport that offers a
// capability overrides it.
void Transport::WritePage(const uint8_t*, unsigned, const uint8_t*, unsigned, bool, uint32_t) {
  KASSERT(PageWrites());
}

bool Transport::CheckedWrite(const uint8_t*, const uint8_t*, uint32_t, uint32_t) {
  KASSERT(ChecksWrites());
  return false;
}

void BitTransport::Command(const uint8_t* out, unsigned count, uint8_t* answer, unsigned answered) {
  if (count > answered) Send(out, count - answered);
  if (answered == 0) return;
  // The answered tail is exchanged in place in answer, which may overlap out, hence memmove: with
  // count 4 and answered 1, three bytes are sent and the fourth is exchanged.
  memmove(answer, out + count - answered, answered);
  Transfer(answer, answered);
}

void BitTransport::CommandLater(const uint8_t* out, unsigned count, uint8_t* answer,
                                unsigned answered) {
  if (count > answered) Send(out, count - answered);
  if (answered == 0) return;
  memmove(answer, out + count - answered, answered);
  TransferLater(answer, answered);
}

void BitTransport::WritePage(const uint8_t* header, unsigned header_bytes, const uint8_t* bytes,
                             unsigned count, bool byte_by_byte, uint32_t byte_wait_us) {
  Send(header, header_bytes);
  if (!byte_by_byte) {
    Send(bytes, count);
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    Send(&bytes[i], 1);
    // The last byte is waited for too.
    if (byte_wait_us != 0) Wait(byte_wait_us);
  }
}
