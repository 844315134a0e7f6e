#include "programmer/driver.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <memory>

#include "adapter/adaptermap.h"
#include "adapter/arduinotransport.h"
#include "adapter/ftditransport.h"
#include "adapter/linetransports.h"
#include "adapter/lptport.h"
#include "adapter/lpttransport.h"
#include "base/messages.h"
#include "base/process.h"
#include "base/releases.h"
#include "common/chipcommands.h"
#include "common/hexio.h"
#include "common/memoryops.h"
#include "platform/console.h"
#include "platform/fileopen.h"
#include "platform/filereplace.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "programmer/erasecounter.h"
#include "programmer/special.h"
#include "programmer/switches.h"

static const char banner[] =
    "\nkestrel/WIN32  -  at89s51, kestrel LPT programmer\nv" KESTREL_VERSION " (" __DATE__
    " " __TIME__ ")\n\n";

static bool Writing(const Options& o) { return o.write_flags != 0 || o.do_verify; }
static bool FilesGiven(const Options& o) { return o.code_file || o.data_file; }

void CheckDevice(const Options& o, Chip& chip, bool must_know) {
  if (chip.dev_id != -1) {
    if (strcmp(DeviceName(chip.dev_id), o.chip_name) == 0) return;
    printf("Requested <%s>, detected <%s>\n", o.chip_name, DeviceName(chip.dev_id));
  } else if (!must_know) {
    return;
  }
  if (!o.force_ops) Fatal(EXIT_DEVICE, "Can't continue\n");
  chip.dev_id = FindDevice(o.chip_name);
  printf("Device type forced to %s\n", o.chip_name);
}

void CheckLock(const Options& o, const Chip& chip) {
  if (chip.lock_level > 0 && o.write_flags != 0 &&
      (FilesGiven(o) || !(CurrentDevice(chip)->flags & locked_write_ok))) {
    Fatal(EXIT_CHIP, "Can't write to locked chip\n");
  }
  if (chip.lock_level > 1 && (o.do_read || o.blank_flags != 0 || (o.do_verify && FilesGiven(o)))) {
    Fatal(EXIT_CHIP, "Can't read (blank check, verify) fully locked chip\n");
  }
}

void SplitCombinedImage(const Chip& chip, Images& images) {
  SplitImage(&images.code, &images.data, uint32_t(CodeSize(chip)));
}

static void CheckCombinations(const Options& o) {
  if (o.adapter_kind != NUDAP) {
    if (o.power_from_lpt) Fatal(EXIT_SETTINGS, "Can't supply power via buffered adapter\n");
    if (o.outputs_hiz) {
      Fatal(EXIT_SETTINGS, "DozyCable can be used only with \"wires-only\" adapter\n");
    }
  }
  if (o.do_read && Writing(o)) Fatal(EXIT_SETTINGS, "Can't both read and write or verify\n");
  if (o.do_read && !FilesGiven(o)) Fatal(EXIT_SETTINGS, "Can't read without target files\n");
  if (Writing(o) && !FilesGiven(o) && !o.fuse_list) {
    Fatal(EXIT_SETTINGS, "Can't write/verify without source files or fuse list\n");
  }
  if (!Writing(o) && !o.do_read && FilesGiven(o)) {
    Fatal(EXIT_SETTINGS, "Nothing to do with files, -r or -w or -v must be specified\n");
  }
  if (!Writing(o) && o.fuse_list) {
    Fatal(EXIT_SETTINGS, "Nothing to do with fuses, -w or -v must be specified\n");
  }
}

// A fuse list is the only thing a run writes or verifies when no file and no
// lock level are given. Only a chip with fuses can take it; on one without,
// the run would connect, do nothing and succeed.
static void CheckFuses(const Options& o) {
  if (!o.fuse_list || !Writing(o) || FilesGiven(o) || o.lock_level) return;
  if (!(device_table[FindDevice(o.chip_name)].flags & has_fuses)) {
    Fatal(EXIT_SETTINGS, "The 89S51/89LS51/89S52/89LS52 have no fuses\n");
  }
}

// The base address of the port in use: the -p base, or that of the -p number
// (LPT2 when neither is given).
static int ResolvePort(const Options& o) {
  if (o.lpt_number && o.lpt_base && LptBase(o.lpt_number) != o.lpt_base) {
    Fatal(EXIT_SETTINGS, "Conflict between selected LPT number (%d) and base (%X)\n", o.lpt_number,
          o.lpt_base);
  }
  return o.lpt_base ? o.lpt_base : LptBase(o.lpt_number ? o.lpt_number : 2);
}

