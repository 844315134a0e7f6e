#include "programmer/erasecounter.h"

#include <cstdio>

#include "common/avr.h"
#include "common/avrio.h"
#include "common/hexio.h"
#include "base/messages.h"
#include "base/settings.h"

uint16_t erase_counter_read = 0xFFFF;
uint16_t erase_count_to_write = 0xFFFF;
const char saved_data_file[] = "(eeprom).sav";

static bool ChipKnown() { return dev_id != -1 || force_ops; }

void ReadEraseCounter() {
  erase_count_to_write = erase_counter_value;
  if (ChipKnown()) {
    const int32_t a = CounterAddress();
    if (chip_lock_level > 1) {
      puts("Can't read erase counter from locked chip");
      erase_counter_read = 0xFFFF;
    } else {
      const uint8_t low = ReadByte(a);
      erase_counter_read = static_cast<uint16_t>(low + 256 * ReadByte(a + 1));
      if (erase_counter_read == 0xFFFF) {
        puts("Number of erases not initialised");
      } else {
        printf("Read number of erases %u\n", erase_counter_read);
      }
    }
  } else {
    puts("Can't read number of erases from unknown or locked chip");
    if (erase_count_to_write == 0xFFFF) erase_count_to_write = 1;
  }
  if (erase_count_to_write != 0xFFFF) {
    if (do_erase || write_flags != 0)
      printf("Number of erases forced to %u\n", erase_count_to_write);
  } else {
    // A stored 65534 gives 0xFFFF: nothing is written, and the next run
    // starts again from a counter that is not initialised.
    erase_count_to_write =
        erase_counter_read == 0xFFFF ? 1 : static_cast<uint16_t>(erase_counter_read + 1);
  }
}

void SaveDataMemory(Image* saved_data) {
  if (!ChipKnown()) Fatal(EXIT_DEVICE, "Can't save EEPROM in unknown chip\n");
  puts("Saving EEPROM");
  Read(DATA_MEMORY, saved_data);
}

void SaveDataMemoryToFile(Image* saved_data) {
  printf("EEPROM content saved to HEX-file \"%s\"\n", saved_data_file);
  SaveHexFile(saved_data, saved_data_file);
}

void RestoreDataMemory(Image* saved_data) {
  puts("Restoring EEPROM");
  if (!saved_data->empty()) Program(DATA_MEMORY, saved_data);
}

void WriteEraseCounter() {
  const int32_t a = CounterAddress();
  if (!code_image.empty() && code_image.back().End() >= uint32_t(a)) {
    // The code uses the counter's bytes: from now on they belong to the code
    // memory again for the read, blank check and verify.
    printf("Can't write number of erases%s\n", ", locations used for code");
    erase_counter_on = false;
    return;
  }
  SetupDeviceTimes(delay_factor);
  const uint8_t count[2] = {static_cast<uint8_t>(erase_count_to_write),
                            static_cast<uint8_t>(erase_count_to_write >> 8)};
  Image counter;
  AddPortion(&counter, uint32_t(a), count, 2);
  printf("Writing erase counter = %d\n", erase_count_to_write);
  Program(CODE_MEMORY, &counter);
  if (do_verify && !Verify(CODE_MEMORY, &counter)) {
    Fatal(EXIT_CHIP, "Can't write number of erases\n");
  }
}
