/*
 * Splits a constructor string into component pattern strings by walking its tokens with a state
 * machine. The state names the component being read, and component_start_ marks the token where it
 * began. At a delimiter, change_state cuts the text since that mark out of the input, stores it
 * and fills in components that were passed over. Where the kind of component shows only later, the
 * parser scans ahead, rewinds to the mark and reads the same tokens again in another state. The
 * pieces keep their pattern syntax as written.
 */
#include "util/urlpattern_constructor.h"

#include <vector>

#include "util/urlpattern_component.h"
#include "util/urlpattern_tokenizer.h"

namespace nilo::util::urlpattern_detail {

namespace {

// Init, Authority and Done stand for no component: the first two scan ahead to find out what comes
// next, and text read in them is not stored.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorStringParser {
 public:
  // The tokens must come from this same input and end with an End token, because their index
  // values are used as offsets into it.
  ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  // Good for one call per parser, since the result is moved out at the end.
  Result<UrlPatternInit> run() {
    while (token_index_ < tokens_.size()) {
      // Reset on each pass; change_state and rewind set it to 0 so that the token they land on is
      // examined in the new state rather than skipped.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          // No protocol terminator: a relative pattern. Which component it
          // starts with depends on its first character.
          rewind();
          if (is_hash_prefix()) change_state(State::Hash, 1);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else change_state(State::Pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          // No "@": there is no username or password.
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the last component, whose text runs up to the End token. The increment is now 0,
        // so without the break the loop would stay on End forever.
        change_state(State::Done, 0);
        break;
      }
      if (is_group_open()) {
        // Component boundaries never fall inside "{...}".
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        // The closing brace goes on to the switch, where no state reacts to a Close token.
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // A ":" proves there is a protocol; going back to the start lets the Protocol state read
          // up to the same ":" and cut the text.
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            // Must run before change_state, which moves component_start_ past the protocol text
            // that is tested here.
            if (auto s = compute_protocol_matches_special_scheme(); !s) return Unexpected{s.error()};
            State next = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // Looks for "@" before storing anything. "user:pw@host" rewinds to Username, while
          // "host/a" meets "/" first and rewinds to Hostname. Until then a ":" could belong to a
          // password or a port.
          if (is_identity_terminator()) rewind_and_set_state(State::Username);
          else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) rewind_and_set_state(State::Hostname);
          break;
        case State::Username:
          if (is_password_prefix()) change_state(State::Password, 1);
          else if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Password:
          // A further ":" is part of the password, as "@" alone ends it before the end of the
          // string.
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // In "[::1]:8080" the colons inside the brackets are counted at depth 1 and stay in the
          // hostname; the one after "]" is at depth 0 and starts the port.
          if (is_ipv6_open()) ++hostname_ipv6_bracket_depth_;
          else if (is_ipv6_close()) --hostname_ipv6_bracket_depth_;
          else if (is_port_prefix() && hostname_ipv6_bracket_depth_ == 0) change_state(State::Port, 1);
          else if (is_pathname_start()) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Port:
          // The skip of 0 keeps "/" as the first character of the pathname, whereas "?" and "#"
          // are dropped by a skip of 1.
          if (is_pathname_start()) change_state(State::Pathname, 0);
          else if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix()) change_state(State::Search, 1);
          else if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port, not any port.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Returns null for Init, Authority and Done. change_state dereferences the result unchecked, so
  // its guard must exclude the same three states.
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  // Ends the current component at token_index_, which must still be on the delimiter, and starts
  // the next one skip tokens later. The old text is stored first because the defaults below test
  // which fields are set.
  void change_state(State new_state, std::size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      *field(state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      auto in = [&](std::initializer_list<State> set, State s) {
        for (State x : set) {
          if (x == s) return true;
        }
        return false;
      };
      if (in({State::Protocol, State::Authority, State::Username, State::Password}, state_) &&
          in({State::Port, State::Pathname, State::Search, State::Hash}, new_state) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in({State::Protocol, State::Authority, State::Username, State::Password, State::Hostname, State::Port},
             state_) &&
          in({State::Search, State::Hash}, new_state) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if (in({State::Protocol, State::Authority, State::Username, State::Password, State::Hostname, State::Port,
              State::Pathname},
             state_) &&
          new_state == State::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // Bypasses change_state on purpose: the text scanned so far is about to be read again, so
  // nothing is stored and no default is set.
  void rewind_and_set_state(State s) {
    rewind();
    state_ = s;
  }

  // Lets callers look ahead freely: the test for "//" reads two tokens past the current one, which
  // may lie beyond the end.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // always End
  }

  // Accepts a character that stands for itself, escaped or not. InvalidChar counts because the
  // lenient tokenizer gives that type to a ":" with no name after it, as in "://". A ":id" is a
  // Name token and so is no delimiter.
  bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
    const Token& t = safe_token(index);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, U'/') && is_non_special_pattern_char(token_index_ + 2, U'/');
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, U'@'); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, U':'); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, U'/'); }
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, U'?')) return true;
    // An unescaped "?" may arrive as a modifier token, so the token before it decides: in "/a?b"
    // it starts the search, in "/:id?" it belongs to the group.
    if (tokens_[token_index_].value != U"?") return false;
    // Nothing precedes the first token, and subtracting 1 from index 0 would wrap around.
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    // After a group, "?" is that group's modifier, not the query's start.
    return !(previous.type == TokenType::Name || previous.type == TokenType::Regexp ||
             previous.type == TokenType::Close || previous.type == TokenType::Asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, U'#'); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, U'['); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, U']'); }

  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = token.index;
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }

  // Compiles the protocol just for this test and discards it. The flag decides whether an
  // authority follows and which default pathname is used; a protocol that fails to compile ends
  // the whole parse.
  Status compute_protocol_matches_special_scheme() {
    auto protocol = compile_component(make_component_string(), encode_protocol, default_options());
    if (!protocol) return Unexpected{protocol.error()};
    auto special = protocol_component_matches_special_scheme(protocol.value());
    if (!special) return Unexpected{special.error()};
    if (special.value()) protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // A position in tokens_, not a character offset; make_component_string translates it.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  int group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  std::u32string cps = to_code_points(input);
  auto tokens = tokenize(cps, TokenizePolicy::Lenient);
  if (!tokens) return Unexpected{tokens.error()};  // lenient never fails; kept for form
  // The code points are moved away here, so tokenizing has to come first.
  ConstructorStringParser parser(std::move(cps), std::move(tokens.value()));
  return parser.run();
}

}  // namespace nilo::util::urlpattern_detail
