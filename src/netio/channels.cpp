/*
 * Keeps two mutex-guarded collections of shared records: sockets keyed by descriptor number, and
 * channels in order of arrival. Lookups hand out shared pointers, so a record outlives its removal
 * while a caller still holds it. A descriptor is closed by an explicit close or, failing that,
 * when the last holder lets its record go.
 */
#include "netio/channels.hpp"

#include <unistd.h>

#include <algorithm>

namespace netio {

Socket::~Socket() { (void)close(); }

bool Socket::close() {
  platform::MutexLock g(mu_);
  if (fd_ < 0) return false;
  ::close(fd_);
  // The -1 makes a later close, including the destructor's, return false instead of closing a
  // reused number.
  fd_ = -1;
  return true;
}

std::shared_ptr<Socket> SocketTable::add(int fd) {
  auto s = std::make_shared<Socket>(fd);
  platform::MutexLock g(mu_);
  // A record still listed under this number is replaced, not closed here; its other holders keep
  // it.
  live_[fd] = s;
  return s;
}

std::shared_ptr<Socket> SocketTable::find(std::int64_t handle) {
  platform::MutexLock g(mu_);
  auto it = live_.find(handle);
  return it == live_.end() ? nullptr : it->second;
}

void SocketTable::forget(const std::shared_ptr<Socket>& s) {
  platform::MutexLock g(mu_);
  auto it = live_.find(s->handle());
  if (it != live_.end() && it->second == s) live_.erase(it);
}

bool SocketTable::close(const std::shared_ptr<Socket>& s) {
  // Out of the table first: once the descriptor is closed its number may
  // come back for a new socket, whose record must stay.
  forget(s);
  return s->close();
}

std::vector<std::shared_ptr<Socket>> SocketTable::take_all() {
  platform::MutexLock g(mu_);
  std::vector<std::shared_ptr<Socket>> out;
  // Moving leaves null pointers in the map, so the clear must follow under the same lock.
  for (auto& [h, s] : live_) out.push_back(std::move(s));
  live_.clear();
  return out;
}

std::size_t SocketTable::size() {
  platform::MutexLock g(mu_);
  return live_.size();
}

void ChannelList::add(std::shared_ptr<Channel> c) {
  platform::MutexLock g(mu_);
  list_.push_back(std::move(c));
}

std::shared_ptr<Channel> ChannelList::find(std::uint64_t handle) {
  platform::MutexLock g(mu_);
  auto it = std::find_if(list_.rbegin(), list_.rend(), [&](const auto& c) { return c->handle == handle; });
  return it == list_.rend() ? nullptr : *it;
}

std::shared_ptr<Channel> ChannelList::remove(std::uint64_t handle) {
  platform::MutexLock g(mu_);
  auto it = std::find_if(list_.rbegin(), list_.rend(), [&](const auto& c) { return c->handle == handle; });
  if (it == list_.rend()) return nullptr;
  std::shared_ptr<Channel> c = std::move(*it);
  // A reverse iterator's base is one place further on: in {a, b, c} with b found, it.base() is at
  // c and next(it).base() at b.
  list_.erase(std::next(it).base());
  return c;
}

std::vector<std::shared_ptr<Channel>> ChannelList::snapshot() {
  platform::MutexLock g(mu_);
  return {list_.rbegin(), list_.rend()};
}

std::vector<std::shared_ptr<Channel>> ChannelList::take_all() {
  platform::MutexLock g(mu_);
  std::vector<std::shared_ptr<Channel>> out(list_.rbegin(), list_.rend());
  list_.clear();
  return out;
}

std::size_t ChannelList::size() {
  platform::MutexLock g(mu_);
  return list_.size();
}

}  // namespace netio
