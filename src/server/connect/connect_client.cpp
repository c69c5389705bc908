/*
 * Keeps one signed record at the connect service in step with the address remote access reports,
 * and sends share ticket records with the same key. A spawned loop calls step, which registers,
 * renews or forgets the record, and a kick cuts its wait short. State loads on first use under
 * mu_, even from const reads, so a mere look at the view can create the key and the code. Requests
 * take their code, seed and stamp under mu_, then travel with only work_ held, so readers don't
 * wait for the network.
 */
#include "server/connect/connect_client.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "connect/wire.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "log/log.h"
#include "server/connect/identity_key.h"
#include "server/connect/ticket_box.h"

namespace vimbrel::server {

namespace {

constexpr std::size_t kAnswerCap = 4096;

// These sentences take the place of the underlying cause: step stores one as why_, and the view
// shows it while the record is registering.
constexpr std::string_view kUnreachable = "The connect service could not be reached. Trying again.";
constexpr std::string_view kClockWrong = "This computer's clock is wrong, so the connect service refused the code.";
constexpr std::string_view kBusy = "The connect service is busy. Trying again.";
constexpr std::string_view kNotAccepted = "The connect service did not accept the code. Trying again.";
constexpr std::string_view kTicketNotTaken = "the lookup service did not take the ticket";
constexpr std::string_view kTicketNotForgotten = "the lookup service did not forget the ticket";

// The service says another server's key holds the code: a new code is drawn at once.
const Error& codeTaken() {
  // One shared value, so that step can tell this refusal from the others with is() and not by its
  // text.
  static const Error taken("the code is taken");
  return taken;
}

std::string pathIn(const std::string& dir, const char* name) {
  // An empty directory gives an empty path, which the load and save methods take to mean that
  // nothing goes to disk.
  return dir.empty() ? std::string() : (std::filesystem::path(dir) / name).string();
}

}  // namespace

ConnectClient::ConnectClient(Needs needs)
    : path_(pathIn(needs.dataDir, kConnectFile)),
      keyPath_(pathIn(needs.dataDir, kIdentityFile)),
      clock_(needs.clock),
      remote_(needs.remote),
      tasks_(needs.tasks),
      base_(std::move(needs.base)),
      client_(needs.timeout, std::move(needs.authorities)),
      times_(needs.times) {}

ConnectClient::~ConnectClient() {
  MutexLock lock(mu_);
  loopStop_.request_stop();
}

// ---- files and state ----

Result<void> ConnectClient::loadKeyLocked() const {
  // An empty seed_ means not loaded yet. Once set it stays for the life of the object, so a key
  // held only in memory signs every request alike.
  if (!seed_.empty()) return {};
  if (keyPath_.empty()) {
    Result<std::string> seed = crypto::randomBytes(crypto::kSeedSize);
    if (!seed) return fail(errorf("no randomness: %w", seed.error()));
    seed_ = std::move(*seed);
    return {};
  }
  Result<std::string> seed = loadIdentitySeed(keyPath_);
  if (!seed) return fail(seed.error());
  seed_ = std::move(*seed);
  return {};
}

Result<void> ConnectClient::saveLocked() const {
  if (path_.empty()) return {};
  return saveConnectState(path_, st_);
}

Result<void> ConnectClient::newCodeLocked() const {
  Result<std::string> code = connect::newCode();
  if (!code) {
    // Without randomness no code, key or nonce is safe: nothing here can go on.
    log::logf("connect: no randomness: %v", code.error());
    std::abort();
  }
  st_.code = std::move(*code);
  // A new code has no record yet, so the address goes with the old one. The time stamp stays,
  // because the same key keeps signing and its stamps must go on rising. The new code stands in
  // memory even when the save fails.
  st_.address.clear();
  st_.at = 0;
  return saveLocked();
}

Result<void> ConnectClient::loadLocked() const {
  if (loaded_) return {};
  if (auto key = loadKeyLocked(); !key) return key;
  ConnectState state;
  if (!path_.empty()) {
    Result<std::optional<ConnectState>> stored = loadConnectState(path_);
    if (!stored) return fail(stored.error());
    if (*stored) state = std::move(**stored);
  }
  st_ = std::move(state);
  if (!keepableCode(st_.code)) {
    if (auto saved = newCodeLocked(); !saved) return saved;
  }
  // Set only after a replaced code was saved. If that save fails, the next call reads the file
  // again and draws another code.
  loaded_ = true;
  return {};
}

bool ConnectClient::registeredLocked() const {
  if (!loaded_) {
    std::error_code ec;
    // Loading would create a key and a code, so without a file the answer is no before anything is
    // made just to find nothing to forget.
    if (path_.empty() || !std::filesystem::exists(path_, ec)) return false;
  }
  return loadLocked() && !st_.address.empty();
}

std::int64_t ConnectClient::stampLocked() const {
  const std::int64_t now = clock_.unixSeconds();
  // Stamps rise even when the clock stands still or goes back: with 100 stored, a clock at 100
  // gives 101, and a clock then set back to 90 gives 102.
  st_.ts = now > st_.ts ? now : st_.ts + 1;
  // A failed save does not stop the request: the service refuses a repeated stamp itself.
  if (auto saved = saveLocked(); !saved) log::logf("connect: %v", saved.error());
  return st_.ts;
}

// ---- the wire ----

Result<ConnectClient::Posted> ConnectClient::post(std::string_view path, const std::string& message,
                                                  std::chrono::milliseconds within) const {
  if (closing_.load()) return fail("the server is going away");
  net::Get g;
  // The request watches the same flag that close sets, so one already on the wire is cut short
  // too.
  g.stop = &closing_;
  g.url = base_ + std::string(path);
  g.headers = {{"Content-Type", "application/json"}};
  g.deadline = within;
  g.maxBody = kAnswerCap;
  g.followRedirects = false;
  g.postBody = message;
  Result<net::Answer> answer = client_.get(g);
  if (!answer) return fail(answer.error());
  Posted out{.status = answer->status, .error = ""};
  connect::ErrorAnswer refusal;
  // A body that doesn't decode leaves the error empty, and the status alone then decides.
  if (json::decode(answer->body, refusal)) out.error = refusal.error;
  return out;
}

// The caller's work_ keeps the code from being replaced while mu_ is free during the request, so
// the address stored at the end belongs to the code that was sent.
Result<void> ConnectClient::registerNow(std::string_view address) {
  std::string code, seed;
  std::int64_t ts = 0;
  {
    MutexLock lock(mu_);
    if (auto loaded = loadLocked(); !loaded) return loaded;
    code = st_.code;
    seed = seed_;
    ts = stampLocked();
  }
  Result<connect::RegisterBody> body =
      connect::signedRegister(seed, connect::recordId(code), ts, address, connect::recordKey(code));
  if (!body) return fail(body.error());
  auto message = json::encode(*body);
  if (!message) return fail(message.error());
  Result<Posted> answer = post("/v1/register", *message, client_.timeout());
  if (!answer) return fail(std::string(kUnreachable));
  if (answer->status == 200) {
    MutexLock lock(mu_);
    st_.address = std::string(address);
    st_.at = clock_.unixSeconds();
    // Still a success, since the service has accepted the record. If the file stays behind, a
    // restart finds the record due and registers it again.
    if (auto saved = saveLocked(); !saved) log::logf("connect: %v", saved.error());
    return {};
  }
  // The status alone is too coarse: a 403 or 400 without the expected words falls through to the
  // general refusal below.
  if (answer->status == 403 && answer->error.find("another server") != std::string::npos) return fail(codeTaken());
  if (answer->status == 400 && answer->error.find("clock") != std::string::npos) return fail(std::string(kClockWrong));
  if (answer->status == 429) return fail(std::string(kBusy));
  return fail(std::string(kNotAccepted));
}

void ConnectClient::forgetNow() {
  std::string id, seed;
  std::int64_t ts = 0;
  {
    MutexLock lock(mu_);
    if (!registeredLocked()) return;
    // The id comes from the current code, so it must be taken before any new code is drawn. The
    // address is cleared before the request, so the record counts as gone here whatever the
    // service answers.
    id = connect::recordId(st_.code);
    seed = seed_;
    st_.address.clear();
    st_.at = 0;
    ts = stampLocked();  // saves the cleared record too
  }
  Result<connect::ForgetBody> body = connect::signedForget(seed, id, ts);
  if (!body) return log::logf("connect: %v", body.error());
  auto message = json::encode(*body);
  if (!message) return log::logf("connect: %v", message.error());
  // The answer is not looked at: a record left behind goes at the service by itself.
  (void)post("/v1/forget", *message, times_.forget);
}

// ---- the loop ----

void ConnectClient::step() {
  if (closing_.load()) return;
  MutexLock work(work_);
  std::int64_t next = 0;
  {
    MutexLock lock(mu_);
    if (!on_) return;
    next = next_;
  }
  const ConnectAddress at = remote_.connectAddress();
  // Tested before the backoff, so earlier failures never delay forgetting a record whose address
  // is gone.
  if (at.address.empty()) {
    forgetNow();
    return;
  }
  const std::int64_t now = clock_.unixSeconds();
  if (now < next) return;
  {
    MutexLock lock(mu_);
    if (auto loaded = loadLocked(); !loaded) {
      // A failure that lasts is logged once: on later passes why_ already holds this sentence.
      if (why_ != kCouldNotSave) log::logf("connect: %v", loaded.error());
      why_ = std::string(kCouldNotSave);
      return;
    }
    // The age counts from the last success: with a refresh of 100 seconds, a record registered at
    // 1000 is due again at 1100. A changed address is due at once.
    const bool due = at.address != st_.address || now - st_.at >= times_.refresh;
    if (!due) return;
  }
  Result<void> done = registerNow(at.address);
  // Only one new code is tried per pass. If that one is taken too, it counts as an ordinary
  // failure and backs off.
  if (!done && done.error().is(codeTaken())) {
    {
      MutexLock lock(mu_);
      if (auto saved = newCodeLocked(); !saved) log::logf("connect: %v", saved.error());
    }
    done = registerNow(at.address);
  }
  MutexLock lock(mu_);
  if (!done) {
    why_ = done.error().message();
    // fail_ still counts the failures before this one, so the first waits for entry 0 and the last
    // entry repeats: with three entries, the fourth failure takes min(3, 2) = 2, the third entry.
    next_ = clock_.unixSeconds() + times_.backoff[std::min<std::size_t>(fail_, times_.backoff.size() - 1)];
    ++fail_;
    log::logf("connect: %v", done.error());
    return;
  }
  fail_ = 0;
  why_.clear();
  next_ = 0;
}

void ConnectClient::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    step();
    kick_.takeWithin(times_.loop, stop);
  }
}

