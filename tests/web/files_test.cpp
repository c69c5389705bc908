/*
 * Tests the lookup of web files by name, both in the table built into the program and in tables
 * constructed by hand. The embedded table is compared with the directory named by
 * VIMBREL_WEB_TREE, so that tree must still exist when the tests run. The hand-made tables cover
 * ordering, duplicates and emptiness without depending on the build.
 */
#include "web/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vimbrel::web {
namespace {

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // EXPECT rather than ASSERT, because ASSERT returns void and this function returns a string; a
  // failed open is recorded and yields empty content.
  EXPECT_TRUE(in.good()) << p;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The program holds exactly the tree the page's build assembled, byte for byte, less the
// build's own notes (names beginning with a dot).
TEST(EmbeddedFiles, HoldTheAssembledTreeAsOnDisk) {
  const std::filesystem::path tree = VIMBREL_WEB_TREE;
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
    const std::string rel = entry.path().lexically_relative(tree).generic_string();
    // The first test catches a dot at the top level, the second one deeper down, so a file inside
    // a dot directory, such as a/.b/c, is skipped too.
    if (!entry.is_regular_file() || rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
    ++count;
    const File* f = Files::embedded().find(rel);
    ASSERT_NE(f, nullptr) << rel;
    EXPECT_EQ(f->data, readFile(entry.path())) << rel;
  }
  // The loop only proves that disk files are embedded; equal counts also rule out extra entries.
  EXPECT_EQ(Files::embedded().all().size(), count);
  EXPECT_NE(Files::embedded().find("index.html"), nullptr);
}

TEST(EmbeddedFiles, AreSortedPlainNamesWithoutDotFiles) {
  auto all = Files::embedded().all();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const File& f = all[i];
    EXPECT_FALSE(f.name.empty());
    EXPECT_NE(f.name.front(), '/') << f.name;
    EXPECT_EQ(f.name.find("/."), std::string_view::npos) << f.name;
    EXPECT_NE(f.name.front(), '.') << f.name;
    if (i > 0) {
      // Strictly less, so duplicate names fail as well as misordered ones.
      EXPECT_LT(all[i - 1].name, f.name);
    }
    EXPECT_EQ(Files::embedded().find(f.name), &f);
    // The generator ends every file with a NUL that its size leaves out.
    EXPECT_EQ(f.data.data()[f.data.size()], '\0') << f.name;
  }
}

TEST(EmbeddedFiles, FindNothingForOtherNames) {
  const Files& files = Files::embedded();
  for (std::string_view name : {"", "nope.html", "/index.html", "../x", "./index.html", "index.html/",
                                "x/../index.html", "INDEX.HTML", "index.htm"}) {
    EXPECT_EQ(files.find(name), nullptr) << name;
  }
}

TEST(ConstructedFiles, FindByExactNameInAnyOrder) {
  // Five entries with a.css twice leave four: a.css, b, b/y.js, b/z.js.
  Files files({{"b/z.js", "z"}, {"a.css", "a"}, {"b/y.js", "y"}, {"a.css", "second"}, {"b", "folder-like"}});
  ASSERT_EQ(files.all().size(), 4u);
  EXPECT_EQ(files.all()[0].name, "a.css");
  EXPECT_EQ(files.all()[3].name, "b/z.js");

  ASSERT_NE(files.find("a.css"), nullptr);
  EXPECT_EQ(files.find("a.css")->data, "a");  // the first of two with one name
  ASSERT_NE(files.find("b/y.js"), nullptr);
  EXPECT_EQ(files.find("b/y.js")->data, "y");
  EXPECT_EQ(files.find("b")->data, "folder-like");
  for (std::string_view name : {"", "b/", "b/x.js", "a.cs", "a.css.", "b//y.js", "b/./y.js", "c/../a.css"}) {
    EXPECT_EQ(files.find(name), nullptr) << name;
  }
}

TEST(ConstructedFiles, EmptyTreeFindsNothing) {
  Files files;
  EXPECT_TRUE(files.all().empty());
  EXPECT_EQ(files.find("index.html"), nullptr);
}

}  // namespace
}  // namespace vimbrel::web
