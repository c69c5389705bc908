// Reading FFprobe's report into the item record, from small hand-written reports.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "json/json.h"
#include "media/probe.h"

namespace vimbrel::media {
namespace {

// What every record from the probe starts with: the caller fills these later.
constexpr std::string_view kHead = R"({"id":"","title":"","folder":"",)";

// The head ends in a comma after the folder key, so `rest` must start with a key, without an
// opening brace, and must bring the record's closing brace itself. The result is compared as text,
// so keys have to stand in the order the encoder writes them.
std::string want(std::string_view rest) { return std::string(kHead) + std::string(rest); }

// One report and the exact record it must give. `json` is a std::string and not a char pointer
// because the rows build it with want() when the program starts, and the text has to stay alive
// until the tests run.
struct ReportCase {
  const char* name;
  const char* path;
  const char* report;
  std::string json;  // the record's JSON
};

// What the encoder writes for an h264 stream of 64x48 in yuv420p. Empty strings and false flags
// are left out of a stream's JSON, so there is no profile, language or default key here. This
// string is built at start-up and read while kStreamCases is built, so it must stay defined above
// that table: objects in one source file are initialised from top to bottom.
const std::string kSmallVideo = R"("video":{"index":0,"codec":"h264","width":64,"height":48,"bitDepth":8})";

// `formatName` is pasted between quotes in the report as it stands, so a row must not hold a quote
// or a backslash there, or the report stops being the JSON that was meant.
struct ContainerCase {
  const char* name;
  const char* formatName;
  const char* path;
  const char* container;
};

const ContainerCase kContainers[] = {
    {"QuickTimeNamesListMp4", "mov,mp4,m4a,3gp,3g2,mj2", "/m/Clip.mov", "mp4"},
    {"MatroskaNamedWebmInCapitals", "matroska,webm", "/m/Clip.WEBM", "webm"},
    {"MatroskaNamedWebm", "matroska,webm", "/m/clip.webm", "webm"},
    {"MatroskaNamedMkv", "matroska,webm", "/m/Clip.mkv", "mkv"},
    {"WebmOnlyAsTheLastExtension", "matroska,webm", "/m/clip.webm.mkv", "mkv"},
    {"WebmInAFolderNameIsNoExtension", "matroska,webm", "/m.webm/clip", "mkv"},
    {"AviIsItsOwnName", "avi", "/m/clip.avi", "avi"},
    {"FirstFormatNameOtherwise", "mpegts,other", "/m/clip.ts", "mpegts"},
    {"NoFormatName", "", "/m/clip.mp4", ""},
};

class ContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerTest, FollowsTheFormatNameAndExtension) {
  const ContainerCase& c = GetParam();
  // The duration goes in as the string "1.000000" and is expected back as the number 1. The single
  // stream is the one kSmallVideo describes, so container and duration are the parts of interest.
  std::string report = std::string(R"({"format":{"format_name":")") + c.formatName +
                       R"(","duration":"1.000000"},"streams":[{"codec_type":"video","codec_name":"h264","width":64,"height":48,"pix_fmt":"yuv420p"}]})";
  auto info = readReport(report, c.path);
  // This has to be an ASSERT: the next check dereferences `info`, which holds no record when the
  // report was refused.
  ASSERT_TRUE(info) << info.error().message();
  // The whole encoded record is compared, so a key that is added, dropped or moved fails here as
  // well as a wrong container.
  EXPECT_EQ(json::encode(*info).value(),
            want(std::string(R"("container":")") + c.container + R"(","duration":1,"size":0,"modTime":0,)" + kSmallVideo +
                 R"(,"audio":[],"subs":[]})"));
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name and wants each
// name once per suite, so a new row needs a unique name without spaces, dots or dashes.
INSTANTIATE_TEST_SUITE_P(Reports, ContainerTest, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<ContainerCase>& p) { return std::string(p.param.name); });

