// Page permissions: which native commands a page may call through the page
// bridge.
//
// A PermissionTable is built once and never changes; decide() is a pure
// function of the table, the call and the embedded asset origin, safe to call
// from any thread without locking. The product's table grants the
// notification service's commands to the window `main`, for the embedded pages
// and for pages of the default and the preview site origins; every other call
// is refused with refusal(key).
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/notification_commands.h"
#include "shell/shell.h"
#include "util/result.h"
#include "util/urlpattern.h"

namespace nilo::product {


// Where a calling page must come from: the embedded asset origin (local), or
// a page whose URL matches a URL pattern (remote).
struct PageContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<util::UrlPattern> pattern;  // set for Remote
  std::string pattern_text;                 // as written, for reading the table
};

struct PermissionEntry {
  std::string key;  // "plugin:<service>|<command>"
  PageContext context;
  std::vector<std::string> windows;   // label globs; the calling window must match one...
  std::vector<std::string> webviews;  // ...or the calling web view one of these
  std::optional<std::string> scope;   // handed to the command; none in this product
};

class PermissionTable {
 public:
  PermissionTable(std::vector<PermissionEntry> permitted, std::vector<PermissionEntry> denied);

  // Entries for one command key, in table order; empty when there are none.
  const std::vector<PermissionEntry>& permitted(std::string_view key) const;
  const std::vector<PermissionEntry>& denied(std::string_view key) const;

  // Every command key that has a permitted entry, in key order.
  std::vector<std::string> permitted_keys() const;

 private:
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> permitted_;
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> denied_;
};

// A remote context's URL pattern, read from the constructor string with two
// adjustments: a missing or empty query or fragment reads as "*", and a
// missing, empty or "/" path reads as "*". So "https://example.com/*" and
// "https://example.com" both mean: that scheme, exactly that host, the
// scheme's default port, any path, query and fragment. A pattern without a
// scheme fails (there is no base URL to resolve it against).
Result<util::UrlPattern> remote_url_pattern(std::string_view constructor_string);

// The product's table for the given origins ("https://host", no trailing "/"):
// for each notification command (shell::kNotificationCommands), in this order, a local entry, a remote
// entry for default_origin + "/*" and one for preview_origin + "/*"; all for
// the window `main`, no web-view patterns, no scope. No denied entries.
// Fails only when an origin does not make a valid pattern.
Result<PermissionTable> product_permissions(std::string_view default_origin, std::string_view preview_origin);
// The same with the origins this build was configured with.
Result<PermissionTable> product_permissions();

// Whether the call may run. Local pages are those whose URL has the scheme,
// host and port of asset_origin ("nilo://localhost"); every other page is
// remote and is judged on its URL. Denied entries win over permitted ones; a
// page URL that does not parse matches no remote entry. An entry whose URL
// pattern runs out of its work budget on the page's URL (see urlpattern.h)
// refuses the call, denied or permitted, wherever it stands in the table.
bool decide(const PermissionTable& table, const shell::CommandCall& call, std::string_view asset_origin);

// The error message a refused call is answered with.
std::string refusal(std::string_view key);

// decide() bound to a table and an asset origin, for the shell's page bridge.
shell::PermissionCheck permission_check(PermissionTable table, std::string asset_origin);

}  // namespace nilo::product
