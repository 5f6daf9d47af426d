#include "gtk/login_item_service.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "desktop/user_dirs.h"

namespace nilo::gtk {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

}  // namespace

Result<std::filesystem::path> running_executable() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    return fail(std::string("cannot find the running executable: ") + std::strerror(n < 0 ? errno : ENAMETOOLONG));
  }
  buf.resize(static_cast<std::size_t>(n));
  // Replaced on disk (an update) while it runs: the path names the new file.
  if (buf.size() > kDeletedSuffix.size() && buf.ends_with(kDeletedSuffix)) {
    std::string on_disk = buf.substr(0, buf.size() - kDeletedSuffix.size());
    std::error_code ec;
    if (std::filesystem::exists(on_disk, ec)) buf = std::move(on_disk);
  }
  return std::filesystem::path(buf);
}

LoginItemService::LoginItemService(desktop::LoginItemForm form, std::string item_name)
    : form_(form), item_name_(std::move(item_name)) {}

Result<bool> LoginItemService::is_registered() {
  auto path = desktop::login_item_path(form_, item_name_, desktop::environment);
  if (!path) return Unexpected{path.error()};
  return desktop::login_item_exists(*path);
}

Status LoginItemService::register_item() {
  auto executable = running_executable();
  if (!executable) return Unexpected{executable.error()};
  auto file = desktop::login_item_file(form_, item_name_, *executable, desktop::environment);
  if (!file) return Unexpected{file.error()};
  return desktop::write_login_item(*file);
}

Status LoginItemService::unregister_item() {
  auto path = desktop::login_item_path(form_, item_name_, desktop::environment);
  if (!path) return Unexpected{path.error()};
  return desktop::remove_login_item(*path);
}

}  // namespace nilo::gtk
