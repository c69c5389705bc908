// The library refresh: one pipeline that brings everything derived from the media
// folders up to date, and the folder watchers that start it when files change.
#pragma once

#include <functional>

namespace vimbrel::server {

// The steps of the refresh that belong to other parts; each does nothing until set.
struct RefreshSteps {};

// The folder watchers and the quiet-refresh task of one server.
class Watching;

}  // namespace vimbrel::server
