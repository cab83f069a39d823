#include "rtlink/messages.hpp"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_log.hpp"

namespace rtlink {

void MessageView::addf_ui_thread(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::size_t len = static_cast<std::size_t>(n) < sizeof(buf) ? static_cast<std::size_t>(n) : sizeof(buf) - 1;
  add_ui_thread(std::string_view(buf, len));
}

void DebugView::add_ui_thread(std::string_view text) { platform::debug_output(text); }

}  // namespace rtlink
