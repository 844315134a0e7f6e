// The serial programming commands of the chip, sent through a transport.
#pragma once

#include <cstdint>

#include "base/releases.h"
#include "chip/device.h"
#include "transport/transport.h"

// A chip locked to level 2 or 3 answers its signature reads with 00, 01, 02.
bool LooksProtected(uint32_t id);
// Sets the transport's serial clock for the requested chip's SPI mode (a
// transport that cannot speak it ends the run with 70), switches it on,
// with switching it off added to releases, then identifies the chip and
// reports its lock state (none where no chip answers: the run ends there).
void Connect(Chip& chip, Transport& transport, Releases& releases);
void Erase(Chip& chip, Transport& transport);
void ReadLock(Chip& chip, Transport& transport);
void ShowLockState(const Chip& chip);
char Lock(Chip& chip, Transport& transport, char level_char);
// The byte commands of a memory: code, data (EEPROM) or user row.
uint8_t ReadByte(Transport& transport, int32_t address, Memory memory = Memory::code);
// Reads count bytes from first with one read command each, their answers
// gathered at the transport's next Sync: the page read of a transport
// without page reads.
void ReadBytesQueued(Transport& transport, int32_t first, int32_t count, uint8_t* bytes,
                     Memory memory);
void WriteByte(Transport& transport, int32_t address, uint8_t byte, Memory memory = Memory::code);
// The memory whose byte commands serve a memory of the chip: the 89S5x
// speak the code memory's for both.
Memory CommandSet(const Chip& chip, Memory memory);
// Bytes of the chip's page commands of a memory; 0 when it has none.
int PageBytes(const Chip& chip, Memory memory);
// Reads the page of the memory that holds address, PageBytes long.
void ReadPage(const Chip& chip, Transport& transport, int32_t address, uint8_t* bytes,
              Memory memory = Memory::code);
// True when address came to hold byte within time_us (bounded when 0).
bool PollReady(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
               int32_t time_us, Memory memory = Memory::code);
// A polled byte write, or the transport's checked write where it offers one.
void PolledWrite(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte);
// True for a byte that a polled write leaves out: 0xFF on an erased chip.
bool PolledWriteSkips(const Chip& chip, uint8_t byte);
// The halves of a polled byte write for a transport that batches answers:
// the write, its write cycle and a read-back whose answer lands in *answer
// at the transport's next Sync; then, with that answer, the poll of a byte
// that did not read back as written, the poll message and the count.
void QueueByteWrite(const Chip& chip, Transport& transport, Memory memory, int32_t address,
                    uint8_t byte, uint8_t* answer);
void CheckByteWrite(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte,
                    uint8_t answer);
// The write and its write cycle alone, where the verify pass that follows
// is the check.
void UncheckedWrite(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte);
// Stores a byte of the memory in the page buffer; true when the page held
// before had to be written (and was checked) first.
bool PagedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte,
                Memory memory = Memory::code);
// Sends the page buffer as the page of the memory that holds address.
void WritePage(const Chip& chip, Transport& transport, int32_t address,
               Memory memory = Memory::code);
// Writes and checks the page held, counts its bytes as written and holds no
// page any more; false when none was held.
bool FlushPage(Chip& chip, Transport& transport, Memory memory = Memory::code);
// The fuse bits Fuse4..Fuse1 in bits 3..0, as read and as written.
uint8_t ReadFuses(Transport& transport);
void WriteFuses(const Chip& chip, Transport& transport, uint8_t fuses);
