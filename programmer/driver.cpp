#include "programmer/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <memory>
#include <optional>

#include "base/messages.h"
#include "base/process.h"
#include "base/releases.h"
#include "chip/chipcommands.h"
#include "chip/fuses.h"
#include "chip/memoryops.h"
#include "image/hexio.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fileopen.h"
#include "platform/filereplace.h"
#include "platform/logfile.h"
#include "platform/port.h"
#include "platform/signals.h"
#include "programmer/erasecounter.h"
#include "programmer/report.h"
#include "programmer/screen.h"
#include "programmer/special.h"
#include "programmer/switches.h"
#include "transport/lpt/lptport.h"
#include "transport/lpt/lpttransport.h"
#include "transport/transporttable.h"

static const char banner[] =
    "\nkestrel/WIN32  -  at89s51, kestrel LPT programmer\nv" KESTREL_VERSION " (" __DATE__
    " " __TIME__ ")\n\n";

// The text given, or null where the command line gives none.
static const char* TextOrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

static bool Writing(const Options& o) { return o.write_flags != 0 || o.do_verify; }
static bool FilesGiven(const Options& o) { return o.code_file || o.data_file || o.user_row_file; }

// -F lists fuses here; in the general-purpose AVR programmer it forces a run
// on an unexpected signature.
static const char force_hint[] = "-F lists fuses here; -! is what forces a run on another chip\n";

// What a user can do about a chip that is not the requested one: name the
// one that answered.
static std::string DeviceHint(const Options& o, const Chip& chip) {
  std::string hint;
  if (chip.dev_id != -1) {
    hint = std::string("use +") + DeviceName(chip.dev_id) + " for this chip\n";
  } else if (!o.do_erase && LooksProtected(static_cast<uint32_t>(chip.signature))) {
    hint =
        "a locked chip hides its signature: -e erases it and clears the lock (the program is "
        "lost)\n";
  }
  if (o.fuse_list) hint += force_hint;
  return hint;
}

void CheckDevice(const Options& o, Chip& chip, bool must_know) {
  if (chip.dev_id != -1) {
    if (*o.chip_name == DeviceName(chip.dev_id)) return;
    printf("Requested <%s>, detected <%s>\n", o.chip_name->c_str(), DeviceName(chip.dev_id));
  } else if (!must_know) {
    return;
  }
  if (!o.force_ops) Fatal(EXIT_DEVICE, "Can't continue\n%s", DeviceHint(o, chip).c_str());
  chip.dev_id = FindDevice(o.chip_name->c_str());
  printf("Device type forced to %s\n", o.chip_name->c_str());
}

// The erase is what unlocks a chip; it is not offered where it has just failed to.
static const char* LockHint(const Options& o) {
  return o.do_erase ? "" : "-e erases it and clears the lock (the program is lost)\n";
}

void CheckLock(const Options& o, const Chip& chip) {
  if (chip.lock_level > 0 && o.write_flags != 0 &&
      (FilesGiven(o) || !(CurrentDevice(chip)->flags & locked_write_ok))) {
    Fatal(EXIT_CHIP, "Can't write to locked chip\n%s", LockHint(o));
  }
  if (chip.lock_level > 1 && (o.do_read || o.blank_flags.Any() || (o.do_verify && FilesGiven(o)))) {
    Fatal(EXIT_CHIP, "Can't read (blank check, verify) fully locked chip\n%s", LockHint(o));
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
    Fatal(EXIT_SETTINGS, "Nothing to do with fuses, -w or -v must be specified\n%s", force_hint);
  }
}

// What a read would bring into a file that cannot be created is lost: the
// run is refused before the chip is read.
static void CheckReadFiles(const Options& o) {
  if (!o.do_read) return;
  for (const char* file :
       {TextOrNull(o.code_file), TextOrNull(o.data_file), TextOrNull(o.user_row_file)}) {
    if (file && !CanSaveHexFile(file)) {
      Fatal(EXIT_FILE, "Can't open %s\n%s: the chip was not read\n", file, strerror(errno));
    }
  }
}

