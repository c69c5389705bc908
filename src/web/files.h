// The web files the server hands to browsers: a read-only tree of named files. The
// program's own tree is built into it (see cmake/embed.cmake), so serving a page never
// touches the disk and no request path can reach anything outside the tree.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace vimbrel::web {

struct File {
  std::string_view name;  // relative, "/"-separated: "index.html", "fonts/inter.woff2"
  std::string_view data;
};

class Files {
 public:
  Files() = default;
  // Any order; the views must outlive the tree. When two files share a name the first
  // one given is kept.
  explicit Files(std::vector<File> files);

  // The file of exactly this name, or nullptr. Names that are not plain relative paths
  // ("", "/x", "a//b", "./x", "../x") name no file.
  const File* find(std::string_view name) const;
  // Every file, sorted by name.
  std::span<const File> all() const { return files_; }

  // The files built into the program.
  static const Files& embedded();

 private:
  std::vector<File> files_;
};

}  // namespace vimbrel::web
