/*
 * Checks which subtitle files in a folder are matched to a video, which language they get, and
 * when one has to be read to find out whether it is Hebrew. withSidecars takes the streams known
 * so far, the video's path, the folder listing, the readings remembered from an earlier pass and a
 * function that reads a file's start; it returns the new streams and the readings to remember.
 * Feeding both results into the next call is what saves reading a file again. The matching tests
 * use an in-memory reader that counts its calls, while the sniffing tests put real files in a
 * temporary folder. The last test joins the two, with the real reader behind a recording one.
 */
#include "media/sidecars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "media/unicode.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vimbrel::media {
namespace {

using vimbrel::testing::TempDir;

// `n` Hebrew letters (alef to tav, final forms included) in UTF-8, a space after each.
std::string hebrewUTF8(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // The remainder keeps the letters between U+05D0 and U+05EA, so the 28th is alef again. Each
    // letter takes two bytes and its space one, three bytes in all; the byte offsets worked out in
    // HebrewOrNot depend on that.
    uni::append(s, 0x05D0 + i % 27);
    s += ' ';
  }
  return s;
}
// The same letters in code page 1255 (0xE0 to 0xFA).
std::string hebrewCP1255(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    // Gives one byte per letter. A byte such as 0xE0 followed by a space is not valid UTF-8, so
    // this text cannot be recognised by decoding it as UTF-8.
    s += static_cast<char>(0xE0 + i % 27);
    s += ' ';
  }
  return s;
}
std::string latin(int n) {
  std::string s;
  // There are no spaces here, so `n` is the number of letters and of bytes alike.
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}
// Each UTF-16 unit of the text, in the given order, after its byte-order mark.
std::string utf16(std::string_view utf8, bool little) {
  std::string s = little ? "\xFF\xFE" : "\xFE\xFF";
  // The loop has no step of its own: uni::decode takes `i` by reference and moves it past the
  // character it read.
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = uni::decode(utf8, i);
    // Writes a single unit per character, so the text must stay below U+10000; anything higher
    // would need a surrogate pair.
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    s += little ? lo : hi;
    s += little ? hi : lo;
  }
  return s;
}

// Files kept in memory; counts how often the matcher reads one.
struct FakeFiles {
  std::map<std::string, std::string> files;
  int opens = 0;
  // The returned function holds a pointer to this object, so the FakeFiles must outlive it and
  // must not be moved while it is in use.
  OpenSub hook() {
    return [this](const std::string& path, std::size_t max) -> Result<std::string> {
      // Counted before the lookup, so a failed read counts too;
      // UnreadableFileListedUntaggedAndNotRemembered relies on that.
      ++opens;
      const auto it = files.find(path);
      if (it == files.end()) return fail("no such file: " + path);
      return it->second.substr(0, max);
    };
  }
};

// Size and time are what the folder listing claims, and need not fit the content: hebrewUTF8(30)
// is 90 bytes while the default here says 100. The defaults equal the numbers in the expected
// SideFile records.
SubFile sub(std::string name, std::int64_t size = 100, std::int64_t mod = 1700000000) {
  SubFile f;
  // Must come before the next line, which moves `name` away.
  f.lower = uni::lower(name);
  f.name = std::move(name);
  f.size = size;
  f.mod = mod;
  return f;
}

const std::string kDir = "/media/films";

