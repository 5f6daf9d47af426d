/*
 * Keeps the page's URL through load events: commits set it outright, while finishes and URI
 * changes pass through follow_same_document(), which keeps the old URL unless both parse and share
 * an origin.
 */
#include "desktop/page_url_tracker.h"

#include "util/url.h"

namespace nilo::desktop {

void PageUrlTracker::load_started() {
  pending_ = true;
  // Otherwise a failure whose finish never came would make this load's finish return false.
  failed_ = false;
}

void PageUrlTracker::load_committed(std::string_view uri) {
  pending_ = false;
  url_ = std::string(uri);
}

void PageUrlTracker::load_failed() {
  pending_ = false;
  failed_ = true;
}

bool PageUrlTracker::load_finished(std::string_view uri) {
  pending_ = false;
  if (failed_) {
    // One failure silences one finish only.
    failed_ = false;
    return false;
  }
  follow_same_document(uri);  // changes made while it loaded
  return true;
}

void PageUrlTracker::uri_changed(std::string_view uri, bool loading) {
  if (pending_ || loading || url_.empty()) return;
  follow_same_document(uri);
}

void PageUrlTracker::follow_same_document(std::string_view uri) {
  auto next = util::Url::parse(uri);
  auto current = util::Url::parse(url_);
  if (next.ok() && current.ok() && next->same_origin(*current)) url_ = std::string(uri);
}

}  // namespace nilo::desktop
