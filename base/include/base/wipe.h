// Overwrites secrets so that no copy outlives its use: the one wipe every
// passphrase, community and key goes through.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string>
#include <vector>

namespace upsprobe {

// Zeros `size` octets at `data` in a way the compiler may not drop.
inline void WipeBytes(void* data, std::size_t size) noexcept {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

// Zeros a string's octets, then empties it.
inline void Wipe(std::string& secret) noexcept {
  WipeBytes(secret.data(), secret.size());
  secret.clear();
}

// Zeros a buffer's octets, then empties it.
template <typename T>
inline void Wipe(std::vector<T>& secret) noexcept {
  WipeBytes(secret.data(), secret.size() * sizeof(T));
  secret.clear();
}

}  // namespace upsprobe
