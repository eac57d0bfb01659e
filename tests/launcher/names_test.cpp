// The name and selection routines on their edge cases, and the file kinds.
#include "launcher/kinds.h"
#include "launcher/names.h"

#include <gtest/gtest.h>

namespace kyr::launcher {
namespace {

TEST(LauncherNames, Extension) {
  // The answer is the position of the last dot after the last slash, or the length when there is
  // none: "/v.d/clip" gives 9, its length, since the folder's dot does not count. A leading dot
  // counts as an extension.
  const struct {
    const char *name;
    size_t at;
  } cases[] = {{"clip.avi", 4}, {"/v.d/clip", 9}, {"/v.d/clip.x.vxo", 11}, {"", 0}, {".hidden", 0}};
  for (const auto &c : cases) EXPECT_EQ(LauncherExtension(c.name), c.at) << c.name;
}

TEST(LauncherNames, OutputNameOfTheVexoKind) {
  // An input that already has the kind's extension, in any case, gets New_ before its file name,
  // so the output never lands on the input. For a numbered series the question marks and the range
  // are dropped.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"clip.avi", "clip.vxo"},
      {"clip.vxo", "New_clip.vxo"},
      {"CLIP.VXO", "New_CLIP.VXO"},
      {"/v/clip.vxo", "/v/New_clip.vxo"},
      {"img????.tga*1-20", "img.vxo"},
      {"/v.d/clip", "/v.d/clip.vxo"},
  };
  for (const auto &c : cases) EXPECT_EQ(LauncherOutputName(c.in, LauncherKind::kVxo), c.out) << c.in;
  EXPECT_EQ(LauncherOutputName("a.exe", LauncherKind::kExe), "New_a.exe");
}

TEST(LauncherNames, SetExtension) {
  EXPECT_EQ(LauncherSetExtension("a.b/clip", "vxo"), "a.b/clip.vxo");
  // An empty extension still leaves the dot.
  EXPECT_EQ(LauncherSetExtension("clip.avi", ""), "clip.");
  EXPECT_EQ(LauncherSetExtension("clip.tar.gz", "mrl"), "clip.tar.mrl");
}

TEST(LauncherNames, NextToken) {
  std::string name;
  // One unquoted name with blanks: the whole name, nothing left.
  EXPECT_EQ(LauncherNextToken("my clip.vxo", &name), std::nullopt);
  EXPECT_EQ(name, "my clip.vxo");
  // Two quoted names: the first, and the rest from the second quote on.
  const std::optional<std::string_view> rest = LauncherNextToken("\"a b.vxo\" \"c.vxo\"", &name);
  EXPECT_EQ(name, "a b.vxo");
  ASSERT_TRUE(rest);
  // The rest is a view and not a copy, so the text it was cut from has to outlive it, as a literal
  // does.
  EXPECT_EQ(*rest, "\"c.vxo\"");
  EXPECT_EQ(LauncherNextToken(std::nullopt, &name), std::nullopt);
  // With no token to read, the name is emptied, so "a b.vxo" from the call before does not linger.
  EXPECT_EQ(name, "");
  EXPECT_EQ(LauncherNextToken("", &name), std::nullopt);
  EXPECT_EQ(name, "");
  // An unclosed quote runs to the end.
  EXPECT_EQ(LauncherNextToken("  \"open.vxo", &name), std::nullopt);
  EXPECT_EQ(name, "open.vxo");
  // UTF-8 names are not split.
  EXPECT_EQ(LauncherNextToken("caf\xc3\xa9 1.vxo", &name), std::nullopt);
  EXPECT_EQ(name, "caf\xc3\xa9 1.vxo");
}

TEST(LauncherNames, SelectionNames) {
  // The blank after the last quote must not produce an empty third name.
  EXPECT_EQ(LauncherSelectionNames("\"a.vxo\" \"b c.mrl\" "), (std::vector<std::string>{"a.vxo", "b c.mrl"}));
  EXPECT_EQ(LauncherSelectionNames("one name.vxo"), (std::vector<std::string>{"one name.vxo"}));
  EXPECT_TRUE(LauncherSelectionNames("").empty());
  EXPECT_TRUE(LauncherSelectionHasExtension("\"Jobs.KLST\"", ".klst"));
  EXPECT_TRUE(LauncherSelectionHasExtension("a.list", ".list"));
  // Only the last extension counts, so ".lst" in the middle is no match.
  EXPECT_FALSE(LauncherSelectionHasExtension("a.lst.vxo", ".lst"));
}

TEST(LauncherNames, StripFolder) {
  // The folder may be given with or without its closing slash, and the root is itself just a
  // slash.
  EXPECT_EQ(LauncherStripFolder("/v/clip.vxo", "/v"), "clip.vxo");
  EXPECT_EQ(LauncherStripFolder("/v/clip.vxo", "/v/"), "clip.vxo");
  EXPECT_EQ(LauncherStripFolder("/clip.vxo", "/"), "clip.vxo");
  // Folders compare with case.
  EXPECT_EQ(LauncherStripFolder("/V/clip.vxo", "/v"), "/V/clip.vxo");
  // Only a file directly in the folder loses it; one in a subfolder keeps its full path.
  EXPECT_EQ(LauncherStripFolder("/v/w/clip.vxo", "/v"), "/v/w/clip.vxo");
  EXPECT_EQ(LauncherStripFolder("clip.vxo", "/v"), "clip.vxo");
}

TEST(LauncherNames, CutNumberSuffix) {
  // Every mark goes together with the digits right after it. A mark with no digits behind it goes
  // too, so "a|b" becomes "ab".
  EXPECT_EQ(LauncherCutNumberSuffix("\"a.exe|1024\" \"b.vxo\"", '|'), "\"a.exe\" \"b.vxo\"");
  EXPECT_EQ(LauncherCutNumberSuffix(":1024 /L /X:5", ':'), " /L /X");
  EXPECT_EQ(LauncherCutNumberSuffix("a|b", '|'), "ab");
}

TEST(LauncherNames, QuoteIfBlank) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"clip.vxo", "clip.vxo"},
      {"my clip.vxo", "\"my clip.vxo\""},
      {"tab\there.vxo", "\"tab\there.vxo\""},  // any blank byte
      {"/data/clip.vxo", "\"/data/clip.vxo\""},  // unquoted it reads as switches
      {"sub/clip.vxo", "\"sub/clip.vxo\""},
  };
  for (const auto &c : cases) EXPECT_EQ(LauncherQuoteIfBlank(c.in), c.out) << c.in;
  // Names travel inside double quotes, so one that contains a double quote cannot be passed on; an
  // apostrophe does no harm.
  EXPECT_FALSE(LauncherNameCarriable("say \"hi\".vxo"));
  EXPECT_TRUE(LauncherNameCarriable("it's.vxo"));
}

