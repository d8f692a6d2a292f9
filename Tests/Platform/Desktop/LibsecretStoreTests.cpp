// LibsecretStore against gnome-keyring on the headless wrapper's bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/GLibOwners.h"
#include "Platform/Desktop/LibsecretStore.h"
#include "Tests/Support/LogCapture.h"

namespace {

using namespace pelk;
using desktop::SecretStore;
using ::testing::IsEmpty;

constexpr const char* service = "com.pelk.desktop";

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& account : accounts_) store_.clear(service, account);
  }

  // The keyring is shared with tests running at the same time: accounts of this process only.
  std::string account(const char* name) {
    static std::atomic<int> counter{0};
    return accounts_.emplace_back(std::string(name) + "-" + std::to_string(getpid()) + "-" +
                                  std::to_string(counter++));
  }

  desktop::LibsecretStore store_;

 private:
  std::vector<std::string> accounts_;
};

TEST_F(LibsecretStoreTest, StoreLookupReplaceAndClear) {
  const std::string name = account("token");
  test::LogCapture capture;

  EXPECT_EQ(store_.lookup(service, name), std::nullopt);
  EXPECT_EQ(store_.clear(service, name), SecretStore::Status::notFound());

  EXPECT_EQ(store_.store(service, name, "first"), SecretStore::Status::success());
  EXPECT_EQ(store_.lookup(service, name), "first");
  EXPECT_EQ(store_.store(service, name, "second"), SecretStore::Status::success());
  EXPECT_EQ(store_.lookup(service, name), "second");

  EXPECT_EQ(store_.clear(service, name), SecretStore::Status::success());
  EXPECT_EQ(store_.lookup(service, name), std::nullopt);
  EXPECT_EQ(store_.clear(service, name), SecretStore::Status::notFound());
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

TEST_F(LibsecretStoreTest, KeepsTheExactBytes) {
  const std::string empty = account("empty");
  const std::string text = account("text");
  const std::string nul = account("nul");
  const std::string withNul("before\0after", 12);

  ASSERT_TRUE(store_.store(service, empty, "").ok());
  ASSERT_TRUE(store_.store(service, text, "Zoë — 東京 🚀").ok());
  ASSERT_TRUE(store_.store(service, nul, withNul).ok());

  EXPECT_EQ(store_.lookup(service, empty), std::string());
  EXPECT_EQ(store_.lookup(service, text), "Zoë — 東京 🚀");
  EXPECT_EQ(store_.lookup(service, nul), withNul);
}

// Other tests' items of the service may be there too: only this process's are looked at.
TEST_F(LibsecretStoreTest, LoadAllGivesEveryItemOfTheServiceWithItsExactBytes) {
  const std::string token = account("token");
  const std::string name = account("name");
  const std::string elsewhere = account("elsewhere");
  const std::string withNul("before\0after", 12);
  ASSERT_TRUE(store_.store(service, token, withNul).ok());
  ASSERT_TRUE(store_.store(service, name, "Zoë — 東京 🚀").ok());
  ASSERT_TRUE(store_.store("com.example.other", elsewhere, "theirs").ok());
  test::LogCapture capture;

  const SecretStore::Items items = store_.loadAll(service);
  store_.clear("com.example.other", elsewhere);
  ASSERT_EQ(items.kind, SecretStore::Items::Kind::loaded);
  EXPECT_EQ(items.values.at(token), withNul);
  EXPECT_EQ(items.values.at(name), "Zoë — 東京 🚀");
  EXPECT_EQ(items.values.count(elsewhere), 0u);
  EXPECT_THAT(capture.messages("Keychain"), IsEmpty());
}

// Another client deletes an item of the service while a load reads the secrets of what its search
// found: the load still gives every item that stays.
TEST_F(LibsecretStoreTest, ALoadWhileAnotherClientDeletesItemsOfTheServiceStillLoads) {
  const std::string own = "vanishing-" + std::to_string(getpid());
  const std::string token = account("token");
  ASSERT_TRUE(store_.store(own, token, "kept").ok());
  std::atomic<bool> stop{false};
  std::atomic<int> deletions{0};
  std::thread other([&] {
    desktop::LibsecretStore client;
    for (int round = 0; !stop; ++round) {
      const std::string name = "other-" + std::to_string(round);
      client.store(own, name, "short-lived");
      if (client.clear(own, name).ok()) ++deletions;
    }
  });
  std::vector<SecretStore::Items::Kind> kinds;
  while (deletions < 200) {
    const SecretStore::Items items = store_.loadAll(own);
    kinds.push_back(items.kind);
    if (items.kind != SecretStore::Items::Kind::loaded || items.values.count(token) == 0) break;
  }
  stop = true;
  other.join();
  store_.clear(own, token);
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), SecretStore::Items::Kind::loaded) << "load " << kinds.size() << " failed";
}

