// The registry lock's scoped holders (manager.hpp explains the rule).
#pragma once
#include "plugins/manager.hpp"

namespace plugins {

// The registry lock this thread holds: a plug-in function or a plug-in's
// kext_pluginInit asking the manager runs inside it.
extern thread_local const PluginManager* t_holder;
extern thread_local int t_mode;  // 1 shared, 2 exclusive

class RT_SCOPED_CAPABILITY PluginManager::Reader {
 public:
  explicit Reader(PluginManager& m) RT_ACQUIRE_SHARED(m.mu_) RT_NO_THREAD_SAFETY_ANALYSIS : m_(m), locked_(!m.inside()) {
    if (!locked_) return;
    m_.mu_.lock_shared();
    t_holder = &m_;
    t_mode = 1;
  }
  ~Reader() RT_RELEASE() RT_NO_THREAD_SAFETY_ANALYSIS {
    if (!locked_) return;
    t_mode = 0;
    t_holder = nullptr;
    m_.mu_.unlock_shared();
  }
  bool locked() const { return locked_; }

 private:
  PluginManager& m_;
  bool locked_;
};

class RT_SCOPED_CAPABILITY PluginManager::Writer {
 public:
  explicit Writer(PluginManager& m) RT_ACQUIRE(m.mu_) : m_(m) {
    m_.mu_.lock();
    t_holder = &m_;
    t_mode = 2;
  }
  ~Writer() RT_RELEASE() {
    t_mode = 0;
    t_holder = nullptr;
    m_.mu_.unlock();
  }

 private:
  PluginManager& m_;
};

// Gives the registry back after a fault inside a plug-in function (the
// holder's destructor never ran).
void release_registry_after_fault(void* manager);

}  // namespace plugins
