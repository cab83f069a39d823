// A service that serves host calls: the service seam (rtlink/service.hpp)
// plus the registration of its handlers in the host-call table.
#pragma once

#include "hostcall/table.hpp"
#include "rtlink/service.hpp"

namespace hostcall {

class HostCallService : public rtlink::Service {
 public:
  // Fills the service's slots (host initialisation, before any run).
  virtual void register_calls(Table& t) = 0;
};

}  // namespace hostcall
