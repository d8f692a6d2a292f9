/*
 * Test double for the desktop web data store. Each call first appends its event to the list handed
 * to the constructor and only then suspends. The event order therefore shows the order of the
 * calls, even across other fakes that share the list. After the yield the call reads or changes
 * the public cookie and record vectors, and fetchedTypes and removedTypes keep the types passed on
 * the last such call.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Task.h"
#include "Platform/Desktop/WebDataStore.h"

namespace pelk::test {

// Website data held in lists, for the logic of the clearing; every call completes on a later
// main-loop turn, as WebKit's do, and writes an event ("web: ...") into a shared list.
//
// Thread-safety: main thread only.
class RecordingWebDataStore final : public desktop::WebDataStore {
 public:
  explicit RecordingWebDataStore(std::shared_ptr<std::vector<std::string>> events) : events_(std::move(events)) {}

  void addCookie(std::string domain, std::string name = "session") {
    // Only domain and name matter to deleteCookie's match; the path is fixed to "/" and the last
    // field is null.
    cookies.push_back(Cookie{std::move(name), std::move(domain), "/", nullptr});
  }
  void addRecord(std::string displayName) { records.push_back(Record{std::move(displayName), nullptr}); }

  core::awaitable<std::vector<Cookie>> allCookies() override {
    events_->push_back("web: all cookies");
    co_await core::yield();
    // The list is copied as it stands when the coroutine resumes, not when the call was made.
    co_return cookies;
  }
  core::awaitable<void> deleteCookie(const Cookie& cookie) override {
    events_->push_back("web: delete cookie " + cookie.domain);
    co_await core::yield();
    // Matches on domain and name together, so every cookie with that pair is dropped, or none if
    // there is no such cookie.
    std::erase_if(cookies, [&](const Cookie& c) { return c.domain == cookie.domain && c.name == cookie.name; });
  }
  core::awaitable<std::vector<Record>> fetchDataRecords(DataTypes types) override {
    events_->push_back("web: fetch records");
    fetchedTypes = types;
    co_await core::yield();
    co_return records;
  }
  core::awaitable<void> removeData(DataTypes types, const std::vector<Record>& removed) override {
    std::string names;
    for (const auto& record : removed) names += " " + record.displayName;
    events_->push_back("web: remove" + names);
    removedTypes = types;
    co_await core::yield();
    // Records match by display name alone, so one removed entry drops every stored record with
    // that name.
    std::erase_if(records, [&](const Record& r) {
      return std::any_of(removed.begin(), removed.end(), [&](const Record& x) { return x.displayName == r.displayName; });
    });
  }

  std::vector<Cookie> cookies;
  std::vector<Record> records;
  DataTypes fetchedTypes = 0;
  DataTypes removedTypes = 0;

 private:
  std::shared_ptr<std::vector<std::string>> events_;
};

}  // namespace pelk::test
