// The serial programming commands of the chip, sent through a transport.
#pragma once

#include <cstdint>

#include "adapter/transport.h"
#include "base/releases.h"
#include "common/device.h"

void TraceFrame(int level, const char* label, const uint8_t* frame);
void PgmOn(Transport& transport);
uint32_t GetID(Transport& transport);
// A signature of all ones or all zeros: nothing answered.
bool NoChipAnswered(uint32_t id);
// Identifies the chip. A signature of all ones or all zeros is named as no
// answer, with what the transport says to check, and ends the run after the
// identification line ("Can't continue", exit code 30).
void ResetAndIdentify(Chip& chip, Transport& transport);
// Switches the transport on, with switching it off added to releases, then
// identifies the chip and reports its lock state (none where no chip
// answers: the run ends there).
void Connect(Chip& chip, Transport& transport, Releases& releases);
void ChipErase(const Chip& chip, Transport& transport);
void Erase(Chip& chip, Transport& transport);
void ReadLock(Chip& chip, Transport& transport);
void ShowLockState(const Chip& chip);
char Lock(Chip& chip, Transport& transport, char level_char);
uint8_t ReadByte(Transport& transport, int32_t address);
// Reads the 256 bytes of the code-memory page that holds address.
void ReadPage(Transport& transport, int32_t address, uint8_t* bytes);
// The same bytes with one read command each, their answers gathered at the
// transport's next Sync: for a transport that passes no page frames.
void ReadPageByBytes(Transport& transport, int32_t address, uint8_t* bytes);
void WriteByte(Transport& transport, int32_t address, uint8_t byte);
// True when two reads of address both give byte.
bool ByteHolds(Transport& transport, int32_t address, uint8_t byte);
// True when address came to hold byte within time_us (bounded when 0).
bool PollReady(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
               int32_t time_us);
// Writes one byte of memory: a code byte into the page buffer in page mode,
// every other byte with a polled byte write.
void StoreByte(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte);
void PolledWrite(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte);
// True for a byte that a polled write leaves out: 0xFF on an erased chip.
bool PolledWriteSkips(const Chip& chip, uint8_t byte);
// The halves of a polled byte write for a transport that batches answers:
// the write, its write cycle and a read-back whose answer lands in *answer
// at the transport's next Sync; then, with that answer, the poll of a byte
// that did not read back as written, the poll message and the count.
void QueueByteWrite(const Chip& chip, Transport& transport, int32_t address, uint8_t byte,
                    uint8_t* answer);
void CheckByteWrite(Chip& chip, Transport& transport, int memory, int32_t address, uint8_t byte,
                    uint8_t answer);
// The write and its write cycle alone, where the verify pass that follows
// is the check.
void UncheckedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte);
// Stores a code byte in the page buffer; true when the page held before had
// to be written (and was checked) first.
bool PagedWrite(Chip& chip, Transport& transport, int32_t address, uint8_t byte);
// Sends the page buffer as the page that holds address.
void WritePage(const Chip& chip, Transport& transport, int32_t address);
// Reads back the page that holds address (a page read, or byte reads with
// --byte-reads): a byte stored in the buffer that does not come to read as
// stored ends the run with the poll message and its address.
void CheckPage(const Chip& chip, Transport& transport, int32_t address);
// Writes and checks the page held, counts its bytes as written and holds no
// page any more; false when none was held.
bool FlushPage(Chip& chip, Transport& transport);
