// The file-descriptor owner: each descriptor is closed exactly once, by whoever owns it last,
// and each failing step says which step and which file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Platform/Core/FileDescriptor.h"
#include "Tests/Support/TemporaryHome.h"

using namespace pelk::core;
using pelk::test::TemporaryHome;
using testing::HasSubstr;

namespace {

// fcntl with F_GETFD returns -1 for a descriptor that is not open, so this tells open from closed
// without changing the descriptor.
bool isOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Moving leaves the source empty, move-assigning closes the target's old descriptor, and release
// hands the descriptor out without closing it.
TEST(FileDescriptor, ClosesEachDescriptorOnceWhenItsLastOwnerGoes) {
  TemporaryHome home;
  const auto path = home.home() / "a";
  int first = -1;
  int second = -1;
  {
    FileDescriptor a = FileDescriptor::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    first = a.get();
    FileDescriptor moved(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(moved.get(), first);

    FileDescriptor b = FileDescriptor::open(path, O_RDONLY | O_CLOEXEC);
    second = b.get();
    moved = std::move(b);  // the descriptor it held goes now
    EXPECT_FALSE(isOpenDescriptor(first));
    EXPECT_TRUE(isOpenDescriptor(second));

    FileDescriptor released = FileDescriptor::open(path, O_RDONLY | O_CLOEXEC);
    // After release the owner is empty and its destructor closes nothing, so the test must close
    // the descriptor itself.
    const int kept = released.release();
    EXPECT_FALSE(released.isOpen());
    EXPECT_TRUE(isOpenDescriptor(kept));
    ::close(kept);
  }
  // Leaving the scope destroyed `moved`, the last owner of the second descriptor, which closed it.
  EXPECT_FALSE(isOpenDescriptor(second));
}

TEST(FileDescriptor, ReadsBackWhatItWroteAndNamesTheFailingStep) {
  TemporaryHome home;
  const auto path = home.home() / "data";
  const std::string large(100 * 1024, 'x');  // more than one read
  {
    FileDescriptor out = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The name argument is what the error messages carry, as the failing cases below check.
    out.writeAll(large, "data");
    out.sync("data");
    out.close("data");
    EXPECT_FALSE(out.isOpen());
  }
  FileDescriptor in = FileDescriptor::open(path, O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(in.readAll("data"), large);
  // The size on disk equals the bytes written, so writeAll wrote the whole buffer and not just one
  // chunk.
  EXPECT_EQ(in.status("data").st_size, static_cast<off_t>(large.size()));

  struct Case {
    const char* step;
    std::function<void()> run;
    int error;
    std::string text;
  };
  FileDescriptor readOnly = FileDescriptor::open(path, O_RDONLY | O_CLOEXEC);
  FileDescriptor writeOnly = FileDescriptor::open(path, O_WRONLY | O_CLOEXEC);
  // A default-made owner holds no descriptor, so status, sync and close on it fail with EBADF.
  FileDescriptor none;
  // Each error's code is the errno value, and its message holds the step's word (status says
  // examine, sync says flush) and the given name; open names the path itself.
  const std::vector<Case> cases = {
      {"open", [&] { FileDescriptor::open(home.home() / "missing", O_RDONLY); }, ENOENT,
       "open " + (home.home() / "missing").string()},
      {"write", [&] { readOnly.writeAll("x", "the name"); }, EBADF, "write the name"},
      {"read", [&] { writeOnly.readAll("the name"); }, EBADF, "read the name"},
      {"examine", [&] { none.status("the name"); }, EBADF, "examine the name"},
      {"flush", [&] { none.sync("the name"); }, EBADF, "flush the name"},
      {"close", [&] { none.close("the name"); }, EBADF, "close the name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    try {
      c.run();
      // Reached only when the step returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
      EXPECT_THAT(error.what(), HasSubstr(c.text));
    }
  }
}

}  // namespace
