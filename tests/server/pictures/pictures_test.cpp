// An item's thumbnail and seek frames: real FFmpeg on clips made here (read back with
// ffprobe), and a stand-in FFmpeg (a shell script the tool runner finds first) that
// writes its arguments as its picture, so that an answer shows the command that made it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/library.h"
#include "media/probe.h"
#include "proc/sandbox.h"
#include "proc/testing.h"
#include "server/pictures/pictures.h"
#include "server/seams/private_pass.h"
#include "server/server.h"
#include "stream/picture_args.h"
#include "support/clips.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/http_testing.h"
#include "support/library_index.h"
#include "support/temp_dir.h"
#include "web/files.h"

namespace vimbrel::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::eventually;

// Sets a file's modification time to a whole Unix second, converted to the file system's clock, so
// that tests can put a picture before or after its source without sleeping.
void setTime(const std::string& path, std::int64_t unixSeconds) {
  fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unixSeconds))));
}

// The names in a folder; none when it is not there.
std::set<std::string> namesIn(const std::string& folder) {
  // The check lets a test ask about a cache folder that was never created; an empty set then means
  // no picture was left there.
  return fs::is_directory(folder) ? testing::TempDir::namesIn(folder) : std::set<std::string>{};
}

// A picture's "width,pix_fmt" as ffprobe reads it.
std::string pictureOf(const std::string& file) {
  // Only the first video stream is read, and p=0 drops the section name, so the text is as bare as
  // "640,yuvj420p" once the line end is cut.
  std::string text = testing::probeText(file, "-select_streams v:0 -show_entries stream=width,pix_fmt -of csv=p=0");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The lines of a stand-in's picture: its arguments, the output's name last.
std::vector<std::string> argsOf(const std::string& body) {
  std::vector<std::string> out;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
// Gives the argument that follows the first use of an option. An option in last place has no value
// and counts as absent, and the text returned then names it, so a failed comparison shows what was
// missing.
std::string after(const std::vector<std::string>& args, const std::string& option) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) return args[i + 1];
  }
  return "(no " + option + ")";
}

// The items a test names private are the private library's.
class Own final : public OwnItems {
 public:
  // The handlers are called with the item itself, so these lookups can come back empty; isPrivate
  // is the answer that decides which cache a picture goes to.
  std::shared_ptr<const media::Info> mainItem(std::string_view) const override { return nullptr; }
  std::shared_ptr<const media::Info> privateItem(std::string_view) const override { return nullptr; }
  bool privateOK(const http::Request&, std::string_view) const override { return false; }
  // The set is looked up at each call, so a test may fill privateIds after the fixture has built
  // its Pictures.
  bool isPrivate(const media::Info& item) const override { return privateIds.contains(item.ID); }
  bool mayWatch(const http::Request&, const media::Info&) const override { return true; }
  std::set<std::string> privateIds;
};

class PictureFiles : public ::testing::Test {
 protected:
  // The program folder and the writable folders are set for the whole process, not for one
  // fixture. Without this the next test would still look for its FFmpeg in a folder that has been
  // deleted. It runs after a failed assertion too.
  void TearDown() override {
    proc::forgetWritable(ctl.path());
    proc::testing::SetProgramFolder(std::nullopt);
  }

