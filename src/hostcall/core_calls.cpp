#include "hostcall/core_calls.hpp"

#include "platform/errors.hpp"

namespace hostcall {

std::int32_t CoreCalls::not_supported(Call& c) {
  c.set_r0(err::kNotSupported);
  return 0;
}

std::int32_t CoreCalls::no_operation(Call& c) {
  c.set_r0(0);
  return 0;
}

// A0: the wanted name, read with the same bound as every kernel text; a
// name without its NUL within the bound names no host call.
std::int32_t CoreCalls::look_up_named(Call& c) {
  KernelText wanted = c.text(0);
  c.set_r0(wanted.terminated ? table_.find_named(wanted.view()) : -1);
  return 0;
}

std::int32_t CoreCalls::start_rt_log(Call& c) {
  platform::Status r = rt_log_.start_thread();
  if (!r.ok()) return r.code();  // the result field stays unwritten
  c.set_r0(0);
  return 0;
}

void CoreCalls::register_calls(Table& t) {
  t.set<&CoreCalls::not_supported>(call::kNotSupported8, "not supported", *this);
  t.set<&CoreCalls::no_operation>(call::kNoOperation25, "no operation", *this);
  t.set<&CoreCalls::look_up_named>(call::kLookUpNamed, "look up named host call", *this);
  t.set<&CoreCalls::no_operation>(call::kNoOperation37, "no operation", *this);
  t.set<&CoreCalls::not_supported>(call::kNotSupported49, "not supported", *this);
  t.set<&CoreCalls::start_rt_log>(call::kStartRtLog, "start RT log thread", *this);
}

}  // namespace hostcall
