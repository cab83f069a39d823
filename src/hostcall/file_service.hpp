// File service host calls: files, directory searches and trees, character
// set conversion and time texts for the kernel.
//
// File handles are host addresses of file records; search handles are
// numbers from a table of live searches. Both are looked up in their table
// before use, so a handle the kernel made up or already closed is answered
// as invalid and never dereferenced.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "hostcall/file_paths.hpp"
#include "hostcall/file_tree.hpp"
#include "hostcall/service.hpp"
#include "platform/thread_annotations.hpp"
#include "rtlink/host_messages.hpp"

namespace filesvc {

// An open file. The handle the kernel holds is the record's address.
struct FileRecord {
  std::FILE* stream = nullptr;
  std::uint32_t mark = 0;  // kFileRecordMark while open
  std::mutex mu;           // one operation at a time; close waits for the others
};

// Live records by handle. A handle is valid only while its record is in
// here with the mark set; anything else the kernel passes is not touched.
template <class Record>
class LiveTable {
 public:
  std::shared_ptr<Record> find(std::uint64_t h) {
    platform::MutexLock g(mu_);
    auto it = live_.find(h);
    return it == live_.end() ? nullptr : it->second;
  }
  bool remove(std::uint64_t h) {
    platform::MutexLock g(mu_);
    return live_.erase(h) != 0;
  }
  std::size_t size() const {
    platform::MutexLock g(mu_);
    return live_.size();
  }
  // Empties the table and hands back what it held.
  std::vector<std::shared_ptr<Record>> take_all() {
    platform::MutexLock g(mu_);
    std::vector<std::shared_ptr<Record>> out;
    for (auto& [h, r] : live_) out.push_back(std::move(r));
    live_.clear();
    return out;
  }

 protected:
  void insert(std::uint64_t h, std::shared_ptr<Record> r) {
    platform::MutexLock g(mu_);
    live_[h] = std::move(r);
  }
  mutable platform::Mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Record>> live_ RT_GUARDED_BY(mu_);
};

class FileTable : public LiveTable<FileRecord> {
 public:
  // The handle is the record's address.
  std::uint64_t add(std::shared_ptr<FileRecord> r) {
    auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(r.get()));
    insert(h, std::move(r));
    return h;
  }
};

struct SearchSlot {
  std::mutex mu;
  Search search;
};

class SearchTable : public LiveTable<SearchSlot> {
 public:
  std::uint64_t add(std::shared_ptr<SearchSlot> s) {
    std::uint64_t h = next_.fetch_add(1, std::memory_order_relaxed);  // never 0 or the invalid value
    insert(h, std::move(s));
    return h;
  }

 private:
  std::atomic<std::uint64_t> next_{1};
};

class FileService : public hostcall::HostCallService {
 public:
  explicit FileService(rtlink::HostMessages& m) : messages(m) {}
  const char* name() const override { return "file service"; }
  void register_calls(hostcall::Table& t) override;
  // Closes every file and search the kernel left open.
  void stop() override;

  // Open file records and searches (handles the kernel holds).
  std::size_t open_file_records();
  std::size_t open_searches();

  // The service's state, for its handlers.
  FileTable files;
  SearchTable searches;
  // Files and searches the kernel holds open.
  void counters(std::vector<rtlink::Counter>& out) const override {
    out.push_back({"open_files", files.size()});
    out.push_back({"open_searches", searches.size()});
  }
  hostcall::PathMap path_map;
  rtlink::HostMessages& messages;
};

}  // namespace filesvc
