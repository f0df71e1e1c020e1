/*
 * Implements the RC4 key stream and the per-page key derived from it; because the stream is XORed
 * in, applying either function twice restores the data.
 */
#include "rc4.h"

#include <array>
#include <utility>

namespace vornel::engine {

void Rc4Apply(std::span<const uint8_t> key, std::span<uint8_t> data) {
  // An empty key leaves the data unchanged.
  if (key.empty()) return;
  std::array<uint8_t, 256> state;
  for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (size_t i = 0; i < state.size(); ++i) {
    j = static_cast<uint8_t>(j + state[i] + key[i % key.size()]);
    std::swap(state[i], state[j]);
  }
  uint8_t x = 0;
  uint8_t y = 0;
  for (uint8_t& byte : data) {
    x = static_cast<uint8_t>(x + 1);
    y = static_cast<uint8_t>(y + state[x]);
    std::swap(state[x], state[y]);
    byte ^= state[static_cast<uint8_t>(state[x] + state[y])];
  }
}

void Rc4ApplyPage(uint32_t database_key, uint32_t page_number, std::span<uint8_t> page) {
  // Each page gets its own key: database key 0x12345678 on page 2 gives 0x1234567A, fed as the
  // bytes 7A 56 34 12.
  const uint32_t key = database_key ^ page_number;
  const std::array<uint8_t, 4> key_bytes = {
      static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
      static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
  Rc4Apply(key_bytes, page);
}

}  // namespace vornel::engine
