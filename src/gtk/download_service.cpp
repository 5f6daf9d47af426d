#include "gtk/download_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "shell/atomic_file.h"
#include "desktop/download.h"
#include "gtk/glib_ptr.h"
#include "gtk/gtk_app.h"
#include "gtk/notification_service.h"
#include "desktop/user_dirs.h"
#include "util/log_line.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kNotRunning = "the download service needs the GTK application's web context";
constexpr std::string_view kCancelled = "cancelled";
constexpr std::string_view kNoFreeName = "no free name left for it";
constexpr const char* kTransferKey = "nilo-transfer";
constexpr const char* kSavedTitle = "Download finished";
constexpr const char* kFailedTitle = "Download failed";
constexpr std::string_view kNotSavedBody = " was not saved: ";
constexpr const char* kOpenLabel = "Open";
// "name (9999).ext" is as far as the numbering goes.
constexpr unsigned kMaxNumber = 9999;

void log_line(const std::string& line) { util::log_line("download", line); }

std::filesystem::path current_download_dir() {
  // A person may change the folder while the application runs.
  g_reload_user_special_dirs_cache();
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const char* home = g_get_home_dir();
  return desktop::download_dir(desktop::environment, special ? special : "", home ? home : "/");
}

// The process's file-creation mask, read without changing it (umask() would
// leave it at 0 for a moment for every other thread).
mode_t process_umask() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 022;
  char line[256];
  unsigned mask = 022;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask);
}

}  // namespace

struct DownloadService::State {
  shell::App* app = nullptr;
  GPtr<WebKitWebContext> context;  // while started
  std::set<Transfer*> transfers;        // running downloads

  void track(WebKitDownload* download);
  void saved(const std::filesystem::path& path);
  void not_saved(const std::string& name, const std::string& reason);
};

// One download, owned by its WebKitDownload (object data), so it lives
// exactly as long as WebKit keeps the download.
struct DownloadService::Transfer {
  State* state = nullptr;  // null once the service has let go of it
  WebKitDownload* download = nullptr;
  std::string name;                 // the safe name it is to be saved under
  std::filesystem::path folder;
  std::filesystem::path temporary;  // empty until the destination is decided
  bool done = false;

  ~Transfer() { discard(); }

  void forget() {
    if (state) state->transfers.erase(this);
    state = nullptr;
    if (download) g_signal_handlers_disconnect_by_data(download, this);
  }

  void discard() {
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
  }

  // The one line of a failure; one that the file's side caused (a folder
  // that cannot be made, a full disk, a name that cannot be given) is also
  // announced, as the person can do something about it. A transfer the
  // network cut off, or one cancelled, is only logged.
  enum class Announce : bool { No, Yes };
  void fail(const std::string& reason, Announce announce) {
    const std::string shown = name.empty() ? std::string(desktop::kFallbackDownloadName) : name;
    log_line(shown + " failed: " + reason);
    if (announce == Announce::Yes && state) state->not_saved(shown, reason);
  }

  static gboolean on_decide_destination(WebKitDownload*, gchar*, gpointer);
  static void on_failed(WebKitDownload*, GError*, gpointer);
  static void on_finished(WebKitDownload*, gpointer);
};

gboolean DownloadService::Transfer::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                                          gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  t->name = desktop::sanitize_download_name(suggested ? suggested : "");
  t->folder = current_download_dir();
  if (g_mkdir_with_parents(t->folder.c_str(), 0755) != 0) {
    t->fail("cannot make " + t->folder.string() + ": " + std::strerror(errno), Announce::Yes);
    t->done = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  std::string pattern = (t->folder / ("." + t->name + ".XXXXXX.part")).string();
  const int fd = mkstemps(pattern.data(), 5);
  if (fd < 0) {
    t->fail("cannot write in " + t->folder.string() + ": " + std::strerror(errno), Announce::Yes);
    t->done = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  // mkstemps makes the file private; the saved file gets the mode any new
  // file of the user's gets.
  fchmod(fd, 0666 & ~process_umask());
  close(fd);
  t->temporary = pattern;
  // The temporary file is ours: WebKit writes over it, and over nothing else.
  webkit_download_set_allow_overwrite(download, TRUE);
  GPtr<gchar> uri(g_filename_to_uri(t->temporary.c_str(), nullptr, nullptr));
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void DownloadService::Transfer::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  if (t->done) return;
  t->done = true;
  t->discard();
  const bool cancelled = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  const std::string reason = cancelled ? std::string(kCancelled) : (error ? error->message : "unknown error");
  // WebKit writes the file: a full disk comes back as a destination error.
  const bool destination = error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION);
  t->fail(reason, destination ? Announce::Yes : Announce::No);
}

