#include "programmer/driver.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "adapter/adaptermap.h"
#include "adapter/lptport.h"
#include "adapter/lpttransport.h"
#include "common/avr.h"
#include "common/avrio.h"
#include "common/hexio.h"
#include "platform/console.h"
#include "platform/filereplace.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "programmer/erasecounter.h"
#include "base/messages.h"
#include "base/process.h"
#include "base/releases.h"
#include "base/settings.h"
#include "programmer/special.h"
#include "programmer/switches.h"

static const char banner[] =
    "\nkestrel/WIN32  -  at89s51, kestrel LPT programmer\nv" KESTREL_VERSION " (" __DATE__
    " " __TIME__ ")\n\n";

static bool Writing() { return write_flags != 0 || do_verify; }
static bool FilesGiven() { return code_file || data_file; }

void CheckDevice(bool must_know) {
  if (dev_id != -1) {
    if (strcmp(DeviceName(dev_id), chip_name) == 0) return;
    printf("Requested <%s>, detected <%s>\n", chip_name, DeviceName(dev_id));
  } else if (!must_know) {
    return;
  }
  if (!force_ops) Fatal(EXIT_DEVICE, "Can't continue\n");
  dev_id = FindDevice(chip_name);
  printf("Device type forced to %s\n", chip_name);
}

void CheckLock() {
  if (chip_lock_level > 0 && write_flags != 0 &&
      (FilesGiven() || !(CurrentDevice()->flags & locked_write_ok))) {
    Fatal(EXIT_CHIP, "Can't write to locked chip\n");
  }
  if (chip_lock_level > 1 && (do_read || blank_flags != 0 || (do_verify && FilesGiven()))) {
    Fatal(EXIT_CHIP, "Can't read (blank check, verify) fully locked chip\n");
  }
}

void SplitCombinedImage() { SplitImage(&code_image, &data_image, uint32_t(CodeSize())); }

static void CheckCombinations() {
  if (adapter_kind != NUDAP) {
    if (power_from_lpt) Fatal(EXIT_SETTINGS, "Can't supply power via buffered adapter\n");
    if (outputs_hiz) {
      Fatal(EXIT_SETTINGS, "DozyCable can be used only with \"wires-only\" adapter\n");
    }
  }
  if (do_read && Writing()) Fatal(EXIT_SETTINGS, "Can't both read and write or verify\n");
  if (do_read && !FilesGiven()) Fatal(EXIT_SETTINGS, "Can't read without target files\n");
  if (Writing() && !FilesGiven() && !fuse_list) {
    Fatal(EXIT_SETTINGS, "Can't write/verify without source files or fuse list\n");
  }
  if (!Writing() && !do_read && FilesGiven()) {
    Fatal(EXIT_SETTINGS, "Nothing to do with files, -r or -w or -v must be specified\n");
  }
  if (!Writing() && fuse_list) {
    Fatal(EXIT_SETTINGS, "Nothing to do with fuses, -w or -v must be specified\n");
  }
}

// The base address of the port in use: the -p base, or that of the -p number
// (LPT2 when neither is given).
static int ResolvePort() {
  if (lpt_number && lpt_base && LptBase(lpt_number) != lpt_base) {
    Fatal(EXIT_SETTINGS, "Conflict between selected LPT number (%d) and base (%X)\n", lpt_number,
          lpt_base);
  }
  return lpt_base ? lpt_base : LptBase(lpt_number ? lpt_number : 2);
}

// The files that the run writes or keeps open. Two of them that name one file
// would overwrite each other, so the run ends before the port is opened.
static void CheckFilesApart() {
  const char* files[5];
  int n = 0;
  if (do_read && code_file) files[n++] = code_file;
  if (do_read && data_file) files[n++] = data_file;
  if (Writing() && serno_cmd.target != NO_COMMAND && serno_cmd.file) files[n++] = serno_cmd.file;
  if (sim_enabled && sim_file) files[n++] = sim_file;
  if (do_erase && save_eeprom) files[n++] = saved_data_file;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (SameFile(files[i], files[j])) {
        Fatal(EXIT_SETTINGS, "%s and %s are the same file\n", files[i], files[j]);
      }
    }
  }
}

// A chip that never answered cannot be worked on, -! or not: a blank check
// of the floating line would pass and an erase be reported as done.
static void CheckAnswered(bool answered) {
  if (!answered) Fatal(EXIT_DEVICE, "Can't continue\n");
}

// answered: the chip's signature at connection was not all ones or zeros.
static void EraseOrCheck(bool answered) {
  if (!do_erase) {
    CheckAnswered(answered);
    CheckDevice(true);
    CheckLock();
    if (blank_flags && BlankCheck(blank_flags)) Fail(EXIT_CHIP);
    return;
  }
  // The chip's size is known already (the requested chip, or the one
  // detected): a file too big for it must not cost the chip its contents.
  FitTest();
  Image saved_data;
  SetupDeviceTimes(delay_factor);
  if (save_eeprom) SaveDataMemory(&saved_data);
  if (!NoChipAnswered(Erase())) answered = true;
  CheckAnswered(answered);
  CheckDevice(true);
  CheckLock();
  if (blank_flags && BlankCheck(blank_flags)) {
    if (save_eeprom) SaveDataMemoryToFile(&saved_data);
    Fail(EXIT_CHIP);
  }
  if (save_eeprom) RestoreDataMemory(&saved_data);
  if (erase_count_to_write != 0xFFFF) WriteEraseCounter();
}

