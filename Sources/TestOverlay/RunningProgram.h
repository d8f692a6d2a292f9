#pragma once

namespace pelk::test_overlay {

// The running program as the dynamic loader sees it (dlopen of the program itself, lazy binding):
// symbols of every image loaded with global scope can be looked up by name, so a test framework
// that the test binary loaded is found without this library linking it.
//
// Thread-safety: any thread; the loader serialises its own calls. The loader's pending error
// text is per thread.
class RunningProgram {
 public:
  RunningProgram();
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // The address of the symbol `name`, or nullptr when no loaded image exports it (which leaves
  // the loader's error text pending).
  void* symbol(const char* name) const;

  // Reads and discards the loader's pending error text, so that a failed lookup here cannot be
  // taken for the failure of a later, unrelated one.
  static void discardLoaderError();

 private:
  void* handle_;
};

}  // namespace pelk::test_overlay
