// The registry lock's scoped holders (manager.hpp explains the rule).
#pragma once
#include "plugins/manager.hpp"

namespace plugins {

// The registry lock this thread holds, or that this thread runs plug-in code
// for the manager: a plug-in function, exit function or kext_pluginInit
// asking the manager. Changes asked for from there are refused.
extern thread_local const PluginManager* t_holder;
extern thread_local int t_mode;
inline constexpr int kHeldShared = 1;
inline constexpr int kHeldExclusive = 2;
inline constexpr int kLoaderThread = 3;  // kext_pluginInit on a loader thread, no lock held
// The load lock this thread holds (given back after a fault).
extern thread_local PluginManager* t_load_holder;

class RT_SCOPED_CAPABILITY PluginManager::Reader {
 public:
  explicit Reader(PluginManager& m) RT_ACQUIRE_SHARED(m.mu_) RT_NO_THREAD_SAFETY_ANALYSIS
      : m_(m), locked_(!(t_holder == &m && (t_mode == kHeldShared || t_mode == kHeldExclusive))) {
    if (!locked_) return;
    m_.mu_.lock_shared();
    saved_holder_ = t_holder;
    saved_mode_ = t_mode;
    t_holder = &m_;
    t_mode = kHeldShared;
  }
  ~Reader() RT_RELEASE() RT_NO_THREAD_SAFETY_ANALYSIS {
    if (!locked_) return;
    t_mode = saved_mode_;
    t_holder = saved_holder_;
    m_.mu_.unlock_shared();
  }
  bool locked() const { return locked_; }

 private:
  PluginManager& m_;
  bool locked_;
  const PluginManager* saved_holder_ = nullptr;
  int saved_mode_ = 0;
};

class RT_SCOPED_CAPABILITY PluginManager::Writer {
 public:
  explicit Writer(PluginManager& m) RT_ACQUIRE(m.mu_) : m_(m) {
    m_.mu_.lock();
    t_holder = &m_;
    t_mode = kHeldExclusive;
  }
  ~Writer() RT_RELEASE() {
    t_mode = 0;
    t_holder = nullptr;
    m_.mu_.unlock();
  }

 private:
  PluginManager& m_;
};

class RT_SCOPED_CAPABILITY PluginManager::LoadLock {
 public:
  explicit LoadLock(PluginManager& m) RT_ACQUIRE(m.load_mu_) : m_(m) {
    m_.load_mu_.lock();
    t_load_holder = &m_;
  }
  ~LoadLock() RT_RELEASE() {
    t_load_holder = nullptr;
    m_.load_mu_.unlock();
  }

 private:
  PluginManager& m_;
};

}  // namespace plugins
