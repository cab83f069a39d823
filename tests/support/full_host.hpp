// The whole host core (no widgets) in this process against a development
// driver in this process, in a private home with the demonstration kernel
// files, a private runtime directory and a private profile location.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.hpp"
#include "driver/kernel_api.hpp"
#include "platform/paths.hpp"
#include "rtlink/kernel_control.hpp"
#include "rtlink/link.hpp"
#include "shell/host_core.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class TestUi : public shell::Ui {
 public:
  std::string view;
  std::vector<std::string> boxes;
  std::vector<std::string> questions;
  bool answer = false;
  shell::CardTree tree;
  int activations = 0;
  void append_view(std::string_view piece) override { view.append(piece); }
  void message_box(std::string_view text) override { boxes.emplace_back(text); }
  bool ask_yes_no(std::string_view text) override {
    questions.emplace_back(text);
    return answer;
  }
  void show_card_tree(const shell::CardTree& t) override { tree = t; }
  void activate() override { ++activations; }
};

class FullHost : public ::testing::Test {
 public:
  TempDir tmp;
  std::string home, driver_dir;
  std::unique_ptr<rtsim::Driver> drv;
  TestUi ui;
  std::unique_ptr<shell::Host> host;

  rtsim::Kernel& kernel() { return drv->device(0).kernel(); }
  rtlink::Link& link() { return host->ctx().link; }
  rtlink::KernelControl& control() { return host->ctx().control; }
  rtlink::HostMessages& messages() { return host->ctx().messages; }
  sb::View block() { return sb::View(drv->device(0).shared_block()->view); }

  void SetUp() override {
    home = tmp.file("home");
    driver_dir = tmp.file("driver");
    std::filesystem::create_directories(tmp.file("run"));
    std::filesystem::create_directories(home);
    for (const char* f : {"rtkernel.kfm", "rtboot.dat", "rtkernel.key"})
      std::filesystem::copy_file(std::string(RTHOST_BINARY_DIR) + "/demo-home/" + f, home + "/" + f);
    ::setenv("XDG_RUNTIME_DIR", tmp.file("run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    platform::set_home(home);
  }

  void write_config(const std::string& text) {
    std::ofstream(home + "/TervaneRtConfig.ini") << "[config]\n" << text;
  }

  const std::string& home_path() const { return home; }
  void write_config_public(const std::string& text) { write_config(text); }

  void start_driver(std::size_t devices = 1, rtsim::DeviceOptions d = {}) {
    rtsim::Options o;
    o.dir = driver_dir;
    o.devices.assign(devices, d);
    drv = std::make_unique<rtsim::Driver>(o);
  }

  void init_host() {
    host = std::make_unique<shell::Host>(ui);
    host->initialise(driver_dir);
  }

  // Waits until every service thread of the last run is gone.
  bool wait_idle(int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (link().active_service_threads.load() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string read_file(const std::string& path) { return testsupport::read_file(path); }

  void TearDown() override {
    if (host) {
      if (link().rt_running.load()) (void)control().stop();
      EXPECT_TRUE(wait_idle());
      (void)link().discover(tmp.file("none"));
      link().reset_cards();
    }
    host.reset();
    drv.reset();
    platform::set_home("");
  }
};

}  // namespace testsupport