// `rest` is what follows the video's stem once the extension is gone. It must be empty or begin
// with a separator, so "en" is refused and ".en" is not. Two or three letters pass without being a
// known language (".xx"), while longer words pass only if they are known ones: ".foreign" does,
// ".foreigner" and ".English" do not. One bad part refuses the whole tag, as in ".en.x1".
TEST(SidecarTag, AcceptedAndRefused) {
  struct Case {
    const char* rest;
    bool ok;
  } cases[] = {
      {"", true},           {".he", true},          {".HE", true},         {".eng.forced", true},
      {".pt-BR", true},     {".zh-Hans", true},     {"..", true},          {" - en", true},
      {"_SDH", true},       {".heb.sdh.cc", true},  {".jpn", true},        {".xx", true},
      {".commentary", true}, {".English", false},   {" 2", false},         {"ography", false},
      {".2020", false},     {"en", false},          {".e", false},         {".en.x1", false},
      {".en2", false},      {".\xFF\xFF", false},   {".é", false},          {"-director's", false},
      {".foreign", true},   {".en.Foreign", true},  {".foreigner", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sidecarTag(c.rest), c.ok) << '"' << c.rest << '"';
}

TEST(Sidecars, NameAndStemMustMatch) {
  FakeFiles fs;
  const FolderSubs folder{kDir, {sub("Film.srt")}};
  const auto [film, side] = withSidecars({}, kDir + "/Film.mkv", folder, {}, fs.hook());
  ASSERT_EQ(film.size(), 1u);
  EXPECT_EQ(film[0].Lang, "");
  EXPECT_EQ(film[0].Codec, "srt");
  EXPECT_EQ(film[0].Path, kDir + "/Film.srt");
  EXPECT_TRUE(film[0].Text);
  EXPECT_TRUE(film[0].External);
  EXPECT_EQ(film[0].Index, 0);

  // The video's whole stem has to open the subtitle's name. "Film.2020" is longer than "Film", so
  // the shared beginning is not enough.
  const auto [dated, datedSide] = withSidecars({}, kDir + "/Film.2020.mkv", folder, {}, fs.hook());
  EXPECT_TRUE(dated.empty());
  EXPECT_TRUE(datedSide.empty());
}

// The language keeps the case used in the file name but loses separators at both ends: " - en_"
// gives "en", and the single dot left over in "Film..srt" gives an empty language.
TEST(Sidecars, WhichFilesBelongToTheVideo) {
  struct Case {
    const char* name;
    bool sidecar;
    const char* lang;  // when a sidecar
  } cases[] = {
      {"Film.srt", true, ""},
      {"film.SRT", true, ""},
      {"Film.he.srt", true, "he"},
      {"Film.HE.srt", true, "HE"},
      {"FILM.en.srt", true, "en"},
      {"Film.EN.forced.srt", true, "EN.forced"},
      {"Film.eng.forced.srt", true, "eng.forced"},
      {"Film.foreign.srt", true, "foreign"},
      {"Film.EN.Foreign.srt", true, "EN.Foreign"},
      {"Film.pt-BR.srt", true, "pt-BR"},
      {"Film.zh-Hans.ass", true, "zh-Hans"},
      {"Film - en_.vtt", true, "en"},
      {"Film..srt", true, ""},
      {"Film.English.srt", false, ""},
      {"Film 2.srt", false, ""},
      {"Filmography.srt", false, ""},
      {"Fil.srt", false, ""},
      {"Other.en.srt", false, ""},
  };
  for (const Case& c : cases) {
    // Holds no files, so the read for an untagged row fails and its language stays empty. Only the
    // name decides the outcome here.
    FakeFiles fs;
    const auto [subs, side] = withSidecars({}, kDir + "/Film.mkv", FolderSubs{kDir, {sub(c.name)}}, {}, fs.hook());
    ASSERT_EQ(subs.size(), c.sidecar ? 1u : 0u) << c.name;
    if (c.sidecar) {
      EXPECT_EQ(subs[0].Lang, c.lang) << c.name;
    }
  }
}

TEST(Sidecars, EmbeddedStreamsFirstThenSidecarsInFolderOrder) {
  Stream embedded0{.Index = 0, .Codec = "subrip", .Lang = "eng", .Text = true};
  Stream embedded1{.Index = 1, .Codec = "hdmv_pgs_subtitle", .Lang = "fre"};
  // Marked External, so it is dropped from the input and not carried over: /gone.srt is not in the
  // folder any more. The sidecars found now are numbered from 2, right after the two embedded
  // streams.
  Stream oldSidecar{.Index = 2, .Codec = "srt", .Lang = "de", .Text = true, .External = true, .Path = "/gone.srt"};
  FakeFiles fs;
  fs.files[kDir + "/Film.srt"] = hebrewUTF8(30);
  // The folder ends in a slash here and has none in the other tests; the expected paths still have
  // exactly one slash before the name.
  const FolderSubs folder{kDir + "/", {sub("Film.HE.ASS"), sub("Film.en.srt"), sub("Film.srt"), sub("Zed.srt")}};

  const auto [subs, side] = withSidecars({embedded0, oldSidecar, embedded1}, kDir + "/Film.mkv", folder, {}, fs.hook());
  ASSERT_EQ(subs.size(), 5u);
  EXPECT_EQ(subs[0], embedded0);
  EXPECT_EQ(subs[1], embedded1);
  // The codec is the extension in lower case ("ASS" gives ass), but the language and the path keep
  // the spelling of the file name.
  const Stream want[] = {
      {.Index = 2, .Codec = "ass", .Lang = "HE", .Text = true, .External = true, .Path = kDir + "/Film.HE.ASS"},
      {.Index = 3, .Codec = "srt", .Lang = "en", .Text = true, .External = true, .Path = kDir + "/Film.en.srt"},
      {.Index = 4, .Codec = "srt", .Lang = "he", .Text = true, .External = true, .Path = kDir + "/Film.srt"},
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(subs[2 + i], want[i]) << i;
  // Only the untagged file was read, and only it is remembered.
  EXPECT_EQ(fs.opens, 1);
  EXPECT_EQ(side, (std::vector<SideFile>{{.Name = "Film.srt", .Size = 100, .ModTime = 1700000000, .Lang = "he"}}));
}

// A remembered language is reused when name, size and modification second are all equal. The name
// is compared exactly, although matching a sidecar to its video ignores case.
TEST(Sidecars, UntaggedFileReadOncePerSizeAndSecond) {
  const SideFile known{.Name = "Film.srt", .Size = 100, .ModTime = 1700000000, .Lang = "he"};
  struct Case {
    const char* what;
    SubFile file;
    bool sniffed;
  } cases[] = {
      {"unchanged", sub("Film.srt", 100, 1700000000), false},
      {"size changed", sub("Film.srt", 101, 1700000000), true},
      {"second changed", sub("Film.srt", 100, 1700000001), true},
      {"name differs in case only", sub("film.srt", 100, 1700000000), true},
  };
  for (const Case& c : cases) {
    FakeFiles fs;
    // The file no longer reads as Hebrew, so a fresh sniff shows in the language.
    fs.files[kDir + "/" + c.file.name] = latin(100);
    const auto [subs, side] = withSidecars({}, kDir + "/Film.mkv", FolderSubs{kDir, {c.file}}, {known}, fs.hook());
    ASSERT_EQ(subs.size(), 1u) << c.what;
    EXPECT_EQ(fs.opens, c.sniffed ? 1 : 0) << c.what;
    EXPECT_EQ(subs[0].Lang, c.sniffed ? "" : "he") << c.what;
    const SideFile want{.Name = c.file.name, .Size = c.file.size, .ModTime = c.file.mod, .Lang = c.sniffed ? "" : "he"};
    // The new record carries the file's present name, size and time. A reading that found no
    // Hebrew is remembered too, with an empty language, so it need not be repeated.
    EXPECT_EQ(side, std::vector<SideFile>{want}) << c.what;
  }
}

TEST(Sidecars, SecondPassReadsNothing) {
  FakeFiles fs;
  fs.files[kDir + "/Film.srt"] = hebrewUTF8(25);
  const FolderSubs folder{kDir, {sub("Film.srt"), sub("Film.en.srt")}};
  const auto first = withSidecars({}, kDir + "/Film.mkv", folder, {}, fs.hook());
  EXPECT_EQ(fs.opens, 1);
  // The sidecars from the first pass go back in as input and must not appear twice.
  const auto second = withSidecars(first.first, kDir + "/Film.mkv", folder, first.second, fs.hook());
  EXPECT_EQ(fs.opens, 1);
  EXPECT_EQ(second, first);
}

TEST(Sidecars, UnreadableFileListedUntaggedAndNotRemembered) {
  FakeFiles fs;  // holds no file: every open fails
  const FolderSubs folder{kDir, {sub("Film.srt")}};
  const auto [subs, side] = withSidecars({}, kDir + "/Film.mkv", folder, {}, fs.hook());
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].Lang, "");
  EXPECT_TRUE(side.empty());
  // A failed read leaves nothing in `side`, so the next pass tries again and the count reaches 2.
  // Remembering the failure would leave the file untagged until its size or time changed.
  withSidecars(subs, kDir + "/Film.mkv", folder, side, fs.hook());
  EXPECT_EQ(fs.opens, 2);
}

