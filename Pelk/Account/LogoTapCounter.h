#pragma once

namespace pelk {

// Counts single taps on the welcome screen's product name. From the seventh on, each tap sets
// the process-wide unlock flag and asks for the backend picker. There is no time window and no
// reset: taps count however far apart they are, for as long as the screen exists.
//
// Thread-safety: main thread only (it writes the flag it was given).
class LogoTapCounter {
 public:
  static constexpr int tapsToUnlock = 7;

  // `unlocked` is the flag that outlives the screen; it is set, never cleared.
  explicit LogoTapCounter(bool& unlocked) noexcept : unlocked_(unlocked) {}

  // One tap; true when the picker is to show (the seventh tap and every later one).
  bool tap() noexcept;

  int count() const noexcept { return count_; }

 private:
  bool& unlocked_;
  int count_ = 0;
};

}  // namespace pelk
