// The server's answer to the viewers' records of a profile (ViewingRecords), until the
// viewers own their state: a copy of the user data's entries under the server mutex.
#include "server/server.h"

namespace vimbrel::server {

ViewingCopy Server::viewingOf(const std::string& profileKey, ViewingWanted wanted,
                              const std::function<void()>& alongside) const {
  std::lock_guard lock(mu_);
  ViewingCopy copy;
  if (auto d = data_.days.find(profileKey); d != data_.days.end()) copy.days = d->second;
  if (wanted.titles) {
    if (auto t = data_.titles.find(profileKey); t != data_.titles.end()) copy.titles = t->second;
  }
  if (wanted.progress) {
    if (auto p = data_.progress.find(profileKey); p != data_.progress.end()) copy.progress = p->second;
  }
  if (alongside) alongside();
  return copy;
}

}  // namespace vimbrel::server
