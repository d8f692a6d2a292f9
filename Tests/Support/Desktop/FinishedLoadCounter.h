#pragma once

typedef struct _WebKitWebView WebKitWebView;

namespace pelk::test {

// Counts the loads a web view finishes (committed, failed or stopped) from construction on, and
// waits for the next ones. Holds no reference on the view: destroy the counter before the view.
//
// Thread-safety: the main thread only; waiting iterates GLib's default main context with the
// calling rules of iterateMainUntil.
class FinishedLoadCounter {
 public:
  explicit FinishedLoadCounter(WebKitWebView* view);
  ~FinishedLoadCounter();
  FinishedLoadCounter(const FinishedLoadCounter&) = delete;
  FinishedLoadCounter& operator=(const FinishedLoadCounter&) = delete;

  int count() const noexcept { return count_; }

  // Returns true once more than `before` loads have finished; false after a minute without
  // (a hang, not a timing check).
  bool waitForMoreThan(int before);

 private:
  WebKitWebView* view_;
  unsigned long handler_ = 0;
  int count_ = 0;
};

}  // namespace pelk::test
