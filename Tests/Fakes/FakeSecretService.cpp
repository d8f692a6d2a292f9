/*
 * Serves a scripted Secret Service on the session bus from its own thread, so a test can drive a
 * client against locked collections, prompts, deletions and injected errors. The constructor
 * starts a thread with a private main context that connects, registers the service, collection,
 * prompt and item objects and requests the name, then reports success or the failure text through
 * a promise. Every method call and property read is handled by State on that thread, and a filter
 * on the connection's worker thread can drop chosen calls or fail them first. Test-side accessors
 * read atomics or mutex-guarded fields, or hop onto the service thread with g_main_context_invoke
 * and wait.
 */
#include "Tests/Fakes/FakeSecretService.h"

#include <gio/gio.h>

#include <algorithm>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace pelk::fakes {
namespace {

constexpr const char* busName = "org.freedesktop.secrets";
constexpr const char* servicePath = "/org/freedesktop/secrets";
constexpr const char* collectionPath = "/org/freedesktop/secrets/collection/login";
constexpr const char* sessionPath = "/org/freedesktop/secrets/session/plain";
constexpr const char* serviceInterface = "org.freedesktop.Secret.Service";
constexpr const char* collectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* itemInterface = "org.freedesktop.Secret.Item";
constexpr const char* promptInterface = "org.freedesktop.Secret.Prompt";
// The single prompt object. Replies may name Options.promptsAt instead, but Completed is always
// emitted from this path.
constexpr const char* promptPath = "/org/freedesktop/secrets/prompt/p1";

// Parsed once in serve. Each interface is looked up by name and registered on its paths, and GDBus
// checks incoming argument types against these signatures before methodCall sees them.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)xml";

// Item paths are 1-based, so index 0 lives at .../collection/login/1; paths stay fixed even after
// an earlier item is deleted.
std::string itemPath(std::size_t index) { return std::string(collectionPath) + "/" + std::to_string(index + 1); }

// A byte array copied from `value` with no trailing NUL. The result is floating and is taken over
// by the g_variant_new that contains it.
GVariant* bytes(const std::string& value) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
}

// A secret as the service hands it out in a "plain" session.
GVariant* secretStruct(const FakeSecretService::Item& item, const gchar* session) {
  // A plain session carries an empty parameters array and the secret bytes unencrypted, with the
  // content type fixed to text/plain.
  return g_variant_new("(o@ay@ays)", session, bytes(""), bytes(item.secret), "text/plain");
}

