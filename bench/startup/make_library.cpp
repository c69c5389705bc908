// A data folder whose library index holds ITEMS generated items under MEDIA_DIR, and a
// configuration that names that folder, for timing the start with a large index:
//   make_library DATA_DIR MEDIA_DIR ITEMS
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/library_items.h"
#include "json/json.h"

using namespace vimbrel;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_library DATA_DIR MEDIA_DIR ITEMS\n");
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const std::string media = argv[2];
  const int count = std::stoi(argv[3]);
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(media);
  std::vector<media::Info> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) items.push_back(bench::itemAt(media, i));
  bench::writeIndex((data / "library.v2.json").string(), items);
  json::Writer w;
  w.beginObject();
  w.field("mediaDirs", std::vector<std::string>{media});
  w.endObject();
  std::ofstream(data / "config.json") << w.text();
  return 0;
}
