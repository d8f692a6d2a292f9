#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Window;
class MessageDialog;
}  // namespace Gtk

namespace pelk::desktop {

// The browser sign-in: opens the sign-in address in the user's default browser (which keeps its
// own stored sign-in) through URLLauncher, and shows a small "continue in your browser" dialog
// with Cancel that never blocks the main loop. The service's pages end the flow at an address of
// the callback scheme, which the desktop hands to the application; the application passes every
// address it is asked to open to handleOpenedURL.
//
// A callback is accepted only while a session started by this process is pending, only by the
// most recently started one, and only once. Cancel (or closing the dialog) ends the session with
// the error code `canceledLogin` (1). cancel() closes the dialog and ends the session without
// calling the completion.
//
// Thread-safety: main thread only (GTK). The completion runs on the main thread, never inside
// start(). A started session keeps itself alive until it ends.
class WebAuthenticationSession : public std::enable_shared_from_this<WebAuthenticationSession> {
 public:
  struct Error {
    int code;
    std::string localizedDescription;
  };
  // The user cancelled (the framework's code, which callers check).
  static constexpr int canceledLogin = 1;
  // The browser could not be started.
  static constexpr int browserLaunchFailed = 2;

  // Exactly one of the two is present.
  using Completion = std::function<void(std::optional<std::string> callbackURL, std::optional<Error> error)>;
  // Gives the window to show the dialog over, or nullptr.
  using PresentationContextProvider = std::function<Gtk::Window*(const WebAuthenticationSession&)>;

  WebAuthenticationSession();
  ~WebAuthenticationSession();
  WebAuthenticationSession(const WebAuthenticationSession&) = delete;
  WebAuthenticationSession& operator=(const WebAuthenticationSession&) = delete;

  void setPresentationContextProvider(PresentationContextProvider provider);

  // Opens `url` in the browser and shows the dialog. False when this session was started before
  // or `callbackScheme` is empty; a browser that cannot be started ends the session with
  // `browserLaunchFailed` (through the completion, later on the main loop).
  bool start(std::string url, std::string callbackScheme, Completion completion);

  void cancel();

  bool isPending() const noexcept { return state_ == State::pending; }

  // What became of an opened address: the pending session took it as its callback, or why it
  // was left (the caller reports what it ignored, once for all the addresses of one opening).
  enum class OpenedURL { taken, noSignInWaiting, notACallback };

  // Called by the application, on the main thread, for every address it is asked to open. Logs
  // nothing.
  static OpenedURL handleOpenedURL(const std::string& url);

 private:
  enum class State { idle, pending, ended };

  void showDialog();
  void closeDialog();
  void finish(std::optional<std::string> callbackURL, std::optional<Error> error);

  State state_ = State::idle;
  std::string callbackScheme_;
  Completion completion_;
  PresentationContextProvider presentationContextProvider_;
  std::unique_ptr<Gtk::MessageDialog> dialog_;
};

}  // namespace pelk::desktop
