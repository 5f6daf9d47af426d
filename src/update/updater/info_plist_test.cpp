/*
 * Feeds property lists to bundle_short_version and compares the version it finds or the start of
 * its error. Two tables of named cases cover accepted and refused text, one test nests arrays far
 * beyond the limit, and the last reads the file that the build names in NILO_INFO_PLIST. Most
 * cases give only the inside of the top-level dictionary and let plist() write the rest.
 */
#include "update/updater/info_plist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/result_matchers.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::StartsWith;

// Puts body straight into the top-level dictionary. The document type has quoted identifiers but
// no declarations in brackets, so the reader accepts it, and each case built here goes through
// that scan too.
std::string plist(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         std::string(body) + "\n</dict>\n</plist>\n";
}

TEST(InfoPlist, ReadsTheShortVersion) {
  struct Case {
    const char* name;
    std::string xml;
    std::string version;
  };
  // The second case has 9.9.9 under the same key in a nested dictionary, ahead of the real entry:
  // only the top level may count. In the third, &#83; is the S of the key, and the value is joined
  // from 0.3.0-, b, eta< and the raw &1 of the CDATA section.
  const Case cases[] = {
      {"plain", plist("<key>CFBundleShortVersionString</key><string>0.3.0</string>"), "0.3.0"},
      {"among other kinds",
       plist("<key>CFBundleURLTypes</key><array><dict><key>CFBundleShortVersionString</key><string>9.9.9</string>"
             "</dict><array/></array>\n<key>NSHighResolutionCapable</key><true/>\n<key>N</key><integer>3</integer>"
             "<key>CFBundleShortVersionString</key>\t<string>0.3.0</string><key>Icon</key><data>AAEC</data>"),
       "0.3.0"},
      {"references and CDATA",
       plist("<key>CFBundle&#83;hortVersionString</key><string>0.3.0-&#x62;eta&lt;<![CDATA[&1]]></string>"),
       "0.3.0-beta<&1"},
      {"comments and no prolog",
       "<plist><!-- c --><dict><!-- c --><key>CFBundleShortVersionString</key><!-- c -->"
       "<string>1.0<!-- c -->.0</string></dict></plist>",
       "1.0.0"},
      {"empty string", plist("<key>CFBundleShortVersionString</key><string/>"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = bundle_short_version(c.xml);
    // An ASSERT, because *v below may be read only on success; a failure ends the whole test, not
    // just this case.
    ASSERT_THAT(v, IsOk());
    EXPECT_EQ(*v, c.version);
  }
}

TEST(InfoPlist, RefusesWhatIsNotAStrictPropertyList) {
  struct Case {
    const char* name;
    std::string xml;
    std::string error;
  };
  const std::string key = "<key>CFBundleShortVersionString</key>";
  // The two cases that end in "is missing" are well-formed lists without a string under the key,
  // so their errors lack the common prefix. With declared entities the reader stops at the bracket
  // and never comes to &v;.
  const Case cases[] = {
      {"the stand-in of old fixtures", "<plist>0.3.0</plist>\n", "not an XML property list: an element was expected"},
      {"no version", plist("<key>CFBundleVersion</key><string>3</string>"), "CFBundleShortVersionString is missing"},
      {"version of another kind", plist(key + "<integer>3</integer>"), "CFBundleShortVersionString is missing"},
      {"key twice", plist(key + "<string>0.3.0</string>" + key + "<string>9.0.0</string>"),
       "not an XML property list: the key CFBundleShortVersionString appears twice"},
      {"declared entities",
       "<!DOCTYPE plist [<!ENTITY v \"9.0.0\">]><plist><dict>" + key + "<string>&v;</string></dict></plist>",
       "not an XML property list: a document type with declarations of its own"},
      {"unknown entity", plist(key + "<string>&v;</string>"),
       "not an XML property list: a malformed reference in <string>"},
      {"NUL reference", plist(key + "<string>&#0;</string>"),
       "not an XML property list: a malformed reference in <string>"},
      {"cut off", "<plist><dict>" + key + "<string>0.3.0", "not an XML property list: an unterminated <string>"},
      {"mismatched end", plist(key + "<string>0.3.0</key>"), "not an XML property list: </string> was expected"},
      {"a value without key", plist("<string>0.3.0</string>"),
       "not an XML property list: a dictionary value without a <key>"},
      {"unknown element", plist(key + "<script>0.3.0</script>"),
       "not an XML property list: an unknown element <script>"},
      {"root not a dictionary", "<plist><array/></plist>",
       "not an XML property list: the property list does not hold a dictionary"},
      {"text after the end", plist(key + "<string>0.3.0</string>") + "x",
       "not an XML property list: text after </plist>"},
      {"empty", "", "not an XML property list: an element was expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = bundle_short_version(c.xml);
    ASSERT_THAT(v, FailsWith(StartsWith(c.error))) << *v;
  }
}

TEST(InfoPlist, DeepNestingIsAnErrorNotACrash) {
  std::string deep;
  // No array is ever closed. The first is checked at depth 1 and the 33rd at depth 33, over
  // kMaxPlistDepth, so the reader stops there and neither recurses 100000 times nor notices the
  // missing end tags.
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  auto v = bundle_short_version(plist("<key>a</key>" + deep));
  ASSERT_THAT(v, FailsWith("not an XML property list: nested too deep"));
}

// What the release build writes into the bundle is what the privileged
// install accepts, with this build's version.
TEST(InfoPlist, TheReleaseBuildsInfoPlistNamesThisVersion) {
  std::ifstream in(NILO_INFO_PLIST);
  // Without this, a file that did not open would read as empty text and fail later with an error
  // about a missing element.
  ASSERT_TRUE(in) << NILO_INFO_PLIST;
  std::stringstream text;
  text << in.rdbuf();
  auto v = bundle_short_version(text.str());
  ASSERT_THAT(v, IsOk());
  // Ties the file to the build's version macro, so a change to only one of them fails here.
  EXPECT_EQ(*v, NILO_PROJECT_VERSION);
}

}  // namespace
}  // namespace nilo::update
