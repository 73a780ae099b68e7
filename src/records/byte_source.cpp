#include "records/byte_source.h"

#include <algorithm>
#include <cstring>

namespace vantor::records {

Result<size_t> MemoryByteSource::read(std::span<char> buffer) {
  size_t n = std::min({buffer.size(), bytes_.size(), chunk_});
  if (n > 0) std::memcpy(buffer.data(), bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

Result<size_t> CappedByteSource::read(std::span<char> buffer) {
  // One byte more than the cap is asked for, so the refusal never depends on how the
  // inner source splits its data.
  uint64_t room = cap_ + 1 - seen_;
  if (room == 0) return fail(message_);
  size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), room));
  VANTOR_TRY(size_t n, inner_.read(buffer.first(want)));
  seen_ += n;
  if (seen_ > cap_) return fail(message_);
  return n;
}

}  // namespace vantor::records
