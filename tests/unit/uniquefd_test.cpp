// Descriptors with one owner: a device that a run error leaves is closed, and
// a descriptor handed on is closed once, by its last owner.
#include "platform/uniquefd.h"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "platform/gpiolines.h"
#include "platform/spidevice.h"
#include "tests/support/run_error.h"

using testing::HasSubstr;

namespace {

// The descriptors open in this process.
int OpenDescriptors() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (folder && readdir(folder)) ++count;
  if (folder) closedir(folder);
  return count;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// /dev/null is a character device that answers no GPIO or SPI request: the
// open succeeds and the setup fails.
TEST(UniqueFd, ADeviceThatRefusesItsSetupIsClosed) {
  const int before = OpenDescriptors();
  GpioLineSet lines;
  lines.offsets = {11, 10, 9, 25};
  EXPECT_RUN_ERROR(GpioLines("/dev/null", lines), EXIT_SETTINGS,
                   HasSubstr("GPIO_GET_CHIPINFO_IOCTL failed"));
  EXPECT_RUN_ERROR(SpiDevice("/dev/null", 1000000), EXIT_SETTINGS,
                   HasSubstr("SPI_IOC_RD_MODE failed"));
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(UniqueFd, AMovedDescriptorIsClosedOnceByItsLastOwner) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  UniqueFd last;
  {
    UniqueFd first(fd);
    UniqueFd second(std::move(first));
    EXPECT_EQ(first.Get(), -1);
    last = std::move(second);
  }
  EXPECT_TRUE(IsOpen(fd));
  last = UniqueFd();
  EXPECT_FALSE(IsOpen(fd));
}

}  // namespace