// Lower-casing changes the length of some characters (U+0130 is two bytes, its lower
// case one; the Kelvin sign three bytes, "k" one), and names need not be valid UTF-8.
TEST(Sidecars, NamesWhoseLowerCaseHasAnotherLength) {
  // A length measured in lower-case text is no valid offset into the original name. "İİİİ" is 8
  // bytes and its lower case 4, so cutting "İİİİ.fr.srt" at 4 would land inside the stem and lose
  // the tag. Invalid bytes match only themselves, and a match must end on a whole character:
  // "Film\xC3" is a byte prefix of "Film\xC3\xA9", but those last two bytes form one letter, so
  // the file is refused.
  struct Case {
    std::string video;
    std::string name;
    bool sidecar;
    std::string lang;
  } cases[] = {
      {"İstanbul.mkv", "istanbul.en.srt", true, "en"},
      {"istanbul.mkv", "İstanbul.en.srt", true, "en"},
      {"İİİİ.mkv", "iiii.srt", true, ""},
      {"iiii.mkv", "İİİİ.fr.srt", true, "fr"},
      {"\u212A.mkv", "k.srt", true, ""},
      {"k.mkv", "\u212A.srt", true, ""},
      {"k.mkv", "\u212A\u212A.srt", false, ""},
      {"\u1E9E.mkv", "\u00DF.de.srt", true, "de"},
      {"\u2126mega.mkv", "\u03C9mega.el.srt", true, "el"},
      {"İ.mkv", "i", false, ""},
      {"İİİİİİ.mkv", "i.srt", false, ""},
      {"Film.srt.mkv", "Film.srt", false, ""},
      {"\xFF.mkv", "\xFF.srt", true, ""},
      {"\xFF.mkv", "\xFE.srt", false, ""},
      {"Film\xC3.mkv", "Film\xC3.en.srt", true, "en"},
      {"Film\xC3.mkv", "Film\xC3\xA9.srt", false, ""},
      {"Film.mkv", "Film.\xFF\xFF.srt", false, ""},
      {"Film.mkv", "Film\xE2\x82.srt", false, ""},
      {"\xE2\x82.mkv", "\xE2.srt", false, ""},
      {"Film.mkv", "", false, ""},
      {"Film.mkv", ".", false, ""},
      {"Film.mkv", "\xFF\xFF\xFF", false, ""},
      {".mkv", ".en.srt", true, "en"},
      {"noextension", "noextension.en.srt", true, "en"},
  };
  for (const Case& c : cases) {
    FakeFiles fs;
    const auto [subs, side] = withSidecars({}, kDir + "/" + c.video, FolderSubs{kDir, {sub(c.name)}}, {}, fs.hook());
    ASSERT_EQ(subs.size(), c.sidecar ? 1u : 0u) << c.video << " / " << c.name;
    if (c.sidecar) {
      EXPECT_EQ(subs[0].Lang, c.lang) << c.video << " / " << c.name;
      EXPECT_EQ(subs[0].Path, kDir + "/" + c.name);
    }
  }
}

class SniffFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    ::vimbrel::testing::writeFile(path, bytes);
    return path;
  }
  // GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
  TempDir dir;
};

TEST_F(SniffFiles, HebrewOrNot) {
  // Padding up to the 8 KiB limit, so that the first two-byte character of `tail`
  // begins at the 8,192nd byte and is cut in two by the limit.
  const std::string head = hebrewUTF8(30);
  // The head is 90 bytes, so 8,101 spaces follow and the limit leaves just the first byte of the
  // next letter. That half character must not make the 30 whole letters before it count as invalid
  // text.
  const std::string cut = head + std::string(8191 - head.size(), ' ') + hebrewUTF8(3);
  std::string badMiddle = hebrewUTF8(30);
  // The fourth letter takes bytes 9 and 10, so the stray byte splits it. Unlike a character cut
  // off at the end, this makes the text invalid.
  badMiddle.insert(10, "\xFF");
  // Hebrew needs more than 20 letters and more of them than Latin ones: 21 against 20 passes, 20
  // against 19 and 21 against 21 do not. The code page 1251 row uses 0xC0, which lies outside the
  // range 0xE0 to 0xFA.
  struct Case {
    const char* what;
    std::string bytes;
    bool hebrew;
  } cases[] = {
      {"21 Hebrew, 20 Latin", hebrewUTF8(21) + latin(20), true},
      {"20 Hebrew, 19 Latin", hebrewUTF8(20) + latin(19), false},
      {"21 Hebrew, 21 Latin", hebrewUTF8(21) + latin(21), false},
      {"character cut at the limit", cut, true},
      {"truncated last character", hebrewUTF8(30) + "\xD7", true},
      {"invalid byte inside", badMiddle, false},
      {"UTF-16LE", utf16(hebrewUTF8(25), true), true},
      {"UTF-16BE", utf16(hebrewUTF8(25), false), true},
      {"UTF-16LE, Latin", utf16(latin(50), true), false},
      {"UTF-16LE, odd length", utf16(hebrewUTF8(25), true) + "x", true},
      {"code page 1255", hebrewCP1255(30) + latin(10), true},
      {"code page 1255, 20 letters", hebrewCP1255(20), false},
      {"code page 1251", std::string(40, '\xC0'), false},
      {"Hebrew after the first 8 KiB", std::string(8192, 'x') + hebrewUTF8(100), false},
      {"empty", "", false},
      {"lone mark byte", "\xFF", false},
  };
  for (const Case& c : cases) {
    const Sniff s = sniffHebrew(write("sub.srt", c.bytes));
    EXPECT_EQ(s.hebrew, c.hebrew) << c.what;
    // Being readable is separate from the verdict: an empty file or one with invalid text was
    // still read, and its negative answer can be remembered.
    EXPECT_TRUE(s.readable) << c.what;
  }
}