void ConnectClient::enable() {
  std::stop_source mine;
  {
    MutexLock lock(mu_);
    on_ = true;
    fail_ = 0;
    why_.clear();
    next_ = 0;
    // Stops an earlier loop before its source is replaced, so switching on twice leaves one loop
    // going. Copies of a stop source share one state, so loopStop_ reaches the loop that holds
    // mine.
    loopStop_.request_stop();
    loopStop_ = mine;
  }
  // The loop ends at disable (its own stop) or when the server goes (the task's stop).
  (void)tasks_.spawn([this, mine](std::stop_token life) mutable {
    std::stop_callback ending(life, [&mine] { mine.request_stop(); });
    run(mine.get_token());
  });
}

void ConnectClient::disable() {
  {
    MutexLock lock(mu_);
    on_ = false;
    loopStop_.request_stop();
  }
  (void)tasks_.spawn([this](std::stop_token) {
    // Waits for a step that may still be registering, so the record it leaves behind is forgotten
    // as well.
    MutexLock work(work_);
    {
      // Switched on again before this ran: the record is the new loop's to keep.
      MutexLock lock(mu_);
      if (on_) return;
    }
    forgetNow();
  });
}

void ConnectClient::close() {
  // Set before the kick, so that a loop woken by it finds the flag and its step returns at once.
  closing_.store(true);
  kick_.put();
}