void FitTest() {
  if (!code_image.empty() && code_image.back().End() >= uint32_t(CodeSize())) {
    CantFit(code_file, memory_table[CODE_MEMORY].title);
  }
  if (!data_image.empty() && data_image.back().End() >= uint32_t(DataSize())) {
    CantFit(data_file ? data_file : "data part of input file", memory_table[DATA_MEMORY].title);
  }
}

static void WriteAndVerify(int memory, Image* image) {
  if (image->empty()) return;
  if (write_flags) Program(memory, image);
  if (do_verify && !Verify(memory, image)) Fail(EXIT_CHIP);
}

// The lock level read back is reported as it is; a chip that did not reach
// the level asked for ends the run as a failed chip operation.
static void LockChip() {
  printf("Device locked to level %c!\n", Lock(lock_level));
  if (chip_lock_level == 255 || chip_lock_level < lock_level - '0') Fail(EXIT_CHIP);
}

static void MainOperation() {
  if (do_read) {
    // What was read is lost when its file could not be written: the run
    // fails after the writer's message.
    if (code_file) {
      Read(CODE_MEMORY, &code_image);
      if (!SaveHexFile(&code_image, code_file)) Fail(EXIT_FILE);
    }
    if (data_file) {
      Read(DATA_MEMORY, &data_image);
      if (!SaveHexFile(&data_image, data_file)) Fail(EXIT_FILE);
    }
    return;
  }
  WriteAndVerify(CODE_MEMORY, &code_image);
  WriteAndVerify(DATA_MEMORY, &data_image);
  if (lock_level) LockChip();
}

// What the run has switched on or holds open, owned here so that it outlives
// the releases that switch it off.
struct RunObjects {
  Releases releases;
  OpenedPort port;
  std::unique_ptr<LptTransport> transport;
};

// The simulated target's cable for a new state file, by the adapter switches.
static const char* SimCable(int kind) {
  switch (kind) {
    case BYTEBLASTER:
      return "byteblaster";
    case STK:
    case ANY_BUFFERED:
      return "stk200";
    case XILINX:
      return "xilinx";
    default:
      return "nudap";
  }
}

static PortChoice PortChoiceOfSettings() {
  PortChoice choice;
  choice.sim = sim_enabled;
  choice.sim_settings = {
      .file = sim_file,
      .chip = chip_name,
      .cable = SimCable(adapter_kind),
      .crystal = osc_khz != 0,
      .power_from_port = power_from_lpt,
  };
  choice.device = port_device;
  return choice;
}

static LptSettings LptSettingsOfSettings() {
  return {
      .kind = adapter_kind,
      .outputs_hiz = outputs_hiz,
      .reset_inverted = reset_inverted,
      .power_from_lpt = power_from_lpt,
      .force = force_ops,
      .osc_khz = osc_khz,
      .sck_divider = sck_divider,
      .forced_cycles_per_ms = lpt_cycles_per_ms,
  };
}

// Opens the port at base and the cable on it; a pin-map file is read before
// the port is opened. The port's close is registered first, so that it runs
// after the adapter's release.
static void OpenAdapter(RunObjects* run, unsigned base) {
  LptWiring map;
  if (adapter_kind == MAP_FILE) {
    map = ReadAdapterMap(adapter_map_file);
    printf("Adapter '%s'\n", map.name.c_str());
  }
  run->port = OpenPort(PortChoiceOfSettings(), base);
  Port* port = run->port.port.get();
  run->releases.Add([port] { port->Close(); });
  run->transport = OpenLptTransport(*port, base, run->port.measured_cycles_per_ms,
                                    LptSettingsOfSettings(), &map);
  current_transport = run->transport.get();
}

// The run from the banner to the last chip command; an error leaves it as a
// RunError.
static void Run(int argc, char** argv, RunObjects* run) {
  fputs(banner, stdout);
  if (argc < 2) Fatal(EXIT_OK, "Nothing to do!\n%s\n", help_hint);
  if (argc == 2 && strcmp(argv[1], "--version") == 0) return;
  fputs("Command:", stdout);
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  putchar('\n');

  ParseCommandLine(argc, argv);
  SetTraceLevel(debug_level);
  if (!chip_name) Fatal(EXIT_SETTINGS, "Chip name must be specified\n");
  const int port_base = ResolvePort();
  CheckFilesApart();
  OpenAdapter(run, port_base);
  CheckCombinations();

  if (Writing()) {
    if (code_file) LoadHexFile(&code_image, code_file);
    if (data_file) LoadHexFile(&data_image, data_file);
  }
  if (split_input && !code_image.empty()) SplitCombinedImage();

  const bool answered = !NoChipAnswered(Connect());
  CheckDevice(false);
  if (Writing()) InsertSpecialData();
  if (erase_counter_on) ReadEraseCounter();
  EraseOrCheck(answered);
  SetupDeviceTimes(delay_factor);
  // An erase has tested the fit already, before it cost the chip anything.
  if (!do_erase) FitTest();
  MainOperation();
  StoreNextSerial();
  StopIfInterrupted();
}

// The one exit of a run: what ended it is printed, then whatever was switched
// on is released, newest first.
int RunKestrel(int argc, char** argv) {
  OpenStandardDescriptors();
  SetChecksumAnswerReader(ReadKey);
  RunObjects run;
  int code = EXIT_OK;
  try {
    Run(argc, argv, &run);
  } catch (const RunError& error) {
    PrintRunError(error);
    code = error.code;
  } catch (const std::bad_alloc&) {
    PrintRunError(OutOfMemoryError());
    code = EXIT_MEMORY;
  }
  code = RunReleases(code);
  return ExitStatus(run.releases.Run(code));
}
