// The texts the web view host hands the web application: user agent, native-information script,
// first address and cookie domain, the system version they carry. No display needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "Pelk/Workspace/NativeInformationScript.h"
#include "Pelk/Workspace/OperatingSystemVersion.h"
#include "Pelk/Workspace/WebAppAddress.h"
#include "Pelk/Workspace/WebViewUserAgent.h"
#include "Platform/Core/Logger.h"
#include "Tests/Support/LogCapture.h"

namespace pelk {
namespace {

using ::testing::ElementsAre;

constexpr OperatingSystemVersion sequoia{15, 3, 1};

TEST(OperatingSystemVersionTest, ReadsTheLeadingNumbersOfAKernelRelease) {
  const struct {
    const char* release;
    OperatingSystemVersion expected;
  } cases[] = {
      {"6.1.0-18-amd64", {6, 1, 0}},
      {"5.15.167.4-microsoft-standard-WSL2", {5, 15, 167}},
      {"4.19-rc3", {4, 19, 0}},
      {"6.8", {6, 8, 0}},
      {"6", {6, 0, 0}},
      {"", {0, 0, 0}},
      {"generic", {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(OperatingSystemVersion::fromRelease(c.release), c.expected) << c.release;
}

TEST(OperatingSystemVersionTest, TheRunningSystemHasAMajorVersion) {
  EXPECT_GT(OperatingSystemVersion::current().major, 0);
}

TEST(WebViewUserAgentTest, SafariVersionIsThreeAboveTheMajorButAtLeastSeventeen) {
  const struct {
    OperatingSystemVersion version;
    const char* expected;
  } cases[] = {
      {{15, 3, 1}, "18.3"}, {{26, 1, 0}, "29.1"}, {{14, 0, 0}, "17.0"}, {{6, 1, 0}, "17.1"}, {{0, 0, 0}, "17.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebViewUserAgent::safariVersionString(c.version), c.expected) << c.version.major << "." << c.version.minor;
  }
}

TEST(WebViewUserAgentTest, BuiltUserAgentNamesTheSystemVersionAsSafariDoes) {
  EXPECT_EQ(WebViewUserAgent::osVersionString(sequoia), "15.3.1");
  EXPECT_EQ(WebViewUserAgent::buildUserAgent(sequoia),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 15_3_1) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.3 "
            "Safari/605.1.15");
}

TEST(WebViewUserAgentTest, NormalisingPutsInTheSafariVersionToken) {
  const struct {
    const char* own;
    const char* expected;
  } cases[] = {
      // Neither token: both appended.
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.3 Safari/605.1.15"},
      // A version token: exactly that one replaced.
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4.1 Safari/605.1.15",
       "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.3 Safari/605.1.15"},
      // Only the first of two.
      {"A Version/1 B Version/2 Safari/1", "A Version/18.3 B Version/2 Safari/1"},
      // "Safari/" without a version: the token goes right before it.
      {"Mozilla/5.0 (X11) AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15",
       "Mozilla/5.0 (X11) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.3 Safari/605.1.15"},
      // "Version/" without a number is no version token.
      {"X Version/beta Safari/2", "X Version/beta Version/18.3 Safari/2"},
      // A version but no "Safari/": Safari appended after the replacement.
      {"Mozilla/5.0 Version/3.0", "Mozilla/5.0 Version/18.3 Safari/605.1.15"},
      {"", " Version/18.3 Safari/605.1.15"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebViewUserAgent::normalizeUserAgent(c.own, sequoia), c.expected) << c.own;
}

TEST(WebViewUserAgentTest, AReadingThatGaveNoTextFallsBackToTheBuiltUserAgentAndSaysWhy) {
  const std::string built = WebViewUserAgent::buildUserAgent(sequoia);
  const struct {
    WebViewUserAgent::Reading reading;
    std::string expected;
    core::LogLevel level;
    const char* message;
  } cases[] = {
      {{.error = "no page", .text = std::nullopt}, built, core::LogLevel::error,
       "Failed to read WKWebView user agent for Krisp support: <private>"},
      {{.error = std::nullopt, .text = std::nullopt}, built, core::LogLevel::error,
       "WKWebView returned an invalid user agent while configuring Krisp support"},
      {{.error = std::nullopt, .text = "Mozilla/5.0 Safari/1"}, "Mozilla/5.0 Version/18.3 Safari/1",
       core::LogLevel::info, "Configured WKWebView user agent for Krisp support"},
  };
  const core::Logger log("com.pelk.desktop", "WebView");
  for (const auto& c : cases) {
    test::LogCapture logs;
    EXPECT_EQ(WebViewUserAgent::configureKrispUserAgent(c.reading, sequoia, log), c.expected);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u) << c.message;
    EXPECT_EQ(records[0].level, c.level);
    EXPECT_EQ(records[0].message, c.message);
  }
}

// Runs the script in a JavaScript engine with an empty `window` and reads `expression` back as
// JSON; a script that does not parse or throws gives its exception's text.
// One virtual machine for the whole process, never released. Tearing a machine down runs
// JavaScriptCore's shared-pointer releases through this binary's own copy of that template code,
// which the sanitizer build checks against JavaScriptCore's types, built without type information.
JSCVirtualMachine* virtualMachine() {
  static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
  return machine;
}

std::string runScript(const std::string& script, const char* expression) {
  JSCContext* context = jsc_context_new_with_virtual_machine(virtualMachine());
  g_object_unref(jsc_context_evaluate(context, "var window = {};", -1));
  g_object_unref(jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size())));
  std::string result;
  if (JSCException* exception = jsc_context_get_exception(context)) {
    result = std::string("exception: ") + jsc_exception_get_message(exception);
  } else {
    JSCValue* value = jsc_context_evaluate(context, expression, -1);
    char* json = jsc_value_to_json(value, 0);
    result = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  g_object_unref(context);
  return result;
}

TEST(NativeInformationScriptTest, TextWithAndWithoutAToken) {
  EXPECT_EQ(NativeInformationScript::text("1.2.0", "42", "15.3.1", std::nullopt),
            "window.__PELK_NATIVE__ = {\n    platform: 'macos',\n    version: '1.2.0',\n    buildNumber: '42',\n"
            "    osVersion: '15.3.1'\n};\nwindow.isNativeApp = true;");
  // A quote in the token gets a backslash, and the script still runs.
  const std::string withToken = NativeInformationScript::text("1.2.0", "42", "15.3.1", "it's");
  EXPECT_THAT(withToken, ::testing::EndsWith("window.isNativeApp = true;\nwindow.__PELK_AUTH_TOKEN__ = 'it\\'s';"));
  EXPECT_EQ(runScript(withToken, "[window.__PELK_NATIVE__, window.isNativeApp, window.__PELK_AUTH_TOKEN__]"),
            R"([{"platform":"macos","version":"1.2.0","buildNumber":"42","osVersion":"15.3.1"},true,"it's"])");
}

TEST(NativeInformationScriptTest, AnyTokenReadsBackUnchangedAndRunsNothingOfItsOwn) {
  const char* tokens[] = {
      "plain.jwt-token_1",
      "back\\slash",
      "back\\'; window.owned = 1; '",
      "line\nbreak",
      "carriage\rreturn",
      "separators\xE2\x80\xA8" "and\xE2\x80\xA9" "more",
      "</script><script>window.owned = 1</script>",
      "tab\tand\x01control",
      "",
  };
  for (const std::string token : tokens) {
    const std::string script = NativeInformationScript::text("1", "2", "3.0.0", token);
    const std::string result = runScript(script, "[window.__PELK_AUTH_TOKEN__, window.owned === undefined]");
    ASSERT_TRUE(nlohmann::json::accept(result)) << token << ": " << result;
    EXPECT_EQ(nlohmann::json::parse(result), nlohmann::json::array({token, true})) << token;
    // The token never ends an inline script element of a page that would embed the text, nor a
    // line for a reader older than the engine here.
    EXPECT_EQ(script.find("</"), std::string::npos) << token;
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << token;
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << token;
  }
}

TEST(WebAppAddressTest, WelcomePageAndCookieDomain) {
  const struct {
    const char* webAppURL;
    const char* welcome;
    const char* domain;
  } cases[] = {
      {"https://app.pelk.dev", "https://app.pelk.dev/welcome", "app.pelk.dev"},
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/welcome", "127.0.0.1"},
      {"http://localhost:3000/", "http://localhost:3000/welcome", "localhost"},
      // No host: the loopback host stands in for the cookies.
      {"file:///srv/pelk-web", "file:///srv/pelk-web/welcome", "127.0.0.1"},
      {"pelk-web", "pelk-web/welcome", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebAppAddress::welcomeURL(c.webAppURL), c.welcome);
    EXPECT_EQ(WebAppAddress::cookieDomain(c.webAppURL), c.domain) << c.webAppURL;
  }
}

}  // namespace
}  // namespace pelk
