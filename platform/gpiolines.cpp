#include "platform/gpiolines.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/messages.h"

namespace {

constexpr char CONSUMER[] = "kestrel";

bool NumberedName(const char* name, const char* prefix) {
  const size_t length = strlen(prefix);
  if (strncmp(name, prefix, length) != 0 || name[length] < '0' || name[length] > '9') return false;
  return true;
}

// gpiochip2 before gpiochip10: by length, then by text.
bool NodeBefore(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// What to do when the chip cannot be opened, by the system's error.
std::string OpenAdvice(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "The GPIO chips here: " + JoinNames(ListDeviceNodes("/dev", "gpiochip")) + ".\n";
    case EACCES:
    case EPERM:
      return "Join the gpio group (then log in again), or install the udev rule that the "
             "README gives.\n";
    default:
      return "";
  }
}

}  // namespace

bool IsDevice(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode);
}

std::vector<std::string> ListDeviceNodes(const char* dir, const char* prefix) {
  std::vector<std::string> names;
  if (DIR* folder = opendir(dir)) {
    while (const dirent* entry = readdir(folder)) {
      if (NumberedName(entry->d_name, prefix)) names.push_back(entry->d_name);
    }
    closedir(folder);
  }
  std::sort(names.begin(), names.end(), NodeBefore);
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::string GpioChipPath(const std::string& chip) {
  return chip.find('/') == std::string::npos ? "/dev/" + chip : chip;
}

GpioLines::GpioLines(const std::string& chip, const GpioLineSet& lines)
    : path_(GpioChipPath(chip)), lines_(lines) {
  // Without blocking, so that a FIFO named by mistake cannot hang the run.
  const UniqueFd chip_fd(open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (chip_fd.Get() < 0) {
    const int error = errno;
    Fatal(EXIT_SETTINGS, "Can't open GPIO chip %s: %s\n%s", path_.c_str(), strerror(error),
          OpenAdvice(error).c_str());
  }
  if (!IsDevice(chip_fd.Get())) {
    Fatal(EXIT_SETTINGS, "%s is no GPIO chip: not a device\n", path_.c_str());
  }
  Request(chip_fd.Get());
}

void GpioLines::Request(int chip_fd) {
  gpiochip_info info = {};
  if (ioctl(chip_fd, GPIO_GET_CHIPINFO_IOCTL, &info) != 0) {
    Fatal(EXIT_SETTINGS, "GPIO chip %s: GPIO_GET_CHIPINFO_IOCTL failed: %s\nIs it a GPIO chip?\n",
          path_.c_str(), strerror(errno));
  }
  const std::vector<unsigned>& offsets = lines_.offsets;
  KASSERT(offsets.size() <= GPIO_V2_LINES_MAX);
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (offsets[i] >= info.lines) {
      Fatal(EXIT_SETTINGS, "GPIO chip %s has lines 0 to %u: there is no line %u\n", path_.c_str(),
            info.lines - 1, offsets[i]);
    }
    if (std::find(offsets.begin(), offsets.begin() + i, offsets[i]) != offsets.begin() + i) {
      Fatal(EXIT_SETTINGS, "GPIO chip %s: line %u is given twice\n", path_.c_str(), offsets[i]);
    }
  }
  gpio_v2_line_request request = {};
  for (size_t i = 0; i < offsets.size(); ++i) request.offsets[i] = offsets[i];
  request.num_lines = static_cast<uint32_t>(offsets.size());
  snprintf(request.consumer, sizeof request.consumer, "%s", CONSUMER);
  request.config.flags = GPIO_V2_LINE_FLAG_INPUT;
  request.config.num_attrs = 2;
  request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
  request.config.attrs[0].attr.flags = GPIO_V2_LINE_FLAG_OUTPUT;
  request.config.attrs[0].mask = lines_.outputs;
  request.config.attrs[1].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
  request.config.attrs[1].attr.values = lines_.initial;
  request.config.attrs[1].mask = lines_.outputs;
  if (ioctl(chip_fd, GPIO_V2_GET_LINE_IOCTL, &request) != 0) {
    if (errno == EBUSY) Busy(chip_fd);
    Fatal(EXIT_SETTINGS, "GPIO chip %s: requesting the lines failed: %s\n", path_.c_str(),
          strerror(errno));
  }
  request_fd_ = UniqueFd(request.fd);
}

// Names the line that another consumer holds, and its consumer.
void GpioLines::Busy(int chip_fd) {
  for (const unsigned offset : lines_.offsets) {
    gpio_v2_line_info info = {};
    info.offset = offset;
    if (ioctl(chip_fd, GPIO_V2_GET_LINEINFO_IOCTL, &info) != 0) continue;
    if (!(info.flags & GPIO_V2_LINE_FLAG_USED)) continue;
    char consumer[sizeof info.consumer + 1] = {};
    memcpy(consumer, info.consumer, sizeof info.consumer);
    Fatal(EXIT_SETTINGS,
          "GPIO chip %s: line %u is in use by \"%s\"\nStop the program or driver that holds it, "
          "or choose another line.\n",
          path_.c_str(), offset, SafeText(consumer).c_str());
  }
  Fatal(EXIT_SETTINGS, "GPIO chip %s: the lines are in use\n", path_.c_str());
}

void GpioLines::Set(uint64_t bits, uint64_t mask) {
  gpio_v2_line_values values = {};
  values.bits = bits;
  values.mask = mask;
  if (ioctl(request_fd_.Get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) != 0) {
    Fatal(EXIT_SETTINGS, "GPIO chip %s: setting the lines failed: %s\n", path_.c_str(),
          strerror(errno));
  }
}

uint64_t GpioLines::Get(uint64_t mask) {
  gpio_v2_line_values values = {};
  values.mask = mask;
  if (ioctl(request_fd_.Get(), GPIO_V2_LINE_GET_VALUES_IOCTL, &values) != 0) {
    Fatal(EXIT_SETTINGS, "GPIO chip %s: reading the lines failed: %s\n", path_.c_str(),
          strerror(errno));
  }
  return values.bits & mask;
}

bool GpioLines::Release() {
  if (request_fd_.Get() < 0) return true;
  // Closing the request hands the lines back.
  const UniqueFd fd = std::move(request_fd_);
  gpio_v2_line_values values = {};
  values.bits = lines_.released;
  values.mask = lines_.outputs;
  const bool set = !lines_.outputs || ioctl(fd.Get(), GPIO_V2_LINE_SET_VALUES_IOCTL, &values) == 0;
  if (!set) {
    printf("GPIO chip %s: setting the lines for their release failed: %s\n", path_.c_str(),
           strerror(errno));
  }
  return set;
}