// Emitted after "failed" as well; only a transfer that did not fail is kept.
void DownloadService::Transfer::on_finished(WebKitDownload*, gpointer data) {
  auto* t = static_cast<Transfer*>(data);
  State* state = t->state;
  if (!t->done && !t->temporary.empty()) {
    t->done = true;
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
      const auto target = t->folder / desktop::numbered_download_name(t->name, n);
      if (shell::rename_no_replace(t->temporary, target)) {
        t->temporary.clear();
        log_line("saved " + target.string());
        if (state) state->saved(target);
        break;
      }
      if (errno != EEXIST) {
        // The bytes stay where they are, under the temporary name.
        t->fail("cannot name it " + target.filename().string() + ": " + std::strerror(errno) + "; kept as " +
                    t->temporary.string(),
                Announce::Yes);
        t->temporary.clear();
        break;
      }
    }
    if (!t->temporary.empty()) {
      t->fail(std::string(kNoFreeName) + "; kept as " + t->temporary.string(), Announce::Yes);
      t->temporary.clear();
    }
  }
  t->forget();
}

void DownloadService::State::track(WebKitDownload* download) {
  auto* t = new Transfer;
  t->state = this;
  t->download = download;
  transfers.insert(t);
  g_object_set_data_full(G_OBJECT(download), kTransferKey, t, [](gpointer p) {
    auto* t = static_cast<Transfer*>(p);
    t->download = nullptr;  // being finalized: no handlers to disconnect
    if (t->state) t->state->transfers.erase(t);
    delete t;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(Transfer::on_decide_destination), t);
  g_signal_connect(download, "failed", G_CALLBACK(Transfer::on_failed), t);
  g_signal_connect(download, "finished", G_CALLBACK(Transfer::on_finished), t);
}

void DownloadService::State::saved(const std::filesystem::path& path) {
  if (!app) return;
  auto* notifications = app->service<NotificationService>();
  if (!notifications) return;
  GPtr<gchar> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return;
  shell::App* owner = app;
  auto open = [owner, target = std::string(uri.get())] {
    if (auto* opener = owner->service<shell::UrlOpener>()) opener->open_url(target);
  };
  GPtr<gchar> display(g_filename_display_basename(path.c_str()));
  notifications->notify(*app, kSavedTitle, display.get(),
                        {{"default", kOpenLabel, open}, {"open", kOpenLabel, open}});
}

// Nothing to open: the notification only says what happened.
void DownloadService::State::not_saved(const std::string& name, const std::string& reason) {
  if (!app) return;
  auto* notifications = app->service<NotificationService>();
  if (!notifications) return;
  notifications->notify(*app, kFailedTitle, name + std::string(kNotSavedBody) + reason, {});
}

void DownloadService::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  static_cast<State*>(data)->track(download);
}

DownloadService::DownloadService() : state_(std::make_unique<State>()) {}

DownloadService::~DownloadService() {
  if (state_->context) g_signal_handlers_disconnect_by_data(state_->context.get(), state_.get());
}

Status DownloadService::start(shell::App& app) {
  auto* gtk = dynamic_cast<GtkShellApp*>(&app);
  if (!gtk || !gtk->web_context()) return fail(std::string(kNotRunning));
  state_->app = &app;
  state_->context = GPtr<WebKitWebContext>::share(gtk->web_context());
  g_signal_connect(state_->context.get(), "download-started", G_CALLBACK(on_download_started), state_.get());
  return {};
}

void DownloadService::on_exit(shell::App&) {
  if (state_->context) g_signal_handlers_disconnect_by_data(state_->context.get(), state_.get());
  auto running = state_->transfers;
  for (Transfer* t : running) {
    WebKitDownload* download = t->download;
    t->done = true;
    t->forget();
    t->discard();
    if (download) webkit_download_cancel(download);
  }
  state_->app = nullptr;
}

std::unique_ptr<shell::Service> make_download_service() { return std::make_unique<DownloadService>(); }

}  // namespace nilo::gtk
