// The serial programming commands of the chip, sent through a transport.
#pragma once

#include <cstdint>

#include "transport/transport.h"
#include "base/releases.h"
#include "chip/device.h"

void TraceFrame(int level, const char* label, const uint8_t* frame);
void PgmOn(Transport& transport);
// The signature read as an 89S5x's (address in byte 2), or in the form given.
uint32_t GetID(Transport& transport);
uint32_t GetID(Transport& transport, const SignatureForm& form);
// A signature of all ones or all zeros: nothing answered.
bool NoChipAnswered(uint32_t id);
// A chip locked to level 2 or 3 answers its signature reads with 00, 01, 02.
bool LooksProtected(uint32_t id);
// Identifies the chip, reading its signature as the requested chip's; a
// chip that answers otherwise is probed in the family's other forms. A
// signature of all ones or all zeros in every form is named as no answer,
// with what the transport says to check, and ends the run after the
// identification line ("Can't continue", exit code 30).
void ResetAndIdentify(Chip& chip, Transport& transport);
// Sets the transport's serial clock for the requested chip's SPI mode (a
// transport that cannot speak it ends the run with 70), switches it on,
// with switching it off added to releases, then identifies the chip and
// reports its lock state (none where no chip answers: the run ends there).
void Connect(Chip& chip, Transport& transport, Releases& releases);
void ChipErase(const Chip& chip, Transport& transport);
void Erase(Chip& chip, Transport& transport);
void ReadLock(Chip& chip, Transport& transport);
void ShowLockState(const Chip& chip);
char Lock(Chip& chip, Transport& transport, char level_char);
// The byte commands of a memory: code, data (EEPROM) or user row.
uint8_t ReadByte(Transport& transport, int32_t address, Memory memory = Memory::code);
// Reads count bytes from first with one read command each, their answers
// gathered at the transport's next Sync: the page read of a transport that
// passes no page frames.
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
// True when two reads of address (with the byte commands of memory, a
// CommandSet) both give byte.
bool ByteHolds(Transport& transport, int32_t address, uint8_t byte, Memory memory = Memory::code);
// True when address came to hold byte within time_us (bounded when 0).
bool PollReady(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
               int32_t time_us, Memory memory = Memory::code);
// Writes one byte of memory: into the page buffer where the memory is in
// page writes, else with a polled byte write.
void StoreByte(Chip& chip, Transport& transport, Memory memory, int32_t address, uint8_t byte);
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
void UncheckedWrite(Chip& chip, Transport& transport, Memory memory, int32_t address,
                    uint8_t byte);
// Stores a byte of the memory in the page buffer; true when the page held
// before had to be written (and was checked) first.
bool PagedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte,
                Memory memory = Memory::code);
// Sends the page buffer as the page of the memory that holds address.
void WritePage(const Chip& chip, Transport& transport, int32_t address,
               Memory memory = Memory::code);
// Reads back the page of the memory that holds address (a page read, or
// byte reads with --byte-reads): a byte stored in the buffer that does not
// come to read as stored ends the run with the poll message and its address.
void CheckPage(const Chip& chip, Transport& transport, int32_t address,
               Memory memory = Memory::code);
// Writes and checks the page held, counts its bytes as written and holds no
// page any more; false when none was held.
bool FlushPage(Chip& chip, Transport& transport, Memory memory = Memory::code);
// The fuse bits Fuse4..Fuse1 in bits 3..0, as read and as written.
uint8_t ReadFuses(Transport& transport);
void WriteFuses(const Chip& chip, Transport& transport, uint8_t fuses);