// What the switches ask of the requested chip that it may not have: fuses,
// a user row, a lock level. Gives the fuse list read.
//
// On a chip without fuses a fuse list is taken and left alone, except where
// it is the only thing the run writes or verifies (no file, no lock level):
// the run would connect, do nothing and succeed.
static FuseChange CheckChipSettings(const Options& o) {
  const DeviceInfo& row = device_table[FindDevice(o.chip_name->c_str())];
  FuseChange change;
  if (o.fuse_list && !(row.flags & has_fuses)) {
    if (Writing(o) && !FilesGiven(o) && !o.lock_level) {
      if (row.family == FAMILY_S5X) {
        Fatal(EXIT_SETTINGS, "The 89S51/89LS51/89S52/89LS52 have no fuses\n");
      }
      Fatal(EXIT_SETTINGS, "kestrel does not support the fuses of the %s\n", row.dev_name);
    }
  } else if (o.fuse_list) {
    std::string error;
    if (!ParseFuseList(o.fuse_list->c_str(), &change, &error)) {
      Fatal(EXIT_SETTINGS, "-F%s: %s\n", SafeText(*o.fuse_list).c_str(), error.c_str());
    }
  }
  if (o.user_row_file && row.user_row == 0) {
    Fatal(EXIT_SETTINGS, "The %s has no user signature row\n", row.dev_name);
  }
  // The lock bits are set only by a run that writes or verifies.
  if (o.lock_level && !o.do_read && o.lock_level - '0' > row.lock_top) {
    Fatal(EXIT_SETTINGS, "The %s has the lock levels 1 to %d only\n", row.dev_name, row.lock_top);
  }
  return change;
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
  const char* files[6];
  int n = 0;
  if (o.do_read && o.code_file) files[n++] = o.code_file->c_str();
  if (o.do_read && o.data_file) files[n++] = o.data_file->c_str();
  if (o.do_read && o.user_row_file) files[n++] = o.user_row_file->c_str();
  if (Writing(o) && o.serno.target != NO_COMMAND) files[n++] = o.serno.file.c_str();
  if (o.sim_enabled && o.sim_file) files[n++] = o.sim_file->c_str();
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
static ChipSettings ChipSettingsOf(const Options& o, ProgressSink* progress) {
  ChipSettings settings;
  settings.progress = progress;
  settings.chip_name = TextOrNull(o.chip_name);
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
  RunRecord& record;
};

// The blank check of the memories asked for; without -e a chip that is not
// blank ends the run. Returns whether they are blank.
static bool CheckBlank(const Session& run) {
  Step step(run.record, "blank check");
  if (BlankCheck(run.chip, run.transport, run.options.blank_flags).Any()) {
    if (!run.options.do_erase) Fail(EXIT_CHIP);
    return false;
  }
  step.Passed();
  return true;
}

static void EraseOrCheck(const Session& run) {
  const Options& o = run.options;
  Chip& chip = run.chip;
  if (!o.do_erase) {
    CheckDevice(o, chip, true);
    CheckLock(o, chip);
    if (o.blank_flags.Any()) CheckBlank(run);
    return;
  }
  // The chip's size is known already (the requested chip, or the one
  // detected): a file too big for it must not cost the chip its contents.
  FitTest(o, chip, run.images);
  Image saved_data;
  SetupDeviceTimes(chip, run.transport);
  if (o.save_eeprom) SaveDataMemory(o, chip, run.transport, &saved_data);
  {
    Step step(run.record, "erase");
    Erase(chip, run.transport);
    step.Passed();
  }
  CheckDevice(o, chip, true);
  CheckLock(o, chip);
  if (o.blank_flags.Any() && !CheckBlank(run)) {
    if (o.save_eeprom) SaveDataMemoryToFile(&saved_data);
    Fail(EXIT_CHIP);
  }
  if (o.save_eeprom) RestoreDataMemory(chip, run.transport, &saved_data);
  if (run.counter.to_write != 0xFFFF) {
    WriteEraseCounter(o, chip, run.transport, run.images.code, run.counter);
  }
}

// The first address of the image at or above size, and its last address.
static void BeyondRange(const Image& image, uint32_t size, unsigned long* first,
                        unsigned long* last) {
  for (const Portion& portion : image) {
    if (portion.End() < size) continue;
    *first = portion.start > size ? portion.start : size;
    break;
  }
  *last = image.back().End();
}

static std::string Hex4(unsigned long value) {
  char text[16];
  snprintf(text, sizeof text, "0x%04lX", value);
  return text;
}

// "bytes at 0x1FF8-0x1FFB", or "a byte at 0x2000".
static std::string BytesAt(unsigned long first, unsigned long last) {
  return first == last ? "a byte at " + Hex4(first) : "bytes at " + Hex4(first) + "-" + Hex4(last);
}

// What the chip's data memory covers, for the line after "Can't fit"; the
// chip named, or "it" after its code memory.
static std::string DataRange(const char* name, uint32_t size, bool named) {
  const std::string chip = named ? std::string("the ") + name : "it";
  if (size == 0) return chip + " has no DATA memory";
  return (named ? chip + "'s" : "its") + " DATA memory is 0x0000-" + Hex4(size - 1);
}

// The file's bytes that do not fit, at their addresses in the file, and the
// range of the memory they were meant for: a file made for a larger chip
// (the example program keeps bytes at 0x1FF8, beyond an 89S51) says so.
void FitTest(const Options& o, const Chip& chip, const Images& images) {
  const char* name = CurrentDevice(chip)->dev_name;
  const uint32_t code_size = uint32_t(CodeSize(chip));
  const std::string code_range =
      std::string("the ") + name + "'s CODE memory is 0x0000-" + Hex4(code_size - 1);
  unsigned long first = 0, last = 0;
  const uint32_t row_size = uint32_t(MemorySize(chip, Memory::user_row));
  if (!images.user.empty() && images.user.back().End() >= row_size) {
    BeyondRange(images.user, row_size, &first, &last);
    CantFit(o.user_row_file->c_str(), MemoryTitle(Memory::user_row),
            *o.user_row_file + " holds " + BytesAt(first, last) + "; the " + name +
                "'s USER row is 0x0000-" + Hex4(row_size - 1) + "\n");
  }
  if (!images.code.empty() && images.code.back().End() >= code_size) {
    BeyondRange(images.code, code_size, &first, &last);
    CantFit(o.code_file->c_str(), MemoryTitle(Memory::code),
            *o.code_file + " holds " + BytesAt(first, last) + "; " + code_range + "\n");
  }
  const uint32_t data_size = uint32_t(DataSize(chip));
  if (!images.data.empty() && images.data.back().End() >= data_size) {
    BeyondRange(images.data, data_size, &first, &last);
    if (o.data_file) {
      CantFit(o.data_file->c_str(), MemoryTitle(Memory::data),
              *o.data_file + " holds " + BytesAt(first, last) + "; " +
                  DataRange(name, data_size, true) + "\n");
    }
    // The data part of a single file lies above the code memory in the file.
    CantFit("data part of input file", MemoryTitle(Memory::data),
            o.code_file.value_or("the file") + " holds " +
                BytesAt(first + code_size, last + code_size) + "; " + code_range + " and " +
                DataRange(name, data_size, false) + "\n");
  }
}

static void WriteAndVerify(const Session& run, Memory memory, const Image& image) {
  if (image.empty()) return;
  if (run.options.write_flags) {
    Step step(run.record, "write");
    Program(run.chip, run.transport, memory, image);
    step.Passed();
  }
  if (run.options.do_verify) {
    Step step(run.record, "verify");
    if (!Verify(run.chip, run.transport, memory, image)) Fail(EXIT_CHIP);
    step.Passed();
  }
}

// The user row takes writes only while Fuse3 allows them.
static void WriteUserRow(const Session& run) {
  const Image& image = run.images.user;
  if (image.empty()) return;
  if (run.options.write_flags) {
    if (ReadFuses(run.transport) & 0x04) {
      Fatal(EXIT_CHIP,
            "Can't write the user row: Fuse3 disables its writes (-Fuserrow=on enables them)\n");
    }
    Program(run.chip, run.transport, Memory::user_row, image);
  }
  if (run.options.do_verify && !Verify(run.chip, run.transport, Memory::user_row, image)) {
    Fail(EXIT_CHIP);
  }
}

// The fuse list is written after the memories, before the lock bits.
static void WriteFuseList(const Session& run, const FuseChange& change) {
  if (run.options.write_flags) ProgramFuses(run.chip, run.transport, change);
  if (run.options.do_verify && !VerifyFuses(run.transport, change)) Fail(EXIT_CHIP);
}

// The lock level read back is reported as it is; a chip that did not reach
// the level asked for ends the run as a failed chip operation.
static void LockChip(const Session& run) {
  const char level = run.options.lock_level;
  Step step(run.record, "lock");
  printf("Device locked to level %c!\n", Lock(run.chip, run.transport, level));
  if (run.chip.lock_level == 255 || run.chip.lock_level < level - '0') Fail(EXIT_CHIP);
  step.Passed();
}

static void ReadInto(const Session& run, Memory memory, Image* image, const char* file) {
  Step step(run.record, "read");
  Read(run.chip, run.transport, memory, image);
  if (!SaveHexFile(image, file)) Fail(EXIT_FILE);
  step.Passed();
}

static void MainOperation(const Session& run, const FuseChange& fuses) {
  const Options& o = run.options;
  if (o.do_read) {
    // What was read is lost when its file could not be written: the run
    // fails after the writer's message.
    if (o.code_file) ReadInto(run, Memory::code, &run.images.code, o.code_file->c_str());
    if (o.data_file) ReadInto(run, Memory::data, &run.images.data, o.data_file->c_str());
    if (o.user_row_file) {
      ReadInto(run, Memory::user_row, &run.images.user, o.user_row_file->c_str());
    }
    return;
  }
  WriteAndVerify(run, Memory::code, run.images.code);
  WriteAndVerify(run, Memory::data, run.images.data);
  WriteUserRow(run);
  // A chip without fuses leaves a fuse list alone.
  if (o.fuse_list && (CurrentDevice(run.chip)->flags & has_fuses)) WriteFuseList(run, fuses);
  if (o.lock_level) LockChip(run);
}

// What the run has switched on or holds open, owned here so that it outlives
// the releases that switch it off: the transport (with the port it keeps),
// the erase counter and the serial-number file, which is closed only after
// the releases have run; and what the run's account is made of after its end.
struct RunObjects {
  Releases releases;
  std::unique_ptr<Transport> transport;
  EraseCounter counter;
  SerialNumber serial;
  std::optional<Options> options;
  const char* log_file = nullptr;  // --log, once it was found writable
  std::optional<PassScreen> screen;
  std::optional<Chip> chip;
  Images images;
  RunRecord record;
  bool chip_changed = false;  // an erase or a write has begun
  ~RunObjects() {
    if (serial.file) fclose(serial.file);
  }
};

// The switches of the LPT port that the command line gives.
static LptSwitches LptSwitchesGiven(const Options& o) {
  return {
      .map_file = o.adapter_kind == MAP_FILE,
      .others = (o.adapter_kind != NUDAP && o.adapter_kind != MAP_FILE) || o.power_from_lpt ||
                o.outputs_hiz || o.lpt_number || o.lpt_base || o.lpt_cycles_per_ms ||
                o.port_device || o.sim_enabled,
  };
}

// The switches of the LPT port have no meaning on other transports: a run
// that gives one its transport does not take is refused before anything
// opens.
static void CheckLptSwitches(const Options& o) {
  const TransportRow& row = *o.transport;
  const LptSwitches given = LptSwitchesGiven(o);
  const LptSwitches& taken = row.lpt_switches;
  if ((!given.map_file || taken.map_file) && (!given.others || taken.others)) return;
  Fatal(EXIT_SETTINGS,
        "%s can't be used with the switches of the LPT port (-a other than -ar%s, -p, --port, "
        "--sim)\n",
        row.option, taken.map_file ? " and -am" : "");
}

// The switches that every other transport takes and this one refuses, each
// with why.
static void CheckRefusedSwitches(const Options& o) {
  const RefusedSwitches& refused = o.transport->refuses;
  if (o.reset_inverted && refused.reset_inverted) {
    Fatal(EXIT_SETTINGS, "%s can't be used with -ar: %s\n", o.transport->option,
          refused.reset_inverted);
  }
  if (o.page_write && refused.page_write) {
    Fatal(EXIT_SETTINGS, "%s can't be used with --page-write: %s\n", o.transport->option,
          refused.page_write);
  }
}

// What the transport's open takes from the options.
static TransportRun TransportRunOf(const Options& o, unsigned port_base) {
  TransportRun run;
  run.osc_khz = static_cast<unsigned>(o.osc_khz);
  run.osc_given = o.osc_given;
  run.chip_name = o.chip_name ? o.chip_name->c_str() : "";
  run.reset_inverted = o.reset_inverted;
  run.map_file = o.adapter_kind == MAP_FILE ? TextOrNull(o.adapter_map_file) : nullptr;
  run.lpt = {
      .kind = o.adapter_kind,
      .outputs_hiz = o.outputs_hiz,
      .reset_inverted = o.reset_inverted,
      .power_from_lpt = o.power_from_lpt,
      .force = o.force_ops,
      .osc_khz = o.osc_khz,
      .sck_divider = o.sck_divider,
      .forced_cycles_per_ms = o.lpt_cycles_per_ms,
  };
  run.lpt_base = port_base;
  run.port.sim = o.sim_enabled;
  run.port.sim_settings = {
      .file = TextOrNull(o.sim_file),
      .chip = TextOrNull(o.chip_name),
      .crystal = o.osc_khz != 0,
      .power_from_port = o.power_from_lpt,
  };
  run.port.device = TextOrNull(o.port_device);
  return run;
}

// Opens the chosen row's transport; nothing is switched on yet.
static void OpenTransport(const Options& o, unsigned port_base, RunObjects& objects) {
  objects.transport =
      o.transport->open(o.transport_settings, TransportRunOf(o, port_base), objects.releases);
}

// A log that cannot be written is refused before the chip is touched; a
// series needs a chip that can be taken away, which a simulated chip in
// memory cannot.
static void CheckStationOptions(const Options& o) {
  if (o.log_file && !LogFileWritable(o.log_file->c_str())) {
    Fatal(EXIT_FILE, "Can't open the log %s\n", SafeText(*o.log_file).c_str());
  }
  if (o.repeat && o.sim_enabled && !o.sim_file) {
    Fatal(EXIT_SETTINGS, "--repeat needs a chip that can be taken away: --sim=FILE, not --sim\n");
  }
}

// A code file that -c named and that does not exist may be the name of a
// programmer, as the general-purpose AVR programmer's -c takes it.
static void CheckCodeFileExists(const Options& o) {
  if (!o.code_by_switch || !o.code_file) return;
  FILE* file = OpenForReading(o.code_file->c_str());
  if (!file) Fatal(EXIT_FILE, "File '%s' not found\n%s", o.code_file->c_str(), file_switch_hint);
  fclose(file);
}

// The checksum question is answered by --bad-checksums, else from the
// console; a pipe or a file on standard input is no one to ask.
static BadChecksums ChecksumPolicy(const Options& o) {
  if (o.bad_checksums) return *o.bad_checksums;
  return StdinIsTerminal() ? CHECKSUMS_ASK : CHECKSUMS_NO_ANSWER;
}

// The style of the passes' progress: --progress, else a live line on a
// terminal that tells its width, unless traces would come between its
// redraws.
static ProgressStyle ProgressStyleOf(const Options& o) {
  if (o.progress) return *o.progress == "percent" ? PROGRESS_PERCENT : PROGRESS_DOTS;
  return TraceLevel() == 0 && StdoutIsTerminal() && TerminalColumns() > 0 ? PROGRESS_LIVE
                                                                          : PROGRESS_DOTS;
}

// The transport and the adapter, as the log names them.
static void RecordTransport(const Options& o, unsigned port_base, RunRecord& record) {
  const TransportLogNames names =
      o.transport->log_names(o.transport_settings, TransportRunOf(o, port_base));
  record.transport = names.transport;
  record.adapter = names.adapter;
}

// The CRC-32 and the size of the images as the files gave them.
static void RecordImages(const Images& images, RunRecord& record) {
  for (const Image* image : {&images.code, &images.data}) {
    for (const Portion& portion : *image) {
      record.image_crc = Crc32(record.image_crc, portion.bytes.data(), portion.bytes.size());
      record.image_size += static_cast<uint32_t>(portion.bytes.size());
    }
  }
  record.has_image = true;
}

// The run from the banner to the last chip command; an error leaves it as a
// RunError. The banner and the command are shown for the first chip of a
// series only.
static void Run(int argc, char** argv, RunObjects& objects, bool first) {
  if (first) {
    fputs(banner, stdout);
    if (argc < 2) Fatal(EXIT_OK, "Nothing to do!\n%s\n", help_hint);
    if (argc == 2 && strcmp(argv[1], "--version") == 0) return;
    fputs("Command:", stdout);
    for (int i = 1; i < argc; ++i) printf(" %s", argv[i]);
    putchar('\n');
  }

  const Options& o = objects.options.emplace(ParseCommandLine(argc, argv));
  SetTraceLevel(o.debug_level);
  if (!o.chip_name) Fatal(EXIT_SETTINGS, "Chip name must be specified\n");
  const int port_base = ResolvePort(o);
  CheckFilesApart(o);
  CheckLptSwitches(o);
  CheckRefusedSwitches(o);
  CheckStationOptions(o);
  objects.log_file = TextOrNull(o.log_file);
  RunRecord& record = objects.record;
  RecordTransport(o, port_base, record);
  OpenTransport(o, port_base, objects);
  Transport& transport = *objects.transport;
  CheckCombinations(o);
  const FuseChange fuses = CheckChipSettings(o);
  CheckReadFiles(o);

  PassScreen& screen =
      objects.screen.emplace(ProgressStyleOf(o), TerminalColumns(), MonotonicClockNs);
  Chip& chip = objects.chip.emplace(ChipSettingsOf(o, &screen));
  Images& images = objects.images;
  if (Writing(o)) {
    CheckCodeFileExists(o);
    const BadChecksums checksums = ChecksumPolicy(o);
    if (o.code_file) LoadHexFile(&images.code, o.code_file->c_str(), ReadKey, checksums);
    if (o.data_file) LoadHexFile(&images.data, o.data_file->c_str(), ReadKey, checksums);
    if (o.user_row_file) LoadHexFile(&images.user, o.user_row_file->c_str(), ReadKey, checksums);
    RecordImages(images, record);
  }
  if (o.split_input && !images.code.empty()) SplitCombinedImage(chip, images);

  const Session run = {o, chip, transport, images, objects.counter, record};
  record.reached_chip = true;
  {
    // Connected means the chip asked for (or forced with -!) answered.
    Step step(record, "connect");
    Connect(chip, transport, objects.releases);
    if (!transport.OpenedDevice().empty()) record.adapter = transport.OpenedDevice();
    if (chip.dev_id != -1) record.chip = DeviceName(chip.dev_id);
    CheckDevice(o, chip, false);
    step.Passed();
  }
  if (Writing(o)) InsertSpecialData(o, chip, images, objects.serial);
  if (o.write_flags && o.serno.target != NO_COMMAND) {
    record.has_serial = true;
    record.serial = objects.serial.number;
  }
  if (o.erase_counter_on) ReadEraseCounter(o, chip, transport, objects.counter);
  objects.chip_changed = o.do_erase;
  EraseOrCheck(run);
  // From here on the device row is the requested chip's in every path:
  // CheckDevice has forced it (-!), and a chip that is not recognised is
  // taken as the requested one. An erase derived the times before it.
  if (!o.do_erase) {
    SetupDeviceTimes(chip, transport);
    // An erase has tested the fit already, before it cost the chip anything.
    FitTest(o, chip, images);
  }
  if (!o.do_read && (o.write_flags != 0 || o.lock_level != 0)) objects.chip_changed = true;
  MainOperation(run, fuses);
  StoreNextSerial(o, objects.serial);
  StopIfInterrupted();
}

// What the run's account takes from the chip once the run has ended.
static void RecordEnd(const RunObjects& objects, int code, const std::string& message,
                      RunRecord& record) {
  record.code = code;
  record.message = message;
  if (objects.chip) {
    record.lock_level = objects.chip->lock_level;
    record.signature = objects.chip->signature;
  }
  const EraseCounter& counter = objects.counter;
  if (objects.options && objects.options->erase_counter_on) {
    const uint16_t count = counter.to_write != 0xFFFF ? counter.to_write : counter.read;
    if (count != 0xFFFF) record.erase_count = count;
  }
  if (objects.screen) record.first_bad = objects.screen->first_bad();
}

// Whether the argument is among the command line's: --quiet must be known
// before the banner is printed.
static bool HasArgument(int argc, char** argv, const char* argument) {
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], argument) == 0) return true;
  }
  return false;
}

