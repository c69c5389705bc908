// The metadata component as the rest of the program holds it: one object per data folder
// that makes its pieces once and wires them together.
//  - records(): meta.json and the art folder, read by title key (record_store.h);
//  - jobs(): the sync after every library scan, the retry of titles not found, the
//    certification top-up and the Hebrew titles, with their progress (jobs.h);
//  - discovery(): the film database's answers to discovery's questions (discover.h);
//  - manualMatch(): the user's search, pin and unpin (manual_match.h);
//  - the lookup rules it is made with: the lookup gate and the folder titles
//    (lookup_rules.h).
// The clients of the outside services and the title matching are reachable too, for the
// benchmarks and tests that ask them directly.
//
// Thread-safety: as its pieces (each header says); the object itself is made once and
// never changed.
#pragma once

#include <chrono>
#include <string>

#include "meta/bases.h"
#include "meta/discover.h"
#include "meta/encyclopedia.h"
#include "meta/film_database.h"
#include "meta/jobs.h"
#include "meta/lookup_rules.h"
#include "meta/lookups.h"
#include "meta/manual_match.h"
#include "meta/matcher.h"
#include "meta/record_store.h"
#include "meta/requests.h"
#include "meta/series_database.h"
#include "meta/stand_ins.h"
#include "meta/timing.h"
#include "net/client.h"

namespace vimbrel::meta {

class Metadata {
 public:
  // Loads meta.json at `path` ("" keeps the records in memory only); pictures go into
  // `artDir`; `rules` say which titles may be looked up and what their folders are named
  // (both must outlive the component); `client` bounds every request to the outside
  // services.
  Metadata(std::string path, std::string artDir, Bases bases = Bases::fromServices(), StandIns standIns = {},
           LookupRules rules = {}, net::Client client = net::Client(std::chrono::seconds(20)));
  Metadata(const Metadata&) = delete;
  Metadata& operator=(const Metadata&) = delete;

  RecordStore& records() { return records_; }
  const RecordStore& records() const { return records_; }
  Jobs& jobs() { return jobs_; }
  const Jobs& jobs() const { return jobs_; }
  const Discovery& discovery() const { return discovery_; }
  ManualMatch& manualMatch() { return manualMatch_; }
  const std::string& artDir() const { return records_.artDir(); }

  const Bases& bases() const { return bases_; }
  const Requests& requests() const { return requests_; }
  const FilmDatabase& films() const { return films_; }
  const SeriesDatabase& series() const { return series_; }
  const Encyclopedia& encyclopedia() const { return encyclopedia_; }
  const Matcher& matcher() const { return matcher_; }

 private:
  Bases bases_;
  const Clock& clock_;
  Pause& pause_;
  const LookupRules rules_;
  Requests requests_;
  FilmDatabase films_;
  SeriesDatabase series_;
  Encyclopedia encyclopedia_;
  Matcher matcher_;
  RecordStore records_;
  ManualMatch manualMatch_;
  OnlineLookups online_;
  Jobs jobs_;
  Discovery discovery_;
};

}  // namespace vimbrel::meta
