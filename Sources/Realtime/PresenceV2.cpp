/*
 * Decodes presence entries and maps of them. fromJSON walks from the entry to its "metas" array
 * and then to the array's first element. If any step does not find the expected kind, it throws
 * the same error at metas/0. The ref is then taken from that element, and the rest of the element
 * is kept as state.
 */
#include "Sources/Realtime/PresenceV2.h"

#include "Platform/Core/DecodingError.h"
#include "Sources/Realtime/HashCombine.h"

namespace pelk::realtime {

namespace {

constexpr const char* noReference = "A presence should at least have a phx_ref.";

}  // namespace

PresenceV2 PresenceV2::fromJSON(const helpers::AnyJSON& entry, std::vector<std::string> codingPath) {
  // The path points at metas/0 from the start because every failure before the ref check is
  // reported there, whichever step went wrong.
  std::vector<std::string> path = std::move(codingPath);
  path.emplace_back("metas");
  path.emplace_back("0");

  const helpers::JSONObject* meta = nullptr;
  if (const helpers::JSONObject* object = entry.objectIfPresent()) {
    auto metas = object->find("metas");
    if (metas != object->end()) {
      // An empty "metas" array counts as having no meta, the same as a missing one.
      if (const helpers::JSONArray* array = metas->second.arrayIfPresent(); array != nullptr && !array->empty()) {
        meta = array->front().objectIfPresent();
      }
    }
  }
  if (meta == nullptr) throw core::DecodingError(core::DecodingError::Kind::typeMismatch, path, noReference);

  auto ref = meta->find("phx_ref");
  const std::string* text = ref == meta->end() ? nullptr : ref->second.stringIfPresent();
  if (text == nullptr) {
    path.emplace_back("phx_ref");
    throw core::DecodingError(core::DecodingError::Kind::typeMismatch, path, noReference);
  }

  // state starts as the whole first meta and then loses "phx_ref": {"phx_ref":"a","name":"x"}
  // gives ref "a" and state {"name":"x"}.
  PresenceV2 presence{*text, *meta};
  presence.state.erase("phx_ref");
  return presence;
}

helpers::JSONObject PresenceV2::toJSON() const {
  // Nests the state under "state", a different shape from the metas entry that fromJSON reads.
  return helpers::JSONObject{{"phx_ref", ref}, {"state", state}};
}

PresenceMap decodePresenceMap(const helpers::JSONObject& object, std::vector<std::string> codingPath) {
  PresenceMap map;
  for (const auto& [key, entry] : object) {
    // The path is copied for each member so that each error names its own key, e.g.
    // <codingPath>/alice/metas/0.
    std::vector<std::string> path = codingPath;
    path.push_back(key);
    map.emplace(key, PresenceV2::fromJSON(entry, std::move(path)));
  }
  return map;
}

}  // namespace pelk::realtime

std::size_t std::hash<pelk::realtime::PresenceV2>::operator()(const pelk::realtime::PresenceV2& presence) const noexcept {
  std::size_t seed = 0;
  pelk::realtime::hashInto(seed, presence.ref);
  // The state is wrapped in AnyJSON so that its JSON hash can be reused.
  pelk::realtime::hashInto(seed, pelk::helpers::AnyJSON(presence.state));
  return seed;
}
