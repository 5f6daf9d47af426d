// The account without rights: user "nobody" (and group "nogroup") have the id
// 65534 on Debian, also the kernel's overflow id. Code that runs as a stranger
// to this user, or makes files a stranger's, uses this one value for user and
// group.
#pragma once

#include <sys/types.h>

namespace nilo::util {

inline constexpr uid_t kNobody = 65534;

}  // namespace nilo::util
