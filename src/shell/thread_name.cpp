/*
 * Cuts the name before setting it, because pthread_setname_np rejects a longer one outright.
 */
#include "shell/thread_name.h"

#include <pthread.h>

#include <string>

namespace nilo::shell {

void name_this_thread(std::string_view name) {
  const std::string kept(name.substr(0, kThreadNameMax));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace nilo::shell
