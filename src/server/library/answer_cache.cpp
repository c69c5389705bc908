#include "server/library/answer_cache.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <ctime>
#include <new>
#include <span>

#include "base/text.h"

#include "server/front/gzip.h"

namespace vimbrel::server {

std::string stateTag(std::string_view variant, std::string_view stamp) {
  // Drawn once: tags of an earlier run of the program never name an answer of this one.
  static const std::array<unsigned char, 16> kRun = [] {
    std::array<unsigned char, 16> r{};
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) {
      // Without the system's randomness the start time still sets runs apart.
      const auto now = static_cast<std::uint64_t>(std::time(nullptr));
      std::memcpy(r.data(), &now, sizeof now);
    }
    return r;
  }();
  Stamp text;
  text.add(std::string_view(reinterpret_cast<const char*>(kRun.data()), kRun.size()));
  text.add(variant);
  text.add(stamp);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.text().data(), text.text().size(), digest, &len, EVP_sha256(), nullptr);
  std::string tag = "\"";
  tag += text::hexLower(std::span(digest, 12));
  tag += '"';
  return tag;
}

void* mapPages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmapPages(void* p, std::size_t bytes) { ::munmap(p, bytes); }

void Stamp::add(std::uint64_t v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  text_.append(bytes, sizeof bytes);
}

void Stamp::add(std::string_view s) {
  add(static_cast<std::uint64_t>(s.size()));
  text_.append(s);
}

void Stamp::add(const std::vector<std::string>& list) {
  add(static_cast<std::uint64_t>(list.size()));
  for (const std::string& s : list) add(std::string_view(s));
}

const std::string& AnswerStore::Answer::gzipped() const {
  std::call_once(zipOnce_, [this] { zipped_ = gzipInPieces(bytes); });
  return zipped_;
}

AnswerStore::AnswerStore(std::size_t maxVariants, std::size_t maxBytes)
    : maxVariants_(maxVariants < 1 ? 1 : maxVariants), maxBytes_(maxBytes) {}

AnswerStore::Kept AnswerStore::get(const std::string& variant, const std::string& stamp, const Build& build) {
  std::shared_ptr<Variant> v;
  {
    AnswerBytes dropped;
    std::lock_guard lock(mu_);
    auto it = variants_.find(variant);
    if (it == variants_.end()) {
      ages_.push_front(variant);
      v = std::make_shared<Variant>();
      v->age = ages_.begin();
      variants_.emplace(variant, v);
      dropOld(v.get(), dropped);
    } else {
      v = it->second;
      ages_.splice(ages_.begin(), ages_, v->age);
      if (v->answer && v->stamp == stamp) return v->answer;
    }
  }

  std::lock_guard building(v->building);
  std::size_t want = 0;
  AnswerBytes room;
  {
    // The caller that held the variant before may have built it at this very stamp.
    std::lock_guard lock(mu_);
    if (v->answer && v->stamp == stamp) return v->answer;
    if (v->answer) want = v->answer->bytes.size() + v->answer->bytes.size() / 16;
    if (spare_.capacity() >= want && (want == 0 || spare_.capacity() <= 2 * want)) room = std::move(spare_);
  }
  room.clear();
  if (room.capacity() < want) {
    AnswerBytes fresh;
    fresh.reserve(want);
    room = std::move(fresh);
  }
  std::optional<AnswerBytes> bytes = build(std::move(room));
  if (!bytes) {
    std::lock_guard lock(mu_);
    ++builds_;
    return nullptr;
  }
  // A buffer grown by doubling may hold twice its bytes; what is kept holds only them.
  if (bytes->capacity() > bytes->size() + bytes->size() / 4) bytes->shrink_to_fit();
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<const Answer> last;
  {
    std::lock_guard lock(mu_);
    last = v->answer;  // only this caller replaces it
  }
  answer->tag = last && last->bytes == *bytes ? last->tag : stateTag(variant, stamp);
  last.reset();
  answer->bytes = std::move(*bytes);
  AnswerBytes dropped;  // freed after the lock is let go
  std::lock_guard lock(mu_);
  ++builds_;
  if (v->listed) {
    if (v->answer) bytes_ -= v->answer->bytes.size();
    bytes_ += answer->bytes.size();
  }
  v->stamp = stamp;
  std::shared_ptr<Answer> old = std::move(v->answer);
  v->answer = answer;
  if (old) dropped = recycle(std::move(old));
  if (v->listed) dropOld(v.get(), dropped);
  return answer;
}

// An answer no one holds any more gives its buffer to the next build, whose answer is
// about as large: its pages are already the process's, so writing into it costs no page
// faults, and the memory it takes stays the same from build to build. Gives back the
// buffer that is to be freed.
AnswerBytes AnswerStore::recycle(std::shared_ptr<Answer> old) {
  // Taken out of the store under its lock, `old` can gain no new holder.
  if (old.use_count() != 1) return {};
  if (old->bytes.capacity() <= spare_.capacity()) return std::move(old->bytes);
  AnswerBytes previous = std::move(spare_);
  spare_ = std::move(old->bytes);
  return previous;
}

// Drops the least recently asked variants while the store holds too many or too much.
void AnswerStore::dropOld(const Variant* keep, AnswerBytes& dropped) {
  while (!ages_.empty() && (variants_.size() > maxVariants_ || bytes_ > maxBytes_)) {
    auto it = variants_.find(ages_.back());
    if (it->second.get() == keep) {
      if (variants_.size() == 1) return;
      // The one to keep is the oldest: it was just asked for, so it moves to the front.
      ages_.splice(ages_.begin(), ages_, it->second->age);
      continue;
    }
    if (it->second->answer) {
      bytes_ -= it->second->answer->bytes.size();
      AnswerBytes freed = recycle(std::move(it->second->answer));
      if (freed.capacity() > dropped.capacity()) std::swap(freed, dropped);
    }
    it->second->listed = false;
    ages_.pop_back();
    variants_.erase(it);
  }
}

std::uint64_t AnswerStore::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

std::size_t AnswerStore::variants() const {
  std::lock_guard lock(mu_);
  return variants_.size();
}

std::size_t AnswerStore::bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

}  // namespace vimbrel::server
