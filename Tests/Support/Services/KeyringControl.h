#pragma once

#include <gio/gio.h>

#include <string>

#include "Platform/Core/GLibOwners.h"

namespace pelk::test {

// Locks and unlocks the Secret Service's default collection with plain D-Bus calls, as a keyring
// manager does, on a session-bus connection of its own (so libsecret's state in the test process
// plays no part). Unlocking uses gnome-keyring's own master-password call, which needs no prompt.
//
// Thread-safety: one thread at a time; the calls block until the keyring answers.
class KeyringControl {
 public:
  // The password scripts/headless gives the keyring it starts.
  static constexpr const char* headlessPassword = "pelk-headless";

  KeyringControl();

  // What defaultCollection() answers when the alias names no collection.
  static constexpr const char* noCollection = "/";

  // The object path of the collection the "default" alias names.
  std::string defaultCollection();
  bool isLocked();
  void lock();
  // Throws std::runtime_error when the keyring refuses.
  void unlock(const char* password = headlessPassword);

  // Another collection beside the default one, made with gnome-keyring's master-password call (no
  // prompt), unlocked; its object path. Locked with lock(path), gone with remove(path).
  std::string createCollection(const char* label, const char* password);
  void lock(const std::string& collection);
  void remove(const std::string& collection);

 private:
  core::GVariantRef call(const char* path, const char* interface, const char* method, GVariant* parameters,
                         const char* replyType);
  // `password` as a secret of a "plain" session opened for it (floating).
  GVariant* plainSecret(const char* password);

  core::GObjectRef<GDBusConnection> bus_;
};

}  // namespace pelk::test
