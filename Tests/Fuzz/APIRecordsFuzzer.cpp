// Arbitrary text read as a reply of the service's API, as the API client reads one: parsed as
// JSON, then decoded as each record the application asks for (organisations and memberships,
// the account, spaces and their projects, call sessions, share items, their people and
// reactions), alone and as the list inside the {"data": ...} envelope. The share feed's items
// are then used as the panel uses them (reaction groups, relative times). Besides memory and
// undefined-behaviour faults, it stops when:
// - decoding fails with anything but RecordDecodingError (or the JSON library's error for a reply
//   without "data");
// - a share item, person or reaction that decodes does not encode and decode to itself;
// - an item's reaction groups do not count its reactions, or disagree with hasReaction.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Pelk/Account/APIEnvelope.h"
#include "Pelk/Core/AccountInfo.h"
#include "Pelk/Core/CollabSession.h"
#include "Pelk/Core/OrganizationMembership.h"
#include "Pelk/Core/RecordDecodingError.h"
#include "Pelk/Core/Space.h"
#include "Pelk/MenuBar/ReactionEmoji.h"
#include "Pelk/MenuBar/ShareNotificationItem.h"
#include "Pelk/MenuBar/ShareNotificationPerson.h"
#include "Pelk/MenuBar/ShareNotificationReaction.h"

namespace {

using nlohmann::json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "APIRecordsFuzzer: %s\n", what);
  std::abort();
}

// The value as T, or nothing when it does not decode the way a reply may fail to.
template <class T>
std::optional<T> decoded(const json& value) {
  try {
    return value.get<T>();
  } catch (const pelk::RecordDecodingError&) {
  } catch (const json::exception&) {
    // The envelope's "data" missing.
  } catch (...) {
    fail("a record failed to decode with an unexpected error");
  }
  return std::nullopt;
}

template <class T>
void decodeAlone(const json& value) {
  (void)decoded<T>(value);
  (void)decoded<pelk::APIEnvelope<std::vector<T>>>(value);
}

// Encoding is what the panel's model keeps and compares: it must decode to the same record.
template <class T>
void decodeRoundTrip(const json& value) {
  const std::optional<T> record = decoded<T>(value);
  if (record) {
    const std::optional<T> again = decoded<T>(json(*record));
    if (!again) fail("an encoded record does not decode");
    if (!(*again == *record)) fail("an encoded record decodes to another");
  }
  if (const auto list = decoded<pelk::APIEnvelope<std::vector<T>>>(value)) {
    const auto again = decoded<std::vector<T>>(json(list->data));
    if (!again || *again != list->data) fail("an encoded list of records decodes to another");
  }
}

void useAsThePanelDoes(const pelk::ShareNotificationItem& item) {
  using namespace std::chrono;
  const auto now = system_clock::time_point(seconds(1'765'000'000));
  (void)pelk::ShareNotificationItem::relativeTimeText(item.createdAt, now, std::locale::classic());
  (void)pelk::ShareNotificationItem::relativeTimeText(item.readAt, now, std::locale::classic());
  const std::optional<std::string> user =
      item.reactions && !item.reactions->empty() ? std::optional(item.reactions->front().userId) : std::nullopt;
  int counted = 0;
  for (const auto& group : item.reactionGroups(user)) {
    counted += group.count;
    if (group.hasUserReacted != item.hasReaction(group.emoji, user)) {
      fail("a reaction group and hasReaction disagree on the user's reaction");
    }
  }
  const std::size_t reactions = item.reactions ? item.reactions->size() : 0;
  if (static_cast<std::size_t>(counted) != reactions) fail("the reaction groups do not count every reaction");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;

  decodeAlone<pelk::Organization>(value);
  decodeAlone<pelk::OrganizationMembership>(value);
  decodeAlone<pelk::AccountInfo>(value);
  decodeAlone<pelk::Space>(value);
  decodeAlone<pelk::CollabSession>(value);
  decodeRoundTrip<pelk::ShareNotificationPerson>(value);
  decodeRoundTrip<pelk::ShareNotificationReaction>(value);
  decodeRoundTrip<pelk::ShareNotificationItem>(value);

  if (const auto item = decoded<pelk::ShareNotificationItem>(value)) useAsThePanelDoes(*item);
  if (const auto list = decoded<pelk::APIEnvelope<std::vector<pelk::ShareNotificationItem>>>(value)) {
    for (const auto& item : list->data) useAsThePanelDoes(item);
  }
  return 0;
}
