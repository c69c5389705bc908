// Stands in for FFprobe in the probe tests, for what no real file makes FFprobe do. It
// reads the file named by its last argument and acts by the file's first line:
//   #hang            sleeps for ten minutes (the caller's time limit must end it)
//   #slow            sleeps for 0.8 s, then writes the rest of the file (after the first
//                    line) as its report
//   #exit N text     writes "text" to its error output and exits with status N
//   #args            writes a report of one video stream whose codec name is all of its
//                    arguments joined by single spaces
//   anything else    writes the file's bytes as its report
// It is started inside the sandbox, so it makes no other program run and writes nowhere.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string readAll(const char* path) {
  std::string out;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("fake ffprobe: no file\n", stderr);
    return 2;
  }
  std::string content = readAll(argv[argc - 1]);
  if (startsWith(content, "#hang")) {
    timespec t{600, 0};
    while (nanosleep(&t, &t) != 0) {
    }
    return 0;
  }
  if (startsWith(content, "#slow")) {
    timespec t{0, 800'000'000};
    while (nanosleep(&t, &t) != 0) {
    }
    std::size_t line = content.find('\n');
    std::string rest = line == std::string::npos ? std::string() : content.substr(line + 1);
    std::fwrite(rest.data(), 1, rest.size(), stdout);
    return 0;
  }
  if (startsWith(content, "#exit ")) {
    char* rest = nullptr;
    long code = std::strtol(content.c_str() + 6, &rest, 10);
    if (*rest == ' ') ++rest;
    std::fputs(rest, stderr);
    return static_cast<int>(code);
  }
  if (startsWith(content, "#args")) {
    std::string joined;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) joined += ' ';
      joined += argv[i];  // the tests use paths without quotes or backslashes
    }
    std::printf(R"({"format":{"format_name":"matroska,webm"},"streams":[{"codec_type":"video","codec_name":"%s"}]})",
                joined.c_str());
    return 0;
  }
  std::fwrite(content.data(), 1, content.size(), stdout);
  return 0;
}
