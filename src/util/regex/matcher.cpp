/*
 * Backtracking matcher over the nodes of a Program. search() tries start positions from left to
 * right; match_at() walks from the root with m(), which checks one node and then calls its
 * continuation for everything after it, so true means the whole remaining pattern matched.
 * Captures live in one shared vector, written on the way forward and restored when a continuation
 * fails. Step count and depth bound the work; once aborted_ is set the calls unwind with false,
 * which search() must tell apart from a mismatch.
 */
#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "util/regex/program.h"

namespace nilo::util::regex {

namespace {

// See regex.h: past these the matcher gives up. The step budget grows with
// the input so that long inputs still match simple patterns.
constexpr std::uint64_t kBaseSteps = 1'000'000;
// An input of 1,000 code points gets 1,000,000 + 16 * 1,000 = 1,016,000 steps, shared by all its
// start positions.
constexpr std::uint64_t kStepsPerCodePoint = 16;
// Continuations run inside the m() call that reached them, so depth grows with progress through
// the pattern, not just with nesting: (?:ab)* adds a level for each iteration.
constexpr int kMaxDepth = 2000;

// A non-owning reference to a continuation: "the rest of the match from here".
class Cont {
 public:
  // Excludes Cont itself: copying a non-const Cont would otherwise choose this template and yield
  // a pointer to the other Cont. Taking F& also keeps plain temporaries out; the callable must
  // outlive the call it is passed to.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Cont>>>
  Cont(F& f) : obj_(&f), fn_([](void* o, std::size_t pos) { return (*static_cast<F*>(o))(pos); }) {}
  bool operator()(std::size_t pos) const { return fn_(obj_, pos); }

 private:
  void* obj_;
  bool (*fn_)(void*, std::size_t);
};

class Matcher {
 public:
  Matcher(const Program& p, std::u32string_view input)
      : p_(p),
        in_(input),
        caps_(2 * static_cast<std::size_t>(p.captures + 1), kUnset),
        max_steps_(kBaseSteps + kStepsPerCodePoint * input.size()) {}

  bool aborted() const { return aborted_; }
  const std::vector<std::int64_t>& captures() const { return caps_; }

  bool match_at(std::size_t start) {
    std::fill(caps_.begin(), caps_.end(), kUnset);
    std::size_t end = 0;
    auto done = [&](std::size_t e) {
      end = e;
      return true;
    };
    if (!m(p_.root, start, false, Cont(done))) return false;
    caps_[0] = static_cast<std::int64_t>(start);
    caps_[1] = static_cast<std::int64_t>(end);
    return true;
  }

 private:
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
  };

  bool in_set(int set, char32_t c) const { return p_.sets[set].contains(static_cast<UChar32>(c)); }
  char32_t canon(char32_t c) const { return p_.ignore_case ? fold(c) : c; }

  bool is_word(std::size_t pos_before) const {
    return in_set(p_.word_set, in_[pos_before]);
  }

