// Host calls 32, 33, 34 and 48: serial ports.
#include <cstdio>

#include "netio/port_service.hpp"
#include "platform/errors.hpp"

namespace netio {

namespace {
std::uint16_t v_u16(const hostcall::Call& c, int i) { return static_cast<std::uint16_t>(c.v(i) & 0xffffu); }
}  // namespace

std::int32_t PortService::open_serial(hostcall::Call& c) {
  const std::int64_t v0 = c.v_i64(0);
  const auto channel = static_cast<std::int32_t>(static_cast<std::uint16_t>(v0 & 0xffff));
  const std::int64_t com = v0 >> 16;  // sign preserved
  std::shared_ptr<SerialPort> port;
  const bool in_range = com >= kFirstComPort && com <= kLastComPort;
  try {
    port = std::make_shared<SerialPort>(*this, in_range ? static_cast<int>(com) : 0, channel, serial_);
  } catch (const std::bad_alloc&) {
    c.set_r0(err::kNoResources);
    return err::kNoResources;
  }
  auto ch = std::make_shared<Channel>();
  ch->handle = port->handle();
  ch->number = channel;
  ch->serial = true;
  ch->port = port;
  channels_.add(ch);
  bool ok = in_range && port->open() && port->set_up() &&
            port->set_line(kInitialBaud, kInitialDataBits, kNoParity, kOneStopBit);
  if (!ok) {
    port->close();
    // For the message view only.
    view_message("Open Port:%d to COM%d failed.\r\n", static_cast<int>(channel), static_cast<int>(com));
    c.set_r0(err::kNoResources);
    return err::kOpenFailed;
  }
  // The kernel's own line; its outcome is not part of the answer.
  (void)port->set_line(c.v_u32(1), v_u16(c, 2), v_u16(c, 4), v_u16(c, 3));
  c.set_r0(0);
  c.set_r(1, port->handle());
  return 0;
}

std::int32_t PortService::close_serial(hostcall::Call& c) {
  auto ch = channels_.find(c.v(0));
  if (!ch || !ch->serial || !(ch = channels_.remove(ch->handle))) {
    c.set_r0(err::kNoSuchChannel);
    return 0;
  }
  close_serial_channel(*ch);
  c.set_r0(0);
  return 0;
}

std::int32_t PortService::configure_serial(hostcall::Call& c) {
  auto ch = channels_.find(c.v(0));
  if (!ch || !ch->serial) {
    c.set_r0(err::kNoSuchChannel);
    return 0;
  }
  std::shared_ptr<SerialPort> port = ch->port;
  if (ch->handle == 0 || !port || !port->is_open()) {
    c.set_r0(err::kPortNotOpen);
    return 0;
  }
  c.set_r0(port->set_line(c.v_u32(1), v_u16(c, 2), v_u16(c, 4), v_u16(c, 3)) ? 0 : err::kNoResources);
  return 0;
}

std::int32_t PortService::write_serial(hostcall::Call& c) {
  const std::uint64_t handle = c.v(0);
  if (handle == 0) {
    c.set_r0(err::kBadArgument);
    return 0;
  }
  // The handle is looked up, never taken as an address.
  auto ch = channels_.find(handle);
  if (!ch || !ch->serial) {
    c.set_r0(err::kNoSuchChannel);
    return 0;
  }
  std::shared_ptr<SerialPort> port = ch->port;
  if (!port || !port->is_open()) {
    c.set_r0(err::kPortNotOpen);
    return 0;
  }
  const std::int32_t n = c.v_i32(1);
  if (n == 0) {
    c.set_r0(0);
    return 0;
  }
  const auto* p = n < 0 ? nullptr : static_cast<const std::uint8_t*>(c.buffer(0, static_cast<std::uint64_t>(n)));
  if (!p) {
    c.set_r0(err::kBadArgument);
    return 0;
  }
  // Queued for the port's thread, or refused and counted when the queue has
  // no room for it: the call never waits for the device.
  (void)port->write(p, static_cast<std::size_t>(n));
  c.set_r0(0);
  return 0;
}

}  // namespace netio
