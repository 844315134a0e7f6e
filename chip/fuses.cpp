/*
 * Turns a comma-separated fuse list into a mask and value pair, then merges that pair into the
 * chip's fuse byte or compares it with the byte. Parsing and printing share one table, so a list
 * uses the same words as the printed state. Parsing sends nothing to the chip, so a bad list can
 * be refused before any fuse is written.
 */
#include "chip/fuses.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "chip/chipcommands.h"

namespace {

// One fuse: its name in a list, its bit, the word for each bit value, and
// the bit value that needs a '!' (-1 for none) with what it costs.
struct FuseInfo {
  const char* name;
  uint8_t bit;
  const char* words[2];  // the value for bit 0, for bit 1
  int guarded;
  const char* danger;
};

// The refusal text in ParseItem spells out these names, so a new row must be added there too.
const FuseInfo fuse_table[] = {
    {"isp",
     0x01,
     {"on", "off"},
     1,
     "isp=off disables serial programming: only a 12 V parallel programmer enables it again"},
    {"x2", 0x02, {"on", "off"}, -1, nullptr},
    {"userrow", 0x04, {"on", "off"}, -1, nullptr},
    {"clock",
     0x08,
     {"external", "crystal"},
     0,
     "clock=external makes the chip run on a clock at XTAL1 alone: on a board with a crystal "
     "it stops, and serial programming then needs a clock on XTAL1"},
};

const FuseInfo* FindFuse(const std::string& name) {
  for (const FuseInfo& fuse : fuse_table) {
    if (strcasecmp(fuse.name, name.c_str()) == 0) return &fuse;
  }
  return nullptr;
}

bool Refuse(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// One NAME=VALUE item of the list.
bool ParseItem(const std::string& item, FuseChange* change, std::string* error) {
  const size_t equals = item.find('=');
  // Without a '=', this takes the whole item, so an unknown name is reported before a missing
  // value.
  const std::string name = item.substr(0, equals);
  const FuseInfo* fuse = FindFuse(name);
  if (!fuse) {
    return Refuse(error, "no fuse '" + SafeText(name) + "': the fuses are isp, x2, userrow, clock");
  }
  if (equals == std::string::npos) return Refuse(error, name + " needs a value: " + name + "=...");
  std::string value = item.substr(equals + 1);
  // The '!' comes off before the words are compared, so it is also accepted where no confirmation
  // is needed.
  const bool confirmed = !value.empty() && value.back() == '!';
  if (confirmed) value.pop_back();
  int bit_value = -1;
  for (int v = 0; v < 2; ++v) {
    if (strcasecmp(fuse->words[v], value.c_str()) == 0) bit_value = v;
  }
  if (bit_value < 0) {
    return Refuse(error, "no value '" + SafeText(value) + "' for " + fuse->name + ": " +
                             fuse->words[0] + " or " + fuse->words[1]);
  }
  // The mask doubles as the record of fuses already seen, so a repeat is refused even with the
  // same value.
  if (change->mask & fuse->bit) return Refuse(error, std::string(fuse->name) + " is given twice");
  if (bit_value == fuse->guarded && !confirmed) {
    return Refuse(error, std::string(fuse->danger) + ". Write " + fuse->name + "=" +
                             fuse->words[bit_value] + "! to do it all the same");
  }
  // "isp=on,x2=off" ends with mask 0x03 and value 0x02.
  change->mask |= fuse->bit;
  if (bit_value) change->value |= fuse->bit;
  return true;
}

}  // namespace

// An empty list succeeds with an empty mask. After a failure, change may still hold the items
// parsed before the bad one.
bool ParseFuseList(const char* list, FuseChange* change, std::string* error) {
  *change = {};
  const std::string text = list;
  if (text.empty()) return true;
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    // For the last item comma is npos, and substr cuts the oversized count at the end of the text.
    // A trailing comma leaves an empty item, which is refused.
    const std::string item = text.substr(start, comma - start);
    if (item.empty()) return Refuse(error, "an empty item");
    if (!ParseItem(item, change, error)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

std::string FuseText(uint8_t fuses) {
  std::string text;
  for (const FuseInfo& fuse : fuse_table) {
    if (!text.empty()) text += ", ";
    text += std::string(fuse.name) + "=" + fuse.words[(fuses & fuse.bit) ? 1 : 0];
  }
  return text;
}

void ProgramFuses(const Chip& chip, Transport& transport, const FuseChange& change) {
  puts("Programming fuses");
  const uint8_t old = ReadFuses(transport);
  printf("\tread     %s\n", FuseText(old).c_str());
  // Fuses outside the mask keep their old bits: old 0x0D with mask 0x03 and value 0x02 gives 0x0E.
  const uint8_t wanted = static_cast<uint8_t>((old & ~change.mask) | (change.value & change.mask));
  WriteFuses(chip, transport, wanted);
  const uint8_t read = ReadFuses(transport);
  if (read != wanted) {
    Fatal(EXIT_CHIP, "Fuses read back as %s, not as written: %s\n", FuseText(read).c_str(),
          FuseText(wanted).c_str());
  }
  printf("\twritten  %s\n", FuseText(read).c_str());
}

bool VerifyFuses(Transport& transport, const FuseChange& change) {
  puts("Verifying fuses");
  const uint8_t read = ReadFuses(transport);
  // The XOR marks differing bits and the mask drops the fuses that the list did not name.
  if (((read ^ change.value) & change.mask) != 0) {
    printf("failed, the chip holds %s\n", FuseText(read).c_str());
    return false;
  }
  puts(" passed");
  return true;
}
