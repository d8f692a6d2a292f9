#include "Tests/Fakes/FakeService.h"

#include <stdexcept>

namespace pelk::fakes {

namespace detail {
struct FakeServiceState {};
}  // namespace detail

FakeService::FakeService(std::uint16_t) { throw std::logic_error("FakeService is not built yet"); }
FakeService::~FakeService() = default;
std::uint16_t FakeService::port() const { return 0; }
std::string FakeService::webAppURL() const { return {}; }
std::string FakeService::apiBaseURL() const { return {}; }
SignInIdentity FakeService::identity() const { return {}; }
void FakeService::setIdentity(SignInIdentity) {}
std::optional<std::string> FakeService::accessToken() const { return {}; }
void FakeService::setAccessToken(std::optional<std::string>) {}
std::optional<std::string> FakeService::refreshToken() const { return {}; }
void FakeService::setRefreshToken(std::optional<std::string>) {}
void FakeService::enqueueRefreshOutcomes(std::vector<RefreshOutcome>) {}
std::size_t FakeService::pendingRefreshOutcomes() const { return 0; }
void FakeService::scriptNextReply(std::string, std::string, ScriptedReply) {}
void FakeService::setReply(std::string, std::string, ScriptedReply) {}
void FakeService::clearScriptedReplies() {}
FakeAPIData FakeService::data() const { return {}; }
void FakeService::setData(FakeAPIData) {}
std::size_t FakeService::stalledCount() const { return 0; }
std::size_t FakeService::releaseStalled() { return 0; }
core::awaitable<void> FakeService::waitForStalled(std::size_t) const { co_return; }
std::vector<RecordedRequest> FakeService::requests() const { return {}; }
std::vector<RecordedRequest> FakeService::requests(std::string_view, std::string_view) const { return {}; }
void FakeService::clearRequests() {}
core::awaitable<std::vector<RecordedRequest>> FakeService::waitForRequests(std::string, std::string,
                                                                           std::size_t) const {
  co_return std::vector<RecordedRequest>{};
}

}  // namespace pelk::fakes
