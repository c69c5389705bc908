// The title key: how every part of the program files data per title. All episodes of a
// series share one key ("show:" and the series name in lower case); the files of one
// film share one too ("movie:", the title in lower case, ":" and the year, 0 for none).
#pragma once

#include <string>

#include "media/info.h"

namespace vimbrel::meta {

std::string Key(const media::Info& item);

}  // namespace vimbrel::meta