// How one chip's run ended, for the series of --repeat.
struct ChipOutcome {
  int code = EXIT_OK;
  bool repeat = false;             // --repeat was given, and the run reached the chip
  std::optional<Options> options;  // the command line, once parsed
  bool has_serial = false;         // the serial number written
  uint32_t serial = 0;
};

// One run on one chip: what ended it is printed, then whatever was switched
// on is released, newest first; the log gets the run's line and the run ends
// with its result line. muted: the descriptor of standard output under
// --quiet, -1 otherwise.
static ChipOutcome RunChip(int argc, char** argv, bool first, int muted) {
  RunObjects run;
  run.record.start_ns = MonotonicClockNs();
  int code = EXIT_OK;
  std::string message;
  try {
    Run(argc, argv, run, first);
  } catch (RunError& error) {
    if (error.code > 128 && run.chip_changed) {
      error.text += "The chip may be partly written: program it again, with -e\n";
    }
    UnmuteStdout(muted);
    PrintRunError(error);
    if (muted >= 0) MuteStdout(muted);
    code = error.code;
    message = error.text;
  } catch (const std::bad_alloc&) {
    const RunError error = OutOfMemoryError();
    UnmuteStdout(muted);
    PrintRunError(error);
    if (muted >= 0) MuteStdout(muted);
    code = EXIT_MEMORY;
    message = error.text;
  }
  code = run.releases.Run(code);
  UnmuteStdout(muted);
  RunRecord& record = run.record;
  RecordEnd(run, code, message, record);
  const uint64_t elapsed = MonotonicClockNs() - record.start_ns;
  ChipOutcome outcome;
  if (run.options) {
    const Options& o = *run.options;
    outcome.repeat = o.repeat && record.reached_chip;
    outcome.options = o;
    const char* station = TextOrNull(o.station);
    if (run.log_file &&
        !AppendLogLine(run.log_file, LogLine(record, UtcTimeNow(), HostName(), station, elapsed))) {
      printf("Can't write the log %s\n", SafeText(run.log_file).c_str());
      if (code == EXIT_OK) code = record.code = EXIT_FILE;
    }
  }
  if (record.reached_chip) puts(ResultLine(record, elapsed).c_str());
  if (muted >= 0) MuteStdout(muted);
  outcome.code = code;
  outcome.has_serial = record.has_serial && code == EXIT_OK;
  outcome.serial = record.serial;
  return outcome;
}

