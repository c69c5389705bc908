// The settings endpoints: GET and POST /api/config and the folder picker.
#pragma once

namespace vimbrel::server {

// The blocks of the settings answer that belong to other parts; each has a default.
struct SettingsParts {};

}  // namespace vimbrel::server
