#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace pelk {

// The native dialogs the page asks for: its alert, confirm and prompt, the question whether a
// page outside the service may use the camera or microphone, and the file picker. Each dialog is
// modal for `parent` (the web view's window; none when the view is in no window) and answers once,
// later, on the main thread; closing a dialog any other way counts as its negative answer.
// GtkPageDialogs shows them; tests answer with a double.
//
// Each call returns the dialog's dismissal: called while the dialog is open, it closes the dialog,
// which answers at once with its negative answer (as closing it does); called once the dialog
// has answered, it does nothing. The page's questions go with the web view that asked them.
//
// Thread-safety: main thread only.
class PageDialogs {
 public:
  using Dismissal = std::function<void()>;

  virtual ~PageDialogs() = default;

  // One button "OK".
  virtual Dismissal alert(GtkWindow* parent, const std::string& message, std::function<void()> done) = 0;
  // Buttons "OK" then "Cancel"; true for "OK".
  virtual Dismissal confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done) = 0;
  // An entry that starts with `defaultText`; the text on "OK", nothing on "Cancel".
  virtual Dismissal prompt(GtkWindow* parent, const std::string& message, const std::string& defaultText,
                           std::function<void(std::optional<std::string>)> done) = 0;
  // Whether the page at `host` may use `device` ("camera", "microphone", "camera and microphone").
  virtual Dismissal askMediaPermission(GtkWindow* parent, const std::string& host, const std::string& device,
                                       std::function<void(bool)> done) = 0;
  // Files only, several when `multiple`; the chosen paths, or nothing when cancelled.
  virtual Dismissal chooseFiles(GtkWindow* parent, bool multiple,
                                std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

}  // namespace pelk