  // Matches node index at pos, then the rest through k. With back set, as in a lookbehind, text is
  // consumed to the left of pos and k receives the smaller position.
  bool m(int index, std::size_t pos, bool back, Cont k) {
    if (aborted_) return false;
    if (++steps_ > max_steps_ || depth_ >= kMaxDepth) {
      aborted_ = true;
      return false;
    }
    DepthGuard guard(depth_);
    const Node& n = p_.nodes[index];
    const std::size_t size = in_.size();
    switch (n.kind) {
      case Kind::Empty:
        return k(pos);
      case Kind::Set:
        if (back) return pos > 0 && in_set(n.set, in_[pos - 1]) && k(pos - 1);
        return pos < size && in_set(n.set, in_[pos]) && k(pos + 1);
      case Kind::Literal: {
        std::size_t len = n.literal.size();
        if (back ? pos < len : pos + len > size) return false;
        std::size_t from = back ? pos - len : pos;
        for (std::size_t j = 0; j < len; ++j) {
          if (canon(in_[from + j]) != n.literal[j]) return false;
        }
        return k(back ? from : pos + len);
      }
      case Kind::Seq:
        return seq(n, 0, pos, back, k);
      case Kind::Alt:
        for (int kid : n.kids) {
          if (m(kid, pos, back, k)) return true;
          if (aborted_) return false;
        }
        return false;
      case Kind::Capture: {
        const std::size_t c = static_cast<std::size_t>(n.capture);
        // Both bounds are stored only once the group has matched, so a backreference inside its
        // own group sees no half-open pair. Going backwards, the end reached is the left bound:
        // pos 5 and e 3 store 3 and 5.
        auto close = [&](std::size_t e) {
          std::int64_t old_start = caps_[2 * c];
          std::int64_t old_end = caps_[2 * c + 1];
          caps_[2 * c] = static_cast<std::int64_t>(back ? e : pos);
          caps_[2 * c + 1] = static_cast<std::int64_t>(back ? pos : e);
          if (k(e)) return true;
          caps_[2 * c] = old_start;
          caps_[2 * c + 1] = old_end;
          return false;
        };
        return m(n.kids[0], pos, back, Cont(close));
      }
      case Kind::Quant:
        if (is_single_code_point(n.kids[0])) return repeat_simple(n, pos, back, k);
        return repeat(n, n.min, n.max, pos, back, k);
      case Kind::Backref: {
        const std::size_t c = static_cast<std::size_t>(n.capture);
        // A backreference to a group that has not taken part matches the empty string; the two
        // slots are set together, so testing the start suffices.
        if (caps_[2 * c] == kUnset) return k(pos);
        std::size_t s = static_cast<std::size_t>(caps_[2 * c]);
        std::size_t len = static_cast<std::size_t>(caps_[2 * c + 1]) - s;
        if (back ? pos < len : pos + len > size) return false;
        std::size_t from = back ? pos - len : pos;
        for (std::size_t j = 0; j < len; ++j) {
          if (canon(in_[from + j]) != canon(in_[s + j])) return false;
        }
        return k(back ? from : pos + len);
      }
      case Kind::LineStart:
        return pos == 0 && k(pos);
      case Kind::LineEnd:
        return pos == size && k(pos);
      case Kind::WordBoundary:
      case Kind::NotWordBoundary: {
        bool a = pos > 0 && is_word(pos - 1);
        bool b = pos < size && is_word(pos);
        bool boundary = a != b;
        return (n.kind == Kind::WordBoundary) == boundary && k(pos);
      }
      case Kind::Look: {
        std::vector<std::int64_t> saved = caps_;
        auto accept = [](std::size_t) { return true; };
        bool r = m(n.kids[0], pos, n.behind, Cont(accept));
        // An abort also returns false from m(); without this test a negative lookaround would take
        // it for success.
        if (aborted_) return false;
        if (n.negative) {
          caps_ = saved;
          return !r && k(pos);
        }
        if (!r) return false;
        if (k(pos)) return true;
        // accept ended the inner match with true, so the captures it set were not undone on the
        // way out.
        caps_ = std::move(saved);
        return false;
      }
    }
    return false;
  }

  bool seq(const Node& n, std::size_t idx, std::size_t pos, bool back, Cont k) {
    if (idx == n.kids.size()) return k(pos);
    int child = back ? n.kids[n.kids.size() - 1 - idx] : n.kids[idx];
    auto next = [&](std::size_t e) { return seq(n, idx + 1, e, back, k); };
    return m(child, pos, back, Cont(next));
  }

  bool is_single_code_point(int index) const {
    const Node& n = p_.nodes[index];
    return n.kind == Kind::Set || (n.kind == Kind::Literal && n.literal.size() == 1);
  }

  bool single_matches(const Node& n, char32_t c) const {
    if (n.kind == Kind::Set) return in_set(n.set, c);
    return canon(c) == n.literal[0];
  }