  // A clip made by ffmpeg, probed as a scan would.
  media::Info clip(const std::string& name, int seconds, const std::string& codec = "-c:v libx264 -preset ultrafast") {
    const std::string path = media / name;
    EXPECT_TRUE(testing::makeVideo(path, seconds, "160x90", codec)) << name;
    auto probed = media::Probe(path);
    // The error may only be read when the probe failed. The failure is recorded and an empty
    // record is used, so the item still gets its path and id.
    EXPECT_TRUE(probed) << (probed ? "" : probed.error().message());
    media::Info info = probed ? *probed : media::Info{};
    return named(path, std::move(info));
  }
  // An item of the stand-in's: a file that is no video, `duration` seconds long by its record.
  media::Info fake(const std::string& name, double duration) { return fakeAt(media / name, duration); }
  // Takes a full path so that an item can also lie outside the media folder, as the private
  // library's does. Nothing probes the file; the duration and video stream are written by hand
  // because the commands are built from them.
  media::Info fakeAt(const std::string& path, double duration) {
    EXPECT_TRUE(testing::writeFile(path, "not really a video"));
    media::Info info;
    info.Duration = duration;
    info.Video = media::Stream{.Codec = "h264", .Width = 1280, .Height = 720};
    return named(path, std::move(info));
  }
  // The id is derived from the path, so tests can tell in advance which picture names and frame
  // folders belong to an item, even after its file is removed.
  static media::Info named(const std::string& path, media::Info info) {
    info.Path = path;
    info.ID = media::idFor(path);
    info.Title = fs::path(path).stem().string();
    return info;
  }

  // The stand-in FFmpeg: it writes its arguments, one a line, into its output; while the
  // fifo "hold" is there, it then waits for a line on it.
  void standIn() {
    // The empty loop leaves the last argument, the output's name, in "out", and printf repeats its
    // format for each argument. The picture is written before the fifo is read, so a test can see
    // that a run has begun while it is still held.
    const std::string script = "#!/bin/sh\n"
                               "for out; do :; done\n"
                               "printf '%s\\n' \"$@\" > \"$out\"\n"
                               "if [ -p '" + ctl / "hold" + "' ]; then read word < '" + ctl / "hold" + "'; fi\n";
    // The mode makes the script executable; without it the tool runner could not start it.
    ASSERT_TRUE(testing::writeFile(tool / "ffmpeg", script, 0755));
    // The boxed tool may read the fifo only in a folder it may write in.
    ASSERT_TRUE(proc::makeWritable(ctl.path()));
    // From here on the tool runner finds the script before any installed FFmpeg, until TearDown
    // takes the folder back.
    proc::testing::SetProgramFolder(tool.path());
  }

  // Runs the thumbnail handler on the calling thread and returns when it has answered. The stop
  // token plays the client's connection: stopping it is the client going away.
  testing::Recorder thumb(const media::Info& item, const std::string& query = "", std::stop_token stop = {}) {
    http::Request r = testing::makeRequest({.target = "/api/media/" + item.ID + "/thumb" + query}, std::move(stop));
    testing::Recorder w;
    pictures.handleThumb(r, w, item);
    return w;
  }
  testing::Recorder frame(const media::Info& item, const std::string& query = "", std::stop_token stop = {}) {
    http::Request r = testing::makeRequest({.target = "/api/media/" + item.ID + "/frame" + query}, std::move(stop));
    testing::Recorder w;
    pictures.handleFrame(r, w, item);
    return w;
  }

  // The order matters: pictures is built from data, queue and own, so they are declared before it
  // and are destroyed after it.
  testing::TempDir data, media, tool, ctl;
  Own own;
  stream::Conversions queue;
  Pictures pictures{{.conversions = queue, .dataDir = data.path(), .own = own}};
};

