#pragma once

#include <memory>
#include <optional>

#include "Tests/Fakes/RecordedRequest.h"
#include "Tests/Fakes/ScriptedReply.h"

namespace pelk::fakes::detail {

struct FakeChannelServerState;

// The "/__fake/..." routes of the fake channel server, so the standalone program can be scripted
// over HTTP. Replies are JSON; a malformed body gets 400 {"error": ...}. Absent: not a control route.
//
//   GET    /__fake/frames            [{"text", "message": {...} or null}] as clients sent them
//   DELETE /__fake/frames            empties the frame log
//   GET    /__fake/upgrades          [{"target", "headers": [[name, value]...]}]
//   GET    /__fake/access-tokens     [token or null...]
//   GET    /__fake/client-closes     [{"code", "reason"}...] as clients closed
//   POST   /__fake/refuse            {"status": n or null}
//   POST   /__fake/join-script       {"kind": "reply"|"systemAck"|"error"|"silent", "reason", "alsoSystem",
//                                     "confirmedBindings": [...] (confirmed in place of the requested)}
//   POST   /__fake/heartbeat-script  {"kind": "ok"|"error"|"silent"}
//   POST   /__fake/echo              {"echo": bool}
//   POST   /__fake/presence-tracking {"tracking": bool}
//   POST   /__fake/broadcast-reply   {"status", "body"} or null (back to 202)
//   POST   /__fake/send              a message in object form, sent as is to every connection
//   POST   /__fake/change            {"topic", "type", "table", "record", "old_record"}
//   POST   /__fake/close             {"code", "reason"}
//   POST   /__fake/drop              resets every connection
//
// Thread-safety: called on the I/O thread; takes the state's mutex itself.
std::optional<ScriptedReply> answerChannelControl(const std::shared_ptr<FakeChannelServerState>& state,
                                                  const RecordedRequest& request);

}  // namespace pelk::fakes::detail
