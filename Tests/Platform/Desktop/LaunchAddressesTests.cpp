#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Desktop/LaunchAddresses.h"

namespace pelk::desktop {
namespace {

// A command line as the kernel lays it out: the arguments one after another in one block, which
// /proc/PID/cmdline shows, and argv pointing into it.
struct CommandLine {
  explicit CommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
      starts.push_back(block.size());
      block.insert(block.end(), argument.begin(), argument.end());
      block.push_back('\0');
    }
    for (std::size_t start : starts) argv.push_back(block.data() + start);
    argv.push_back(nullptr);
  }
  // What /proc shows of argument `i` now.
  std::string shown(std::size_t i) const { return std::string(block.data() + starts[i]); }

  std::vector<char> block;
  std::vector<std::size_t> starts;
  std::vector<char*> argv;
};

TEST(LaunchAddressesTest, AddressesLeaveTheCommandLineAndStayInArgv) {
  const std::string callback = "pelk-desktop://auth-callback?token=T&refreshToken=R&email=a%40b";
  struct Case {
    std::vector<std::string> arguments;
    // Which arguments are taken off the command line.
    std::vector<bool> taken;
  };
  for (const Case& c : std::vector<Case>{
           {{"pelk-desktop", callback}, {false, true}},
           {{"/usr/bin/pelk-desktop", "--gapplication-service"}, {false, false}},
           {{"pelk-desktop", "--help", callback, "word", "https://app.pelk.dev/x"}, {false, false, true, false, true}},
           // Not a scheme: a path, a leading digit, an empty word, a colon first.
           {{"pelk-desktop", "./pelk-desktop://x", "1x:y", "", ":x"}, {false, false, false, false, false}},
           {{"pelk-desktop:", "pelk-desktop:x"}, {false, true}},
       }) {
    CommandLine commandLine(c.arguments);
    LaunchAddresses::takeOffCommandLine(static_cast<int>(c.arguments.size()), commandLine.argv.data());
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      EXPECT_EQ(std::string(commandLine.argv[i]), c.arguments[i]) << i;
      EXPECT_EQ(commandLine.shown(i), c.taken[i] ? "" : c.arguments[i]) << i;
    }
    // Nothing of an address is left anywhere in the block.
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      if (!c.taken[i]) continue;
      const auto start = commandLine.block.begin() + static_cast<std::ptrdiff_t>(commandLine.starts[i]);
      EXPECT_TRUE(std::all_of(start, start + static_cast<std::ptrdiff_t>(c.arguments[i].size()),
                              [](char byte) { return byte == '\0'; }));
    }
  }
}

TEST(LaunchAddressesTest, AnAddressBeyondTheRoomLeftIsDroppedFromBoth) {
  const std::string first = "pelk-desktop:" + std::string(LaunchAddresses::capacity / 2, 'a');
  const std::string second = "pelk-desktop:" + std::string(LaunchAddresses::capacity / 2, 'b');
  const std::string third = "pelk-desktop:c";
  CommandLine commandLine({"pelk-desktop", first, second, third});
  LaunchAddresses::takeOffCommandLine(4, commandLine.argv.data());
  EXPECT_EQ(std::string(commandLine.argv[1]), first);
  EXPECT_EQ(std::string(commandLine.argv[2]), "");
  EXPECT_EQ(std::string(commandLine.argv[3]), third);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(commandLine.shown(i), "") << i;
}

}  // namespace
}  // namespace pelk::desktop
