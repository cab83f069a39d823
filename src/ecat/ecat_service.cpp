#include "ecat/ecat_service.hpp"

#include <cinttypes>
#include <cstring>
#include <new>

#include "hostcall/dispatcher.hpp"
#include "hostcall/numbers.hpp"
#include "hostcall/table.hpp"
#include "platform/errors.hpp"

namespace ecat {

EcatService::EcatService(hostcall::Dispatcher& queue4, rtlink::HostMessages& messages)
    : queue4_(queue4), messages_(messages), packet_library_(packet_library_from_environment()) {}

void EcatService::set_packet_library(std::string file) {
  platform::MutexLock g(mu_);
  packet_library_ = std::move(file);
}

EcatService::~EcatService() { close_all(false); }

void EcatService::register_calls(hostcall::Table& t) {
  t.set<&EcatService::open_adapter>(hostcall::call::kOpenEthercatAdapter, "open EtherCAT adapter", *this);
  t.set<&EcatService::send_frame>(hostcall::call::kSendEthercatFrame, "send EtherCAT frame", *this);
}

platform::Status EcatService::start(const rtlink::Run&) {
  platform::MutexLock g(mu_);
  accepting_ = true;
  return {};
}

void EcatService::stop() { close_all(true); }

void EcatService::teardown() { close_all(false); }

std::int32_t EcatService::open_adapter(hostcall::Call& c) {
  const hc::Entry& e = c.entry();
  const void* end = std::memchr(e.d, 0, sizeof(e.d));
  // A name without its NUL inside the inline data names no adapter.
  std::string name = end ? std::string(reinterpret_cast<const char*>(e.d)) : std::string();
  OpenResult r = end ? open(c.v_i32(0), name)
                     : OpenResult{static_cast<std::int32_t>(kNoSuchAdapter), {}};
  c.set_r0(r.code);
  // R1 bytes 0..5; bytes 6 and 7 keep what the kernel wrote.
  if (r.code == 0) std::memcpy(&c.entry().r[1], r.mac.data(), r.mac.size());
  return err::kOk;
}

std::int32_t EcatService::send_frame(hostcall::Call& c) {
  const std::int32_t number = c.v_i32(0);
  const std::int32_t length = c.v_i32(2);
  if (!valid_send(number, length)) {
    c.set_r0(err::kBadArgument);
    return err::kOk;
  }
  auto dev = device(number);
  if (!dev) {
    c.set_r0(0);
    return err::kOk;
  }
  const void* frame = c.buffer(0, static_cast<std::uint64_t>(length));
  if (!frame) {
    c.set_r0(err::kBadArgument);
    return err::kOk;
  }
  // A frame that did not go out is reported: the adapter is gone (18) or
  // refused it (33).
  c.set_r0(dev->send(frame, static_cast<std::uint32_t>(length)));
  return err::kOk;
}

OpenResult EcatService::open(std::int32_t number, const std::string& name) {
  OpenResult r;
  auto code = [&](std::uint32_t v) {
    r.code = static_cast<std::int32_t>(v);  // sign-extended from 32 bits
    return r;
  };
  if (!valid(number)) return code(err::kBadArgument);
  const auto n = static_cast<std::size_t>(number);
  std::string library;
  {
    platform::MutexLock g(mu_);
    if (!accepting_) return code(err::kNotReady);
    if (slots_[n].device || slots_[n].opening) return code(err::kNotReady);
    slots_[n].opening = true;
    library = packet_library_;
  }
  std::shared_ptr<AdapterCounters> counters;
  std::shared_ptr<CEcNdisDevice> dev;
  try {
    counters = std::make_shared<AdapterCounters>();
    dev = std::make_shared<CEcNdisDevice>(name, number, queue4_, counters, messages_, library);
  } catch (const std::bad_alloc&) {
    platform::MutexLock g(mu_);
    slots_[n].opening = false;
    return code(err::kNoDevice);
  }
  std::uint32_t rc = dev->open();
  bool keep = false;
  {
    platform::MutexLock g(mu_);
    slots_[n].opening = false;
    if (rc == 0 && accepting_) {
      slots_[n].device = dev;
      slots_[n].counters = counters;
      slots_[n].name = name;
      keep = true;
    }
  }
  if (!keep) {
    if (rc == 0) rc = err::kNotReady;  // the stop came first
    else
      messages_.post_any_thread("EtherCAT adapter %d (%s) cannot be opened: %s.\r\n", number, name.c_str(),
                                dev->open_error().c_str());
    dev->close();
    return code(rc);
  }
  r.mac = dev->mac();
  return r;
}

std::int64_t EcatService::send(std::int32_t number, const void* frame, std::int32_t length) {
  if (!valid_send(number, length)) return err::kBadArgument;
  if (auto dev = device(number)) return dev->send(frame, static_cast<std::uint32_t>(length));
  return 0;
}

std::shared_ptr<CEcNdisDevice> EcatService::device(std::int32_t n) {
  if (!valid(n)) return nullptr;
  platform::MutexLock g(mu_);
  return slots_[static_cast<std::size_t>(n)].device;
}

bool EcatService::is_open(std::int32_t number) { return device(number) != nullptr; }

std::shared_ptr<const AdapterCounters> EcatService::adapter_counters(std::int32_t number) const {
  if (!valid(number)) return nullptr;
  platform::MutexLock g(mu_);
  return slots_[static_cast<std::size_t>(number)].counters;
}

void EcatService::close_all(bool report) {
  std::array<std::shared_ptr<CEcNdisDevice>, kAdapterSlots> open;
  {
    platform::MutexLock g(mu_);
    accepting_ = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) open[i] = std::move(slots_[i].device);
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!open[i]) continue;
    // Joined first, so that the counters are final.
    open[i]->close();
    if (!report) continue;
    std::shared_ptr<const AdapterCounters> c = adapter_counters(static_cast<std::int32_t>(i));
    if (!c) continue;
    auto v = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
    messages_.post_any_thread("EtherCAT adapter %zu (%s): %" PRIu64 " frames received, %" PRIu64
                              " delivered, %" PRIu64 " dropped (queue 4 full), %" PRIu64
                              " dropped (capture buffer full), %" PRIu64 " dropped (too long), %" PRIu64
                              " not EtherCAT; %" PRIu64 " sent, %" PRIu64 " send failures.\r\n",
                              i, open[i]->name().c_str(), v(c->received), v(c->delivered), v(c->queue_full),
                              v(c->capture_dropped), v(c->too_long), v(c->not_ethercat), v(c->sent),
                              v(c->send_failed));
  }
}

void EcatService::counters(std::vector<rtlink::Counter>& out) const {
  std::array<std::shared_ptr<AdapterCounters>, kAdapterSlots> c;
  {
    platform::MutexLock g(mu_);
    for (std::size_t i = 0; i < slots_.size(); ++i) c[i] = slots_[i].counters;
  }
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i]) c[i]->report(static_cast<int>(i), out);
}

}  // namespace ecat
