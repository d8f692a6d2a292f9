// The Secret Service as the application meets it: gnome-keyring on the headless wrapper's private
// bus, unlocked, reached through libsecret with the application's schema. A failure here means
// the wrapper or the keyring is broken, not the code under test elsewhere.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace {

const SecretSchema* pelkSchema() {
  static const SecretSchema schema = {"com.pelk.desktop",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}

// Owns a GError and clears it on destruction.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { g_clear_error(&error); }
  std::string message() const { return error ? error->message : ""; }
};

// Other headless tests share the keyring and run in parallel: every test uses accounts of its own.
std::string uniqueAccount(const char* name) {
  static std::atomic<int> counter{0};
  return std::string(name) + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

constexpr const char* service = "com.pelk.desktop";

class SecretServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& account : accounts_) {
      secret_password_clear_sync(pelkSchema(), nullptr, nullptr, "service", service, "account", account.c_str(),
                                 nullptr);
    }
  }

  std::string account(const char* name) { return accounts_.emplace_back(uniqueAccount(name)); }

  static void store(const std::string& account, const std::string& secret) {
    ErrorSlot slot;
    const gboolean stored =
        secret_password_store_sync(pelkSchema(), SECRET_COLLECTION_DEFAULT, "Pelk test item", secret.c_str(), nullptr,
                                   &slot.error, "service", service, "account", account.c_str(), nullptr);
    ASSERT_TRUE(stored) << slot.message();
  }

  static std::optional<std::string> lookup(const std::string& account) {
    ErrorSlot slot;
    gchar* secret = secret_password_lookup_sync(pelkSchema(), nullptr, &slot.error, "service", service, "account",
                                                account.c_str(), nullptr);
    EXPECT_EQ(slot.error, nullptr) << slot.message();
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  static bool clear(const std::string& account) {
    ErrorSlot slot;
    const gboolean removed = secret_password_clear_sync(pelkSchema(), nullptr, &slot.error, "service", service,
                                                        "account", account.c_str(), nullptr);
    EXPECT_EQ(slot.error, nullptr) << slot.message();
    return removed;
  }

  // Asks the Secret Service itself, over D-Bus: libsecret's search would build an item proxy
  // for each match, and GIO leaks a few bytes initialising every proxy.
  static guint itemCount(const std::string& account) {
    ErrorSlot slot;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &slot.error);
    if (!bus) {
      ADD_FAILURE() << slot.message();
      return 0;
    }
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", service);
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &slot.error);
    g_object_unref(bus);
    if (!reply) {
      ADD_FAILURE() << slot.message();
      return 0;
    }
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const auto count = static_cast<guint>(g_variant_n_children(unlocked) + g_variant_n_children(locked));
    g_variant_unref(locked);
    g_variant_unref(unlocked);
    g_variant_unref(reply);
    return count;
  }

 private:
  std::vector<std::string> accounts_;
};

TEST_F(SecretServiceTest, StoresReadsAndDeletesAnItemWithoutPrompting) {
  const std::string name = account("access-token");
  ASSERT_EQ(lookup(name), std::nullopt);

  store(name, "token-1");
  EXPECT_EQ(lookup(name), "token-1");

  EXPECT_TRUE(clear(name));
  EXPECT_EQ(lookup(name), std::nullopt);
  EXPECT_FALSE(clear(name));
}

TEST_F(SecretServiceTest, StoringAgainReplacesTheItemAndAccountsStayApart) {
  const std::string first = account("access-token");
  const std::string second = account("refresh-token");

  store(first, "old");
  store(second, "other");
  store(first, "new");

  EXPECT_EQ(lookup(first), "new");
  EXPECT_EQ(lookup(second), "other");
  EXPECT_EQ(itemCount(first), 1u);
}

}  // namespace
