#pragma once

#include "Pelk/Workspace/PageDialogs.h"

namespace pelk {

// The page's dialogs as GTK message dialogs and the desktop's file chooser (through its portal
// where there is one), modal and transient for the view's window. Each dialog owns itself until
// it is answered or closed; a dismissal closes a message dialog as its window's close button
// does, and hides the file chooser, which then answers "cancelled".
//
// Thread-safety: main thread only.
class GtkPageDialogs final : public PageDialogs {
 public:
  Dismissal alert(GtkWindow* parent, const std::string& message, std::function<void()> done) override;
  Dismissal confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done) override;
  Dismissal prompt(GtkWindow* parent, const std::string& message, const std::string& defaultText,
                   std::function<void(std::optional<std::string>)> done) override;
  Dismissal askMediaPermission(GtkWindow* parent, const std::string& host, const std::string& device,
                               std::function<void(bool)> done) override;
  Dismissal chooseFiles(GtkWindow* parent, bool multiple,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override;
};

}  // namespace pelk
