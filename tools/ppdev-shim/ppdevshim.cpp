// LD_PRELOAD shim: open, ioctl and close of /dev/parportN are served by a
// simulated target kept in the state file named by KESTREL_PPDEV_SIM. Any
// other node in /dev whose name begins with parport is missing (ENOENT), and
// so is a node of a real parallel port wherever it lies; ioperm and iopl are
// refused. So nothing run under the shim reaches the machine's ports. What a
// path names is decided as the kernel resolves it (see
// tools/standin/devicenodes.h). The other calls go to the system. A state
// file name that is missing, empty or cannot be written fails the open of
// the port, and so the run.
//
// It answers the way the kernel's ppdev driver does: data and status
// registers as they are, PPWCONTROL and PPRCONTROL carry only the four
// control pins, the data direction goes through PPDATADIR (which succeeds
// whether or not the port has a direction bit), PPGETMODES tells whether it
// has one (PARPORT_MODE_TRISTATE, absent with the no-direction-bit fault),
// and register access before PPCLAIM fails with EINVAL.
//
// It is a port of the state file's port_ns speed in real time: each register
// access takes that long, and the chip's clock is the real time since the
// port was claimed. So a program that waits with sleeps runs against it as
// against hardware, and so does one that counts port accesses.
//
// So that a program can find the device from its base address, the folder
// /proc/sys/dev/parport is shown as holding parport0 with the base address in
// KESTREL_PPDEV_BASE (decimal; 632, that is 0x278, when not set).
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/simrealtime.h"
#include "sim/simtarget.h"
#include "tools/standin/devicenodes.h"
#include "tools/standin/forever.h"