// Whether a chip answers on the transport now: the transport opened, the
// chip reset and its signature read, all of it released again, nothing
// printed. An error that is not the chip's (the adapter, a file) is given
// in *error; a stop signal ends the probe as a run.
static bool ChipAnswers(const Options& o, std::optional<RunError>* error) {
  RunObjects objects;
  bool answered = false;
  int code = EXIT_OK;
  const int saved = MuteStdout();
  try {
    OpenTransport(o, static_cast<unsigned>(ResolvePort(o)), objects);
    Chip chip(ChipSettingsOf(o, nullptr));
    Connect(chip, *objects.transport, objects.releases);
    answered = true;
  } catch (const RunError& failure) {
    code = failure.code;
    if (code != EXIT_CHIP && code != EXIT_DEVICE) *error = failure;
  }
  code = objects.releases.Run(code);
  UnmuteStdout(saved, false);
  if (!*error && code != EXIT_OK && code != EXIT_CHIP && code != EXIT_DEVICE) {
    *error = RunError{code, ""};
  }
  return answered;
}

// Waits until the chip is taken away (no answer) and the next one answers.
// Returns false when a stop signal or an error of the station ends the
// series; the error's code is then in *code.
static bool WaitForNextChip(const Options& o, int* code) {
  puts("Remove the chip (Ctrl-C ends the series)");
  fflush(stdout);
  bool removed = false;
  for (;;) {
    ResumeStopSignals();
    if (StopRequested()) return false;
    std::optional<RunError> error;
    const bool answers = ChipAnswers(o, &error);
    ResumeStopSignals();
    if (StopRequested()) return false;
    if (error) {
      PrintRunError(*error);
      *code = error->code;
      return false;
    }
    if (!removed && !answers) {
      removed = true;
      puts("Insert the next chip");
      fflush(stdout);
    } else if (removed && answers) {
      return true;
    }
    WaitSinceNs(MonotonicClockNs(), 200000000);
  }
}

