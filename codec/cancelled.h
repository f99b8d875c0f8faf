// The stop a user asks for, carried out of long work as an exception.
#pragma once

#include <atomic>
#include <stdexcept>

namespace fic {

// Thrown out of a search, the encoder or the decoder when the caller asked it to stop.
struct Cancelled : std::runtime_error {
  Cancelled() : std::runtime_error("Cancelled") {}
};

inline bool CancelSet(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

inline void ThrowIfCancelled(const std::atomic<bool>* cancel) {
  if (CancelSet(cancel)) throw Cancelled();
}

}  // namespace fic
