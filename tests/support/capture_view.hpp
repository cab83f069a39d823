// A message view that keeps every entry, for tests of code that reports to
// the main window's view.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "rtlink/messages.hpp"

namespace testsupport {

class CaptureView : public rtlink::MessageView {
 public:
  explicit CaptureView(std::vector<std::string>& out) : out_(out) {}
  void add_ui_thread(std::string_view text) override { out_.emplace_back(text); }

 private:
  std::vector<std::string>& out_;
};

}  // namespace testsupport
