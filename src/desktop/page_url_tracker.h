// A window's current top-level page URL, as the web view's load events and
// URI changes tell it. It is what the bridge decides calls on and what
// Window::url() answers.
//
// The rule:
//   - a commit sets the URL to the committed one;
//   - same-document navigations (fragments, the history API) change the view's
//     URI without a commit: such a change is followed, but only within the
//     page's origin (Url::same_origin), since a same-document navigation never
//     changes the origin;
//   - the view's URI also names the target of every pending navigation (even
//     one the policy then refuses): while a navigation is pending (started and
//     not yet committed, failed or finished) or the view is loading, URI
//     changes are ignored; the finish picks up what changed meanwhile;
//   - a failed load keeps the URL the page had and its finish is not reported
//     as a finished page load.
// Before the first commit the URL is "".
//
// Threads: none of its own; one window's tracker is used from one thread.
#pragma once

#include <string>
#include <string_view>

namespace nilo::desktop {

class PageUrlTracker {
 public:
  const std::string& url() const { return url_; }

  void load_started();
  void load_committed(std::string_view uri);
  void load_failed();
  // The view's URI when the load finished. Returns whether the finish is the
  // page's own (false for the end of a failed load).
  [[nodiscard]] bool load_finished(std::string_view uri);
  // The view's URI changed outside the load events; `loading` is the view's
  // own loading flag at that moment.
  void uri_changed(std::string_view uri, bool loading);

 private:
  void follow_same_document(std::string_view uri);

  std::string url_;
  bool pending_ = false;  // a new document is on its way (started, not committed)
  bool failed_ = false;   // the current load failed
};

}  // namespace nilo::desktop
