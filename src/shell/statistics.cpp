/*
 * Takes a snapshot of the host's state and renders it as JSON or as a terminal page.
 * statistics_answer chooses by the request word: collect_statistics copies the live figures into a
 * Statistics value, and the formatters then work on that copy alone. The counters are read while
 * calls go on, so figures of one entry may come from slightly different moments. Times stay in
 * nanoseconds until they are printed. Requests of the vision inspector are passed on to it.
 */
#include "shell/statistics.hpp"

#include <cinttypes>
#include <cstdio>

#include "shell/host_context.hpp"
#include "vision/inspector.hpp"

namespace shell {

namespace {

// Quotes, backslashes and control characters are escaped. Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 text whole; the unsigned cast stops a negative char from counting as a control
// character.
std::string json_text(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += c;
    else if (static_cast<unsigned char>(c) < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      o += b;
    } else {
      o += c;
    }
  }
  return o + "\"";
}

void calls_json(std::string& o, const std::vector<CallStats>& v) {
  o += "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    const CallStats& c = v[i];
    char b[160];
    // The name is appended outside the buffer, so its length cannot cut the JSON short.
    std::snprintf(b, sizeof b, "%s{\"number\":%u,\"name\":", i ? "," : "", c.number);
    o += b;
    o += json_text(c.name);
    // Whole microseconds, rounded down: 1999 ns gives 1, 999 ns gives 0.
    std::snprintf(b, sizeof b, ",\"count\":%" PRIu64 ",\"longest_us\":%" PRIu64 ",\"mean_us\":%" PRIu64 "}", c.count,
                  c.longest_ns / 1000, c.mean_ns / 1000);
    o += b;
  }
  o += "]";
}

// Keeps one decimal, so short calls stay visible on the page: 1500 ns gives 1.5, where the JSON
// shows 1.
std::string us(std::uint64_t ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", static_cast<double>(ns) / 1000.0);
  return b;
}

void calls_text(std::string& o, const char* title, const std::vector<CallStats>& v) {
  o += title;
  o += v.empty() ? "  (none called)\n" : "";
  if (!v.empty()) o += "  number  count        longest us  mean us  name\n";
  for (const CallStats& c : v) {
    char b[200];
    std::snprintf(b, sizeof b, "  %6u  %-11" PRIu64 "  %10s  %7s  %s\n", c.number, c.count, us(c.longest_ns).c_str(),
                  us(c.mean_ns).c_str(), c.name.c_str());
    o += b;
  }
}

}  // namespace

Statistics collect_statistics(HostContext& ctx) {
  Statistics s;
  s.driver = ctx.link.device() != nullptr;
  s.kernel_running = ctx.link.rt_running.load(std::memory_order_acquire);
  s.cards = ctx.link.card_count;
  // The steady clock keeps the uptime right when the wall clock is set.
  s.uptime_s = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - ctx.started).count());
  s.vision_workers = ctx.vision.active_workers();
  for (const rtlink::Service* svc : ctx.services()) {
    ServiceStats st;
    st.name = svc->name();
    std::vector<rtlink::Counter> c;
    svc->counters(c);
    for (const rtlink::Counter& x : c) st.counters.emplace_back(x.name, x.value);
    s.services.push_back(std::move(st));
  }
  for (std::uint32_t n = 0; n < hostcall::call::kTableSize; ++n) {
    const hostcall::Slot& slot = ctx.table.slot(n);
    std::uint64_t count = slot.calls.load(std::memory_order_relaxed);
    // Besides keeping the list short, this guards the division by count below. With a total of
    // 9000 ns over 4 calls the mean is 2250 ns.
    if (count == 0) continue;
    // A null name becomes empty text, because a std::string must not be built from a null pointer.
    s.host_calls.push_back({n, slot.name ? slot.name : "", count, slot.longest_ns.load(std::memory_order_relaxed),
                            slot.total_ns.load(std::memory_order_relaxed) / count});
  }
  for (std::int32_t n = 0; n < static_cast<std::int32_t>(vision::CommandTable::kSize); ++n) {
    // The result is used unchecked: find() has to return an entry for every number below kSize,
    // assigned or not.
    const vision::Command* c = ctx.vision.commands().find(n);
    std::uint64_t count = c->calls.load(std::memory_order_relaxed);
    if (count == 0) continue;
    s.vision_commands.push_back({static_cast<std::uint32_t>(n), c->name ? c->name : "", count,
                                 c->longest_ns.load(std::memory_order_relaxed),
                                 c->total_ns.load(std::memory_order_relaxed) / count});
  }
  return s;
}

std::string statistics_json(const Statistics& s) {
  std::string o = "{";
  char b[200];
  std::snprintf(b, sizeof b,
                "\"driver\":%s,\"kernel_running\":%s,\"cards\":%u,\"uptime_s\":%" PRIu64 ",\"vision_workers\":%d,",
                s.driver ? "true" : "false", s.kernel_running ? "true" : "false", s.cards, s.uptime_s,
                s.vision_workers);
  o += b;
  o += "\"services\":[";
  for (std::size_t i = 0; i < s.services.size(); ++i) {
    // The comma goes before each element but the first, so none trails at the end.
    o += i ? ",{\"name\":" : "{\"name\":";
    o += json_text(s.services[i].name);
    o += ",\"counters\":{";
    for (std::size_t k = 0; k < s.services[i].counters.size(); ++k) {
      o += k ? "," : "";
      o += json_text(s.services[i].counters[k].first);
      std::snprintf(b, sizeof b, ":%" PRIu64, s.services[i].counters[k].second);
      o += b;
    }
    o += "}}";
  }
  o += "],\"host_calls\":";
  calls_json(o, s.host_calls);
  o += ",\"vision_commands\":";
  calls_json(o, s.vision_commands);
  o += "}\n";
  return o;
}

std::string statistics_text(const Statistics& s, bool status_only) {
  std::string o;
  char b[200];
  std::snprintf(b, sizeof b, "kernel: %s   RT devices: %u%s   up %" PRIu64 " s   vision workers: %d\n",
                s.kernel_running ? "running" : "stopped", s.cards, s.driver ? "" : " (no driver)", s.uptime_s,
                s.vision_workers);
  o += b;
  o += "services:\n";
  for (const ServiceStats& st : s.services) {
    o += "  " + st.name;
    for (const auto& [name, value] : st.counters) {
      std::snprintf(b, sizeof b, "  %s=%" PRIu64, name.c_str(), value);
      o += b;
    }
    o += "\n";
  }
  // The status page ends here; the call tables are left out.
  if (status_only) return o;
  calls_text(o, "host calls:\n", s.host_calls);
  calls_text(o, "vision commands:\n", s.vision_commands);
  return o;
}

// The words must match exactly. For an unknown request the empty answer makes the server close
// without sending, which stats_request reports as nullopt.
std::string statistics_answer(HostContext& ctx, std::string_view request) {
  if (request == "json") return statistics_json(collect_statistics(ctx));
  if (request == "text") return statistics_text(collect_statistics(ctx));
  if (request == "status") return statistics_text(collect_statistics(ctx), true);
  if (vision::is_request(request)) return vision::answer(ctx.vision, request);
  return {};
}

}  // namespace shell
