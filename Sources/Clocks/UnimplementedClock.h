#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Core/Asio.h"
#include "Platform/Core/Duration.h"
#include "Sources/Clocks/AnyClock.h"
#include "Sources/Clocks/ImmediateClock.h"
#include "Sources/Clocks/UnimplementedClockInstant.h"
#include "Sources/IssueReporting/ReportIssue.h"
#include "Sources/IssueReporting/SourceLocation.h"

namespace pelk::clocks {

// A clock for code that is not expected to use one: every use of `now`, `minimumResolution` or a
// sleep reports an issue ("Unimplemented: Clock.now" and so on) at the location it was made with,
// and then does what the wrapped clock does. Nothing is remembered: every use reports again.
//
// Thread-safety: adds no locking; as safe as the wrapped clock.
template <DurationProtocol D = core::Duration>
class UnimplementedClock {
 public:
  using Duration = D;
  using Instant = UnimplementedClockInstant<D>;

  template <Clock C>
    requires std::same_as<typename C::Duration, D>
  explicit UnimplementedClock(std::shared_ptr<C> base, std::string name = "Clock",
                              issue_reporting::SourceLocation location = issue_reporting::SourceLocation::current())
      : UnimplementedClock(wrapped, AnyClock<D>(std::move(base)), std::move(name), location) {}

  template <class C>
    requires(!std::same_as<C, UnimplementedClock> && Clock<C> && std::same_as<typename C::Duration, D> &&
             std::copy_constructible<C>)
  explicit UnimplementedClock(C base, std::string name = "Clock",
                              issue_reporting::SourceLocation location = issue_reporting::SourceLocation::current())
      : UnimplementedClock(wrapped, AnyClock<D>(std::move(base)), std::move(name), location) {}

  // Over a fresh ImmediateClock starting at `now`.
  UnimplementedClock(std::string name, typename ImmediateClock<D>::Instant now,
                     issue_reporting::SourceLocation location = issue_reporting::SourceLocation::current())
      : UnimplementedClock(wrapped, AnyClock<D>(std::make_shared<ImmediateClock<D>>(now)), std::move(name), location) {}

  // Over a fresh ImmediateClock starting at zero. Reports carry this file's own location, not the
  // caller's: the line and column are fixed.
  explicit UnimplementedClock(std::string name)
    requires std::same_as<D, core::Duration>
      : UnimplementedClock(wrapped, AnyClock<D>(std::make_shared<ImmediateClock<D>>()), std::move(name),
                           issue_reporting::SourceLocation{"Clocks/UnimplementedClock", __FILE__, 163, 16}) {}

  // Named "Clock", over a fresh ImmediateClock starting at zero.
  static UnimplementedClock unimplemented(
      issue_reporting::SourceLocation location = issue_reporting::SourceLocation::current())
    requires std::same_as<D, core::Duration>
  {
    return UnimplementedClock(wrapped, AnyClock<D>(std::make_shared<ImmediateClock<D>>()), "Clock", location);
  }

  Instant now() const {
    report(".now");
    return Instant{base_.now()};
  }

  D minimumResolution() const {
    report(".minimumResolution");
    return base_.minimumResolution();
  }

  // Reports when called; the sleep that follows is the wrapped clock's.
  core::awaitable<void> sleepUntil(Instant deadline, std::optional<D> tolerance = std::nullopt) const {
    report(".sleep");
    return base_.sleepUntil(deadline.rawValue, tolerance);
  }

  const std::string& name() const noexcept { return name_; }
  issue_reporting::SourceLocation location() const noexcept { return {fileID_, filePath_, line_, column_}; }

 private:
  struct Wrapped {};
  static constexpr Wrapped wrapped{};

  UnimplementedClock(Wrapped, AnyClock<D> base, std::string name, issue_reporting::SourceLocation location)
      : base_(std::move(base)),
        name_(std::move(name)),
        fileID_(location.fileID),
        filePath_(location.filePath),
        line_(location.line),
        column_(location.column) {}

  void report(std::string_view member) const {
    issue_reporting::reportIssue("Unimplemented: " + name_ + std::string(member), issue_reporting::IssueSeverity::error,
                                 location());
  }

  AnyClock<D> base_;
  std::string name_;
  std::string_view fileID_;
  std::string_view filePath_;
  std::uint64_t line_;
  std::uint64_t column_;
};

}  // namespace pelk::clocks