TEST(LauncherKinds, TablesAndFilters) {
  EXPECT_EQ(KindExtension(LauncherKind::kVxo), "vxo");
  EXPECT_EQ(KindExtension(LauncherKind::kExe), "exe");
  EXPECT_EQ(KindInfo(LauncherKind::kTif).filter.description, "TIFF files (*.tif*)");
  // The kind's own filter comes first and "All files" is added after it.
  const std::vector<FileFilter> lst = KindFilters(LauncherKind::kLst);
  ASSERT_EQ(lst.size(), 2u);
  EXPECT_EQ(lst[0].patterns, "*.lst;*.list");
  EXPECT_EQ(lst[1].description, "All files (*.*)");
  ASSERT_EQ(MediaFilters().size(), 6u);
  // The kMedia constants count from one and the vector from zero, hence the minus one.
  EXPECT_EQ(MediaFilters()[kMediaVexo - 1].patterns, "*.vxo;*.exe");

  // "*.*" also takes a name without a dot, such as README. The empty pattern after the last
  // semicolon in "*.vxo;" matches nothing, and the closing dot in "a.vxo." is not ignored.
  const struct {
    const char *patterns, *name;
    bool matches;
  } cases[] = {
      {"*.lst;*.list", "A.LIST", true},  {"*.lst;*.list", "a.lst.bak", false}, {"*.*", "README", true},
      {"*.tif*", "x.tiff", true},        {"*.qt*", "movie.qt", true},          {"*.vxo;", "a.mrl", false},
      {"*.v?o", "a.vxo", true},          {"*.vxo", "a.vxo.", false},
  };
  for (const auto &c : cases) EXPECT_EQ(FilterMatches(c.patterns, c.name), c.matches) << c.patterns << " " << c.name;
  EXPECT_TRUE(FilterMatches(MediaFilters()[kMediaAll - 1].patterns, "jobs.KLST"));
}

}  // namespace
}  // namespace kyr::launcher