// An empty list still gives a valid empty ao, used for the unused half of a SearchItems reply and
// for the list in an Unlock prompt reply.
GVariant* objectPaths(const std::vector<std::string>& paths) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("ao"));
  for (const std::string& path : paths) g_variant_builder_add(&builder, "o", path.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

// All service state. The test thread and the service thread each hold a shared_ptr to it; atomics
// and the mutex-guarded fields are read across threads, and the fields marked as the service's
// thread are touched only there.
struct FakeSecretService::State {
  explicit State(Options given) : options(std::move(given)) {}

  const Options options;
  // These members read `options`, which is declared earlier and so constructed first; `removed`
  // below depends on the same order.
  std::atomic<bool> collectionLocked{options.collectionLocked};
  std::atomic<bool> itemsLocked{options.itemsLocked};
  std::atomic<int> promptsShown{0};
  std::atomic<int> promptsWithdrawn{0};
  // Also guards promptCaller, which sendStrayCompletion reads from the test thread.
  mutable std::mutex createdMutex;
  std::vector<std::string> created;  // guarded by createdMutex
  std::string promptCaller;          // who called the prompt last; guarded by createdMutex
  // What the open prompt does once completed: the result it sends, and the change it makes.
  struct Pending {
    GVariant* result = nullptr;  // owned
    std::function<void()> apply;
  };
  std::optional<Pending> pending;  // the service's thread only
  // The items deleted (Item.Delete), by index; the service's thread only.
  std::vector<bool> removed = std::vector<bool>(options.items.size());
  std::atomic<bool> open{false};   // a prompt was asked for (Prompt) and has not ended
  std::atomic<int> searches{0};
  // silenceSeen counts every matching message, and silenced only those dropped after the first
  // `answered`. failed counts every matching message, including those past `times` that go
  // through.
  std::atomic<int> silenced{0};
  std::atomic<int> silenceSeen{0};
  std::atomic<int> failed{0};
  bool left = false;  // the service's thread only
  // The constructor creates context and loop; serve fills in connection, node and registrations on
  // the service thread, and finish releases them.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::vector<guint> registrations;

  // The index of the item at `path`; the item count when there is none (or no more).
  std::size_t itemAt(const gchar* path) const {
    for (std::size_t index = 0; index < options.items.size(); ++index) {
      if (!removed[index] && itemPath(index) == path) return index;
    }
    return options.items.size();
  }

  std::vector<std::string> itemPaths() const {
    std::vector<std::string> paths;
    for (std::size_t index = 0; index < options.items.size(); ++index) {
      if (!removed[index]) paths.push_back(itemPath(index));
    }
    return paths;
  }

  // Gives up the name, then the connection once `invocation` is answered: messages for the name
  // find no owner from then on.
  void leaveAfter(GDBusMethodInvocation* invocation, GVariant* reply) {
    left = true;
    g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "ReleaseName", g_variant_new("(s)", busName), G_VARIANT_TYPE("(u)"),
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_dbus_method_invocation_return_value(invocation, reply);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
  }

  void serviceCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "OpenSession") == 0) {
      const gchar* algorithm = nullptr;
      g_variant_get(parameters, "(&sv)", &algorithm, nullptr);
      // Only "plain" is accepted; every session opened gets the same sessionPath and an empty
      // string as output.
      if (g_strcmp0(algorithm, "plain") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED,
                                              "Only plain sessions are supported");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(@vo)", g_variant_new_variant(g_variant_new_string("")),
                                                          sessionPath));
    } else if (g_strcmp0(method, "ReadAlias") == 0) {
      const gchar* alias = nullptr;
      g_variant_get(parameters, "(&s)", &alias);
      // Only the "default" alias resolves, to the login collection; any other alias answers "/",
      // which stands for no object.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", g_strcmp0(alias, "default") == 0 ? collectionPath : "/"));
    } else if (g_strcmp0(method, "SearchItems") == 0) {
      GVariant* wanted = nullptr;
      g_variant_get(parameters, "(@a{ss})", &wanted);
      std::vector<std::string> found;
      // An item matches when every wanted attribute is present with an equal value; extra item
      // attributes are ignored and an empty query matches every remaining item. Wanted {a:1}
      // matches {a:1, b:2} but neither {a:2} nor {b:2}.
      for (std::size_t index = 0; index < options.items.size(); ++index) {
        if (removed[index]) continue;
        const auto& attributes = options.items[index].attributes;
        GVariantIter iter;
        g_variant_iter_init(&iter, wanted);
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        bool matches = true;
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) {
          const auto it = attributes.find(key);
          matches = matches && it != attributes.end() && it->second == value;
        }
        if (matches) found.push_back(itemPath(index));
      }
      g_variant_unref(wanted);
      ++searches;
      // Matches go into the locked list while either lock flag is set, otherwise into the unlocked
      // list; the other list is empty.
      const bool handedOutLocked = collectionLocked || itemsLocked;
      GVariant* reply = handedOutLocked ? g_variant_new("(@ao@ao)", objectPaths({}), objectPaths(found))
                                        : g_variant_new("(@ao@ao)", objectPaths(found), objectPaths({}));
      // Only the first search triggers leaving; the connection is closed afterwards.
      if (options.leaveAfterSearch && !left) {
        leaveAfter(invocation, reply);
      } else {
        g_dbus_method_invocation_return_value(invocation, reply);
      }
    } else if (g_strcmp0(method, "GetSecrets") == 0) {
      GVariantIter* paths = nullptr;
      const gchar* session = nullptr;
      g_variant_get(parameters, "(ao&o)", &paths, &session);
      GVariantBuilder secrets;
      g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
      const gchar* path = nullptr;
      while (g_variant_iter_next(paths, "&o", &path)) {
        const std::size_t index = itemAt(path);
        // Deleted or unknown paths, and every path while anything is locked, are left out of the
        // answer instead of failing the call.
        if (index < options.items.size() && !collectionLocked && !itemsLocked) {
          g_variant_builder_add(&secrets, "{o@(oayays)}", path, secretStruct(options.items[index], session));
        }
      }
      g_variant_iter_free(paths);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&secrets)));
    } else if (g_strcmp0(method, "Unlock") == 0) {
      GVariant* objects = nullptr;
      g_variant_get(parameters, "(@ao)", &objects);
      // With nothing locked, every requested object is reported unlocked at once, with "/" as the
      // prompt.
      if (!collectionLocked && !itemsLocked) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aoo)", objects, "/"));
        g_variant_unref(objects);
        return;
      }
      // Unlocked once the user says so; the result lists what was asked for.
      ask(invocation, objects, [this] {
        collectionLocked = false;
        itemsLocked = false;
      });
      g_variant_unref(objects);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
    }
  }

  // Answers `invocation` with no object and the prompt (only the prompt for a deletion), whose
  // completion sends `result` (a new value, or one the caller keeps its own reference to) and
  // makes `apply`'s change.
  void ask(GDBusMethodInvocation* invocation, GVariant* result, std::function<void()> apply) {
    // Only one request is pending at a time: asking again drops the earlier result and action
    // unanswered. ref_sink takes over a floating new value, or adds a reference to one the caller
    // keeps.
    if (pending && pending->result) g_variant_unref(pending->result);
    pending = Pending{g_variant_ref_sink(result), std::move(apply)};
    // When promptsAt differs from promptPath, the client is handed one path while Completed
    // arrives from another, because complete always emits from promptPath.
    const char* prompt = options.promptsAt.empty() ? promptPath : options.promptsAt.c_str();
    GVariant* reply = nullptr;
    // The reply shape follows the method. Delete gets only the prompt, Unlock an empty list and
    // the prompt, and CreateItem "/" for the item plus the prompt; the result's ao type is what
    // identifies Unlock.
    if (g_strcmp0(g_dbus_method_invocation_get_method_name(invocation), "Delete") == 0) {
      reply = g_variant_new("(o)", prompt);
    } else if (g_variant_is_of_type(result, G_VARIANT_TYPE("ao"))) {
      reply = g_variant_new("(@aoo)", objectPaths({}), prompt);
    } else {
      reply = g_variant_new("(oo)", "/", prompt);
    }
    g_dbus_method_invocation_return_value(invocation, reply);
  }

  void collectionCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (g_strcmp0(method, "CreateItem") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
      return;
    }
    if (collectionLocked) {
      // As gnome-keyring does: the collection is unlocked first, by asking.
      ask(invocation, g_variant_new_object_path("/"), [this] { collectionLocked = false; });
      return;
    }
    // Only the secret struct is read; properties and replace are ignored, so every created item
    // reports the same path and is never added to the searchable items.
    GVariant* secret = nullptr;
    g_variant_get(parameters, "(@a{sv}@(oayays)b)", nullptr, &secret, nullptr);
    // Child 2 of (oayays) is the value bytes; a null data pointer (an empty array) becomes an
    // empty string.
    GVariant* value = g_variant_get_child_value(secret, 2);
    gsize length = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
    std::string text(data ? data : "", data ? length : 0);
    g_variant_unref(value);
    g_variant_unref(secret);
    const std::string path = std::string(collectionPath) + "/created";
    // keep holds its own copy of the text. With creationPrompts it runs only when the prompt
    // completes without dismissal, so a dismissed prompt leaves `created` unchanged.
    auto keep = [this, text] {
      std::lock_guard lock(createdMutex);
      created.push_back(text);
    };
    if (!options.creationPrompts) {
      keep();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", path.c_str(), "/"));
      return;
    }
    ask(invocation, g_variant_new_object_path(path.c_str()), std::move(keep));
  }

  void promptCall(const gchar* method, GDBusMethodInvocation* invocation) {
    {
      std::lock_guard lock(createdMutex);
      // The caller's unique name is kept so that sendStrayCompletion can ping the same client
      // later.
      promptCaller = g_dbus_method_invocation_get_sender(invocation);
    }
    if (g_strcmp0(method, "Dismiss") == 0) {
      ++promptsWithdrawn;
      // The user's "yes" came first: the service acts on it, and only then takes in the Dismiss.
      if (open && options.promptEnd == PromptEnd::allowedAsWithdrawn) complete(false);
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Dismiss always ends in a dismissed completion. After the allowedAsWithdrawn completion
      // above nothing is pending, so this call emits nothing more and only clears `open`.
      complete(true);
      return;
    }
    // Every Prompt call counts as shown, whatever promptEnd then does.
    ++promptsShown;
    switch (options.promptEnd) {
      case PromptEnd::completed:
        // The method reply goes out before Completed, so the client sees its call finish first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        complete(false);
        break;
      case PromptEnd::dismissed:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        complete(true);
        break;
      case PromptEnd::leftOpen:
      case PromptEnd::allowedAsWithdrawn:
        // Left for answerOpenPrompt or a Dismiss to end. `open` is set only when something is
        // pending, so a Prompt with no request leaves promptOpen false.
        open = pending.has_value();
        g_dbus_method_invocation_return_value(invocation, nullptr);
        break;
      case PromptEnd::serviceLeaves:
        // The service gives up the name and closes without ever sending Completed; the pending
        // request stays until finish.
        leaveAfter(invocation, nullptr);
        break;
      case PromptEnd::completedMalformed:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Both malformed cases discard the pending request without running its action, so nothing
        // is unlocked or created.
        if (pending) g_variant_unref(pending->result);
        pending.reset();
        g_dbus_connection_emit_signal(connection, nullptr, promptPath, promptInterface, "Completed",
                                      g_variant_new("(s)", "done"), nullptr);
        break;
      case PromptEnd::completedWithWrongResult:
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (pending) g_variant_unref(pending->result);
        pending.reset();
        g_dbus_connection_emit_signal(connection, nullptr, promptPath, promptInterface, "Completed",
                                      g_variant_new("(bv)", FALSE, g_variant_new_string("done")), nullptr);
        break;
    }
  }

  // Ends the open prompt: Completed with its result, or dismissed.
  void complete(bool dismissed) {
    // `open` is cleared even when nothing is pending. The action runs before Completed is emitted,
    // so a client reacting to the signal already sees the change; a dismissal sends an empty
    // string and skips the action.
    open = false;
    if (!pending) return;
    Pending done = std::move(*pending);
    pending.reset();
    if (!dismissed && done.apply) done.apply();
    GVariant* result = dismissed ? g_variant_new_string("") : g_variant_ref(done.result);
    g_dbus_connection_emit_signal(connection, nullptr, promptPath, promptInterface, "Completed",
                                  g_variant_new("(b@v)", dismissed, g_variant_new_variant(result)), nullptr);
    // For a completion, `result` is the extra reference taken above, and the variant wrapper holds
    // its own. Both that extra reference and the pending one are dropped here; a dismissal's
    // floating string belongs to the wrapper.
    if (!dismissed) g_variant_unref(result);
    g_variant_unref(done.result);
  }

  void itemCall(const gchar* path, const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::size_t index = itemAt(path);
    // Deleted items answer NoSuchObject just like unknown paths, because itemAt skips them.
    if (index >= options.items.size()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSuchObject",
                                                 "No such item");
      return;
    }
    if (g_strcmp0(method, "Delete") == 0) {
      // Deletion only flags the index; the object stays registered, but every later lookup treats
      // it as gone.
      auto remove = [this, index] { removed[index] = true; };
      if (!options.deletionPrompts) {
        remove();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
        return;
      }
      ask(invocation, g_variant_new_string(""), std::move(remove));
      return;
    }
    if (g_strcmp0(method, "GetSecret") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
      return;
    }
    const gchar* session = nullptr;
    g_variant_get(parameters, "(&o)", &session);
    // Unlike GetSecrets, this ignores both lock flags and returns the secret even while locked.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@(oayays))", secretStruct(options.items[index], session)));
  }

  // Returns a new floating value, or nullptr for an unknown name, which getProperty turns into
  // UnknownProperty. Timestamps are always 0.
  GVariant* property(const gchar* path, const gchar* interface, const gchar* name) const {
    if (g_strcmp0(interface, serviceInterface) == 0) {
      return g_strcmp0(name, "Collections") == 0 ? objectPaths({collectionPath}) : nullptr;
    }
    if (g_strcmp0(interface, collectionInterface) == 0) {
      if (g_strcmp0(name, "Items") == 0) return objectPaths(itemPaths());
      if (g_strcmp0(name, "Label") == 0) return g_variant_new_string("Login");
      if (g_strcmp0(name, "Locked") == 0) return g_variant_new_boolean(collectionLocked);
      return g_variant_new_uint64(0);  // Created, Modified
    }
    // Any other interface that reaches here is the Item one; a deleted item has no properties.
    const std::size_t index = itemAt(path);
    if (index >= options.items.size()) return nullptr;
    const Item& item = options.items[index];
    // An item counts as locked while either the collection or the items are locked.
    if (g_strcmp0(name, "Locked") == 0) return g_variant_new_boolean(collectionLocked || itemsLocked);
    if (g_strcmp0(name, "Label") == 0) return g_variant_new_string("item");
    if (g_strcmp0(name, "Attributes") == 0) {
      GVariantBuilder attributes;
      g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
      for (const auto& [key, value] : item.attributes) g_variant_builder_add(&attributes, "{ss}", key.c_str(), value.c_str());
      return g_variant_builder_end(&attributes);
    }
    return g_variant_new_uint64(0);  // Created, Modified
  }

  // Whether `message` calls `member` of `interface` (for the properties interface: asks for the
  // properties of `interface`).
  static bool calls(GDBusMessage* message, const std::string& interface, const std::string& member) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), member.c_str()) != 0) {
      return false;
    }
    const gchar* called = g_dbus_message_get_interface(message);
    // For Properties calls the first body argument is the interface name, so a rule can target,
    // for instance, Get on Collection properties.
    if (g_strcmp0(called, "org.freedesktop.DBus.Properties") == 0) {
      GVariant* body = g_dbus_message_get_body(message);
      called = nullptr;
      if (body && g_variant_n_children(body) > 0) g_variant_get_child(body, 0, "&s", &called);
    }
    return g_strcmp0(called, interface.c_str()) == 0;
  }

  // Whether an incoming message is one that `silence` leaves unanswered.
  bool silences(GDBusMessage* message) {
    if (!options.silence || !calls(message, options.silence->interface, options.silence->member)) return false;
    // The first `answered` matching calls pass: with answered 2, the first and second go through,
    // and the third and every later one are dropped and never answered.
    if (silenceSeen++ < options.silence->answered) return false;
    ++silenced;
    return true;
  }

  // Whether an incoming message is one that `failure` answers with an error; the answer is sent
  // from the service's thread.
  bool fails(GDBusMessage* message) {
    if (!options.failure || !calls(message, options.failure->interface, options.failure->member)) return false;
    // Only the first `times` matching calls fail: with times 1 the first fails and the second goes
    // through.
    if (failed++ >= options.failure->times) return false;
    struct Answer {
      GDBusConnection* connection;
      GDBusMessage* reply;
    };
    // The error reply is built from the incoming message, so it carries that call's serial and
    // sender as destination, but it is sent from the service's context instead of this worker
    // thread. Answer owns a reference to each object until the send.
    auto* answer = new Answer{
        static_cast<GDBusConnection*>(g_object_ref(connection)),
        g_dbus_message_new_method_error_literal(message, options.failure->name.c_str(), options.failure->message.c_str())};
    g_main_context_invoke(
        context,
        [](gpointer data) -> gboolean {
          auto* answer = static_cast<Answer*>(data);
          g_dbus_connection_send_message(answer->connection, answer->reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                         nullptr);
          g_object_unref(answer->reply);
          g_object_unref(answer->connection);
          delete answer;
          return G_SOURCE_REMOVE;
        },
        answer);
    return true;
  }
};

