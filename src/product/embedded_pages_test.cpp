/*
 * Checks the lookup rules against a small table whose bodies name their file, then checks that the
 * real pages are compiled in.
 */
#include "product/embedded_pages.h"

#include <gtest/gtest.h>

namespace nilo::product {
namespace {

constexpr EmbeddedFile kFiles[] = {
    {"/index.html", "INDEX"},
    {"/offline.html", "OFFLINE"},
    {"/docs/index.html", "DOCS"},
    {"/a b.html", "SPACED"},
    {"/style.css", "CSS"},
};

TEST(EmbeddedPages, LookupRulesAndFallbacks) {
  // In the "..%2F" case decoding gives "../offline.html", which is compared as plain text, matches
  // no entry and falls through to the index page.
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"", "INDEX"},
      {"/", "INDEX"},
      {"/index.html", "INDEX"},
      {"/offline.html", "OFFLINE"},
      {"/offline", "OFFLINE"},       // + ".html"
      {"/offline/", "OFFLINE"},      // trailing "/" dropped first
      {"/docs", "DOCS"},             // + "/index.html"
      {"/docs/", "DOCS"},
      {"/a%20b.html", "SPACED"},     // percent-decoded
      {"/a%20b", "SPACED"},
      {"/missing", "INDEX"},         // anything else: the connecting page
      {"/offline.html/", "OFFLINE"},
      {"/..%2Foffline.html", "INDEX"},  // no file-system semantics
  };
  for (const auto& c : cases) {
    auto page = lookup_page(c.path, kFiles, std::size(kFiles));
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(page->bytes, c.body) << c.path;
  }
}

TEST(EmbeddedPages, TypesAndNotFound) {
  EXPECT_EQ(lookup_page("/style.css", kFiles, std::size(kFiles))->mime_type, "text/css");
  // The type follows the matched name "offline.html", not the requested path, which has no suffix.
  EXPECT_EQ(lookup_page("/offline", kFiles, std::size(kFiles))->mime_type, "text/html");
  // Without an index page the last candidate fails too, the one way to get no page.
  constexpr EmbeddedFile kNoIndex[] = {{"/offline.html", "OFFLINE"}};
  EXPECT_FALSE(lookup_page("/missing", kNoIndex, 1));
}

TEST(EmbeddedPages, ProductPagesAreCompiledIn) {
  // The overload without a table searches the files built into the program, so this fails if a
  // page is left out of the build.
  auto offline = lookup_page("/offline.html");
  ASSERT_TRUE(offline);
  EXPECT_NE(offline->bytes.find("Can't reach Nilo AI"), std::string_view::npos);
  EXPECT_EQ(offline->bytes.find('@'), std::string_view::npos) << "unfilled build setting";
  auto index = lookup_page("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("Connecting…"), std::string_view::npos);
}

}  // namespace
}  // namespace nilo::product
