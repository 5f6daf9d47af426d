// Tells which changes of a web view's theme colour belong to a page load.
//
// WebKit may report the theme colour of a page after the page has finished
// loading (it comes with the page's first rendering, over a second late on a
// busy machine), so a pass run at the finished load can still read the
// previous page's colour. The first change after a load commits is that
// load's own colour arriving; it counts until then, or until kLateness after
// the load finished. Later changes are the page's own doing (a script) and
// are not followed.
//
// Threads: pure; one per web view, used on the main thread.
#pragma once

#include <chrono>
#include <optional>

namespace nilo::desktop {

class ThemeColorWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLateness{5000};

  void committed() { armed_ = true, finished_at_.reset(); }
  void finished(Clock::time_point now) { finished_at_ = now; }
  // Whether a change of the theme colour at `now` is the loaded page's colour.
  bool changed(Clock::time_point now);

 private:
  bool armed_ = false;
  std::optional<Clock::time_point> finished_at_;
};

}  // namespace nilo::desktop
