// The memory of an answer that is asked for again and again: per variant (one viewer's
// view of it), the last encoded bytes, their content tag, and the stamp of the state they
// were built from. A poll whose stamp equals the kept one is answered from memory, with
// neither a build nor an encoding nor a hash.
//
// The tag names the state, not the bytes: a digest of the variant, the stamp and a number
// drawn when the process starts (so a tag of an earlier run never matches), which costs
// nothing however large the answer. Equal stamps give one answer, so equal tags mean
// equal bytes; a new stamp whose answer is byte for byte the kept one keeps its tag, so
// the tag moves exactly when the bytes do.
//
// The stamp is the caller's: a text made of cheap facts (change counts, flags, progress
// numbers) read before anything the answer is built from. Read in that order, a kept
// answer is never older than its stamp, so an equal stamp later means nothing it shows
// has moved since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/answers.h"

namespace vimbrel::server {

// Builds a stamp: each value appended in a form of fixed width, texts with their length
// first, so that two different sequences never give the same stamp.
class Stamp {
 public:
  void add(std::uint64_t v);
  void add(std::int64_t v) { add(static_cast<std::uint64_t>(v)); }
  void add(int v) { add(static_cast<std::int64_t>(v)); }
  void add(bool v) { text_.push_back(v ? '\1' : '\0'); }
  void add(std::string_view s);
  void add(const std::vector<std::string>& list);
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The tag of the variant's answer at the stamp: the first 12 bytes of a SHA-256 over the
// process's own random number, the variant and the stamp, in 24 lower-case hexadecimal
// digits in double quotes (the form answerTag gives).
std::string stateTag(std::string_view variant, std::string_view stamp);

// Memory for answers of megabytes: pages mapped for each one alone (smaller ones come
// from the heap). A kept answer is replaced by one built on another thread, so in the
// threads' heaps the freed megabytes would sit between other blocks, kept from the
// system; mapped pages go back to it the moment they are freed.
void* mapPages(std::size_t bytes);
void unmapPages(void* p, std::size_t bytes);
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

template <class T>
struct PageAllocator {
  using value_type = T;  // NOLINT(readability-identifier-naming): the name allocators must have
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kMappedFrom) return std::allocator<T>().allocate(n);
    return static_cast<T*>(mapPages(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kMappedFrom) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmapPages(p, n * sizeof(T));
    }
  }
  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

// The encoded bytes of an answer.
using AnswerBytes = std::basic_string<char, std::char_traits<char>, PageAllocator<char>>;

class AnswerStore {
 public:
  struct Answer final : KeptAnswer {
    AnswerBytes bytes;  // the encoded answer, its final line feed included
    std::string tag;    // stateTag(variant, stamp) of the first stamp that gave these bytes

    // The gzip form of `bytes`, made by the first reader that asks and kept with them, so
    // that a house full of pollers after a change shares one compression.
    const std::string& gzipped() const override;
    std::string_view keptBytes() const override { return {bytes.data(), bytes.size()}; }
    std::string_view keptTag() const override { return tag; }

   private:
    mutable std::once_flag zipOnce_;
    mutable std::string zipped_;
  };
  using Kept = std::shared_ptr<const Answer>;
  // Builds into `room`: an empty text with room for the variant's last answer and a
  // sixteenth more (none for a variant's first answer), so that the new one needs no
  // growing; often the buffer of an earlier answer that no one holds any more.
  using Build = std::function<std::optional<AnswerBytes>(AnswerBytes room)>;

  // At most `maxVariants` variants and `maxBytes` bytes of answers are kept; beyond
  // either, the least recently asked variants go (the one just built always stays).
  explicit AnswerStore(std::size_t maxVariants = 64, std::size_t maxBytes = std::size_t{64} << 20);
  AnswerStore(const AnswerStore&) = delete;
  AnswerStore& operator=(const AnswerStore&) = delete;

  // The variant's answer for the state `stamp`: the kept one when it was built at an equal
  // stamp; else `build` runs and what it gives is kept. One caller of a variant builds at
  // a time: a second one waits for it and takes its answer when the stamps are equal. The
  // lock of the whole store is never held while building, so other variants are answered
  // meanwhile. Null when `build` fails (nothing is kept then).
  Kept get(const std::string& variant, const std::string& stamp, const Build& build);

  // How many times `build` ran, and what is kept now.
  std::uint64_t builds() const;
  std::size_t variants() const;
  std::size_t bytes() const;

 private:
  struct Variant {
    std::mutex building;  // held by the one caller that builds this variant
    // Under the store's lock:
    std::string stamp;
    std::shared_ptr<Answer> answer;
    bool listed = true;  // still in the store (not dropped while it was being built)
    std::list<std::string>::iterator age;
  };

  void dropOld(const Variant* keep, AnswerBytes& dropped);
  AnswerBytes recycle(std::shared_ptr<Answer> old);

  const std::size_t maxVariants_;
  const std::size_t maxBytes_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Variant>> variants_;
  std::list<std::string> ages_;  // variant keys, most recently asked first
  std::size_t bytes_ = 0;
  std::uint64_t builds_ = 0;
  AnswerBytes spare_;  // the buffer of an answer no longer kept nor held, for the next build
};

}  // namespace vimbrel::server