// The files that the run writes or keeps open. Two of them that name one file
// would overwrite each other, so the run ends before the port is opened.
static void CheckFilesApart(const Options& o) {
  const char* files[5];
  int n = 0;
  if (o.do_read && o.code_file) files[n++] = o.code_file;
  if (o.do_read && o.data_file) files[n++] = o.data_file;
  if (Writing(o) && o.serno.target != NO_COMMAND && o.serno.file) files[n++] = o.serno.file;
  if (o.sim_enabled && o.sim_file) files[n++] = o.sim_file;
  if (o.do_erase && o.save_eeprom) files[n++] = saved_data_file;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (SameFile(files[i], files[j])) {
        Fatal(EXIT_SETTINGS, "%s and %s are the same file\n", files[i], files[j]);
      }
    }
  }
}

// The chip's view of the run: the requested chip and the switches that shape
// how its memories are read and written.
static ChipSettings ChipSettingsOf(const Options& o) {
  ChipSettings settings;
  settings.chip_name = o.chip_name;
  settings.page_write = o.page_write;
  settings.delay_factor = o.delay_factor;
  settings.osc_khz = o.osc_khz;
  settings.reset_inactive_us = o.reset_inactive_us;
  settings.erase_counter_on = o.erase_counter_on;
  settings.byte_reads = o.byte_reads;
  settings.fill_data_gaps = (o.write_flags & WRITE_FILL) != 0;
  settings.want_polling = (o.write_flags & WRITE_POLL) != 0;
  settings.verify_all = o.verify_all;
  settings.verify_follows = o.do_verify;
  return settings;
}

// What a step of the run works on once the chip is connected.
struct Session {
  const Options& options;
  Chip& chip;
  Transport& transport;
  Images& images;
  EraseCounter& counter;
};

static void EraseOrCheck(const Session& run) {
  const Options& o = run.options;
  Chip& chip = run.chip;
  if (!o.do_erase) {
    CheckDevice(o, chip, true);
    CheckLock(o, chip);
    if (o.blank_flags && BlankCheck(chip, run.transport, o.blank_flags)) Fail(EXIT_CHIP);
    return;
  }
  // The chip's size is known already (the requested chip, or the one
  // detected): a file too big for it must not cost the chip its contents.
  FitTest(o, chip, run.images);
  Image saved_data;
  SetupDeviceTimes(chip, run.transport.Pace());
  if (o.save_eeprom) SaveDataMemory(o, chip, run.transport, &saved_data);
  Erase(chip, run.transport);
  CheckDevice(o, chip, true);
  CheckLock(o, chip);
  if (o.blank_flags && BlankCheck(chip, run.transport, o.blank_flags)) {
    if (o.save_eeprom) SaveDataMemoryToFile(&saved_data);
    Fail(EXIT_CHIP);
  }
  if (o.save_eeprom) RestoreDataMemory(chip, run.transport, &saved_data);
  if (run.counter.to_write != 0xFFFF) {
    WriteEraseCounter(o, chip, run.transport, run.images.code, run.counter);
  }
}

void FitTest(const Options& o, const Chip& chip, const Images& images) {
  if (!images.code.empty() && images.code.back().End() >= uint32_t(CodeSize(chip))) {
    CantFit(o.code_file, memory_titles[CODE_MEMORY]);
  }
  if (!images.data.empty() && images.data.back().End() >= uint32_t(DataSize(chip))) {
    CantFit(o.data_file ? o.data_file : "data part of input file", memory_titles[DATA_MEMORY]);
  }
}

static void WriteAndVerify(const Session& run, int memory, const Image& image) {
  if (image.empty()) return;
  if (run.options.write_flags) Program(run.chip, run.transport, memory, image);
  if (run.options.do_verify && !Verify(run.chip, run.transport, memory, image)) Fail(EXIT_CHIP);
}

// The lock level read back is reported as it is; a chip that did not reach
// the level asked for ends the run as a failed chip operation.
static void LockChip(const Session& run) {
  const char level = run.options.lock_level;
  printf("Device locked to level %c!\n", Lock(run.chip, run.transport, level));
  if (run.chip.lock_level == 255 || run.chip.lock_level < level - '0') Fail(EXIT_CHIP);
}

static void MainOperation(const Session& run) {
  const Options& o = run.options;
  if (o.do_read) {
    // What was read is lost when its file could not be written: the run
    // fails after the writer's message.
    if (o.code_file) {
      Read(run.chip, run.transport, CODE_MEMORY, &run.images.code);
      if (!SaveHexFile(&run.images.code, o.code_file)) Fail(EXIT_FILE);
    }
    if (o.data_file) {
      Read(run.chip, run.transport, DATA_MEMORY, &run.images.data);
      if (!SaveHexFile(&run.images.data, o.data_file)) Fail(EXIT_FILE);
    }
    return;
  }
  WriteAndVerify(run, CODE_MEMORY, run.images.code);
  WriteAndVerify(run, DATA_MEMORY, run.images.data);
  if (o.lock_level) LockChip(run);
}