bool ConnectClient::isOn() const {
  MutexLock lock(mu_);
  return on_;
}

Result<void> ConnectClient::renew() {
  MutexLock work(work_);
  {
    MutexLock lock(mu_);
    // Loading comes first, so a failure returns with nothing forgotten and no code replaced.
    if (auto loaded = loadLocked(); !loaded) return loaded;
  }
  // Must run before newCodeLocked, which overwrites the code that the old record's id is derived
  // from.
  forgetNow();
  Result<void> saved;
  {
    MutexLock lock(mu_);
    saved = newCodeLocked();
    fail_ = 0;
    why_.clear();
    next_ = 0;
  }
  kick_.put();
  return saved;
}

// ---- what others read ----

ConnectView ConnectClient::viewOf(const ConnectAddress& at) const {
  MutexLock lock(mu_);
  if (!on_) return {.code = "", .state = "off", .why = ""};
  if (at.address.empty()) return {.code = "", .state = "unavailable", .why = at.reason};
  if (!loadLocked()) return {.code = "", .state = "unavailable", .why = std::string(kCouldNotSave)};
  const std::string shown = connect::shownCode(st_.code);
  if (at.address == st_.address) return {.code = shown, .state = "ready", .why = ""};
  // The reason is empty until an attempt has failed, and the code is shown already though it can't
  // be used yet.
  return {.code = shown, .state = "registering", .why = why_};
}

