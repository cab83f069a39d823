#include "shell/host_core.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "rtlink/crash_dump.hpp"
#include "rtlink/kernel_image.hpp"

namespace shell {

namespace {
// The driver watch looks for a driver that came back every this many ticks.
constexpr int kDriverRetryTicks = 25;  // 0.5 s
}  // namespace

void copy_virtual_cards(const config::Config& cfg, rtlink::CardRecord& r) {
  r.virtual_count = cfg.vcardnum;
  for (std::size_t k = 0; k < rtlink::kMaxVirtualCards; ++k) {
    std::snprintf(r.virtual_name[k], sizeof(r.virtual_name[k]), "%.127s", cfg.vcardname[k].c_str());
    r.virtual_type[k] = cfg.vcardid[k];
    r.adapter_description[k][0] = 0;
  }
  for (std::size_t k = 0; k < 16; ++k) r.virtual_set[k] = cfg.vcardset[k];
}

Host::~Host() = default;

bool Host::rt_running() const { return ctx_.link.rt_running.load(std::memory_order_acquire); }

void Host::apply_settings() {
  rtlink::HostSettings& s = ctx_.control.settings;
  // The executable directory is fixed for the life of the host; service
  // threads read it while a kernel runs, so it is written only once.
  if (std::string dir = platform::executable_dir(); s.exe_dir != dir) s.exe_dir = dir;
  s.memory = cfg_.memory;
  s.cpuusage = cfg_.cpuusage;
  s.config_block = cfg_.block();
  for (std::size_t i = 0; i < 16; ++i) s.comports[i] = cfg_.comport[i];
  s.kfmname = cfg_.kfmname;
  s.rtlogsave = cfg_.rtlogsave != 0;
  s.write_running = [](std::uint32_t v) { config::write_running_state(v); };
}

void Host::report_device_owner() {
  const rtlink::CardRecord& r = ctx_.link.cards[0];
  if (ctx_.link.card_count > 0 && r.driven_elsewhere)
    add_ui_thread("RT device is driven by another host; this host leaves it alone.\r\n");
}

void Host::initialise(const std::string& driver_dir) {
  initialise_without_start(driver_dir);
  automatic_start();
}

void Host::initialise_without_start(const std::string& driver_dir) {
  driver_dir_ = driver_dir;
  rtlink::install_crash_reporter();
  rtlink::Link& link = ctx_.link;
  // Host initialisation.
  link.active_service_threads.store(0);
  link.reset_cards();
  cfg_ = config::read_configuration(platform::executable_dir(), this);
  copy_virtual_cards(cfg_, link.cards[0]);
  apply_settings();
  (void)link.discover(driver_dir_);
  report_device_owner();
  (void)kimage::prepare_kernel_file_key(platform::executable_dir());  // a missing key shows later as 3212
  refresh_card_tree();
}

void Host::automatic_start() {
  std::uint32_t running = config::read_running_state();
  if (cfg_.autorunrt) {
    bool start = false;
    if (running != 0) {
      add_ui_thread("RT do not stop manual.\r\n");
      config::write_running_state(0);
      if (!tree_.match) {
        add_ui_thread("RT cardlist changed.\r\n");
        start = ui_.ask_yes_no("RT cardlist changed, do you need start?");
      }
    } else if (tree_.match) {
      start = true;
    } else {
      add_ui_thread("RT cardlist changed.\r\n");
      start = ui_.ask_yes_no("RT cardlist changed, do you need start?");
    }
    if (start) start_command();
  }
}

void Host::add_ui_thread(std::string_view text) {
  std::string entry = rtlink::timestamp(" ");
  entry.append(text);
  ui_.append_view(entry);
}

void Host::watch_driver() {
  rtlink::Link& link = ctx_.link;
  if (rt_running() && link.device_lost()) {
    ctx_.control.driver_lost();
    restart_when_driver_back_ = true;
    driver_ticks_ = 0;
    refresh_card_tree();
    return;
  }
  if (!restart_when_driver_back_ || rt_running()) return;
  if (++driver_ticks_ < kDriverRetryTicks) return;
  driver_ticks_ = 0;
  // The last run's threads must be gone before the device is reopened.
  if (link.active_service_threads.load(std::memory_order_acquire) != 0) return;
  auto dev = link.device();
  if (dev && !dev->probe_lost()) return;
  if (link.discover(driver_dir_) != 0 || link.card_count == 0 || !link.cards[0].handle_kept) return;
  refresh_card_tree();
  restart_when_driver_back_ = false;
  add_ui_thread("RT driver is back.\r\n");
  if (link.card_refresh() == 0) (void)start_sequence_with_report(StartSource::kDriverBack);
  refresh_card_tree();
}

void Host::tick() {
  ctx_.rt_log.console_and_fatal_check_ui_thread();
  watch_driver();
  // A thread that was still inside a call at the stop has left by now.
  if (!rt_running() && ctx_.control.run_memory_pending()) (void)ctx_.control.release_run_memory();
  std::string pending = ctx_.messages.pending().take();
  if (!pending.empty()) add_ui_thread(pending);
}

void Host::refresh_card_tree() {
  auto dev = ctx_.link.device();
  tree_ = build_card_tree(ctx_.link, cfg_, read_adapters(dev.get()));
  ui_.show_card_tree(tree_);
}

int Host::start_sequence_with_report(StartSource source) {
  add_ui_thread(source == StartSource::kOutside ? "RT start from Dll.\r\n" : "RT start.\r\n");
  platform::Status r = ctx_.control.start();
  if (!r.ok()) {
    std::uint32_t kernel_code = 0;
    if (sb::View v = ctx_.link.shared_block()) kernel_code = v.get(sb::kKernelErrorCode);
    int code = kernel_code != 0 ? static_cast<int>(kernel_code) : r.code();
    char line[64];
    std::snprintf(line, sizeof(line), "RT start faild:%d.", code);
    add_ui_thread(std::string(line) + "\r\n");
    if (cfg_.rtlogsave) (void)rtlink::append_rt_log(ctx_.control.settings.exe_dir, std::string(line) + "\r\n", true);
    if (source == StartSource::kButton) ui_.message_box(line);
    return code;
  }
  return 0;
}

// A device whose driver went away while the kernel was stopped is opened
// anew before a start (a start on the dead handle could only fail).
static void reopen_if_lost(rtlink::Link& link, const std::string& driver_dir) {
  if (link.device_lost() && link.active_service_threads.load() == 0) (void)link.discover(driver_dir);
}

void Host::start_command() {
  if (rt_running()) {
    ui_.message_box("RT already started.");
    return;
  }
  reopen_if_lost(ctx_.link, driver_dir_);
  restart_when_driver_back_ = false;
  if (ctx_.link.card_refresh() != 0) return;
  (void)start_sequence_with_report(StartSource::kButton);
  refresh_card_tree();
}

int Host::stop_command() {
  restart_when_driver_back_ = false;
  platform::Status r = ctx_.control.stop();
  refresh_card_tree();
  return r.code();
}

void Host::update_card_command() {
  (void)ctx_.link.discover(driver_dir_);
  report_device_owner();
  refresh_card_tree();
}

std::int64_t Host::control(std::uint32_t msg, std::uint64_t wparam, std::uint64_t) {
  if (msg == kMsgActivate) {
    ui_.activate();
    return 0;
  }
  if (msg != kMsgOutsideControl) return 0;
  switch (wparam) {
    case 0:
      return rt_running() ? 1 : 0;
    case 1: {
      if (rt_running()) return err::kNotReady;
      reopen_if_lost(ctx_.link, driver_dir_);
      restart_when_driver_back_ = false;
      if (int r = ctx_.link.card_refresh(); r != 0) return r;
      int code = start_sequence_with_report(StartSource::kOutside);
      if (code == 0) refresh_card_tree();
      return code;
    }
    case 2: {
      add_ui_thread("RT stop from Dll.\r\n");
      restart_when_driver_back_ = false;
      platform::Status r = ctx_.control.stop();
      refresh_card_tree();
      return r.code();
    }
    default:
      return err::kNotSupported;
  }
}

bool Host::exit_procedure() {
  if (rt_running()) {
    ui_.message_box("RT started, stop first.");
    return false;
  }
  for (rtlink::Service* s : ctx_.services()) s->teardown();
  return true;
}

void Host::end_if_workers_stuck(int rc) {
  if (ctx_.vision.stuck_workers() == 0) return;
  std::vector<std::string> lines;
  ctx_.vision.lingering(lines);
  tick();
  for (const std::string& line : lines) add_ui_thread(line);
  add_ui_thread("RT host ends without the worker(s) above.\r\n");
  std::fflush(nullptr);
  std::_Exit(rc);
}

void Host::shutdown() {
  if (rt_running()) (void)ctx_.control.stop();
  // Let the service threads leave their loops (the RT log thread writes its
  // "RT stop." line on the way out) before the process ends.
  (void)ctx_.wait_service_threads(3000);
}

}  // namespace shell