namespace {

constexpr uint8_t CONTROL_PINS = 0x0F;
constexpr uint8_t CONTROL_DIRECTION = 0x20;

struct Shim {
  int fd = -1;  // the descriptor handed out for the device
  bool claimed = false;
  bool clock_running = false;  // the port has been claimed since the open
  uint8_t control = 0;         // control pins as last written
  uint8_t direction = 0;       // the direction bit as set with PPDATADIR
  bool save_failed = false;    // the state could not be written back: the run fails
  RealTimeSim sim;             // its time 0 is the first claim
};

// Made at its first use, which may come before the library's constructors.
Shim& TheShim() {
  static Forever<Shim> shim;
  return shim.value;
}

// A node in /dev that the shim answers for: any parport*.
bool Answers(const std::string& name) { return name.rfind("parport", 0) == 0; }

// The kernel's driver of /dev/parportN.
const char* const drivers[] = {"ppdev", nullptr};

// parportN, the nodes that the shim serves.
bool IsParport(const std::string& name) {
  if (name.size() <= 7) return false;
  for (size_t i = 7; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

void Save() {
  std::string error;
  if (!RealTimeSimSave(&TheShim().sim, &error)) {
    fprintf(stderr, "ppdev shim: %s: %s\n", TheShim().sim.path.c_str(), error.c_str());
    TheShim().save_failed = true;
  }
}

// What keeps the state from being written back at the end: an empty name, a
// file or a folder that may not be written. Empty when nothing does.
std::string Unwritable(const std::string& path) {
  if (path.empty()) return "no state file named";
  if (access(path.c_str(), F_OK) == 0) {
    return access(path.c_str(), W_OK) == 0 ? "" : std::string("can't write it: ") + strerror(errno);
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (access(folder.c_str(), W_OK) == 0) return "";
  return std::string("can't create it: ") + strerror(errno);
}

// Opens the simulated device: returns a descriptor of /dev/null that stands for
// it, or -1 with errno set.
int OpenSim(int flags) {
  if (TheShim().fd >= 0) {
    errno = EBUSY;
    return -1;
  }
  std::string error;
  const char* state_file = getenv("KESTREL_PPDEV_SIM");
  if (!RealTimeSimLoad(&TheShim().sim, state_file ? state_file : "", &error) ||
      !(error = Unwritable(TheShim().sim.path)).empty()) {
    fprintf(stderr, "ppdev shim: %s, %s\n", TheShim().sim.path.c_str(), error.c_str());
    RealTimeSimDrop(&TheShim().sim);
    errno = EINVAL;
    return -1;
  }
  const int fd = RealOpen("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) {
    RealTimeSimDrop(&TheShim().sim);
    return -1;
  }
  TheShim().fd = fd;
  TheShim().claimed = false;
  TheShim().clock_running = false;
  TheShim().control = 0;
  TheShim().direction = 0;
  return fd;
}

int Fail(int error) {
  errno = error;
  return -1;
}

std::string open_node;  // the name in /dev of the open device

int OpenNode(const std::string& name, int flags) {
  if (!IsParport(name)) return Fail(ENOENT);
  const int fd = OpenSim(flags);
  if (fd >= 0) open_node = name;
  return fd;
}

// As the kernel numbers ppdev's nodes: major 99, minor the port's number.
bool NodeStatus(const std::string& name, struct stat* info) {
  if (!IsParport(name)) return Fail(ENOENT) == 0;
  memset(info, 0, sizeof *info);
  info->st_mode = S_IFCHR | 0660;
  info->st_nlink = 1;
  info->st_rdev = makedev(99, unsigned(atoi(name.c_str() + 7)));
  info->st_ino = info->st_rdev;
  info->st_blksize = 4096;
  return true;
}

std::string NodeOf(int) { return open_node; }

void WriteControl() {
  TheShim().sim.target->Write(SIM_CONTROL, TheShim().control | TheShim().direction);
}

// One register access of the simulated port.
int RegisterIoctl(unsigned long request, void* arg) {
  unsigned char* byte = static_cast<unsigned char*>(arg);
  switch (request) {
    case PPRDATA:
      *byte = TheShim().sim.target->Read(SIM_DATA);
      return 0;
    case PPWDATA:
      TheShim().sim.target->Write(SIM_DATA, *byte);
      return 0;
    case PPRSTATUS:
      *byte = TheShim().sim.target->Read(SIM_STATUS);
      return 0;
    case PPRCONTROL:
      *byte = TheShim().sim.target->Read(SIM_CONTROL) & CONTROL_PINS;
      return 0;
    case PPWCONTROL:
      TheShim().control = *byte & CONTROL_PINS;
      WriteControl();
      return 0;
    case PPFCONTROL: {
      const ppdev_frob_struct* frob = static_cast<const ppdev_frob_struct*>(arg);
      const uint8_t mask = frob->mask & CONTROL_PINS;
      TheShim().control = static_cast<uint8_t>((TheShim().control & ~mask) | (frob->val & mask));
      WriteControl();
      return 0;
    }
    case PPDATADIR:
      // As the kernel: the bit is written, whether the port keeps it or not.
      TheShim().direction = *static_cast<int*>(arg) ? CONTROL_DIRECTION : 0;
      WriteControl();
      return 0;
    default:
      return Fail(ENOTTY);
  }
}

int SimIoctl(unsigned long request, void* arg) {
  switch (request) {
    case PPCLAIM:
      TheShim().claimed = true;
      if (!TheShim().clock_running) {
        TheShim().sim.start_ns = MonotonicClockNs();
        TheShim().clock_running = true;
      }
      return 0;
    case PPRELEASE:
      TheShim().claimed = false;
      return 0;
    case PPEXCL:
    case PPSETMODE:
      return 0;
    case PPNEGOT:
      return *static_cast<int*>(arg) == IEEE1284_MODE_COMPAT ? 0 : Fail(EIO);
    case PPGETMODES:
      *static_cast<unsigned*>(arg) =
          PARPORT_MODE_PCSPP | (TheShim().sim.state->no_direction_bit ? 0 : PARPORT_MODE_TRISTATE);
      return 0;
    default:
      break;
  }
  if (!TheShim().claimed) return Fail(EINVAL);
  const uint64_t start = RealTimeSimBeginAccess(&TheShim().sim);
  const int result = RegisterIoctl(request, arg);
  RealTimeSimEndAccess(TheShim().sim, start);
  return result;
}

constexpr char PROC_PARPORT[] = "/proc/sys/dev/parport";
// A folder that stands for /proc/sys/dev/parport.
std::string& ProcCopy() {
  static Forever<std::string> folder;
  return folder.value;
}

// The path in the stand-in folder for a path (resolved) below
// /proc/sys/dev/parport.
bool ProcPath(const std::string& resolved, std::string* instead) {
  const size_t length = sizeof PROC_PARPORT - 1;
  if (!getenv("KESTREL_PPDEV_SIM") || resolved.compare(0, length, PROC_PARPORT) != 0 ||
      (resolved.size() > length && resolved[length] != '/')) {
    return false;
  }
  if (ProcCopy().empty()) {
    char folder[] = "/tmp/ppdev-TheShim().XXXXXX";
    if (!mkdtemp(folder)) return false;
    ProcCopy() = folder;
    mkdir((ProcCopy() + "/parport0").c_str(), 0755);
    const char* base = getenv("KESTREL_PPDEV_BASE");
    if (FILE* file = fopen((ProcCopy() + "/parport0/base-addr").c_str(), "w")) {
      fprintf(file, "%s\t0\n", base ? base : "632");
      fclose(file);
    }
  }
  *instead = ProcCopy() + resolved.substr(length);
  return true;
}

// Writes the state back when the program ends with the device still open, and
// removes the stand-in folder. A state that could not be written back fails
// the run, as the sim backend's does.
__attribute__((destructor)) void SaveAtExit() {
  Save();
  if (!ProcCopy().empty()) {
    unlink((ProcCopy() + "/parport0/base-addr").c_str());
    rmdir((ProcCopy() + "/parport0").c_str());
    rmdir(ProcCopy().c_str());
  }
  if (TheShim().save_failed) {
    fflush(nullptr);
    _exit(70);
  }
}

bool Owns(int fd) { return fd == TheShim().fd; }

int Ioctl(int, unsigned long request, void* arg) { return SimIoctl(request, arg); }

// The state is written back when the device is closed.
void Closing(int) {
  Save();
  TheShim().fd = -1;
}

}  // namespace

const NodeStandIn node_stand_in = {
    .answers = Answers,
    .drivers = drivers,
    .open = OpenNode,
    .owns = Owns,
    .ioctl = Ioctl,
    .closing = Closing,
    .shows = ProcPath,
    .status = NodeStatus,
    .node_of = NodeOf,
};

extern "C" {

// No port I/O permission under the shim: a program that would fall back to
// direct I/O finds it refused, so that no run reaches the machine's ports.
int ioperm(unsigned long, unsigned long, int) {
  errno = EPERM;
  return -1;
}

int iopl(int) {
  errno = EPERM;
  return -1;
}

}  // extern "C"
