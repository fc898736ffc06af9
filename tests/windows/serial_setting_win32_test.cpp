// What names a serial port in a driver setting on Windows, and what the port is when none is set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/real_line.h"
#include "driver/stand_in.h"

namespace {

// Checks two readings of the same setting text: namesLineDevice only decides whether it names a
// port, while parseRealLineSetting splits it into a device and its options. The last test pins the
// port used when nothing is set.
TEST(WindowsSerialSetting, ComPortsByNameOrInTheDeviceNamespace) {
  struct Case {
    std::string value;
    bool port;
  };
  const std::vector<Case> cases = {
      {"COM1", true},
      {"com12", true},
      {"Com3,clocal", true},
      {"\\\\.\\COM10", true},
      {"\\\\.\\com2,size=64", true},
      {"COM", false},
      {"COMx", false},
      {"COM1x", false},
      {"LPT1", false},
      {"\\\\.\\", false},
      {"/dev/ttyS0", false},
      {"\\\\?\\COM1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(driver::namesLineDevice(c.value), c.port) << c.value;

  std::string problem;
  // The device keeps its namespace prefix and ends at the first comma; clocal and size=512 then
  // land in their own fields.
  const auto settings = driver::parseRealLineSetting("\\\\.\\COM10,clocal,size=512", problem);
  ASSERT_TRUE(settings) << problem;
  EXPECT_EQ(settings->kind, driver::RealLineSettings::Kind::device);
  EXPECT_EQ(settings->device, "\\\\.\\COM10");
  EXPECT_TRUE(settings->clocal);
  EXPECT_EQ(settings->size, 512);
}

TEST(WindowsSerialSetting, AnUnsetPortIsThePcsSerialPort) {
  // The index counts from 0 and COM names from 1, so 127 gives COM128.
  EXPECT_EQ(driver::serialPortSetting(0), "COM1");
  EXPECT_EQ(driver::serialPortSetting(127), "COM128");
}

}  // namespace
