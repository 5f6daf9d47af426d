/*
 * Replays short sequences of load events and URI changes on a PageUrlTracker and checks where each
 * one ends: the URL the tracker holds and what its last load_finished() returned. Each case lists
 * its events as Step values, which the loop turns into calls on a fresh tracker, so no state
 * passes from one case to the next.
 */
#include "desktop/page_url_tracker.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nilo::desktop {
namespace {

// The two UriChanged kinds differ only in the loading flag they pass. UriChanged after Started
// therefore tests the tracker's own pending state, and UriChangedWhileLoading after a finish tests
// the flag alone.
enum class Kind { Started, Committed, Failed, Finished, UriChanged, UriChangedWhileLoading };

// Started and Failed steps leave uri at its default, since load_started() and load_failed() take
// no argument.
struct Step {
  Kind kind;
  const char* uri = "";
};

// The page most cases start from; the variants change its path, query or fragment to stay within
// the origin, or its scheme or host to leave it.
constexpr const char* kChat = "https://vozoza.com/chat/1";

TEST(PageUrlTracker, FollowsCommitsAndSameDocumentChangesOnly) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* url;
    // Empty when the case has no Finished step, which keeps "no finish came" apart from a finish
    // that returned false.
    std::optional<bool> last_finish_reported;
  };
  const Case cases[] = {
      {"nothing committed yet", {{Kind::Started}, {Kind::UriChanged, kChat}}, "", std::nullopt},
      {"a commit sets the URL", {{Kind::Started}, {Kind::Committed, kChat}}, kChat, std::nullopt},
      {"a fragment change is followed",
       {{Kind::Started}, {Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::UriChanged, "https://vozoza.com/chat/1#end"}},
       "https://vozoza.com/chat/1#end", true},
      {"a history change within the origin is followed",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::UriChanged, "https://vozoza.com/chat/2?q=1"}},
       "https://vozoza.com/chat/2?q=1", true},
      {"the embedded origin counts as an origin",
       {{Kind::Committed, "nilo://localhost/index.html"}, {Kind::Finished, "nilo://localhost/index.html"},
        {Kind::UriChanged, "nilo://localhost/moved?q=1#frag"}},
       "nilo://localhost/moved?q=1#frag", true},
      {"a change to another origin is not followed",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::UriChanged, "https://evil.example/"}}, kChat, true},
      {"a change to another scheme is not followed",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::UriChanged, "http://vozoza.com/chat/1"}}, kChat,
       true},
      {"a pending navigation's target is not the page's",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::Started}, {Kind::UriChanged, "https://vozoza.com/next"}},
       kChat, true},
      {"a target named before the load starts is not the page's",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::UriChangedWhileLoading, "https://vozoza.com/refused"}},
       kChat, true},
      {"the finish picks up a change made while loading",
       {{Kind::Started}, {Kind::Committed, kChat}, {Kind::UriChangedWhileLoading, "https://vozoza.com/chat/1#late"},
        {Kind::Finished, "https://vozoza.com/chat/1#late"}},
       "https://vozoza.com/chat/1#late", true},
      {"a finish naming another origin keeps the URL",
       {{Kind::Started}, {Kind::Committed, kChat}, {Kind::Finished, "https://evil.example/"}}, kChat, true},
      {"a failed load keeps the URL and its finish is not the page's",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::Started}, {Kind::Failed},
        {Kind::Finished, "https://vozoza.com/unreachable"}},
       kChat, false},
      {"a failure before any commit",
       {{Kind::Started}, {Kind::Failed}, {Kind::Finished, "http://127.0.0.1:9/"}}, "", false},
      {"the load after a failure is reported again",
       {{Kind::Started}, {Kind::Failed}, {Kind::Finished, "http://127.0.0.1:9/"}, {Kind::Started},
        {Kind::Committed, kChat}, {Kind::Finished, kChat}},
       kChat, true},
      {"changes are followed again after a failed load",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::Started}, {Kind::Failed},
        {Kind::Finished, "https://vozoza.com/x"}, {Kind::UriChanged, "https://vozoza.com/chat/1#again"}},
       "https://vozoza.com/chat/1#again", false},
      {"a new commit replaces the origin",
       {{Kind::Committed, kChat}, {Kind::Finished, kChat}, {Kind::Started}, {Kind::Committed, "nilo://localhost/offline.html"}},
       "nilo://localhost/offline.html", true},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure message, as the checks below are shared by all cases.
    SCOPED_TRACE(c.name);
    PageUrlTracker page;
    // Each Finished step overwrites this, so the last one counts: a failed load followed by a good
    // one ends as true. A later step of another kind leaves it alone, so a load that has only
    // committed still shows the previous load's result.
    std::optional<bool> reported;
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case Kind::Started: page.load_started(); break;
        case Kind::Committed: page.load_committed(step.uri); break;
        case Kind::Failed: page.load_failed(); break;
        case Kind::Finished: reported = page.load_finished(step.uri); break;
        case Kind::UriChanged: page.uri_changed(step.uri, false); break;
        case Kind::UriChangedWhileLoading: page.uri_changed(step.uri, true); break;
      }
    }
    // Compared only after the last step; a URL held midway is not checked.
    EXPECT_EQ(page.url(), c.url);
    EXPECT_EQ(reported, c.last_finish_reported);
  }
}

}  // namespace
}  // namespace nilo::desktop
