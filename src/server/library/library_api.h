// The library API: the library answer (GET /api/library), an item's record (GET
// /api/media/{id}), the facts of its file for the information panel (GET
// /api/media/{id}/fileinfo) and the artwork (GET /api/art/{name}). LibraryApi owns the
// library answer's memory (the kept answers per variant and the shared view of the main
// library: library_answer.h, answer_cache.h); everything else it shows it reads from the
// stores and features it is given, each of which outlives it.
//
// Thread-safety: every handler may run on any thread at once. The answer memory is made
// once, with the feature, and has its own locks: the store's lock (never held while
// building), each variant's build lock (held by the one caller that builds that variant)
// and the library view's locks (its maker's and its own).
//
// Lock order: a variant's build lock, then the library view's maker lock, then, while an
// answer is built, what it reads, each taking its own lock and letting it go: the
// main library's, the viewers' (readData, myList, hiddenFor), ItemAccess (the age gate),
// the metadata store, the ratings, the lookup switch, the wish list and the age store.
// The settings' lock (ConfigSource) and the viewers' (requireProfile) are taken and let
// go before any lock of this feature. None of them calls back into LibraryApi.
#pragma once

#include <string>

#include "http/request.h"
#include "http/response.h"
#include "media/info.h"
#include "media/library.h"
#include "server/library/library_answer.h"
#include "server/seams/age_gate.h"
#include "server/seams/item_records.h"
#include "server/seams/own_items.h"
#include "server/seams/picture_shelf.h"
#include "server/seams/private_positions.h"
#include "server/seams/settings.h"

namespace vimbrel::server {

class Viewers;

class LibraryApi final : public ItemRecords {
 public:
  struct Needs {
    // Who asks (requireProfile) and the viewer's positions, list and hidden titles.
    Viewers& viewers;
    // Who may watch which item, and which items are the private library's own (they
    // answer without a profile and show no file facts).
    const OwnItems& access;
    const media::Library& library;
    PrivatePositions& privatePositions;
    // The library answer's blocks of other features, each chosen by the server.
    LibraryParts parts;
    const ConfigSource& config;
    // The picture gate of the art route.
    const AgeGate& ageGate;
    // The metadata store's art folder; empty: none (a server without a data folder).
    std::string artDir;
    // Discovery's and the wish list's pictures.
    PictureShelf& wishArt;
  };

  explicit LibraryApi(Needs needs);
  LibraryApi(const LibraryApi&) = delete;
  LibraryApi& operator=(const LibraryApi&) = delete;

  void handleLibrary(http::Request& r, http::ResponseWriter& w);
  void handleInfo(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  void handleFileInfo(http::Request& r, http::ResponseWriter& w, const media::Info& item);
  void handleArt(http::Request& r, http::ResponseWriter& w);

  // ItemRecords: the record GET /api/media/{id} answers for an own item of the main
  // library, for the profile key.
  std::string itemRecordJSON(const media::Info& item, const std::string& profileKey) const override;

 private:
  Needs n_;
  LibraryAnswerMemory answers_;
};

}  // namespace vimbrel::server
