// The host calls that belong to no service: 8 and 49 (not supported), 25
// and 37 (no operation), 28 (look up a named host call), and 50, which
// starts the RT log thread.
#pragma once

#include "hostcall/service.hpp"
#include "rtlink/rt_log.hpp"

namespace hostcall {

class CoreCalls : public HostCallService {
 public:
  CoreCalls(const Table& table, rtlink::RtLog& rt_log) : table_(table), rt_log_(rt_log) {}
  const char* name() const override { return "core host calls"; }
  void register_calls(Table& t) override;

  std::int32_t not_supported(Call& c);
  std::int32_t no_operation(Call& c);
  std::int32_t look_up_named(Call& c);
  std::int32_t start_rt_log(Call& c);

 private:
  const Table& table_;
  rtlink::RtLog& rt_log_;
};

}  // namespace hostcall
