// Crash reports for faults inside service calls (host calls, vision
// commands). The report file is written from the signal handler with
// async-signal-safe calls only: signal, fault address, registers, raw stack
// words, a backtrace and /proc/self/maps, as <dump folder>/420<pid>.dmp.
// The folder is not created by the host. The prepared path is the one
// process-wide state here: the signal handler cannot be handed a context.
#pragma once
#include <string>

#include "platform/fault_guard.hpp"
#include "rtlink/host_messages.hpp"

namespace rtlink {

inline constexpr const char* kDefaultDumpFolder = "/var/crash/Tervane/";

// Installs the reporter (idempotent). The folder may be changed at any time
// before a fault; an empty folder restores the default.
void install_crash_reporter(const std::string& folder = {});
std::string dump_folder();
std::string dump_path();

// The rest of the crash dump filter, run after the guard caught a fault:
// reports through the host message output whether the dump was written.
// Always returns 1 (the caller handles the fault).
int crash_dump_filter(HostMessages& messages, const platform::FaultInfo& info);

}  // namespace rtlink