// A chip's failure leaves the station working; an error of the adapter, a
// file or the command line, or a stop, ends the series.
static bool SeriesGoesOn(int code) {
  return code == EXIT_OK || code == EXIT_CHIP || code == EXIT_DEVICE;
}

// --repeat: chip after chip, each a fresh run on a freshly opened transport,
// until Ctrl-C; then the summary. The series ends with 0 when every chip
// passed, else with the code of the last chip that failed, or of the error
// that ended it.
static int RunSeries(int argc, char** argv, ChipOutcome outcome, int muted) {
  unsigned passed = 0, failed = 0;
  int code = EXIT_OK;
  std::string serials;
  const Options o = *outcome.options;
  for (unsigned number = 2;; ++number) {
    if (outcome.code == EXIT_OK) {
      ++passed;
    } else {
      ++failed;
      code = outcome.code;
    }
    if (outcome.has_serial)
      serials += (serials.empty() ? "" : ", ") + std::to_string(outcome.serial);
    if (!SeriesGoesOn(outcome.code)) break;
    UnmuteStdout(muted);
    const bool next = WaitForNextChip(o, &code);
    if (next) printf("Chip %u\n", number);
    if (muted >= 0) MuteStdout(muted);
    if (!next) break;
    outcome = RunChip(argc, argv, false, muted);
  }
  UnmuteStdout(muted);
  printf("Series: %u chip%s passed, %u failed; serial numbers used: %s\n", passed,
         passed == 1 ? "" : "s", failed, serials.empty() ? "none" : serials.c_str());
  return code;
}

int RunKestrel(int argc, char** argv) {
  OpenStandardDescriptors();
  const int muted = HasArgument(argc, argv, "--quiet") ? MuteStdout() : -1;
  const ChipOutcome outcome = RunChip(argc, argv, true, muted);
  const int code = outcome.repeat ? RunSeries(argc, argv, outcome, muted) : outcome.code;
  UnmuteStdout(muted);
  return ExitStatus(code);
}