  // A quantified single code point ("[^/]+?", ".*"): no captures inside and no
  // empty iterations, so the candidates are just counts, tried in a loop.
  bool repeat_simple(const Node& q, std::size_t pos, bool back, Cont k) {
    const Node& atom = p_.nodes[q.kids[0]];
    std::size_t limit = q.max == kInfinite ? SIZE_MAX : static_cast<std::size_t>(q.max);
    std::size_t count = 0;
    while (count < limit) {
      std::size_t at = back ? pos - count : pos + count;
      if (back ? at == 0 : at >= in_.size()) break;
      if (!single_matches(atom, in_[back ? at - 1 : at])) break;
      ++count;
    }
    steps_ += count;
    std::size_t min = static_cast<std::size_t>(q.min);
    if (count < min) return false;
    auto at = [&](std::size_t c) { return back ? pos - c : pos + c; };
    if (q.greedy) {
      // Post-decrement in the test visits count down to min inclusive without wrapping below zero:
      // count 3 and min 0 give 3, 2, 1, 0.
      for (std::size_t c = count + 1; c-- > min;) {
        if (k(at(c))) return true;
        if (aborted_ || ++steps_ > max_steps_) return aborted_ = true, false;
      }
    } else {
      for (std::size_t c = min; c <= count; ++c) {
        if (k(at(c))) return true;
        if (aborted_ || ++steps_ > max_steps_) return aborted_ = true, false;
      }
    }
    return false;
  }

  // RepeatMatcher of ECMAScript: captures inside are cleared for each
  // iteration, and an optional iteration that matched nothing is rejected.
  bool repeat(const Node& q, int min, int max, std::size_t pos, bool back, Cont k) {
    // For {2,3} the pair min, max goes 2,3 to 1,2 to 0,1 to 0,0, where only the continuation is
    // left.
    if (max == 0) return k(pos);
    auto attempt = [&]() {
      auto lo = caps_.begin() + 2 * q.capture_lo;
      auto hi = caps_.begin() + 2 * q.capture_hi;
      std::vector<std::int64_t> saved(lo, hi);
      std::fill(lo, hi, kUnset);
      auto next = [&](std::size_t e) {
        // Without this, (a*)* would repeat at the same position until the budget ran out; required
        // iterations may be empty.
        if (min == 0 && e == pos) return false;
        return repeat(q, min == 0 ? 0 : min - 1, max == kInfinite ? kInfinite : max - 1, e, back, k);
      };
      if (m(q.kids[0], pos, back, Cont(next))) return true;
      // Recomputes the iterator: a failed lookaround may have moved another vector into caps_,
      // which leaves lo and hi invalid.
      std::copy(saved.begin(), saved.end(), caps_.begin() + 2 * q.capture_lo);
      return false;
    };
    if (min > 0) return attempt();
    if (q.greedy) return attempt() || (!aborted_ && k(pos));
    return k(pos) || (!aborted_ && attempt());
  }

  const Program& p_;
  std::u32string_view in_;
  std::vector<std::int64_t> caps_;
  std::uint64_t max_steps_;
  std::uint64_t steps_ = 0;
  int depth_ = 0;
  bool aborted_ = false;
};

// Looks only at the first kid of nested sequences, so (^a), with its anchor inside a capture,
// still gets the full scan, with the same result.
bool anchored_at_start(const Program& p) {
  const Node* n = &p.nodes[p.root];
  while (n->kind == Kind::Seq && !n->kids.empty()) n = &p.nodes[n->kids.front()];
  return n->kind == Kind::LineStart;
}

}  // namespace

SearchResult search(const Program& program, std::u32string_view input) {
  Matcher matcher(program, input);
  // A pattern that starts with "^" can only match at 0; URL pattern
  // components always do.
  std::size_t last_start = anchored_at_start(program) ? 0 : input.size();
  // The end of the input is a start too, since an empty match is possible there. steps_ is not
  // reset between starts, so an abort ends the search.
  for (std::size_t start = 0; start <= last_start; ++start) {
    if (matcher.match_at(start)) return {SearchResult::Outcome::Matched, matcher.captures()};
    if (matcher.aborted()) return {SearchResult::Outcome::BudgetExceeded, {}};
  }
  return {SearchResult::Outcome::NoMatch, {}};
}

}  // namespace nilo::util::regex