// What the run has switched on or holds open, owned here so that it outlives
// the releases that switch it off: the port, the transport on it, the
// erase counter and the serial-number file, which is closed only after the
// releases have run.
struct RunObjects {
  Releases releases;
  OpenedPort port;
  std::unique_ptr<Transport> transport;
  EraseCounter counter;
  SerialNumber serial;
  ~RunObjects() {
    if (serial.file) fclose(serial.file);
  }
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

static PortChoice PortChoiceOf(const Options& o) {
  PortChoice choice;
  choice.sim = o.sim_enabled;
  choice.sim_settings = {
      .file = o.sim_file,
      .chip = o.chip_name,
      .cable = SimCable(o.adapter_kind),
      .crystal = o.osc_khz != 0,
      .power_from_port = o.power_from_lpt,
  };
  choice.device = o.port_device;
  return choice;
}

static LptSettings LptSettingsOf(const Options& o) {
  return {
      .kind = o.adapter_kind,
      .outputs_hiz = o.outputs_hiz,
      .reset_inverted = o.reset_inverted,
      .power_from_lpt = o.power_from_lpt,
      .force = o.force_ops,
      .osc_khz = o.osc_khz,
      .sck_divider = o.sck_divider,
      .forced_cycles_per_ms = o.lpt_cycles_per_ms,
  };
}

// Opens the port at base and the cable on it; a pin-map file is read before
// the port is opened. The port's close is added first, so that it runs after
// the adapter's release.
static void OpenLptAdapter(const Options& o, unsigned base, RunObjects& run) {
  LptWiring map;
  if (o.adapter_kind == MAP_FILE) {
    map = ReadAdapterMap(o.adapter_map_file);
    printf("Adapter '%s'\n", map.name.c_str());
  }
  run.port = OpenPort(PortChoiceOf(o), base);
  Port* port = run.port.port.get();
  run.releases.Add([port] { port->Close(); });
  run.transport = OpenLptTransport(*port, base, run.port.measured_cycles_per_ms, LptSettingsOf(o),
                                   &map);
}

// The name of the option that puts the chip on a board's own lines, an
// FTDI chip or an Arduino; null for the LPT port.
static const char* OtherTransportOption(const Options& o) {
  return o.gpio      ? "--gpio"
         : o.spidev  ? "--spidev"
         : o.ftdi    ? "--ftdi"
         : o.arduino ? "--arduino"
                     : nullptr;
}

// The sketch owns RST and clocks SCK at its own rate: it cannot invert RST,
// and a crystal given with -o must be fast enough for its SCK.
static void CheckArduino(const Options& o) {
  if (o.reset_inverted) {
    Fatal(EXIT_SETTINGS,
          "--arduino can't be used with -ar: the ArduinoISP sketch drives RST itself\n");
  }
  if (o.osc_given && unsigned(o.osc_khz) <= 16 * ARDUINO_SCK_KHZ) {
    Fatal(EXIT_SETTINGS,
          "--arduino: the ArduinoISP sketch clocks SCK at %u kHz, which needs a crystal above "
          "%u kHz (-o gives %d kHz)\n",
          ARDUINO_SCK_KHZ, 16 * ARDUINO_SCK_KHZ, o.osc_khz);
  }
}

// What the sketch is told of the chip: 0xE0 and above make it drive RST
// active high. The 89S51 family has 0xE0, the 89S52 family and every other
// chip 0xE1.
static uint8_t ArduinoDeviceCode(const char* chip_name) {
  static const char* const e0_chips[] = {"89S51", "89LS51"};
  for (const char* name : e0_chips) {
    if (strcmp(chip_name, name) == 0) return 0xE0;
  }
  return 0xE1;
}

// The switches of the LPT port have no meaning on other transports: a run
// that gives them with --gpio, --spidev or --ftdi is refused before anything
// opens. An FTDI chip takes a pin-map file of its own lines (-am).
static void CheckLineTransport(const Options& o) {
  const char* option = OtherTransportOption(o);
  if (!option) return;
  const bool own_map = o.ftdi && o.adapter_kind == MAP_FILE;
  const bool lpt = (o.adapter_kind != NUDAP && !own_map) || o.power_from_lpt || o.outputs_hiz ||
                   o.lpt_number || o.lpt_base || o.lpt_cycles_per_ms || o.port_device ||
                   o.sim_enabled;
  if (lpt) {
    if (o.arduino) {
      Fatal(EXIT_SETTINGS,
            "--arduino can't be used with the switches of the LPT port (-a, -p, --port, --sim)\n");
    }
    Fatal(EXIT_SETTINGS,
          "%s can't be used with the switches of the LPT port (-a other than -ar%s, -p, --port, "
          "--sim)\n",
          option, o.ftdi ? " and -am" : "");
  }
}

// The text of a pin-map file, read whole; a file of more than 64 KB is no
// pin map.
static std::string MapFileText(const char* path) {
  const std::unique_ptr<FILE, int (*)(FILE*)> file(OpenForReading(path), fclose);
  if (!file) Fatal(EXIT_SETTINGS, "Can't open file '%s'\n", path);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0 && text.size() <= 65536) {
    text.append(buffer, n);
  }
  if (ferror(file.get()) || text.size() > 65536) {
    Fatal(EXIT_SETTINGS, "Can't read file '%s'\n", path);
  }
  return text;
}