namespace {

using State = FakeSecretService::State;

// Routes by interface. The collection interface is registered on both the collection path and the
// default alias, and both reach collectionCall.
void methodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& state = *static_cast<State*>(data);
  if (g_strcmp0(interface, serviceInterface) == 0) {
    state.serviceCall(method, parameters, invocation);
  } else if (g_strcmp0(interface, itemInterface) == 0) {
    state.itemCall(path, method, parameters, invocation);
  } else if (g_strcmp0(interface, collectionInterface) == 0) {
    state.collectionCall(method, parameters, invocation);
  } else if (g_strcmp0(interface, promptInterface) == 0) {
    state.promptCall(method, invocation);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method");
  }
}

GVariant* getProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* name,
                      GError** error, gpointer data) {
  GVariant* value = static_cast<State*>(data)->property(path, interface, name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No such property %s", name);
  return value;
}

// Every property is read-only, so there is no set hook.
const GDBusInterfaceVTable vtable = {methodCall, getProperty, nullptr, {}};

// Runs on the connection's worker thread, before anything is dispatched.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // Outgoing messages and unmatched incoming ones pass untouched. Returning nullptr after dropping
  // the reference swallows the call, so a silenced call gets no reply and a failed one gets only
  // the error sent later; silence is checked first, so a message it drops never counts toward
  // failure.
  if (!incoming || !(state.silences(message) || state.fails(message))) return message;
  g_object_unref(message);
  return nullptr;
}

