// Which launch arguments are deep links, how a batch of them travels to the
// deep-link listener, and which arguments a restart keeps. Pure functions;
// any thread.
//
// A deep link is an argument that parses (URL Standard, no base) as a URL
// whose scheme is one of the product's schemes. Schemes compare after
// parsing, so "VOZOZA://…" counts for "vozoza". Each is kept as its
// serialization.
//
// Arguments come from whoever starts the application, so a batch is bounded:
// at most kMaxDeepLinks URLs and kMaxDeepLinkBytes bytes of URL text. URLs
// are taken in order while they fit; the first that does not fit and every
// one after it are dropped.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nilo::desktop {

inline constexpr std::size_t kMaxDeepLinks = 16;
inline constexpr std::size_t kMaxDeepLinkBytes = 64 * 1024;

// The serialization of `arg` when it is a deep link; nothing otherwise.
std::optional<std::string> deep_link(std::string_view arg, std::span<const std::string_view> schemes);

// The deep links among `args` (the program name not included), in order.
std::vector<std::string> deep_links(std::span<const std::string> args,
                                    std::span<const std::string_view> schemes);

// `args` (the program name not included) without a single deep link, however
// many there are, the others unchanged and in order: what the program is
// started again with. A deep link belongs to the launch that received it; a
// one-time sign-in link handed over again would be used twice.
std::vector<std::string> without_deep_links(std::span<const std::string> args,
                                            std::span<const std::string_view> schemes);

// `urls` as a JSON array of strings, the form the listener receives.
std::string deep_link_batch(const std::vector<std::string>& urls);

}  // namespace nilo::desktop