// An FTDI chip on its default wiring, or on that of a pin-map file (-am).
static std::unique_ptr<Transport> OpenFtdi(const Options& o) {
  BitbangPins pins = FtdiDefaultPins();
  if (o.adapter_kind == MAP_FILE) {
    std::string name = "(null)", error;
    if (!ParseFtdiMap(MapFileText(o.adapter_map_file), &pins, &name, &error)) {
      Fatal(EXIT_SETTINGS, "%s", error.c_str());
    }
    printf("Adapter '%s'\n", SafeText(name).c_str());
  }
  return std::make_unique<FtdiTransport>(*o.ftdi, pins, static_cast<unsigned>(o.osc_khz),
                                         o.reset_inverted);
}

// The chip's transport: a board's own lines where --gpio or --spidev names
// them, an FTDI chip with --ftdi, else the LPT port at base with its cable.
static void OpenTransport(const Options& o, unsigned base, RunObjects& run) {
  const unsigned osc_khz = static_cast<unsigned>(o.osc_khz);
  if (o.gpio) {
    run.transport = MakeGpioTransport(*o.gpio, osc_khz, o.reset_inverted);
  } else if (o.spidev) {
    run.transport = MakeSpidevTransport(*o.spidev, osc_khz, o.reset_inverted);
  } else if (o.ftdi) {
    run.transport = OpenFtdi(o);
  } else if (o.arduino) {
    CheckArduino(o);
    run.transport = std::make_unique<ArduinoTransport>(*o.arduino, ArduinoDeviceCode(o.chip_name));
  } else {
    OpenLptAdapter(o, base, run);
  }
}

// The run from the banner to the last chip command; an error leaves it as a
// RunError.
static void Run(int argc, char** argv, RunObjects& objects) {
  fputs(banner, stdout);
  if (argc < 2) Fatal(EXIT_OK, "Nothing to do!\n%s\n", help_hint);
  if (argc == 2 && strcmp(argv[1], "--version") == 0) return;
  fputs("Command:", stdout);
  for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
  putchar('\n');

  const Options o = ParseCommandLine(argc, argv);
  SetTraceLevel(o.debug_level);
  if (!o.chip_name) Fatal(EXIT_SETTINGS, "Chip name must be specified\n");
  const int port_base = ResolvePort(o);
  CheckFilesApart(o);
  CheckLineTransport(o);
  OpenTransport(o, port_base, objects);
  Transport& transport = *objects.transport;
  CheckCombinations(o);
  CheckFuses(o);

  Chip chip(ChipSettingsOf(o));
  Images images;
  if (Writing(o)) {
    // The checksum question is answered from the console.
    if (o.code_file) LoadHexFile(&images.code, o.code_file, ReadKey);
    if (o.data_file) LoadHexFile(&images.data, o.data_file, ReadKey);
  }
  if (o.split_input && !images.code.empty()) SplitCombinedImage(chip, images);

  const Session run = {o, chip, transport, images, objects.counter};
  Connect(chip, transport, objects.releases);
  CheckDevice(o, chip, false);
  if (Writing(o)) InsertSpecialData(o, chip, images, objects.serial);
  if (o.erase_counter_on) ReadEraseCounter(o, chip, transport, objects.counter);
  EraseOrCheck(run);
  // From here on the device row is the requested chip's in every path:
  // CheckDevice has forced it (-!), and a chip that is not recognised is
  // taken as the requested one. An erase derived the times before it.
  if (!o.do_erase) {
    SetupDeviceTimes(chip, transport.Pace());
    // An erase has tested the fit already, before it cost the chip anything.
    FitTest(o, chip, images);
  }
  MainOperation(run);
  StoreNextSerial(o, objects.serial);
  StopIfInterrupted();
}

// The one exit of a run: what ended it is printed, then whatever was switched
// on is released, newest first.
int RunKestrel(int argc, char** argv) {
  OpenStandardDescriptors();
  RunObjects run;
  int code = EXIT_OK;
  try {
    Run(argc, argv, run);
  } catch (const RunError& error) {
    PrintRunError(error);
    code = error.code;
  } catch (const std::bad_alloc&) {
    PrintRunError(OutOfMemoryError());
    code = EXIT_MEMORY;
  }
  return ExitStatus(run.releases.Run(code));
}
