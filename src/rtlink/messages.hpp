// The message view of the main window, as the layers below the window reach
// it. Only the user-interface thread may add to it; service threads use the
// host message output (host_messages.hpp) instead, whose text the 20 ms
// timer brings into the view.
#pragma once
#include <string_view>

namespace rtlink {

class MessageView {
 public:
  virtual ~MessageView() = default;
  // Adds one entry; the view adds the timestamp. User-interface thread only.
  virtual void add_ui_thread(std::string_view text) = 0;
  // printf-style convenience (at most 4095 characters).
  void addf_ui_thread(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

// A view that sends every entry to the debug output (tests, tools, and the
// host before its window exists).
class DebugView : public MessageView {
 public:
  void add_ui_thread(std::string_view text) override;
};

}  // namespace rtlink
