// The download service on GTK ("download"): every download of the web
// context (an attachment, a file a page makes and offers with the download
// attribute, a "Download Linked File" from the context menu, from any origin)
// is saved into the download folder (user_dirs.h: download_dir) under the
// suggested name made safe (desktop/download.h), and never over an existing
// file:
//   - the bytes go to a hidden temporary file of our own in that folder
//     (".<name>.XXXXXX.part", created exclusively), so nothing of another
//     file is touched while the transfer runs;
//   - when the transfer has finished, the file is renamed to the first free
//     name of "name.ext", "name (1).ext", "name (2).ext"... in one step that
//     fails rather than replace (renameat2 RENAME_NOREPLACE, or link + unlink
//     where the file system lacks it), so a file that appears meanwhile is
//     never overwritten;
//   - a failed or cancelled transfer, and one still running when the
//     application ends, removes its temporary file: no partial file stays.
// Each outcome is one line on stderr: "[download] saved <path>" or
// "[download] <name> failed: <reason>". A saved file is announced by a
// notification (the notification service) whose "Open" button and body
// click open it with the desktop's default program (the URL-opener service).
// A download that could not be written (the folder cannot be made, a full
// disk, no name left) is announced too, "Download failed" with "<name> was
// not saved: <reason>"; one the network cut off or that was cancelled is only
// logged.
// The service has no page commands.
//
// Threads: main thread only (WebKit's signals and the file operations, which
// are short: a rename in one folder).
#pragma once

#include <memory>
#include <string_view>

#include "shell/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitDownload WebKitDownload;

namespace nilo::gtk {

class DownloadService final : public shell::Service {
 public:
  DownloadService();
  ~DownloadService() override;

  std::string_view name() const override { return "download"; }
  // Follows the downloads of the application's web context.
  Status start(shell::App& app) override;
  // Cancels what is still running and removes its temporary files.
  void on_exit(shell::App& app) override;

  struct Transfer;

 private:
  struct State;
  static void on_download_started(WebKitWebContext*, WebKitDownload*, void* data);
  std::unique_ptr<State> state_;
};

std::unique_ptr<shell::Service> make_download_service();

}  // namespace nilo::gtk
