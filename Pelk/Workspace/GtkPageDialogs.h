#pragma once

#include "Pelk/Workspace/PageDialogs.h"

namespace pelk {

// The page's dialogs as GTK message dialogs and the desktop's file chooser (through its portal
// where there is one), modal and transient for the view's window. Each dialog owns itself until
// it is answered or closed.
//
// Thread-safety: main thread only.
class GtkPageDialogs final : public PageDialogs {
 public:
  void alert(GtkWindow* parent, const std::string& message, std::function<void()> done) override;
  void confirm(GtkWindow* parent, const std::string& message, std::function<void(bool)> done) override;
  void prompt(GtkWindow* parent, const std::string& message, const std::string& defaultText,
              std::function<void(std::optional<std::string>)> done) override;
  void askMediaPermission(GtkWindow* parent, const std::string& host, const std::string& device,
                          std::function<void(bool)> done) override;
  void chooseFiles(GtkWindow* parent, bool multiple,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
};

}  // namespace pelk
