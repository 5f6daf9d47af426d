// The dialog service on GTK ("dialog"): message dialogs (GtkMessageDialog),
// not attached to any window unless asked for one's sake (ask_for_window),
// for product code (MessageDialogs) and for pages:
//   "message" {"message": text, "title"?: text}  shows an OK dialog, answers
//                                                null once it is dismissed
//   "confirm" {"message": text, "title"?: text}  shows OK / Cancel, answers
//                                                true for OK, else false
// Titles default to the application name. Its page script replaces
// window.alert and window.confirm (desktop/page_scripts.h).
// Threads: show_message from any thread; dialogs live on the main thread.
#pragma once

#include <string>

#include "shell/shell.h"

namespace nilo::gtk {

class GtkDialogService final : public shell::Service, public shell::MessageDialogs {
 public:
  std::string_view name() const override { return "dialog"; }
  Status start(shell::App& app) override;
  std::string page_script() const override;
  void invoke(shell::App& app, const std::string& command, const nlohmann::json& args,
              std::shared_ptr<shell::Reply> reply) override;
  void show_message(std::string title, std::string message, shell::MessageKind kind,
                    std::optional<shell::DialogButtons> buttons, std::function<void(bool confirmed)> answer) override;
  void ask_for_window(std::string window_label, std::string title, std::string message, std::string detail,
                      shell::DialogButtons buttons, std::function<void(bool confirmed)> answer) override;

 private:
  std::string default_title_;
  shell::App* app_ = nullptr;
};

}  // namespace nilo::gtk
