// The service manager (systemd) seen from a service: readiness, stopping,
// the watchdog, the status line, and whether standard output goes to the
// journal (then lines carry their priority as "<N>"). Everything quietly
// does nothing when the process was not started by the service manager.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

void notify_ready(const std::string& status = {});
void notify_stopping();
void notify_status(const std::string& status);
// The watchdog interval the manager asked for, in microseconds (0: none).
std::uint64_t watchdog_interval_us();
void notify_watchdog();
// True when standard output is the journal's stream.
bool stdout_is_journal();

// Syslog priorities for "<N>" prefixes.
inline constexpr int kPriorityError = 3;
inline constexpr int kPriorityWarning = 4;
inline constexpr int kPriorityNotice = 5;
inline constexpr int kPriorityInfo = 6;

}  // namespace platform
