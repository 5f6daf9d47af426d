/*
 * Builds the script that finds a page's theme colour and turns the text it posts into a
 * shell::Rgba. In the page, check() does nothing until the document is parsed, then runs on meta
 * element and media query changes and posts a colour only when it differs from the last one
 * posted. On the way back, parse_reported_color() splits that text, with hex_byte() reading the
 * "#rrggbb" pairs and number() the parts of "rgba(...)", and any piece that fails makes the whole
 * result empty.
 */
#include "desktop/page_theme_color.h"

#include <charconv>
#include <cstdlib>

namespace nilo::desktop {
namespace {

// Normalises a colour through a canvas: an invalid one leaves fillStyle as it
// was, so it is set over two different colours and must give the same text
// both times. The first colour of a document is posted once its head has
// been parsed (DOMContentLoaded), so a document that is still loading never
// reports "none" before its colour; after that, every change.
constexpr std::string_view kScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.%HANDLER%;
  if (!handler) return;
  const ctx = document.createElement('canvas').getContext('2d');
  const normal = (text) => {
    if (!ctx || !text) return '';
    ctx.fillStyle = '#000000'; ctx.fillStyle = text; const a = ctx.fillStyle;
    ctx.fillStyle = '#ffffff'; ctx.fillStyle = text;
    return a === ctx.fillStyle ? a : '';
  };
  const queries = new Map();
  const matches = (media) => {
    let q = queries.get(media);
    if (!q) {
      q = matchMedia(media);
      q.addEventListener('change', check);
      queries.set(media, q);
    }
    return q.matches;
  };
  let last = null, parsed = false;
  function check() {
    if (!parsed) return;
    let colour = '';
    for (const m of document.querySelectorAll('meta[name="theme-color" i]')) {
      const media = (m.getAttribute('media') || '').trim();
      if (media && !matches(media)) continue;
      colour = normal((m.getAttribute('content') || '').trim());
      if (colour) break;
    }
    if (colour === last) return;
    last = colour;
    handler.postMessage(colour);
  }
  const isMeta = (n) => n.nodeName === 'META' || (n.nodeType === 1 && n.querySelector('meta') !== null);
  new MutationObserver((records) => {
    if (records.some((r) => r.type === 'attributes' ? r.target.nodeName === 'META'
                                                     : [...r.addedNodes, ...r.removedNodes].some(isMeta))) check();
  }).observe(document, { subtree: true, childList: true, attributes: true,
                         attributeFilter: ['name', 'content', 'media'] });
  document.addEventListener('DOMContentLoaded', () => { parsed = true; check(); });
})();
)JS";

std::optional<double> number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Needed before strtod: on "" it converts nothing and leaves end at the start, which is also the
  // end of the copy, so the check below would pass and give 0.
  if (text.empty()) return std::nullopt;
  // strtod reads the canvas's alpha ("0.5"); the copy ends the number.
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // The whole text must be used up: "2x" stops at the x and is refused.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

std::optional<int> hex_byte(std::string_view two) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(two.data(), two.data() + two.size(), v, 16);
  // from_chars succeeds on a valid prefix, so "1g" gives 1 with ptr at the g; comparing ptr with
  // the end refuses it.
  if (ec != std::errc() || ptr != two.data() + two.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string page_theme_color_script() {
  std::string out(kScript);
  const std::string_view marker = "%HANDLER%";
  out.replace(out.find(marker), marker.size(), kThemeColorHandler);
  return out;
}

std::optional<shell::Rgba> parse_reported_color(std::string_view text) {
  if (text.size() == 7 && text.front() == '#') {
    auto r = hex_byte(text.substr(1, 2)), g = hex_byte(text.substr(3, 2)), b = hex_byte(text.substr(5, 2));
    if (!r || !g || !b) return std::nullopt;
    return shell::Rgba{*r / 255.0, *g / 255.0, *b / 255.0, 1.0};
  }
  constexpr std::string_view open = "rgba(";
  // The prefix is compared first, so back() is never called on an empty text.
  if (text.substr(0, open.size()) != open || text.back() != ')') return std::nullopt;
  text = text.substr(open.size(), text.size() - open.size() - 1);
  double parts[4];
  for (int i = 0; i < 4; ++i) {
    const auto comma = text.find(',');
    // Exactly four parts: the first three must end at a comma and the fourth must not. "1, 2, 3"
    // fails at i = 2, "1, 2, 3, 0.5, 1" at i = 3.
    if ((comma == std::string_view::npos) != (i == 3)) return std::nullopt;
    auto v = number(text.substr(0, comma));
    if (!v) return std::nullopt;
    parts[i] = *v;
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  for (int i = 0; i < 3; ++i) {
    // The range is tested before the cast, which keeps large values out of the int conversion. The
    // cast then refuses fractions: 1.5 becomes 1 and differs.
    if (parts[i] < 0 || parts[i] > 255 || parts[i] != static_cast<int>(parts[i])) return std::nullopt;
  }
  // Written as a negated range so that NaN, which strtod accepts as "nan", fails both comparisons
  // and is refused.
  if (!(parts[3] >= 0 && parts[3] <= 1)) return std::nullopt;
  return shell::Rgba{parts[0] / 255.0, parts[1] / 255.0, parts[2] / 255.0, parts[3]};
}

}  // namespace nilo::desktop
