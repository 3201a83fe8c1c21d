#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A set of distinct texts, each known by a number given in the order the
// texts came: 0, 1, 2 and so on. Hash and Equal say which texts count as the
// same (Equal texts must have equal hashes); the first of them is the one
// kept. The texts are copied back to back into blocks that never move, so a
// text's bytes stay in place while the set grows, and a large set costs its
// bytes plus about 24 bytes a text. Tables of tens of thousands of GUIDs or
// cell texts are built with it.
template <typename Hash, typename Equal>
class TTextSet {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Makes room for count texts in the table (the bytes are taken as they come).
  void Reserve(size_t count) {
    if ((count + 1) * 2 > slots_.size()) Rehash(count);
  }

  // The number of the text, adding a copy of it when the set has no text
  // Equal to it yet; then *added (when given) is set to true, else to false.
  std::uint32_t Add(std::string_view text, bool* added = nullptr) {
    Reserve(places_.size() + 1);
    const auto hash = static_cast<std::uint32_t>(Hash()(text));
    const size_t mask = slots_.size() - 1;
    size_t slot = hash & mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t id = slots_[slot] - 1;
      if (places_[id].hash == hash && Equal()(Text(id), text)) {
        if (added != nullptr) *added = false;
        return id;
      }
    }
    const auto id = static_cast<std::uint32_t>(places_.size());
    places_.push_back(Store(text, hash));
    slots_[slot] = id + 1;
    if (added != nullptr) *added = true;
    return id;
  }

  // The number of the text Equal to text, kNone when there is none.
  std::uint32_t Find(std::string_view text) const {
    if (slots_.empty()) return kNone;
    const auto hash = static_cast<std::uint32_t>(Hash()(text));
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const std::uint32_t id = slots_[slot] - 1;
      if (places_[id].hash == hash && Equal()(Text(id), text)) return id;
    }
    return kNone;
  }

  // The bytes of the text with that number (id < Size()).
  std::string_view Text(std::uint32_t id) const {
    const Place& place = places_[id];
    return std::string_view(blocks_[place.block].data() + place.offset, place.size);
  }

  size_t Size() const { return places_.size(); }

 private:
  // Blocks start small, so that a small set stays small, and double up to
  // about a megabyte; a longer text gets a block of its own size.
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLargestBlock = size_t{1} << 20;

  struct Place {
    std::uint32_t block;
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t hash;
  };

  Place Store(std::string_view text, std::uint32_t hash) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
      const size_t room =
          blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, 2 * blocks_.back().capacity());
      blocks_.emplace_back().reserve(std::max(room, text.size()));
    }
    std::string& block = blocks_.back();
    const Place place{static_cast<std::uint32_t>(blocks_.size() - 1),
                      static_cast<std::uint32_t>(block.size()),
                      static_cast<std::uint32_t>(text.size()), hash};
    block.append(text);
    return place;
  }

  // Open addressing over a power of two of slots, never more than half of
  // them taken: a slot holds a text's number plus one, or 0 when free.
  void Rehash(size_t count) {
    size_t size = 16;
    while (size < 2 * (count + 1)) size *= 2;
    size = std::max(size, 2 * slots_.size());
    std::vector<std::uint32_t> slots(size, 0);
    const size_t mask = size - 1;
    for (std::uint32_t id = 0; id < places_.size(); ++id) {
      size_t slot = places_[id].hash & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = id + 1;
    }
    slots_ = std::move(slots);
  }

  std::vector<std::string> blocks_;
  std::vector<Place> places_;
  std::vector<std::uint32_t> slots_;
};
