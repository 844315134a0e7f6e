#include "programmer/erasecounter.h"

#include <cstdio>

#include "base/messages.h"
#include "chip/chipcommands.h"
#include "chip/memoryops.h"
#include "image/hexio.h"

const char saved_data_file[] = "(eeprom).sav";

static bool ChipKnown(const Options& options, const Chip& chip) {
  return chip.dev_id != -1 || options.force_ops;
}

void ReadEraseCounter(const Options& options, const Chip& chip, Transport& transport,
                      EraseCounter& counter) {
  counter.to_write = options.erase_counter_value;
  if (ChipKnown(options, chip)) {
    const int32_t a = CounterAddress(chip);
    if (chip.lock_level > 1) {
      puts("Can't read erase counter from locked chip");
      counter.read = 0xFFFF;
    } else {
      const uint8_t low = ReadByte(transport, a);
      counter.read = static_cast<uint16_t>(low + 256 * ReadByte(transport, a + 1));
      if (counter.read == 0xFFFF) {
        // -n means no writing to users of the general-purpose AVR programmer.
        puts("Number of erases not initialised");
        printf(
            "-n keeps a count of erases at 0x%04lX-0x%04lX, the last two bytes of the code "
            "memory\n",
            static_cast<unsigned long>(a), static_cast<unsigned long>(a + 1));
      } else {
        printf("Read number of erases %u\n", counter.read);
      }
    }
  } else {
    puts("Can't read number of erases from unknown or locked chip");
    if (counter.to_write == 0xFFFF) counter.to_write = 1;
  }
  if (counter.to_write != 0xFFFF) {
    if (options.do_erase || options.write_flags != 0)
      printf("Number of erases forced to %u\n", counter.to_write);
  } else {
    // A stored 65534 gives 0xFFFF: nothing is written, and the next run
    // starts again from a counter that is not initialised.
    counter.to_write = counter.read == 0xFFFF ? 1 : static_cast<uint16_t>(counter.read + 1);
  }
}

void SaveDataMemory(const Options& options, const Chip& chip, Transport& transport,
                    Image* saved_data) {
  if (!ChipKnown(options, chip)) Fatal(EXIT_DEVICE, "Can't save EEPROM in unknown chip\n");
  puts("Saving EEPROM");
  Read(chip, transport, Memory::data, saved_data);
}

void SaveDataMemoryToFile(Image* saved_data) {
  printf("EEPROM content saved to HEX-file \"%s\"\n", saved_data_file);
  SaveHexFile(saved_data, saved_data_file);
}

void RestoreDataMemory(Chip& chip, Transport& transport, Image* saved_data) {
  puts("Restoring EEPROM");
  if (!saved_data->empty()) Program(chip, transport, Memory::data, *saved_data);
}

void WriteEraseCounter(const Options& options, Chip& chip, Transport& transport,
                       const Image& code_image, const EraseCounter& counter) {
  const int32_t a = CounterAddress(chip);
  if (!code_image.empty() && code_image.back().End() >= uint32_t(a)) {
    // The code uses the counter's bytes: from now on they belong to the code
    // memory again for the read, blank check and verify.
    printf("Can't write number of erases%s\n", ", locations used for code");
    chip.counter_on = false;
    return;
  }
  const uint8_t count[2] = {static_cast<uint8_t>(counter.to_write),
                            static_cast<uint8_t>(counter.to_write >> 8)};
  Image counter_image;
  AddPortion(&counter_image, uint32_t(a), count, 2);
  printf("Writing erase counter = %d\n", counter.to_write);
  Program(chip, transport, Memory::code, counter_image);
  if (options.do_verify && !Verify(chip, transport, Memory::code, counter_image)) {
    Fatal(EXIT_CHIP, "Can't write number of erases\n");
  }
}