// The service answers the search but not the reading of an item: libsecret then says the item
// has no properties, as it says of an item deleted meanwhile. The load ends at its bound as
// unanswered; it must not give a list without the item (the account would read as signed out).
TEST_F(LibsecretStoreTest, AnItemReadThatGetsNoAnswerEndsTheLoadAsUnanswered) {
  const std::string own = "unanswered-" + std::to_string(getpid());
  const std::string token = account("token");
  // The application's own bound: on a loaded machine a shorter one can pass during the search,
  // before the read this drops is sent, and the load would end unanswered for another reason.
  desktop::LibsecretStore store;
  ASSERT_TRUE(store.store(own, token, "kept").ok());
  // Outgoing messages of this process's session bus connection (the one libsecret uses): while
  // armed, the request for an item's properties is never sent.
  struct Dropping {
    std::atomic<bool> armed{false};
    std::atomic<int> dropped{0};
  } dropping;
  const auto filter = [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
    auto& state = *static_cast<Dropping*>(data);
    if (incoming || !state.armed || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "GetAll") != 0) {
      return message;
    }
    GVariant* body = g_dbus_message_get_body(message);
    const gchar* interface = nullptr;
    if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) g_variant_get(body, "(&s)", &interface);
    if (g_strcmp0(interface, "org.freedesktop.Secret.Item") != 0) return message;
    ++state.dropped;
    g_object_unref(message);
    return nullptr;
  };
  core::GErrorOwner error;
  const auto bus = core::GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error.message();
  const guint id = g_dbus_connection_add_filter(bus.get(), filter, &dropping, nullptr);
  dropping.armed = true;
  const SecretStore::Items items = store.loadAll(own);
  dropping.armed = false;
  g_dbus_connection_remove_filter(bus.get(), id);
  store.clear(own, token);
  EXPECT_GT(dropping.dropped, 0);
  EXPECT_EQ(items.kind, SecretStore::Items::Kind::noAnswer) << items.values.size() << " item(s) loaded";
}

TEST_F(LibsecretStoreTest, ServiceAndAccountBothNameTheItem) {
  const std::string name = account("shared-name");
  ASSERT_TRUE(store_.store(service, name, "ours").ok());
  ASSERT_TRUE(store_.store("com.example.other", name, "theirs").ok());

  EXPECT_EQ(store_.lookup(service, name), "ours");
  EXPECT_EQ(store_.lookup("com.example.other", name), "theirs");
  EXPECT_TRUE(store_.clear("com.example.other", name).ok());
  EXPECT_EQ(store_.lookup(service, name), "ours");
}

// What other programs (keyring managers, secret-tool) see: an item of the application's schema
// in the default collection, with the two attributes and the account as its label.
TEST_F(LibsecretStoreTest, ItemCarriesTheSchemaAndAttributes) {
  const std::string name = account("visible");
  ASSERT_TRUE(store_.store(service, name, "value").ok());

  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>("com.pelk.desktop"));
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(name.c_str()));
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);

  auto* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), name);
  g_free(label);
  SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(secretService, nullptr) << error->message;
  SecretCollection* defaultCollection = secret_collection_for_alias_sync(secretService, SECRET_COLLECTION_DEFAULT,
                                                                         SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(secretService);
  ASSERT_NE(defaultCollection, nullptr) << error->message;
  const std::string itemPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  const std::string collectionPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(defaultCollection));
  EXPECT_TRUE(itemPath.starts_with(collectionPath + "/")) << itemPath << " not in " << collectionPath;
  g_object_unref(defaultCollection);
  g_list_free_full(items, g_object_unref);
}

}  // namespace
