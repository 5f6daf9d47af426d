#include "gtk/dialog_service.h"

#include <gtk/gtk.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "gtk/glib_ptr.h"
#include "gtk/gtk_main_thread.h"
#include "gtk/gtk_shell.h"
#include "gtk/gtk_window.h"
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
// A title bar of the dialog's own (with the close button, which answers like
// the second button), so that it is a window a person recognises with or
// without a window manager; and buttons of their natural width at the end of
// a padded row, not a strip across the dialog's bottom edge.
void dress(GtkDialog* dialog, const std::string& title, gint response) {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), title.c_str());
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_show(bar);
  gtk_window_set_titlebar(GTK_WINDOW(dialog), bar);

  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  GtkWidget* row = button ? gtk_widget_get_parent(button) : nullptr;
  if (!row || !GTK_IS_BUTTON_BOX(row)) return;
  gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(row), 8);
  gtk_widget_set_margin_start(row, 16);
  gtk_widget_set_margin_end(row, 16);
  gtk_widget_set_margin_bottom(row, 16);
  static GtkCssProvider* rounded = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "button { border-radius: 5px; border-style: solid; border-width: 1px; padding: 4px 14px; }", -1, nullptr);
    return css;  // kept for the whole run
  }();
  GPtr<GList> children(gtk_container_get_children(GTK_CONTAINER(row)));
  for (GList* l = children.get(); l; l = l->next) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(l->data)), GTK_STYLE_PROVIDER(rounded),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
}

// With a `parent`, the dialog is transient for it and modal to it, and
// placed over it; `detail` (may be empty) is the secondary text.
void present(const std::string& title, const std::string& message, shell::MessageKind kind,
             const std::optional<MnemonicButtons>& buttons, std::function<void(bool)> done,
             GtkWindow* parent = nullptr, const std::string& detail = {}) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
                             message_type(kind), buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", message.c_str());
  if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  if (parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // A message dialog calls itself by its kind ("Information") to assistive
  // technologies; its title says more.
  atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
  if (buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons->confirm.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }
  dress(GTK_DIALOG(dialog), title, buttons ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_OK);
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

// Product code's answer: it may block (an install, a restart), so it runs on
// a thread of its own, never on the main thread.
std::function<void(bool)> off_main(std::function<void(bool)> answer) {
  return [answer = std::move(answer)](bool confirmed) {
    if (!answer) return;
    std::thread([answer, confirmed] {
      shell::name_this_thread("nilo-dialog");
      answer(confirmed);
    }).detach();
  };
}

std::string text_arg(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

Status GtkDialogService::start(shell::App& app) {
  default_title_ = app.info().name;
  app_ = &app;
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
    present(title, message, kind, labels, off_main(std::move(answer)));
  });
}

void GtkDialogService::ask_for_window(std::string window_label, std::string title, std::string message,
                                      std::string detail, shell::DialogButtons buttons,
                                      std::function<void(bool)> answer) {
  if (title.empty()) title = default_title_;
  MnemonicButtons labels{literal_label(buttons.confirm), literal_label(buttons.cancel)};
  post_to_main([this, window_label = std::move(window_label), title = std::move(title), message = std::move(message),
                detail = std::move(detail), labels = std::move(labels), answer = std::move(answer)]() mutable {
    // Looked up now, on the main thread: the window may have closed meanwhile.
    GtkWindow* parent = nullptr;
    if (auto* window = app_ ? dynamic_cast<GtkShellWindow*>(app_->window(window_label)) : nullptr) {
      parent = window->gtk_window();
    }
    present(title, message, shell::MessageKind::Info, labels, off_main(std::move(answer)), parent, detail);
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