// Connects, registers the objects and takes the name; a text saying why when something failed.
std::string serve(State& state) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address) {
    // A connection of its own rather than the shared bus object, so it dispatches in this thread's
    // pushed context and can be closed at will.
    state.connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
  }
  if (!state.connection) {
    std::string why = error ? error->message : "no session bus";
    g_clear_error(&error);
    return why;
  }
  g_dbus_connection_set_exit_on_close(state.connection, FALSE);
  // The filter is in place before any object is registered or the name is requested, so no call
  // can slip past it.
  g_dbus_connection_add_filter(state.connection, filter, &state, nullptr);
  state.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  const auto add = [&](const std::string& path, const char* interface) {
    state.registrations.push_back(g_dbus_connection_register_object(
        state.connection, path.c_str(), g_dbus_node_info_lookup_interface(state.node, interface), &vtable, &state,
        nullptr, nullptr));
  };
  add(servicePath, serviceInterface);
  add(collectionPath, collectionInterface);
  // libsecret creates items through the alias's own path.
  add("/org/freedesktop/secrets/aliases/default", collectionInterface);
  add(promptPath, promptInterface);
  // One object for each configured item, deleted or not; deletions are tracked in `removed`.
  for (std::size_t index = 0; index < state.options.items.size(); ++index) add(itemPath(index), itemInterface);
  // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE, unless it waits in line; 1: DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER,
  // 2: DBUS_REQUEST_NAME_REPLY_IN_QUEUE.
  const guint32 flags = state.options.queueForName ? 0u : 4u;
  GVariant* reply = g_dbus_connection_call_sync(
      state.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", busName, flags), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 answer = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  }
  // Waiting in the queue counts as success only when queueForName asks for it; the service then
  // runs while another owner still holds the name.
  if (answer == 1 || (answer == 2 && state.options.queueForName)) return {};
  // When RequestName itself succeeded but gave another answer, `error` is unset and the generic
  // text is used.
  std::string why = error ? error->message : "the name org.freedesktop.secrets is taken";
  g_clear_error(&error);
  return why;
}

