#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/AsyncStream.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Tests/Support/RunMain.h"

namespace pelk::test {

// Reads a stream in a task on the main executor for as long as it lives, so a test can look,
// between its own steps, at what has arrived and whether the stream has ended: a stream that
// should end but does not shows as not ended instead of hanging the test. Used on the test's
// (main) thread only; every look first lets queued main-executor work run.
template <class T>
class StreamReader {
 public:
  explicit StreamReader(core::AsyncStream<T> stream) : state_(std::make_shared<State>()) {
    task_.emplace(core::spawn(core::mainExecutor(), Reader{std::move(stream), state_}));
  }
  ~StreamReader() { stop(); }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  std::vector<T> elements() const {
    drainMain();
    return state_->elements;
  }
  bool ended() const {
    drainMain();
    return state_->ended;
  }
  // Cancels the reading task (which ends its stream) and lets it finish.
  void stop() {
    task_->cancel();
    drainMain();
  }

 private:
  struct State {
    std::vector<T> elements;
    bool ended = false;
  };
  struct Reader {
    core::AsyncStream<T> stream;
    std::shared_ptr<State> state;
    core::awaitable<void> operator()() {
      auto iterator = stream.makeAsyncIterator();
      while (auto element = co_await iterator.next()) state->elements.push_back(std::move(*element));
      state->ended = true;
    }
  };

  std::shared_ptr<State> state_;
  std::optional<core::Task<void>> task_;
};

}  // namespace pelk::test
