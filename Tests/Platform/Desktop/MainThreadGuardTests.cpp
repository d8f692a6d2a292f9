// The guard the application's tests run the secret store behind: a blocking call on the main
// thread fails the running test, one from a pool thread does not, and LibsecretStore's own
// blocking steps (the unlock's included) are guarded by the check it is given.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/GlobalExecutor.h"
#include "Platform/Core/MainExecutor.h"
#include "Platform/Core/Task.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/RunMain.h"
#include "Tests/Support/Services/InMemorySecretStore.h"
#include "Tests/Support/Services/MainThreadGuardedSecretStore.h"

namespace pelk::test {
namespace {

using desktop::SecretStore;

struct BlockingCall {
  const char* name;
  std::function<void(SecretStore&)> make;
};

const BlockingCall blockingCalls[] = {
    {"store", [](SecretStore& store) { store.store("com.pelk.desktop", "token", "value"); }},
    {"lookup", [](SecretStore& store) { store.lookup("com.pelk.desktop", "token"); }},
    {"clear", [](SecretStore& store) { store.clear("com.pelk.desktop", "token"); }},
    {"loadAll", [](SecretStore& store) { store.loadAll("com.pelk.desktop"); }},
};

class MainThreadGuardTest : public ::testing::TestWithParam<BlockingCall> {
 protected:
  MainThreadGuardedSecretStore guarded_{std::make_shared<InMemorySecretStore>()};
};

TEST_P(MainThreadGuardTest, ABlockingCallOnTheMainThreadFailsTheTest) {
  const BlockingCall& call = GetParam();
  EXPECT_NONFATAL_FAILURE(runMain([&]() -> core::awaitable<void> {
                            call.make(guarded_);
                            co_return;
                          }),
                          std::string("the secret store's blocking ") + call.name + " was called on the main thread");
}

TEST_P(MainThreadGuardTest, ABlockingCallFromAPoolThreadPasses) {
  const BlockingCall& call = GetParam();
  std::atomic<bool> offMain{false};
  runMain([&]() -> core::awaitable<void> {
    auto calling = [&]() -> core::awaitable<void> {
      offMain = !core::MainExecutor::isCurrent();
      call.make(guarded_);
      co_return;
    };
    const auto pool = core::blockingExecutor();
    co_await core::runOn(pool, std::move(calling));
  });
  EXPECT_TRUE(offMain);
}

INSTANTIATE_TEST_SUITE_P(Calls, MainThreadGuardTest, ::testing::ValuesIn(blockingCalls),
                         [](const ::testing::TestParamInfo<BlockingCall>& info) { return std::string(info.param.name); });

// LibsecretStore calls its check on the calling thread before each blocking step: a call made on
// the main thread fails there, and the unlock, awaited on the main thread, takes its blocking step
// (the lock state) elsewhere, under the check.
TEST(LibsecretStoreBlockingCheckTest, EveryBlockingStepIsCheckedOnItsThreadTheUnlocksToo) {
  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> checked;  // call, on the main thread
  desktop::LibsecretStore store(desktop::LibsecretStore::defaultCallBound, [&](const char* call) {
    std::lock_guard lock(mutex);
    checked.emplace_back(call, core::MainExecutor::isCurrent());
  });

  EXPECT_EQ(runMain([&]() -> core::awaitable<SecretStore::UnlockOutcome> {
              std::string service = "com.pelk.desktop";
              co_return co_await store.unlockDefaultCollection(std::move(service),
                                                               desktop::SecretStore::UnlockPurpose::read);
            }),
            SecretStore::UnlockOutcome::unlocked());
  runMain([&]() -> core::awaitable<void> {
    store.loadAll("com.pelk.desktop");
    co_return;
  });

  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::count(checked.begin(), checked.end(), std::pair<std::string, bool>("unlockDefaultCollection", false)) > 0);
  EXPECT_TRUE(std::count(checked.begin(), checked.end(), std::pair<std::string, bool>("loadAll", true)) > 0);
}

// The store the application's tests use fails a test for a blocking step on the main thread, once
// for each step the call takes.
TEST(LibsecretStoreBlockingCheckTest, TheApplicationTestsStoreFailsOnTheMainThread) {
  const auto store = MainThreadGuardedSecretStore::overLibsecret();
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter intercepting(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    runMain([&]() -> core::awaitable<void> {
      store->inner()->loadAll("com.pelk.desktop");
      co_return;
    });
  }
  ASSERT_GT(failures.size(), 0);
  for (int index = 0; index < failures.size(); ++index) {
    EXPECT_THAT(failures.GetTestPartResult(index).message(),
                ::testing::HasSubstr("the secret store's blocking loadAll was called on the main thread"));
  }
}

}  // namespace
}  // namespace pelk::test
