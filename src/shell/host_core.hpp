// The host without its widgets: initialisation, the commands, outside
// control (message 1033), the 20 ms timer work and the exit procedure. The
// window and the headless host drive it from their user-interface thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/card_tree.hpp"
#include "shell/config/config.hpp"
#include "shell/host_context.hpp"

namespace shell {

inline constexpr std::uint32_t kMsgOutsideControl = 1033;
inline constexpr std::uint32_t kMsgActivate = 6;  // a second instance asks for the window

// What the host core needs from the user interface.
class Ui {
 public:
  virtual ~Ui() = default;
  // Adds a piece of text at the end of the message view.
  virtual void append_view(std::string_view piece) = 0;
  virtual void message_box(std::string_view text) = 0;
  virtual bool ask_yes_no(std::string_view text) = 0;
  virtual void show_card_tree(const CardTree& tree) = 0;
  virtual void activate() {}
};

// The host core is the message view of the layers below it: lines they add
// (user-interface thread) become timestamped entries of the Ui's view.
class Host : public rtlink::MessageView {
 public:
  explicit Host(Ui& ui) : ui_(ui), ctx_(*this) {}
  ~Host() override;

  // Host initialisation in the documented order, the card tree, and the
  // automatic start. driver_dir empty: the environment's driver directory.
  void initialise(const std::string& driver_dir = {});
  // The same in two parts, for the window, which adds its notification icon
  // between them.
  void initialise_without_start(const std::string& driver_dir = {});
  void automatic_start();

  // One timestamped entry in the message view (user-interface thread).
  void add_ui_thread(std::string_view text) override;

  // Timer 1 (20 ms): kernel console and fatal error check, pending text,
  // and the driver watch: a driver that went away under a running kernel
  // ends the run, and the run starts again once the driver is back.
  void tick();

  // The commands.
  void start_command();          // Start button
  int stop_command();            // Stop button (after the password gate)
  void update_card_command();    // UpdateCard (after the gate); returns after the tree refresh
  void refresh_card_tree();
  const CardTree& card_tree() const { return tree_; }

  // Outside control: message, wParam, lParam -> result.
  std::int64_t control(std::uint32_t msg, std::uint64_t wparam, std::uint64_t lparam);

  // The exit procedure; false (and the message box) while the kernel runs.
  bool exit_procedure();
  // SIGTERM / end of session: stop when the kernel runs.
  void shutdown();
  // The last step of the exit: when a vision worker never came back (a
  // plug-in function that does not return), names it and ends the process
  // at once with rc, as the host's own objects cannot be freed under it.
  void end_if_workers_stuck(int rc);

  config::Config& cfg() { return cfg_; }
  HostContext& ctx() { return ctx_; }
  rtlink::Link& link() { return ctx_.link; }
  // Applies the configuration to the kernel run settings (after a change).
  void apply_settings();
  bool rt_running() const;

 private:
  // Who asked for a start: the Start button (a box on failure), outside
  // control, or the driver watch after the driver came back (no box).
  enum class StartSource { kButton, kOutside, kDriverBack };
  int start_sequence_with_report(StartSource source);
  void watch_driver();
  void report_device_owner();
  Ui& ui_;
  HostContext ctx_;
  // The driver went away under a running kernel: look for it again and
  // start the kernel once it is back.
  bool restart_when_driver_back_ = false;
  int driver_ticks_ = 0;
  config::Config cfg_;
  CardTree tree_;
  std::string driver_dir_;
};

// Copies the virtual cards of the configuration into the first card record
// and clears its adapter descriptions.
void copy_virtual_cards(const config::Config& cfg, rtlink::CardRecord& r);

}  // namespace shell
