#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/TaskContext.h"

using namespace pelk::core;

// A registration is the scope a cancellation handler may run in: once reset (or destroyed), its
// handler has either finished or will never run, whichever thread cancels.

TEST(CancellationRegistration, AResetHandlerDoesNotRunEvenWhenCancelHasAlreadyStarted) {
  // The first handler resets the second while cancel() is working through them.
  auto context = std::make_shared<TaskContext>();
  bool secondRan = false;
  CancellationRegistration second;
  auto first = context->onCancel([&] { second.reset(); });
  second = context->onCancel([&] { secondRan = true; });
  context->cancel();
  EXPECT_FALSE(secondRan);
}

TEST(CancellationRegistration, ResetFromAnotherThreadDuringCancelRemovesAHandlerThatHasNotStarted) {
  auto context = std::make_shared<TaskContext>();
  std::promise<void> firstEntered;
  std::promise<void> releaseFirst;
  std::atomic<bool> secondRan{false};
  auto first = context->onCancel([&, release = releaseFirst.get_future().share()] {
    firstEntered.set_value();
    release.wait();
  });
  auto second = context->onCancel([&] { secondRan = true; });
  std::thread canceller([&] { context->cancel(); });
  firstEntered.get_future().wait();
  second.reset();  // the first handler still runs on the other thread; this one has not started
  releaseFirst.set_value();
  canceller.join();
  EXPECT_FALSE(secondRan);
}

TEST(CancellationRegistration, ResetWaitsForItsHandlerRunningOnAnotherThread) {
  auto context = std::make_shared<TaskContext>();
  std::promise<void> handlerEntered;
  std::atomic<bool> resetStarted{false};
  std::atomic<bool> resetReturned{false};
  std::atomic<bool> handlerSawResetReturn{false};
  std::atomic<bool> handlerFinished{false};
  auto registration = context->onCancel([&] {
    handlerEntered.set_value();
    // Wait until the registering side is inside reset(), then give it every chance to return
    // early: a correct reset cannot return before this handler has.
    while (!resetStarted) std::this_thread::yield();
    for (int i = 0; i < 20000 && !resetReturned; ++i) std::this_thread::yield();
    handlerSawResetReturn = resetReturned.load();
    handlerFinished = true;
  });
  std::thread canceller([&] { context->cancel(); });
  handlerEntered.get_future().wait();
  resetStarted = true;
  registration.reset();
  const bool finishedBeforeReset = handlerFinished;
  resetReturned = true;
  canceller.join();
  EXPECT_TRUE(finishedBeforeReset);
  EXPECT_FALSE(handlerSawResetReturn);
}

// Cases where the waiting reset must not wait for itself: the handler runs on the thread that
// resets, directly or through a cancel() that a handler started.
TEST(CancellationRegistration, ResetOnTheHandlersOwnThreadNeverWaits) {
  using Contexts = std::shared_ptr<TaskContext>;
  struct Case {
    std::string name;
    // Makes the registrations on `a` and `b` and cancels `a`; a wait on itself would hang here.
    std::function<void(Contexts a, Contexts b, std::vector<std::string>& ran)> run;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {"a handler resets its own registration",
       [](auto a, auto, auto& ran) {
         auto own = std::make_shared<CancellationRegistration>();
         *own = a->onCancel([own, &ran] {
           own->reset();
           ran.push_back("own");
         });
         a->cancel();
       },
       {"own"}},
      {"a handler cancels its own task again",
       [](auto a, auto, auto& ran) {
         auto registration = a->onCancel([a, &ran] {
           a->cancel();
           ran.push_back("again");
         });
         a->cancel();
       },
       {"again"}},
      {"a handler's nested cancel resets the registration that is running",
       [](auto a, auto b, auto& ran) {
         auto outer = std::make_shared<CancellationRegistration>();
         *outer = a->onCancel([b, &ran] {
           b->cancel();
           ran.push_back("outer");
         });
         auto inner = b->onCancel([outer, &ran] {
           outer->reset();
           ran.push_back("inner");
         });
         a->cancel();
       },
       {"inner", "outer"}},
      {"a handler registered during cancellation runs at once and resets itself",
       [](auto a, auto, auto& ran) {
         std::optional<CancellationRegistration> late;
         auto registration = a->onCancel([a, &late, &ran] {
           late.emplace(a->onCancel([&ran] { ran.push_back("late"); }));
           late->reset();
           ran.push_back("first");
         });
         a->cancel();
       },
       {"late", "first"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    auto a = std::make_shared<TaskContext>();
    c.run(a, std::make_shared<TaskContext>(), ran);
    EXPECT_EQ(ran, c.ran);
    EXPECT_TRUE(a->isCancelled());
  }
}

TEST(CancellationRegistration, DestroyingTheContextFirstLeavesResetHarmless) {
  CancellationRegistration registration;
  {
    auto context = std::make_shared<TaskContext>();
    registration = context->onCancel([] { FAIL() << "a context that is gone cancels nothing"; });
  }
  registration.reset();
  registration.reset();
}
