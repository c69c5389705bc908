// The state files kept under tests/data/state/: bytes the program's own saves wrote from
// a state that a test builds, with every optional field set somewhere and some left
// empty. A state file's form is a promise to every data folder already written, so
// loading these bytes and saving them again must give them back unchanged.
//
// When a file's form is changed on purpose, running the tests with
// VIMBREL_WRITE_STATE_FILES=1 makes expectStateFile write the new bytes instead of
// comparing them (and the change shows in the diff of tests/data/state/).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/files.h"

namespace vimbrel::testing {

inline std::string stateFilePath(std::string_view name) {
  return std::string(VIMBREL_STATE_FILES) + "/" + std::string(name);
}

// The kept bytes of the file; "" (and the test fails) when there is no such file.
inline std::string keptStateFile(std::string_view name) {
  auto bytes = readFile(stateFilePath(name));
  if (!bytes) ADD_FAILURE() << "no kept state file " << stateFilePath(name);
  return bytes.value_or("");
}

// Copies the kept file into a folder, under its own name unless given another.
inline void putStateFile(std::string_view name, const std::string& folder, std::string_view as = "") {
  writeFile(folder + "/" + std::string(as.empty() ? name : as), keptStateFile(name));
}

// Expects `bytes` to be the kept file's, or keeps them (see the top).
inline void expectStateFile(std::string_view name, const std::string& bytes) {
  if (const char* write = std::getenv("VIMBREL_WRITE_STATE_FILES"); write != nullptr && std::string_view(write) == "1") {
    writeFile(stateFilePath(name), bytes);
    return;
  }
  EXPECT_EQ(bytes, keptStateFile(name)) << name;
}

}  // namespace vimbrel::testing