TEST_F(SniffFiles, UnreadableFiles) {
  // Opening a pipe for reading normally waits for a writer, and there is none. A reader that does
  // not guard against this would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
  // On Linux a folder can be opened for reading and only the read itself fails, so a successful
  // open does not prove that there is content.
  std::filesystem::create_directory(dir / "folder.srt");
  for (const std::string& path : {dir / "missing.srt", dir / "pipe.srt", dir / "folder.srt"}) {
    const Sniff s = sniffHebrew(path);
    EXPECT_FALSE(s.readable) << path;
    EXPECT_FALSE(s.hebrew) << path;
    const Result<std::string> r = readFileStart(path, 10);
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().message().find(path), std::string::npos) << r.error().message();
  }
}

TEST_F(SniffFiles, ReadFileStart) {
  const std::string path = write("a.srt", "0123456789");
  EXPECT_EQ(readFileStart(path, 4), "0123");
  EXPECT_EQ(readFileStart(path, 100), "0123456789");
  EXPECT_EQ(readFileStart(path, 0), "");
  // The limit is an upper bound and not a size to reserve: allocating that much up front, or
  // adding one to it, would break here.
  EXPECT_EQ(readFileStart(path, SIZE_MAX), "0123456789");
  EXPECT_EQ(readFileStart(write("empty.srt", ""), 100), "");
}

// A 50 MB sidecar costs one 8 KiB read.
TEST_F(SniffFiles, LargeFileReadsOnlyItsStart) {
  const std::string line = hebrewCP1255(40) + "\r\n";
  {
    // The enclosing braces close the stream, which flushes its last bytes before the matcher reads
    // the file.
    std::ofstream out(dir / "Film.srt", std::ios::binary);
    // A line is 82 bytes, so the loop stops at 52,428,832 bytes, a little over the size given in
    // the listing below.
    for (std::size_t written = 0; written < (50u << 20); written += line.size()) out << line;
  }
  std::size_t asked = 0, got = 0;
  // Records both the limit asked for and the bytes returned, because a small request alone would
  // not show that the reader kept to it.
  const OpenSub counting = [&](const std::string& path, std::size_t max) {
    asked = max;
    Result<std::string> r = readFileStart(path, max);
    if (r) got = r->size();
    return r;
  };
  const auto [subs, side] =
      withSidecars({}, dir / "Film.mkv", FolderSubs{dir.path(), {sub("Film.srt", 50 << 20)}}, {}, counting);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].Lang, "he");
  EXPECT_EQ(asked, 8192u);
  EXPECT_EQ(got, 8192u);
  ASSERT_EQ(side.size(), 1u);
  EXPECT_EQ(side[0].Lang, "he");
}

}  // namespace
}  // namespace vimbrel::media