// Runs on the service thread after the loop ends or serving fails. It drops any pending result,
// unregisters the objects and closes the connection, and the bus releases the name on disconnect.
void finish(State& state) {
  if (state.pending && state.pending->result) g_variant_unref(state.pending->result);
  state.pending.reset();
  if (state.connection) {
    for (const guint id : state.registrations) g_dbus_connection_unregister_object(state.connection, id);
    g_dbus_connection_close_sync(state.connection, nullptr, nullptr);
    g_object_unref(state.connection);
  }
  if (state.node) g_dbus_node_info_unref(state.node);
}

}  // namespace

FakeSecretService::FakeSecretService(Options options) : state_(std::make_shared<State>(std::move(options))) {
  std::promise<std::string> ready;
  std::future<std::string> served = ready.get_future();
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  // The thread holds its own shared_ptr to the state and takes the promise, so only the future
  // stays with the constructor.
  thread_ = std::thread([state = state_, ready = std::move(ready)]() mutable {
    // Pushing the private context first makes the connection and all its callbacks dispatch on
    // this thread's loop.
    g_main_context_push_thread_default(state->context);
    const std::string why = serve(*state);
    const bool serving = why.empty();
    // The promise is fulfilled before the loop runs, so the constructor returns as soon as the
    // name is held (or queued) and the objects exist.
    ready.set_value(why);
    if (serving) g_main_loop_run(state->loop);
    finish(*state);
    g_main_context_pop_thread_default(state->context);
  });
  const std::string why = served.get();
  if (!why.empty()) {
    // On failure the thread has skipped the loop and already run finish, so join returns promptly.
    thread_.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    throw std::runtime_error("the fake Secret Service cannot serve: " + why);
  }
}

