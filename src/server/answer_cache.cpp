#include "server/answer_cache.h"

#include <cstring>

#include "server/answers.h"

namespace vimbrel::server {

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

AnswerStore::AnswerStore(std::size_t maxVariants, std::size_t maxBytes)
    : maxVariants_(maxVariants < 1 ? 1 : maxVariants), maxBytes_(maxBytes) {}

AnswerStore::Kept AnswerStore::get(const std::string& variant, const std::string& stamp, const Build& build) {
  std::shared_ptr<Variant> v;
  {
    std::lock_guard lock(mu_);
    auto it = variants_.find(variant);
    if (it == variants_.end()) {
      ages_.push_front(variant);
      v = std::make_shared<Variant>();
      v->age = ages_.begin();
      variants_.emplace(variant, v);
      dropOld(v.get());
    } else {
      v = it->second;
      ages_.splice(ages_.begin(), ages_, v->age);
      if (v->answer && v->stamp == stamp) return v->answer;
    }
  }

  std::lock_guard building(v->building);
  {
    // The caller that held the variant before may have built it at this very stamp.
    std::lock_guard lock(mu_);
    if (v->answer && v->stamp == stamp) return v->answer;
  }
  std::optional<std::string> bytes = build();
  if (!bytes) {
    std::lock_guard lock(mu_);
    ++builds_;
    return nullptr;
  }
  // A buffer grown by doubling may hold twice its bytes; what is kept holds only them.
  if (bytes->capacity() > bytes->size() + bytes->size() / 4) bytes->shrink_to_fit();
  auto answer = std::make_shared<Answer>();
  answer->tag = answerTag(*bytes);
  answer->bytes = std::move(*bytes);
  std::lock_guard lock(mu_);
  ++builds_;
  if (v->listed) {
    if (v->answer) bytes_ -= v->answer->bytes.size();
    bytes_ += answer->bytes.size();
  }
  v->stamp = stamp;
  v->answer = answer;
  if (v->listed) dropOld(v.get());
  return answer;
}

// Drops the least recently asked variants while the store holds too many or too much.
void AnswerStore::dropOld(const Variant* keep) {
  while (!ages_.empty() && (variants_.size() > maxVariants_ || bytes_ > maxBytes_)) {
    auto it = variants_.find(ages_.back());
    if (it->second.get() == keep) {
      if (variants_.size() == 1) return;
      // The one to keep is the oldest: it was just asked for, so it moves to the front.
      ages_.splice(ages_.begin(), ages_, it->second->age);
      continue;
    }
    if (it->second->answer) bytes_ -= it->second->answer->bytes.size();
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
