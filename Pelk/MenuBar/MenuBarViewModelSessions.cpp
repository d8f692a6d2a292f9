// The read-only queries over the live sessions that the views use.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Pelk/MenuBar/MenuBarViewModel.h"

namespace pelk {

bool MenuBarViewModel::isHumanAndPresent(const std::string& participantId,
                                         const std::vector<ParticipationPeriod>& periods) {
  // Ids starting with "agent-" or "agent_" are never counted as people, whatever their periods
  // say.
  if (participantId.starts_with("agent-") || participantId.starts_with("agent_")) return false;
  // Present means the latest period has no leftAt, and an id with no periods at all counts as
  // absent. Periods [left, open] count; [open, left] do not.
  return !periods.empty() && !periods.back().leftAt.has_value();
}

std::int64_t MenuBarViewModel::humanCount(const CollabSession& session) {
  // A session without a participant map has no humans.
  if (!session.participants) return 0;
  std::int64_t count = 0;
  for (const auto& [id, periods] : *session.participants) {
    if (isHumanAndPresent(id, periods)) ++count;
  }
  return count;
}

bool MenuBarViewModel::hasActiveHumanSessions() const {
  for (const CollabSession& session : activeSessions.get()) {
    if (humanCount(session) > 0) return true;
  }
  return false;
}

std::vector<CollabSession> MenuBarViewModel::humanSessions(const std::string& spaceId) const {
  std::vector<CollabSession> sessions;
  for (const CollabSession& session : activeSessions.get()) {
    if (session.spaceId == spaceId && humanCount(session) > 0) sessions.push_back(session);
  }
  return sessions;
}

std::vector<std::string> MenuBarViewModel::humanParticipantNames(const std::string& spaceId) const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const CollabSession& session : humanSessions(spaceId)) {
    // humanSessions keeps only sessions whose humanCount is above zero, and that count is zero
    // when the map is absent, so every session here has one.
    for (const auto& [id, periods] : *session.participants) {
      if (!isHumanAndPresent(id, periods)) continue;
      // The name is the latest period's display name, else the id. seen keeps only the first
      // occurrence, so a person in two sessions, or two ids with the same display name, appears
      // once, in first-seen order.
      std::string name = periods.back().displayName.value_or(id);
      if (seen.insert(name).second) names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace pelk
