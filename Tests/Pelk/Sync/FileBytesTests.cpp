// Reading the small files the sync code looks at: bytes as they are, or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Pelk/Sync/FileBytes.h"
#include "Tests/Support/TemporaryHome.h"

namespace pelk {
namespace {

TEST(FileBytes, GivesEveryByteOrNothingWhenTheFileCannotBeRead) {
  const test::TemporaryHome home;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(home.home() / name, std::ios::binary) << bytes;
    return home.home() / name;
  };
  const std::string large(100000, 'x');  // more than one read
  const std::string binary("\xFF\0\r\n\xC3", 5);
  std::filesystem::create_directories(home.home() / "folder");
  // Nobody ever writes to this pipe: a blocking open would wait for good.
  ASSERT_EQ(::mkfifo((home.home() / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(home.home() / "binary", home.home() / "link");
  const struct {
    const char* what;
    std::filesystem::path file;
    std::optional<std::string> bytes;
  } cases[] = {
      {"missing", home.home() / "missing", std::nullopt},
      {"a folder", home.home() / "folder", std::nullopt},
      {"empty", write("empty", ""), ""},
      {"bytes kept as they are", write("binary", binary), binary},
      {"large", write("large", large), large},
      {"a named pipe", home.home() / "pipe", std::nullopt},
      {"a device", "/dev/zero", std::nullopt},
      {"a link to a file", home.home() / "link", binary},
  };
  for (const auto& c : cases) EXPECT_EQ(FileBytes::read(c.file), c.bytes) << c.what;
}

}  // namespace
}  // namespace pelk
