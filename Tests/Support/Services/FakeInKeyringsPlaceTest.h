#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "Tests/Fakes/FakeSecretService.h"
#include "Tests/Support/Services/KeyringProcess.h"

namespace pelk::test {

// A test that serves FakeSecretService in the private keyring's place: the keyring is ended before
// each test and started again after it, so such tests run only in a keyring of their own
// (PELK_OWN_KEYRING=1, which ctest's own-keyring entries set) and skip themselves anywhere else.
//
// Thread-safety: the test's thread.
class FakeInKeyringsPlaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PELK_OWN_KEYRING")) GTEST_SKIP() << "needs a keyring of its own (ctest runs it in one)";
    keyring_.emplace();
    keyring_->end();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    fake_.reset();
    keyring_->start();
  }

  fakes::FakeSecretService& serve(fakes::FakeSecretService::Options options) {
    return fake_.emplace(std::move(options));
  }

  std::optional<KeyringProcess> keyring_;
  std::optional<fakes::FakeSecretService> fake_;
};

}  // namespace pelk::test