ConnectView ConnectClient::view() const { return viewOf(remote_.connectAddress()); }

void ConnectClient::writeView(json::Writer& w) const { w.value(view()); }

std::optional<std::string> ConnectClient::readyCode() const {
  const ConnectAddress at = remote_.connectAddress();
  MutexLock lock(mu_);
  // The same test as the view's "ready", under the one lock that also reads the code, so
  // a new code made meanwhile is never handed out before it is registered.
  if (!on_ || at.address.empty() || !loadLocked() || at.address != st_.address) return std::nullopt;
  return st_.code;
}

std::string ConnectClient::publishAddress() const { return remote_.connectAddress().address; }

Result<std::string> ConnectClient::identityKey() const {
  MutexLock lock(mu_);
  // Loads the key alone, so asking for it neither reads connect.json nor draws a code.
  if (auto key = loadKeyLocked(); !key) return fail(key.error());
  return seed_;
}

std::string ConnectClient::newConnectCode() const {
  // The code is only handed to the caller: this server's own state is untouched, and a random
  // failure doesn't abort as it does in newCodeLocked.
  Result<std::string> code = connect::newCode();
  if (!code) {
    log::logf("connect: no randomness: %v", code.error());
    return "";
  }
  return *code;
}

// ---- share tickets ----

bool ConnectClient::sendTicket(std::string_view shareCode, const std::string* plain, std::chrono::milliseconds within) {
  // Held until the answer is in, as for the server's own record, so requests leave in the order
  // their stamps were drawn.
  MutexLock work(work_);
  std::string seed;
  std::int64_t ts = 0;
  {
    MutexLock lock(mu_);
    if (auto loaded = loadLocked(); !loaded) {
      log::logf("connect: %v", loaded.error());
      return false;
    }
    seed = seed_;
    ts = stampLocked();
  }
  const std::string id = connect::ticketId(shareCode);
  std::optional<std::string> message;
  if (plain != nullptr) {
    Result<connect::RegisterBody> body = connect::signedRegister(seed, id, ts, *plain, connect::ticketKey(shareCode));
    // An encoding failure becomes an empty message, which the test below turns into false before
    // anything is sent.
    if (body) message = json::encode(*body).value_or("");
  } else {
    Result<connect::ForgetBody> body = connect::signedForget(seed, id, ts);
    if (body) message = json::encode(*body).value_or("");
  }
  if (!message || message->empty()) return false;
  Result<Posted> answer = post(plain != nullptr ? "/v1/register" : "/v1/forget", *message, within);
  return answer && answer->status == 200;
}

Result<void> ConnectClient::putTicket(std::string_view shareCode, std::string_view address, std::string_view invite,
                                      std::chrono::milliseconds within) {
  auto plain = ticketBoxText(address, invite);
  // When no box text can be made, nothing is sent and no stamp is used.
  if (!plain || !sendTicket(shareCode, &*plain, within)) return fail(std::string(kTicketNotTaken));
  return {};
}

Result<void> ConnectClient::dropTicket(std::string_view shareCode, std::chrono::milliseconds within) {
  if (!sendTicket(shareCode, nullptr, within)) return fail(std::string(kTicketNotForgotten));
  return {};
}

}  // namespace vimbrel::server
