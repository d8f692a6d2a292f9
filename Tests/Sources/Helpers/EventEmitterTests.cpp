/*
 * Checks EventEmitter. An emitter holds a last event, and attach returns a shared token whose
 * cancellation or release removes its listener. emit calls the attached listeners in attach order,
 * or only the one owning a given token. stream yields the last event followed by each later emit.
 * The Recorder turns each listener call into a "name:event" line so that call order can be
 * compared.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Sources/Helpers/EventEmitter.h"
#include "Tests/Sources/Helpers/StreamReader.h"

using pelk::helpers::EventEmitter;
using pelk::test::StreamReader;
using Calls = std::vector<std::string>;

namespace {

// Records "listener:event" for each call.
struct Recorder {
  Calls calls;
  EventEmitter<std::string>::Listener listener(std::string name) {
    // Captures this, so the recorder must outlive every call of the listener.
    return [this, name](const std::string& event) { calls.push_back(name + ":" + event); };
  }
};

}  // namespace

TEST(EventEmitter, AttachingCallsTheNewListenerWithTheLastEventOnlyWhenAskedTo) {
  for (bool emitsLast : {true, false}) {
    SCOPED_TRACE(emitsLast);
    Recorder recorder;
    EventEmitter<std::string> emitter("A", emitsLast);
    auto token = emitter.attach(recorder.listener("l"));
    EXPECT_EQ(recorder.calls, emitsLast ? Calls{"l:A"} : Calls{});
  }
}

TEST(EventEmitter, EmitCallsListenersInAttachOrderOrOnlyTheTokensOne) {
  Recorder recorder;
  EventEmitter<std::string> emitter("A", false);
  auto first = emitter.attach(recorder.listener("first"));
  auto second = emitter.attach(recorder.listener("second"));
  emitter.emit("B");
  // Emitting with a token reaches only that token's listener, but it still updates lastEvent.
  emitter.emit("C", second);
  EXPECT_EQ(recorder.calls, (Calls{"first:B", "second:B", "second:C"}));
  EXPECT_EQ(emitter.lastEvent(), "C");

  // A token of another emitter reaches nobody here, but the event is still the last one.
  EventEmitter<std::string> other("X", false);
  auto stranger = other.attach(recorder.listener("stranger"));
  emitter.emit("D", stranger);
  EXPECT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(emitter.lastEvent(), "D");
}

TEST(EventEmitter, CancelledOrDroppedTokensRemoveTheirListeners) {
  Recorder recorder;
  EventEmitter<std::string> emitter("A", false);
  auto cancelled = emitter.attach(recorder.listener("cancelled"));
  auto dropped = emitter.attach(recorder.listener("dropped"));
  auto kept = emitter.attach(recorder.listener("kept"));
  cancelled->cancel();
  dropped.reset();
  emitter.emit("B");
  // A cancelled token passed to emit reaches nobody.
  emitter.emit("C", cancelled);
  EXPECT_EQ(recorder.calls, (Calls{"kept:B"}));
}

TEST(EventEmitter, ListenerMayAttachAndCancelWhileBeingCalled) {
  Recorder recorder;
  EventEmitter<std::string> emitter("A", false);
  std::shared_ptr<pelk::helpers::ObservationToken> self;
  std::shared_ptr<pelk::helpers::ObservationToken> late;
  // The listener cancels its own token and attaches a new listener during its own call. The
  // cancellation keeps it from hearing C, and the new listener first hears C.
  self = emitter.attach([&](const std::string& event) {
    recorder.calls.push_back("self:" + event);
    self->cancel();
    late = emitter.attach(recorder.listener("late"));
  });
  emitter.emit("B");  // the copy taken for this emit does not hold the late listener
  emitter.emit("C");
  EXPECT_EQ(recorder.calls, (Calls{"self:B", "late:C"}));
}

TEST(EventEmitter, StreamStartsWithTheLastEventAndFollowsEmits) {
  EventEmitter<std::string> emitter("A", true);
  StreamReader<std::string> reader(emitter.stream());
  emitter.emit("B");
  emitter.emit("C");
  EXPECT_EQ(reader.elements(), (Calls{"A", "B", "C"}));
  // After stop, later emits no longer reach the reader's elements.
  reader.stop();
  emitter.emit("D");
  EXPECT_EQ(reader.elements(), (Calls{"A", "B", "C"}));
}