// Indexes count within a kind, not over the file. In the first case the audio streams stand at
// places 1, 4 and 7 of the list and become 0, 1 and 2, the subtitles at 0, 6 and 8 do the same,
// and data and attachment streams get no entry. Dolby Vision entries overwrite one another:
// compatibility 1 followed by 0 ends with dvOnly, while 0 followed by an entry without the key
// ends without it. A chapter time must be a finite number filling the whole string, so "1e400",
// "inf", " 5" and "5s" become 0, yet "-1.5" is kept.
const ReportCase kStreamCases[] = {
    {"StreamsCountWithinTheirKind", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm","duration":"61.5"},"streams":[
        {"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"},
        {"codec_type":"audio","codec_name":"aac","profile":"LC","channels":2,"tags":{"language":"eng"},"disposition":{"default":0}},
        {"codec_type":"video","codec_name":"hevc","profile":"Main 10","width":3840,"height":2160,"pix_fmt":"yuv420p10le","color_transfer":"smpte2084","disposition":{"default":1}},
        {"codec_type":"data","codec_name":"bin_data"},
        {"codec_type":"audio","codec_name":"ac3","channels":6,"tags":{"language":"heb","title":"Dub"},"disposition":{"default":1,"forced":0}},
        {"codec_type":"attachment","codec_name":"ttf"},
        {"codec_type":"subtitle","codec_name":"subrip","tags":{"language":"heb","title":"Signs"},"disposition":{"default":0,"forced":1}},
        {"codec_type":"audio","codec_name":"opus","channels":1},
        {"codec_type":"subtitle","codec_name":"ass"}]})",
     want(R"("container":"mkv","duration":61.5,"size":0,"modTime":0,)"
          R"("video":{"index":0,"codec":"hevc","profile":"Main 10","default":true,"width":3840,"height":2160,"bitDepth":10,"hdr":"hdr10"},)"
          R"("audio":[{"index":0,"codec":"aac","profile":"LC","lang":"eng","channels":2},)"
          R"({"index":1,"codec":"ac3","lang":"heb","title":"Dub","default":true,"channels":6},)"
          R"({"index":2,"codec":"opus","channels":1}],)"
          R"("subs":[{"index":0,"codec":"hdmv_pgs_subtitle"},)"
          R"({"index":1,"codec":"subrip","lang":"heb","title":"Signs","forced":true,"text":true},)"
          R"({"index":2,"codec":"ass","text":true}]})")},
    {"CoverPictureBeforeTheVideoIsSkipped", "/m/a.mp4",
     R"({"format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2"},"streams":[
        {"codec_type":"video","codec_name":"png","width":600,"height":600,"pix_fmt":"rgb24","disposition":{"attached_pic":1}},
        {"codec_type":"video","codec_name":"h264","width":64,"height":48,"pix_fmt":"yuv420p","disposition":{"attached_pic":0}}]})",
     want(R"("container":"mp4","duration":0,"size":0,"modTime":0,)" + kSmallVideo + R"(,"audio":[],"subs":[]})")},
    {"OnlyTheFirstVideoStream", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[
        {"codec_type":"video","codec_name":"h264","width":64,"height":48,"pix_fmt":"yuv420p"},
        {"codec_type":"video","codec_name":"hevc","width":32,"height":24,"pix_fmt":"yuv420p12le","color_transfer":"arib-std-b67"}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,)" + kSmallVideo + R"(,"audio":[],"subs":[]})")},
    {"TwelveBitHlg", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[
        {"codec_type":"video","codec_name":"hevc","pix_fmt":"yuv422p12le","color_transfer":"arib-std-b67"}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"hevc","bitDepth":12,"hdr":"hlg"},"audio":[],"subs":[]})")},
    {"NoPixelFormatIsEightBitAndOtherTransfersAreNoHdr", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"vp9","color_transfer":"bt709"}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"vp9","bitDepth":8},"audio":[],"subs":[]})")},
    {"TransferMustMatchExactly", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"hevc","pix_fmt":"yuv420p10le","color_transfer":"SMPTE2084"}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"hevc","bitDepth":10},"audio":[],"subs":[]})")},
    {"LastDolbyVisionEntryDecides", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"hevc","pix_fmt":"yuv420p10le","color_transfer":"smpte2084",
        "side_data_list":[{"side_data_type":"DOVI configuration record","dv_bl_signal_compatibility_id":1},
                          {"side_data_type":"DOVI configuration record","dv_bl_signal_compatibility_id":0},
                          {"side_data_type":"Mastering display metadata"}]}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"hevc","bitDepth":10,"hdr":"dv","dvOnly":true},"audio":[],"subs":[]})")},
    {"LaterDolbyVisionEntryWithABaseLayerClearsDvOnly", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"hevc","pix_fmt":"yuv420p10le",
        "side_data_list":[{"side_data_type":"DOVI configuration record","dv_bl_signal_compatibility_id":0},
                          {"side_data_type":"DOVI configuration record"}]}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"hevc","bitDepth":10,"hdr":"dv"},"audio":[],"subs":[]})")},
    {"ChaptersWithUnreadableTimes", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm","duration":"N/A"},"streams":[
        {"codec_type":"video","codec_name":"h264","width":64,"height":48,"pix_fmt":"yuv420p"}],
        "chapters":[{"start_time":"0.000000","end_time":"12.250000","tags":{"title":"Opening"}},
                    {"start_time":"N/A","end_time":"1e400"},
                    {"start_time":"inf","end_time":"nan","tags":{"title":""}},
                    {"start_time":" 5","end_time":"5s","tags":{"title":"Credits"}}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,)" + kSmallVideo +
          R"(,"audio":[],"subs":[],"chapters":[{"start":0,"end":12.25,"title":"Opening"},{"start":0,"end":0,"title":""},)"
          R"({"start":0,"end":0,"title":""},{"start":0,"end":0,"title":"Credits"}]})")},
    {"NoFormatAtAll", "/m/a.mkv", R"({"streams":[{"codec_type":"video","codec_name":"h264"}]})",
     want(R"("container":"","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"h264","bitDepth":8},"audio":[],"subs":[]})")},
    {"KeysOfTheWrongTypeCountAsAbsent", "/m/a.mkv",
     R"({"format":{"format_name":["matroska"],"duration":12},"streams":[
        7, "audio", null,
        {"codec_type":"audio","codec_name":5,"channels":"2","tags":"eng","disposition":[1]},
        {"codec_type":"video","codec_name":"h264","profile":{"x":1},"width":"64","height":48.0,"pix_fmt":10,"color_transfer":null,
         "tags":{"language":1,"title":["t"]},"disposition":{"default":true,"forced":"1","attached_pic":"1"},
         "side_data_list":[3,{"side_data_type":7},{"side_data_type":"DOVI configuration record","dv_bl_signal_compatibility_id":"0"}]},
        {"codec_type":"subtitle","codec_name":"subrip","disposition":{"default":1.0,"forced":99999999999999999999}},
        {"codec_type":["video"]}],
        "chapters":{"start_time":"1"}})",
     want(R"("container":"","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"h264","bitDepth":8,"hdr":"dv"},)"
          R"("audio":[{"index":0,"codec":""}],"subs":[{"index":0,"codec":"subrip","text":true}]})")},
    {"NumbersOutOfRangeCountAsAbsent", "/m/a.mkv",
     R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"h264","width":4294967360,"height":-48,
        "disposition":{"default":18446744073709551615}},{"codec_type":"audio","codec_name":"aac","channels":-9223372036854775808}],
        "chapters":[7,{"start_time":"-1.5","end_time":"1e-7"}]})",
     want(R"("container":"mkv","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"h264","bitDepth":8},)"
          R"("audio":[{"index":0,"codec":"aac"}],"subs":[],"chapters":[{"start":-1.5,"end":1e-7,"title":""}]})")},
    {"InvalidUtf8InTagsIsReplaced", "/m/a.mkv",
     "{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"h264\",\"tags\":{\"title\":\"a\xff" "b\"}}]}",
     want(R"("container":"","duration":0,"size":0,"modTime":0,"video":{"index":0,"codec":"h264","title":"a)" "\xef\xbf\xbd" R"(b","bitDepth":8},"audio":[],"subs":[]})")},
};

class StreamTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StreamTest, RecordFromReport) {
  const ReportCase& c = GetParam();
  auto info = readReport(c.report, c.path);
  // A key of the wrong type or out of range must not refuse the report; it counts as absent. For
  // example, the width 4294967360 is 2^32 + 64 and would pass for 64 if it were cut to 32 bits,
  // but the expected record has no width at all.
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(json::encode(*info).value(), c.json);
  // The expected JSON has no path key, so the comparison above could not show a path that was
  // filled in. The path handed to readReport serves to pick the container and to word errors, and
  // is not stored in the record.
  EXPECT_TRUE(info->Path.empty());
}

INSTANTIATE_TEST_SUITE_P(Reports, StreamTest, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<ReportCase>& p) { return std::string(p.param.name); });

struct RefusedCase {
  const char* name;
  const char* report;
  const char* message;  // after the path
  // Chooses the branch of the test. When true, `message` is nullptr and is not read, because the
  // expected text is then built from the error's own cause.
  bool wrapsDecodingError;
};

// Two kinds of refusal. A report that is a JSON object but yields no usable video gets the plain
// message; that includes cover pictures alone, an empty object, and a "streams" value that is an
// object instead of a list. A report that does not decode to an object gets the wrapped error, be
// it broken text, empty text, text with something after the closing brace, or valid JSON such as
// 42 or a top-level list.
const RefusedCase kRefused[] = {
    {"AudioOnly", R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"audio","codec_name":"aac"}]})",
     ": no video stream", false},
    {"OnlyCoverPictures",
     R"({"streams":[{"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}},{"codec_type":"audio","codec_name":"mp3"}]})",
     ": no video stream", false},
    {"NoStreamsList", R"({"format":{"format_name":"matroska,webm"},"streams":{"codec_type":"video"}})", ": no video stream",
     false},
    {"EmptyObject", "{}", ": no video stream", false},
    {"NotAnObject", R"([{"codec_type":"video"}])", nullptr, true},
    {"ANumber", "42", nullptr, true},
    {"CutShort", R"({"streams":[{"codec_type":"video")", nullptr, true},
    {"Empty", "", nullptr, true},
    {"TrailingGarbage", R"({"streams":[]} x)", nullptr, true},
};

class RefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, GivesTheError) {
  const RefusedCase& c = GetParam();
  const std::string path = "/media/Films/clip.mkv";
  auto info = readReport(c.report, path);
  ASSERT_FALSE(info);
  // This branch must return before the code below, and `message` may only be used inside it: the
  // other rows hold nullptr, and appending that to a std::string is undefined behaviour.
  if (!c.wrapsDecodingError) {
    EXPECT_EQ(info.error().message(), path + c.message);
    return;
  }
  // "ffprobe <path>: <decoding error>", the decoding error kept as the cause.
  const Error* cause = info.error().cause();
  // Stops the test when there is no cause, since both checks below dereference it.
  ASSERT_NE(cause, nullptr);
  // The expected text is put together from the cause, so the decoder may reword its errors without
  // breaking these rows. The next check then fixes the one part that must stay, the "json: "
  // prefix.
  EXPECT_EQ(info.error().message(), "ffprobe " + path + ": " + cause->message());
  EXPECT_TRUE(cause->message().starts_with("json: ")) << cause->message();
}

INSTANTIATE_TEST_SUITE_P(Reports, RefusedTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The list is closed by a brace, which is a syntax error. The same text goes straight to
// json::parse, and its message must come back unchanged behind "ffprobe" and the path, so both
// strings here have to be kept identical.
TEST(ReadReport, SyntaxErrorIsTheParsersOwn) {
  auto info = readReport("{\"streams\":[}", "/m/a.mkv");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "ffprobe /m/a.mkv: " + json::parse("{\"streams\":[}").error().message());
}

}  // namespace
}  // namespace vimbrel::media