TEST_F(PictureFiles, ThumbnailsOfBothWidthsFromARealClip) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const media::Info item = clip("film.mkv", 3);
  // The first two cases make the two pictures. The last two ask for the small one in other words
  // and must be given the file that is already there.
  struct Case {
    const char* query;
    std::string file;
    const char* width;
  } cases[] = {
      {"", item.ID + ".jpg", "640"},
      {"?size=l", item.ID + "_l.jpg", "1920"},
      {"?size=large", item.ID + ".jpg", "640"},  // only the single letter asks for the large one
      {"?size=L", item.ID + ".jpg", "640"},
  };
  for (const Case& c : cases) {
    auto rec = thumb(item, c.query);
    ASSERT_EQ(rec.status(), 200) << c.query << ": " << rec.body();
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=86400") << c.query;
    EXPECT_EQ(rec.sentHeader("Content-Type"), "image/jpeg") << c.query;
    const std::string file = data / ("thumbs/" + c.file);
    EXPECT_EQ(rec.body(), testing::fileText(file)) << c.query;
    // The comma after the width makes the match exact, so that 6400 would not pass for 640.
    EXPECT_TRUE(pictureOf(file).starts_with(std::string(c.width) + ",")) << c.query << ": " << pictureOf(file);
  }
  // Four requests leave two files, with no temporary name beside them.
  EXPECT_EQ(namesIn(data / "thumbs"), (std::set<std::string>{item.ID + ".jpg", item.ID + "_l.jpg"}));
  // The cache folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(data / "thumbs").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PictureFiles, AThumbnailIsMadeOnceAndAgainWhenTheFileIsNewer) {
  standIn();
  const media::Info item = fake("film.mkv", 3600);
  // The source is dated to 1970 so that the picture made next is surely newer than it.
  setTime(item.Path, 1000);
  auto first = thumb(item);
  ASSERT_EQ(first.status(), 200) << first.body();
  // The time sought is 540 s, 15 percent of the 3600 s in the item's record, written with two
  // decimals.
  EXPECT_EQ(after(argsOf(first.body()), "-ss"), "540.00");

  // A picture newer than the file is served as it is: no run.
  const std::string file = data / ("thumbs/" + item.ID + ".jpg");
  ASSERT_TRUE(testing::writeFile(file, "kept"));
  setTime(file, 2000);
  EXPECT_EQ(thumb(item).body(), "kept");
  // The time is still 2000, so serving the picture neither rewrote nor touched it.
  EXPECT_EQ(fs::last_write_time(file), fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(2000s)));

  // The source at 3000 is now newer than the picture at 2000, which makes the picture stale.
  setTime(item.Path, 3000);
  auto again = thumb(item);
  ASSERT_EQ(again.status(), 200);
  EXPECT_NE(again.body(), "kept") << "not made again after the file changed";
  EXPECT_EQ(after(argsOf(again.body()), "-ss"), "540.00");
  // The new picture took the old one's name, and nothing else was left in the folder.
  EXPECT_EQ(namesIn(data / "thumbs"), std::set<std::string>{item.ID + ".jpg"});
}

TEST_F(PictureFiles, AnHdr10SourceGivesAToneMappedStandardPicture) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const media::Info item =
      clip("hdr.mkv", 1,
           "-c:v libx265 -preset ultrafast -pix_fmt yuv420p10le "
           "-x265-params colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:log-level=error");
  // The stream is optional, and the checks below read it, so the test must stop here if the probe
  // found none.
  ASSERT_TRUE(item.Video);
  ASSERT_EQ(item.Video->HDR, "hdr10") << "the probe does not see the clip as HDR10";
  // The arguments are checked apart from the picture, since its width and pixel format alone
  // cannot show that tone mapping took place. The eighth argument holds the filter chain.
  const std::vector<std::string> args = stream::thumbArgs(item, stream::kThumbWidth);
  EXPECT_NE(args[7].find(",zscale=t=linear:npl=100,"), std::string::npos) << args[7];
  // The order of the filters matters: tonemap works on linear light, so the conversion to linear
  // comes before it and the conversion to BT.709 after it.
  EXPECT_TRUE(args[7].ends_with("tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p")) << args[7];

  auto rec = thumb(item);
  ASSERT_EQ(rec.status(), 200) << rec.body();
  const std::string picture = pictureOf(data / ("thumbs/" + item.ID + ".jpg"));
  // yuvj420p is FFmpeg's name for the same layout in full range. Either one has 8 bits a sample,
  // where the source has 10.
  EXPECT_TRUE(picture == "640,yuvj420p" || picture == "640,yuv420p") << picture;
}