FakeSecretService::~FakeSecretService() {
  // The loop belongs to the service thread, so the quit is posted to its context; that thread then
  // runs finish before join returns.
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  thread_.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

int FakeSecretService::searches() const noexcept { return state_->searches; }

int FakeSecretService::silenced() const noexcept { return state_->silenced; }

int FakeSecretService::promptsShown() const noexcept { return state_->promptsShown; }

int FakeSecretService::promptsWithdrawn() const noexcept { return state_->promptsWithdrawn; }

// Runs complete on the service thread and blocks until Completed has been flushed to the bus; a
// prompt that is not open (never shown, or already ended) is left alone. Answer lives on this
// stack frame, which the wait keeps alive.
void FakeSecretService::answerOpenPrompt(bool dismissed) {
  struct Answer {
    State* state;
    bool dismissed;
    std::promise<void> done;
  } answer{state_.get(), dismissed, {}};
  std::future<void> done = answer.done.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        if (answer->state->open) answer->state->complete(answer->dismissed);
        g_dbus_connection_flush_sync(answer->state->connection, nullptr, nullptr);
        answer->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &answer);
  done.wait();
}

void FakeSecretService::sendStrayCompletion(const std::string& path, bool fromAnotherConnection) {
  struct Read {
    State* state;
    GVariant* result = nullptr;
    std::promise<void> done;
  } read{state_.get(), nullptr, {}};
  std::future<void> done = read.done.get_future();
  // The open prompt's result is the service thread's.
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* read = static_cast<Read*>(data);
        // Only a reference to the pending result is taken; the prompt stays pending and its action
        // does not run.
        if (read->state->pending) read->result = g_variant_ref(read->state->pending->result);
        read->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &read);
  done.wait();
  std::string caller;
  {
    std::lock_guard lock(state_->createdMutex);
    caller = state_->promptCaller;
  }
  // Throws when nothing is pending or no prompt call has been seen yet.
  if (!read.result || caller.empty()) throw std::logic_error("no prompt is open");
  GDBusConnection* sender = state_->connection;
  // From a second connection the signal carries a different sender from the service, though it
  // uses the same path and interface.
  if (fromAnotherConnection) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    sender = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!sender) throw std::runtime_error("no second connection to the session bus");
    g_dbus_connection_set_exit_on_close(sender, FALSE);
  }
  // Broadcast with no destination from `path`, carrying the pending result as an undismissed
  // completion.
  g_dbus_connection_emit_signal(sender, nullptr, path.c_str(), promptInterface, "Completed",
                                g_variant_new("(b@v)", FALSE, g_variant_new_variant(read.result)), nullptr);
  g_variant_unref(read.result);
  // The bus keeps one sender's messages to one receiver in order: once the client has answered
  // this, it has the signal (when the bus routed it to it at all).
  GVariant* pong = g_dbus_connection_call_sync(sender, caller.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (pong) g_variant_unref(pong);
  if (fromAnotherConnection) {
    g_dbus_connection_close_sync(sender, nullptr, nullptr);
    g_object_unref(sender);
  }
}

const char* FakeSecretService::promptObjectPath() { return promptPath; }

bool FakeSecretService::promptOpen() const noexcept { return state_->open; }

// Returns a copy made under the lock, so the test can read it while the service thread appends.
std::vector<std::string> FakeSecretService::created() const {
  std::lock_guard lock(state_->createdMutex);
  return state_->created;
}

bool FakeSecretService::collectionLocked() const noexcept { return state_->collectionLocked; }

bool FakeSecretService::itemsLocked() const noexcept { return state_->itemsLocked; }

}  // namespace pelk::fakes
