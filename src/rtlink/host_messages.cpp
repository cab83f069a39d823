#include "rtlink/host_messages.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/debug_log.hpp"

namespace rtlink {

bool HostMessages::write_ring(std::string_view text) {
  platform::MutexLock g(ring_mu_);
  sb::View v(ring_.load(std::memory_order_acquire));
  if (!v) return false;
  constexpr std::size_t kSize = sb::kRingSize;
  std::size_t n = text.size();
  if (n >= kSize) return false;  // a text that does not fit the local buffer counts as too long
  std::uint32_t w = v.get(sb::kHostMsgWrite) % kSize;
  std::uint32_t r = v.get(sb::kHostMsgRead) % kSize;
  long free = (w >= r ? static_cast<long>(r) - static_cast<long>(w) + static_cast<long>(kSize)
                      : static_cast<long>(r) - static_cast<long>(w)) - 2;
  if (free < 0) free = 0;
  if (n > static_cast<std::size_t>(free)) return false;
  std::uint8_t* data = v.bytes(sb::kHostMsgData);
  if (kSize - w > n) {
    std::memcpy(data + w, text.data(), n);
  } else {
    std::size_t first = kSize - w;
    std::memcpy(data + w, text.data(), first);
    std::memcpy(data, text.data() + first, n - first);
  }
  // Full barrier, then the index: pairs with the kernel's acquire load of W.
  v.set(sb::kHostMsgWrite, static_cast<std::uint32_t>((w + n) % kSize));
  return true;
}

void PendingText::append(std::string_view text) {
  if (text.size() > 4095) text = text.substr(0, 4095);
  platform::MutexLock g(mu_);
  // Nobody drains it (no window, or a stuck timer): keep the newest text and
  // a bounded amount of it, as the message view itself does.
  constexpr std::size_t kLimit = 1000000;
  if (text_.size() + text.size() > kLimit) text_.erase(0, std::min(text_.size(), text_.size() + text.size() - kLimit));
  text_.append(text);
}

std::string PendingText::take() {
  platform::MutexLock g(mu_);
  std::string out;
  out.swap(text_);
  return out;
}

void HostMessages::post_any_thread(const char* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::size_t len = std::strlen(buf);  // at most 2047 characters
  std::string_view text(buf, len);
  platform::debug_output(text);
  write_ring(text);
  pending_.append(text);
}

}  // namespace rtlink
