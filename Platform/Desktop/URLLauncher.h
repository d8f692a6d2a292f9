#pragma once

#include <string>

namespace pelk::desktop {

// Opens http, https and mailto URLs in the user's default handler (browser, mail program); other
// schemes are refused. When the environment variable PELK_URL_LAUNCHER names a program, that
// program is started instead with the URL as its one argument (no shell), and not waited for:
// tests use it to play the browser.
//
// Thread-safety: open() may be called from any thread. It never blocks on the opened program.
class URLLauncher {
 public:
  // True when the URL was handed to a handler or to the launcher program.
  static bool open(const std::string& url);
};

}  // namespace pelk::desktop