// A seek time picks a ten second stretch, and its number names the file: 1234.9 gives 123 and
// 59.99 gives 5. A time past the end is held to the duration, so 99999 in a film of 100 s gives
// 10. Negative, absent, unreadable and infinite times all give 0.
TEST_F(PictureFiles, EachSeekTimeFallsInItsStretch) {
  standIn();
  media::Info item = fake("film.mkv", 0);
  struct Case {
    const char* query;
    double duration;
    const char* stretch;
  } cases[] = {
      {"?t=1234.9", 7200, "123"},
      {"?t=99999", 100, "10"},  // the length divided by ten
      {"?t=-5", 100, "0"},
      {"", 100, "0"},
      {"?t=", 100, "0"},
      {"?t=abc", 100, "0"},
      {"?t=nan", 100, "0"},
      {"?t=inf", 100, "0"},
      {"?t=-inf", 100, "0"},
      {"?t=1e400", 100, "0"},  // beyond any double
      {"?t=59.99", 100, "5"},
  };
  for (const Case& c : cases) {
    // Only the record's length changes. The path and so the id stay the same, which puts every
    // case's frame in one folder.
    item.Duration = c.duration;
    auto rec = frame(item, c.query);
    ASSERT_EQ(rec.status(), 200) << c.query << ": " << rec.body();
    EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=86400") << c.query;
    const std::string file = data / ("frames/" + item.ID + "/" + c.stretch + ".jpg");
    EXPECT_EQ(rec.body(), testing::fileText(file)) << c.query;
    const auto args = argsOf(rec.body());
    // The size is checked first because the next check takes the first six arguments by iterator.
    ASSERT_GE(args.size(), 6u) << c.query;
    // With -noaccurate_seek FFmpeg starts from the key frame it seeks to and does not decode on to
    // the exact time, which is enough for a preview.
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-noaccurate_seek"}))
        << c.query;
    // The frame is sought at the start of its stretch, not at the time asked for: 1234.9 falls in
    // stretch 123, so FFmpeg is given 1230.
    EXPECT_EQ(after(args, "-ss"), std::to_string(std::stoi(c.stretch) * 10)) << c.query;
    // A height of -2 keeps the proportions and rounds to an even number.
    EXPECT_EQ(after(args, "-vf"), "scale=320:-2") << c.query;
    EXPECT_EQ(after(args, "-i"), item.Path) << c.query;
    // Many cases share stretch 0. Removing the frame makes the next one run the command again
    // instead of being given this file.
    fs::remove(file);
  }
  EXPECT_EQ(fs::status(data / ("frames/" + item.ID)).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(PictureFiles, ARealFrameIs320Wide) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const media::Info item = clip("film.mkv", 3);
  auto rec = frame(item, "?t=1.5");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  EXPECT_EQ(rec.sentHeader("Content-Type"), "image/jpeg");
  // 1.5 s lies in the first ten seconds, so the frame is number 0. The clip is 160 wide, so the
  // picture is scaled up to 320.
  const std::string file = data / ("frames/" + item.ID + "/0.jpg");
  EXPECT_EQ(rec.body(), testing::fileText(file));
  EXPECT_TRUE(pictureOf(file).starts_with("320,")) << pictureOf(file);
}

// Two ways to fail, a source that is not there and one that is no video, must give the same
// answers and leave no partial picture behind.
TEST_F(PictureFiles, AFailingSourceAnswers500AndLeavesNothing) {
  if (!testing::haveFFmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  media::Info missing = fake("gone.mkv", 100);
  // The item keeps its id and record, so the request gets as far as FFmpeg's own attempt to open
  // the file.
  fs::remove(missing.Path);
  const media::Info garbage = fake("garbage.mkv", 100);
  // as_const gives both pointers the same type, which the list needs because only garbage is
  // declared const.
  for (const media::Info* item : {&std::as_const(missing), &garbage}) {
    auto t = thumb(*item);
    EXPECT_EQ(t.status(), 500) << item->Path;
    EXPECT_EQ(t.body(), "thumbnail failed\n") << item->Path;
    auto f = frame(*item, "?t=30");
    EXPECT_EQ(f.status(), 500) << item->Path;
    EXPECT_EQ(f.body(), "preview failed\n") << item->Path;
    EXPECT_TRUE(namesIn(data / ("frames/" + item->ID)).empty()) << item->Path;
  }
  EXPECT_TRUE(namesIn(data / "thumbs").empty());
}

TEST_F(PictureFiles, AFrameFolderThatCannotBeMadeAnswersWithItsReason) {
  standIn();
  const media::Info item = fake("film.mkv", 100);
  // A plain file under the folder's name makes the creation of the item's folder below it fail.
  // This answer carries the system's reason, unlike the fixed "preview failed" of a failed run.
  ASSERT_TRUE(testing::writeFile(data / "frames", "a file where the folder goes"));
  auto rec = frame(item, "?t=30");
  EXPECT_EQ(rec.status(), 500);
  EXPECT_TRUE(rec.body().starts_with("mkdir " + data / "frames")) << rec.body();
  EXPECT_NE(rec.body().find("Not a directory"), std::string::npos) << rec.body();
}

TEST_F(PictureFiles, APrivateItemsPicturesStayInThePrivateCache) {
  standIn();
  const media::Info hidden = fake("hidden.mkv", 100);
  const media::Info shown = fake("shown.mkv", 100);
  own.privateIds = {hidden.ID};
  for (const media::Info* item : {&hidden, &shown}) {
    EXPECT_EQ(thumb(*item).status(), 200);
    EXPECT_EQ(thumb(*item, "?size=l").status(), 200);
    EXPECT_EQ(frame(*item, "?t=42").status(), 200);
  }
  EXPECT_EQ(namesIn(data / "private-cache/thumbs"), (std::set<std::string>{hidden.ID + ".jpg", hidden.ID + "_l.jpg"}));
  // 42 s lies in the fifth stretch, counted from 0, hence 4.jpg.
  EXPECT_EQ(namesIn(data / ("private-cache/frames/" + hidden.ID)), std::set<std::string>{"4.jpg"});
  EXPECT_EQ(namesIn(data / "thumbs"), (std::set<std::string>{shown.ID + ".jpg", shown.ID + "_l.jpg"}));
  // Not even an empty folder named after the private item may appear in the ordinary cache, since
  // the name alone would show its id.
  EXPECT_EQ(namesIn(data / "frames"), std::set<std::string>{shown.ID});
}

TEST_F(PictureFiles, AClientThatGoesAwayStopsWaitingForAPlace) {
  standIn();
  ASSERT_EQ(::mkfifo((ctl / "hold").c_str(), 0600), 0);
  // Held open both ways: the stand-ins' reads wait for a line, never for a writer.
  const int hold = ::open((ctl / "hold").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  // What the runs use outlives them: declared before the runs' futures, which wait for them.
  std::vector<media::Info> held;
  // One item for each place, each with a path and so a picture of its own. The list is complete
  // before any thread starts, so the references the threads hold stay valid.
  for (int i = 0; i < stream::kConversionPlaces; ++i) held.push_back(fake("held" + std::to_string(i) + ".mkv", 100));
  const media::Info item = fake("film.mkv", 100);
  std::stop_source gone;
  std::vector<std::future<testing::Recorder>> holders;
  std::future<testing::Recorder> waiting;
  // Lets every stand-in go: at the end, and on the way out of a failed check, before the
  // runs are waited for.
  struct LetGo {
    int fd;
    void now() const {
      const std::string lines(16, '\n');
      EXPECT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    }
    ~LetGo() {
      now();
      ::close(fd);
    }
  } letGo{hold};

  // Three thumbnails take the queue's three places and stay in FFmpeg.
  for (const media::Info& item : held) {
    holders.push_back(std::async(std::launch::async, [&] { return thumb(item); }));
  }
  // Only the number of names is checked here, as the runs are still under way; the names
  // themselves are compared once they have finished.
  ASSERT_TRUE(eventually([&] { return namesIn(data / "thumbs").size() == held.size(); })) << "the runs never started";

  // A frame's request waits for a place; its client goes away.
  waiting = std::async(std::launch::async, [&] { return frame(item, "?t=30", gone.get_token()); });
  ASSERT_TRUE(eventually([&] { return queue.waiting() == 1; })) << "the request never waited";
  gone.request_stop();
  // Every place is still taken at this point, so only the stop request can have ended the wait.
  ASSERT_EQ(waiting.wait_for(testing::kHangBound), std::future_status::ready) << "the wait did not end with the request";
  auto rec = waiting.get();
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.body(), "preview failed\n");
  // The request that gave up must also leave the queue, or it would go on being counted as
  // waiting.
  EXPECT_EQ(queue.waiting(), 0);
  EXPECT_TRUE(namesIn(data / ("frames/" + item.ID)).empty()) << "it ran after all";

  // The held runs finish.
  letGo.now();
  // The stopped request did not disturb the runs that held the places: each still answers with its
  // picture.
  for (auto& h : holders) EXPECT_EQ(h.get().status(), 200);
  std::set<std::string> want;
  for (const media::Info& i : held) want.insert(i.ID + ".jpg");
  EXPECT_EQ(namesIn(data / "thumbs"), want);
}

// Through the whole server: both routes are behind the item wrapper, and an item of the
// private folders is told by the libraries themselves.
TEST_F(PictureFiles, TheRoutesOfTheServerAndItsPrivateLibrary) {
  standIn();
  // The private folder lies outside the media folder, so the two items belong to different
  // libraries.
  testing::TempDir secret;
  const media::Info shown = fake("shown.mkv", 100);
  const media::Info hidden = fakeAt(secret / "hidden.mkv", 100);
  // The indexes are written before the server is created because the files are no videos that a
  // probe could read; the items' records come from here.
  ASSERT_TRUE(testing::writeLibraryIndex(data / "library.v2.json", {shown}));
  ASSERT_TRUE(testing::writeLibraryIndex(data / "private.v1.json", {hidden}));
  // Lets every request into the private library, so the test sees where the pictures go and not
  // who may ask. It is declared before the server, which is given a pointer to it, and so outlives
  // it.
  class OpenPass final : public PrivatePass {
   public:
    bool privateOK(const http::Request&, std::string_view) const override { return true; }
  } pass;
  Config cfg;
  cfg.MediaDirs = std::vector<std::string>{media.path()};
  cfg.PrivateDirs = {secret.path()};
  ServerParts parts;
  parts.privatePass = &pass;
  auto made = Server::create(data.path(), "CP1255", 0, web::Files::embedded(), cfg, std::move(parts));
  ASSERT_TRUE(made.has_value()) << made.error().message();
  // The handler is called in this process without a listener, but the requests still pass the
  // server's own routing and item lookup.
  http::Handler h = (*made)->routes();
  for (const media::Info* item : {&shown, &hidden}) {
    for (const char* what : {"/thumb", "/frame?t=12"}) {
      auto rec = testing::run(h, {.target = "/api/media/" + item->ID + what});
      EXPECT_EQ(rec.status(), 200) << item->Path << what << ": " << rec.body();
      EXPECT_EQ(rec.sentHeader("Cache-Control"), "max-age=86400") << item->Path << what;
    }
  }
  // The id belongs to neither library, so the request must end at the lookup, before any picture
  // is made.
  EXPECT_EQ(testing::run(h, {.target = "/api/media/0000000000000000/thumb"}).status(), 404);
  EXPECT_EQ(namesIn(data / "thumbs"), std::set<std::string>{shown.ID + ".jpg"});
  EXPECT_EQ(namesIn(data / ("frames/" + shown.ID)), std::set<std::string>{"1.jpg"});
  // Here no test class says which item is private: the server learns it from its own libraries,
  // and the pictures must still be split between the two caches. 12 s gives frame 1.
  EXPECT_EQ(namesIn(data / "private-cache/thumbs"), std::set<std::string>{hidden.ID + ".jpg"});
  EXPECT_EQ(namesIn(data / ("private-cache/frames/" + hidden.ID)), std::set<std::string>{"1.jpg"});
}

}  // namespace
}  // namespace vimbrel::server
