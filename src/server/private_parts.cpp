// The composition root's side of the private library: what the private traces reach of
// the viewers, the watched history and the metadata store, the linked phones they ask,
// and the private folders as the settings and the refresh see them.

#include <memory>

#include "meta/metadata.h"
#include "server/history/history.h"
#include "server/intros/intros.h"
#include "server/private/private_traces.h"
#include "server/private/user_data_traces.h"
#include "server/private/private_store.h"
#include "server/seams/viewing_traces.h"
#include "server/server.h"
#include "server/server_owned.h"
#include "server/subsync/subsync.h"
#include "server/viewers/viewers.h"

namespace vimbrel::server {

struct ServerOwned::PrivateParts {
  // The private traces, made last: the Null form until they are.
  class OwnFolders final : public PrivateFolders {
   public:
    explicit OwnFolders(ServerOwned& s) : s_(s) {}
    void writeStatus(json::Writer& w) const override { folders().writeStatus(w); }
    std::vector<std::string> itemsUnder(const std::vector<std::string>& privateDirs) override {
      return folders().itemsUnder(privateDirs);
    }
    void purgeCache() override { folders().purgeCache(); }
    void forget(const std::vector<std::string>& items) override { folders().forget(items); }
    void forgetAll() override { folders().forgetAll(); }

   private:
    PrivateFolders& folders() const {
      if (s_.privateTraces) return *s_.privateTraces;
      return nullPrivateFolders();
    }
    ServerOwned& s_;
  };

  // The viewers' data with the watched history under their lock, then the metadata store
  // (none without a data folder).
  class OwnViewingTraces final : public ViewingTraces {
   public:
    explicit OwnViewingTraces(ServerOwned& s) : s_(s) {}
    void forgetViewing(const std::set<std::string>& items, const std::set<std::string>& goneKeys) override {
      // A failed write is logged by the viewers and tried again at the next refresh.
      (void)s_.viewers->changeData([&](profiles::UserData& d) {
        if (!goneKeys.empty()) s_.history->forgetTitles(goneKeys);
        return dropTraces(d, items, goneKeys);
      });
    }
    void forgetTitles(const std::set<std::string>& goneKeys) override {
      if (s_.meta) s_.meta->records().forget(std::vector<std::string>(goneKeys.begin(), goneKeys.end()));
    }

   private:
    ServerOwned& s_;
  };

  // The store of linked phones is made before these parts.
  explicit PrivateParts(ServerOwned& s)
      : folders(s), viewing(s), phones(s.parts.privatePhones ? *s.parts.privatePhones : *s.privateStore) {}

  OwnFolders folders;
  OwnViewingTraces viewing;
  PrivatePhones& phones;
};

void ServerOwned::makePrivateParts() { privateParts = std::make_shared<PrivateParts>(*this); }

PrivateFolders& ServerOwned::privateFolders() {
  return parts.privateFolders ? *parts.privateFolders : privateParts->folders;
}

void ServerOwned::makePrivate() {
  std::vector<ItemNotes*> notes{subtitleSync.get()};
  if (intros) notes.push_back(intros.get());
  privateTraces = std::make_unique<PrivateTraces>(PrivateTraces::Needs{
      .dataDir = dataDir,
      .priv = *priv,
      .main = *lib,
      .phones = privateParts->phones,
      .positions = privatePositions(),
      .config = *settings,
      .viewing = privateParts->viewing,
      .notes = notes,
  });
}

}  // namespace vimbrel::server
