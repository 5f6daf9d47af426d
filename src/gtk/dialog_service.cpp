#include "gtk/dialog_service.h"

#include <gtk/gtk.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "gtk/gtk_main_thread.h"
#include "gtk/gtk_shell.h"
#include "desktop/page_scripts.h"
#include "shell/thread_name.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kMessageMissing = "missing message";
constexpr const char* kGtkDomain = "gtk30";  // GTK's own translations of its button labels

// Button labels as GTK reads them: mnemonic text, "_" marks the access key.
struct MnemonicButtons {
  std::string confirm;
  std::string cancel;
};

std::string literal_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

GtkMessageType message_type(shell::MessageKind kind) {
  switch (kind) {
    case shell::MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case shell::MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case shell::MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// Main thread. `done` gets the answer on the main thread; it is not called
// when the dialog goes away without an answer (the application ends).
void present(const std::string& title, const std::string& message, shell::MessageKind kind,
             const std::optional<MnemonicButtons>& buttons, std::function<void(bool)> done) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(kind),
                                             buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // A message dialog calls itself by its kind ("Information") to assistive
  // technologies; its title says more.
  atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
  if (buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->confirm.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
  auto* answer = new std::function<void(bool)>(std::move(done));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto& answer = *static_cast<std::function<void(bool)>*>(data);
        bool confirmed = response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
        auto call = std::move(answer);
        answer = nullptr;  // one answer, even if GTK sends a second response
        gtk_widget_destroy(GTK_WIDGET(d));
        if (call) call(confirmed);
      }),
      answer, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

std::string text_arg(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Status GtkDialogService::start(shell::App& app) {
  default_title_ = app.info().name;
  return {};
}

std::string GtkDialogService::page_script() const { return std::string(desktop::dialog_page_script()); }

void GtkDialogService::show_message(std::string title, std::string message, shell::MessageKind kind,
                                    std::optional<shell::DialogButtons> buttons, std::function<void(bool)> answer) {
  if (title.empty()) title = default_title_;
  std::optional<MnemonicButtons> labels;
  if (buttons) labels = MnemonicButtons{literal_label(buttons->confirm), literal_label(buttons->cancel)};
  post_to_main([title = std::move(title), message = std::move(message), kind, labels = std::move(labels),
                answer = std::move(answer)]() mutable {
    present(title, message, kind, labels, [answer = std::move(answer)](bool confirmed) {
      // The answer may block (an install, a restart): never on the main thread.
      if (answer) {
        std::thread([answer, confirmed] {
          shell::name_this_thread("nilo-dialog");
          answer(confirmed);
        }).detach();
      }
    });
  });
}

void GtkDialogService::invoke(shell::App& app, const std::string& command, const nlohmann::json& args,
                              std::shared_ptr<shell::Reply> reply) {
  if (command != "message" && command != "confirm") {
    shell::Service::invoke(app, command, args, std::move(reply));
    return;
  }
  if (!args.is_object() || !args.contains("message")) {
    reply->reject(std::string(kMessageMissing));
    return;
  }
  std::string title = text_arg(args, "title");
  if (title.empty()) title = default_title_;
  std::optional<MnemonicButtons> buttons;
  if (command == "confirm") {
    buttons = MnemonicButtons{g_dgettext(kGtkDomain, "_OK"), g_dgettext(kGtkDomain, "_Cancel")};
  }
  bool confirm = command == "confirm";
  present(title, text_arg(args, "message"), shell::MessageKind::Info, buttons, [reply, confirm](bool confirmed) {
    if (confirm) {
      reply->resolve(confirmed);
    } else {
      reply->resolve(nullptr);
    }
  });
}

std::unique_ptr<shell::Service> make_dialog_service() { return std::make_unique<GtkDialogService>(); }

}  // namespace nilo::gtk
