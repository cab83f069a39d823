// Vision plug-ins through the development driver: real plug-in libraries
// (tests/plugins) found by the directory walk, loaded, refused and
// unloaded; commands 1 and 8 from the simulated kernel, with the inner
// functions, object rows, temporary rows and outputs; a plug-in that
// faults; registry changes meeting running calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/manager.hpp"
#include "rtlink/crash_dump.hpp"
#include "rthost_plugin.h"
#include "hostcall/numbers.hpp"
#include "support/host_process.hpp"
#include "support/vision_host.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::Record;
using namespace vision;

// A parameter entry as the kernel writes it.
struct Arg {
  std::int16_t ptype = KEXT_VALUE;
  std::uint16_t dtype = KEXT_DOUBLE;
  std::uint16_t length = 0;
  std::uint8_t isout = 0;
  double number = 0;   // VALUE; the destination of an output TABLE
  std::int32_t row = 0;  // OBJECT
  std::string text;    // STRING
};
Arg value(double v, std::uint16_t dtype = KEXT_DOUBLE) { return Arg{KEXT_VALUE, dtype, 0, 0, v, 0, {}}; }
Arg str(std::string s) { return Arg{KEXT_STRING, 0, 0, 0, 0, 0, std::move(s)}; }
Arg out_table(double destination, std::uint16_t dtype, std::uint16_t length) {
  return Arg{KEXT_TABLE, dtype, length, 1, destination, 0, {}};
}
Arg object(std::int32_t row, std::uint16_t kind, bool out = false) {
  return Arg{KEXT_OBJECT, kind, 0, static_cast<std::uint8_t>(out), 0, row, {}};
}

std::string xml_function(const std::string& name, const std::string& params = "") {
  return "<function name=\"" + name + "\">" + params + "</function>";
}
std::string xml_param(const char* ptype, const char* dtype = nullptr, int length = -1, bool out = false) {
  std::string s = "<param><ptype>" + std::string(ptype) + "</ptype>";
  if (dtype) s += "<dtype>" + std::string(dtype) + "</dtype>";
  if (length >= 0) s += "<length>" + std::to_string(length) + "</length>";
  if (out) s += "<isout>TRUE</isout>";
  return s + "</param>";
}
std::string descriptor(const std::string& functions, const std::string& version = "0.1") {
  return "<plugin version=\"" + version + "\">" + functions + "</plugin>";
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

class Plugins : public testsupport::VisionHost {
 protected:
  std::string dir;

  void SetUp() override {
    dir = tmp.path() + "/plugins/";
    fs::create_directories(dir);
    ASSERT_EQ(ky_ext_setExtPath(dir.c_str()), 0);
    VisionHost::SetUp();
    ASSERT_EQ(create_workers(0, 2), 0);
  }

  plugins::PluginManager& manager() { return ctx->plugins; }
  std::set<std::string> names() {
    auto v = manager().plugin_names();
    return std::set<std::string>(v.begin(), v.end());
  }

  // The library lib as <rel><ext> in the plug-in directory, with the
  // descriptor <rel>.xml beside it when xml is not empty.
  std::string install(const std::string& rel, const char* lib, const std::string& ext, const std::string& xml) {
    fs::path p = fs::path(dir) / (rel + ext);
    fs::create_directories(p.parent_path());
    fs::copy_file(lib, p, fs::copy_options::overwrite_existing);
    if (!xml.empty()) write_file(p.parent_path() / (p.stem().string() + ".xml"), xml);
    return p.string();
  }
  // A plug-in whose only function is named after its stem.
  std::string install_simple(const std::string& rel, const char* lib = TP_full, const std::string& ext = ".dll") {
    return install(rel, lib, ext, descriptor(xml_function(fs::path(rel).filename().string())));
  }

  static std::uint64_t entry_of(const char* name) {
    alignas(8) std::uint8_t t[sizeof(KextFuncInfo)] = {};
    EXPECT_EQ(ky_ext_getFuncInfo(name, reinterpret_cast<KextParamList*>(t)), 0) << name;
    std::uint64_t e = 0;
    std::memcpy(&e, t, 8);
    return e;
  }

  std::uint8_t* host_slot_args(unsigned slot) { return mbx::slot_at(host_shared, slot)->request.args; }
  std::uint8_t* host_slot_data(unsigned slot) { return mbx::slot_at(host_shared, slot)->response.data; }
  // The response area as the kernel reads it (its own mapping, which the
  // answer's publication orders).
  std::uint8_t* kernel_slot_data(unsigned slot) { return kernel().slot(slot)->response.data; }

  // Command 8 for the function at entry: texts placed behind the entries,
  // their host addresses in the values.
  rtsim::VisionAnswer call(std::uint64_t entry, const std::vector<Arg>& args, unsigned slot = 0) {
    Record r;
    r.at(0, entry).at(8, static_cast<std::int32_t>(args.size()));
    std::size_t data = 16 + 16 * args.size();
    for (std::size_t k = 0; k < args.size(); ++k) {
      const Arg& a = args[k];
      std::size_t off = 16 + 16 * k;
      if (a.ptype == KEXT_OBJECT) {
        r.at(off, a.row);
      } else if (a.ptype == KEXT_STRING) {
        r.text(data, a.text.c_str());
        r.at(off, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(host_slot_args(slot) + data)));
        data += (a.text.size() + 8) / 8 * 8;
      } else {
        r.at(off, a.number);
      }
      r.at(off + 8, a.ptype).at(off + 10, a.dtype).at(off + 12, a.length).at(off + 14, a.isout);
    }
    return command(8, r, slot);
  }
  rtsim::VisionAnswer call(const char* function, const std::vector<Arg>& args, unsigned slot = 0) {
    return call(entry_of(function), args, slot);
  }

  // Output k of an answer: destination and values.
  struct Output {
    std::int32_t destination = 0;
    std::vector<double> values;
    std::size_t offset = 0;
  };
  Output output(const rtsim::VisionAnswer& a, int k, unsigned slot = 0) {
    Output o;
    std::uint32_t n = 0;
    std::uint64_t addr = 0;
    std::memcpy(&o.destination, a.data.data() + 8 + 16 * k, 4);
    std::memcpy(&n, a.data.data() + 12 + 16 * k, 4);
    std::memcpy(&addr, a.data.data() + 16 + 16 * k, 8);
    o.offset = static_cast<std::size_t>(addr - reinterpret_cast<std::uintptr_t>(host_slot_data(slot)));
    for (std::uint32_t i = 0; i < n; ++i) {
      double v = 0;
      if (o.offset + 8 * (i + 1) <= a.data.size()) std::memcpy(&v, a.data.data() + o.offset + 8 * i, 8);
      o.values.push_back(v);
    }
    return o;
  }

  void image(std::int32_t r, double v) {
    auto a = command(cmd::kImageGenConst, Record().at(0, r).at(4, 4).at(8, 3).at(12, 1).at(16, KY_U8).at(24, v));
    ASSERT_EQ(a.result, 0) << text_of(a);
  }
  void matrix(std::int32_t r) {
    auto a = command(cmd::kMatGenConst, Record().at(0, r).at(4, 2).at(8, 2).at(16, 1.0));
    ASSERT_EQ(a.result, 0) << text_of(a);
  }
};

// A library the test holds itself, to see its counters after the host let
// go of it.
struct Held {
  void* h = nullptr;
  explicit Held(const std::string& path) : h(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Held() {
    if (h) ::dlclose(h);
  }
  // The plug-in's counters are written by the vision workers: read them
  // as the atomics they are.
  int counter(const char* name) const {
    auto* p = static_cast<int*>(::dlsym(h, name));
    return p ? __atomic_load_n(p, __ATOMIC_SEQ_CST) : -1;
  }
  KextHandle handle(const char* name) const {
    auto* p = static_cast<KextHandle*>(::dlsym(h, name));
    return p ? __atomic_load_n(p, __ATOMIC_SEQ_CST) : 0;
  }
};
bool loaded(const std::string& path) {
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

// ---------------------------------------------------------------- the walk

TEST_F(Plugins, DirectoryWalkTakesExactExtensionsAndStems) {
  install_simple("a");
  install("b", TP_full, ".dll", "");           // no descriptor
  install_simple("x", TP_full, ".DLL");        // not a candidate
  install_simple("y", TP_full, ".so");         // only the directory load
  install_simple("sub/deeper/Filter");
  // ky_ext_loadPlugin: ".dll" only, stems compared exactly.
  EXPECT_EQ(ky_ext_loadPlugin("filter"), 9965);
  EXPECT_EQ(ky_ext_loadPlugin("y"), 9965);
  EXPECT_EQ(ky_ext_loadPlugin("x"), 9965);
  EXPECT_EQ(ky_ext_loadPlugin("b"), 9965);
  EXPECT_EQ(ky_ext_loadPlugin("inner"), 9969);
  EXPECT_EQ(ky_ext_loadPlugin("Filter"), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "filter"}));
  EXPECT_EQ(ky_ext_loadPlugin("filter"), 9969);
  EXPECT_EQ(manager().plugin_names().front(), "inner");
  // ky_ext_loadPlugins acts only when no plug-in is loaded.
  EXPECT_EQ(ky_ext_loadPlugins(), 0);
  EXPECT_EQ(ky_ext_getPluginCount(), 1);
  EXPECT_EQ(ky_ext_unloadPlugins(), 0);
  EXPECT_EQ(ky_ext_getPluginCount(), 0);
  EXPECT_EQ(ky_ext_loadPlugins(), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "a", "y", "filter"}));
  EXPECT_EQ(ky_ext_funcVaild("FILTER"), 1);
  EXPECT_EQ(ky_ext_funcVaild("filter"), 0);  // exact compare
  EXPECT_EQ(ky_ext_pluginVaild("inner"), 1);
  EXPECT_EQ(ky_ext_getPluginFuncCount("a"), 1);
  EXPECT_EQ(ky_ext_getPluginFuncCount("none"), 0);
  EXPECT_EQ(ky_ext_getInnerFuncCount(), 14);
  EXPECT_EQ(ky_ext_getFuncCount(), 3);
  EXPECT_STREQ(ky_ext_getFuncPlugin("A"), "a");
  EXPECT_STREQ(ky_ext_getFuncPlugin("KY_EXTSETEXTPATH"), "inner");
  EXPECT_STREQ(ky_ext_getFuncPlugin("NONE"), "");
}

TEST_F(Plugins, HundredPluginsLoadNinetyNine) {
  for (int i = 0; i < 100; ++i) {
    char stem[16];
    std::snprintf(stem, sizeof(stem), "p%03d", i);
    install_simple(stem, TP_full, ".so");
  }
  EXPECT_EQ(ky_ext_loadPlugins(), 9970) << messages().pending().take();
  EXPECT_EQ(ky_ext_getPluginCount(), 99);
  EXPECT_EQ(ky_ext_getFuncCount(), 99);
}

TEST_F(Plugins, DuplicateStemsStopTheLoadAndTheVisionStart) {
  install_simple("one/a");
  install_simple("two/a");
  EXPECT_EQ(ky_ext_loadPlugins(), 9969);
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "a"}));
  // At a vision start the same tree makes the start fail.
  vision().join_workers();
  vision().stop();
  EXPECT_EQ(vision().prepare().code(), 9969);
  EXPECT_NE(messages().pending().take().find("KY init failed."), std::string::npos);
  // Without the tree it starts again, the inner plug-in in record 0.
  fs::remove_all(dir + "two");
  ASSERT_TRUE(vision().prepare().ok());
  EXPECT_EQ(manager().plugin_names(), (std::vector<std::string>{"inner", "a"}));
}

// ---------------------------------------------------------------- registration

TEST_F(Plugins, DescriptorVersionsAndFunctionMatching) {
  const std::string lib = install("a", TP_full, ".dll", "");
  struct Case {
    std::string xml;
    std::int32_t code;
  } cases[] = {
      {descriptor(xml_function("a"), "0.0"), 9954},
      {descriptor(xml_function("a"), "1"), 9966},
      {descriptor(xml_function("a"), ".5"), 9966},
      {descriptor(xml_function("a"), "1."), 9966},
      {descriptor(xml_function("a"), "0.1"), 0},
      {descriptor(xml_function("a"), "2.150"), 0},
      {"<plugin version=\"0.1\"/>", 9966},
      {"<plugin version=\"0.1\"><function name=\"a\">", 9965},
      // Grab in the descriptor, grab in the table: both GRAB.
      {descriptor(xml_function("Grab")), 0},
      // A function the library does not name; one already registered.
      {descriptor(xml_function("a") + xml_function("missing")), 9951},
      {descriptor(xml_function("ky_extloadplugin")), 9969},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    write_file(dir + "a.xml", c.xml);
    EXPECT_EQ(ky_ext_loadPlugin("a"), c.code);
    EXPECT_EQ(ky_ext_pluginVaild("a"), c.code == 0 ? 1 : 0);
    EXPECT_EQ(loaded(lib), c.code == 0) << "a refused library is unloaded again";
    ky_ext_unloadPlugin("a");
  }
  EXPECT_EQ(ky_ext_unloadPlugin("a"), 0);
  EXPECT_EQ(ky_ext_unloadPlugin("inner"), 0);
  EXPECT_EQ(ky_ext_getInnerFuncCount(), 14);
}

TEST_F(Plugins, LibraryInitVersionAndExitFunction) {
  struct Case {
    const char* stem;
    const char* lib;
    std::int32_t code;
    int exits;         // calls of its exit function after the load
    int after_unload;  // and after an unload
  } cases[] = {
      {"init5", TP_init5, 5, 1, 1},        // refused with its own code, after its exit function
      {"v00", TP_v00, 9954, 1, 1},         // version 0.0
      {"noinfo", TP_noinfo, 0, 0, 0},      // never called kext_initInfo: version 99.99, no exit function
      {"noentry", TP_noentry, 9951, 0, 0},
      {"empty", TP_empty, 9951, 1, 1},     // names no function at all
      {"full", TP_full, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    std::string path = install_simple(c.stem, c.lib);
    {
      Held held(path);
      ASSERT_NE(held.h, nullptr);
      EXPECT_EQ(ky_ext_loadPlugin(c.stem), c.code);
      EXPECT_EQ(held.counter("tp_exit_calls"), c.exits);
      ky_ext_unloadPlugin(c.stem);
      EXPECT_EQ(held.counter("tp_exit_calls"), c.after_unload);
    }
    EXPECT_FALSE(loaded(path));
  }
}

TEST_F(Plugins, LyingInformationBlocksAndLimitsAreRefusedAtRegistration) {
  struct Case {
    const char* stem;
    const char* lib;
    const char* why;
  } cases[] = {
      {"lcount", TP_lie_count, "function count"},
      {"lname", TP_lie_name, "name"},
      {"laddress", TP_lie_address, "address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    std::string path = install_simple(c.stem, c.lib);
    (void)messages().pending().take();
    EXPECT_EQ(ky_ext_loadPlugin(c.stem), 9951);
    std::string said = messages().pending().take();
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_NE(said.find(c.why), std::string::npos) << said;
    EXPECT_FALSE(loaded(path));
  }
  // A 100th kext_addFunc is refused, the 99 before it are registered.
  std::string many = install("many", TP_many, ".dll", descriptor(xml_function("many") + xml_function("f98")));
  {
    Held held(many);
    EXPECT_EQ(ky_ext_loadPlugin("many"), 0);
    EXPECT_EQ(held.counter("tp_last_add"), KEXT_ERR_NAME);
    ky_ext_unloadPlugin("many");
  }
  write_file(dir + "many.xml", descriptor(xml_function("f99")));
  EXPECT_EQ(ky_ext_loadPlugin("many"), 9951);
  // A stem longer than the plug-in name field.
  install_simple("s2345678901234567890123456789012", TP_noinfo);
  EXPECT_EQ(ky_ext_loadPlugin("s2345678901234567890123456789012"), 9967);
  EXPECT_EQ(ky_ext_getPluginCount(), 0);
}

TEST_F(Plugins, ExtPathAndFunctionInfo) {
  std::string before = ky_ext_getExtPath();
  EXPECT_EQ(before, dir);
  write_file(tmp.file("file"), "x");
  EXPECT_EQ(ky_ext_setExtPath(tmp.file("file").c_str()), 0);
  EXPECT_EQ(ky_ext_setExtPath(tmp.file("missing").c_str()), 0);
  std::string long_dir = tmp.path() + "/" + std::string(250, 'd');
  fs::create_directories(long_dir);
  EXPECT_EQ(ky_ext_setExtPath(long_dir.c_str()), 0);  // beyond 255 characters
  EXPECT_EQ(std::string(ky_ext_getExtPath()), before);
  EXPECT_STREQ(ky_ext_getPluginMVersion(), "0.1");

  // Three records: the first three inner functions, values -1.0.
  KextFuncInfo info[4];
  std::memset(info, 0x5A, sizeof(info));
  EXPECT_EQ(ky_ext_getFuncInfoAll(info, 3), 3);
  EXPECT_STREQ(info[0].name, "KY_EXTLOADPLUGIN");
  EXPECT_STREQ(info[1].name, "KY_EXTLOADPLUGINS");
  EXPECT_STREQ(info[2].name, "KY_EXTUNLOADPLUGIN");
  EXPECT_EQ(info[0].count, 1);
  EXPECT_EQ(info[0].params[0].value.number, -1.0);
  EXPECT_EQ(info[0].params[0].ptype, KEXT_STRING);
  EXPECT_EQ(info[0].params[0].reserved, 0x5A) << "the entry's last byte is not written";
  EXPECT_EQ(info[1].count, 0);
  EXPECT_EQ(info[3].name[0], 0x5A) << "nothing beyond the maximum";
  EXPECT_EQ(ky_ext_getFuncInfo("NONE", reinterpret_cast<KextParamList*>(&info[3].entry)), 8396);
}

// ---------------------------------------------------------------- command 1

TEST_F(Plugins, FunctionListCountsAndFetchesRecords) {
  install("f", TP_full, ".dll", descriptor(xml_function("grab") + xml_function("outs")));
  ASSERT_EQ(ky_ext_loadPlugin("f"), 0);
  auto a = command(1, Record().at(0, 0));
  ASSERT_EQ(a.length, 4);
  EXPECT_EQ(i32_of(a), 16);
  std::uint64_t buf = kernel().alloc(20 * sizeof(KextFuncInfo));
  a = command(1, Record().at(0, 1).at(4, 5).at(8, buf));
  EXPECT_EQ(i32_of(a), 5);
  auto* rec = reinterpret_cast<const KextFuncInfo*>(kernel().ptr(buf));
  EXPECT_STREQ(rec[0].name, "KY_EXTLOADPLUGIN");
  EXPECT_STREQ(rec[4].name, "KY_EXTPLUGINCOUNT");
  EXPECT_EQ(rec[4].count, 1);
  EXPECT_EQ(rec[4].params[0].ptype, KEXT_TABLE);
  EXPECT_EQ(rec[4].params[0].dtype, KEXT_INT32);
  EXPECT_EQ(rec[4].params[0].length, 1);
  EXPECT_EQ(rec[4].params[0].isout, 1);
  EXPECT_EQ(rec[4].entry, entry_of("KY_EXTPLUGINCOUNT"));
  EXPECT_EQ(rec[5].name[0], 0) << "five records only";
  // All of them: the plug-in's after the inner ones.
  a = command(1, Record().at(0, 1).at(4, 100).at(8, buf));
  EXPECT_EQ(i32_of(a), 16);
  EXPECT_STREQ(rec[14].name, "GRAB");
  EXPECT_STREQ(rec[15].name, "OUTS");
  // A buffer outside the kernel's memory, or one that runs out of it, is
  // refused with the host's code for a bad argument and its text; nothing
  // is written.
  std::uint64_t last = kernel().alloc(sizeof(KextFuncInfo));
  for (std::uint64_t bad : {std::uint64_t{0x10}, ~std::uint64_t{0} - 64}) {
    SCOPED_TRACE(bad);
    a = command(1, Record().at(0, 1).at(4, 5).at(8, bad));
    EXPECT_EQ(a.result, 3206);
    EXPECT_NE(text_of(a).find("bad argument"), std::string::npos) << text_of(a);
  }
  (void)last;
}

// ---------------------------------------------------------------- inner functions

TEST_F(Plugins, InnerFunctionsThroughTheGateway) {
  install_simple("filter");
  auto a = call("KY_EXTPLUGINCOUNT", {out_table(7.9, KEXT_INT32, 1)});
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.length, 592);
  EXPECT_EQ(i32_of(a, 0), 1);
  Output o = output(a, 0);
  EXPECT_EQ(o.destination, 7);
  EXPECT_EQ(o.offset, 584u);
  EXPECT_EQ(o.values, std::vector<double>{0.0});

  EXPECT_EQ(call("KY_EXTLOADPLUGIN", {str("Filter")}).result, 0);
  EXPECT_EQ(ky_ext_pluginVaild("filter"), 1);
  EXPECT_EQ(call("KY_EXTLOADPLUGIN", {str("nothing")}).result, 9980);
  EXPECT_EQ(call("KY_EXTLOADPLUGIN", {str(std::string(40, 'n'))}).result, 9980);

  struct Case {
    const char* function;
    std::vector<Arg> args;
    std::vector<double> values;
  } cases[] = {
      {"KY_EXTPLUGINCOUNT", {out_table(1, KEXT_INT32, 1)}, {1.0}},
      {"KY_EXTPLUGINFUNCCOUNT", {str("FILTER"), out_table(1, KEXT_INT32, 1)}, {1.0}},
      {"KY_EXTINNERFUNCCOUNT", {out_table(1, KEXT_INT32, 1)}, {14.0}},
      {"KY_EXTFUNCCOUNT", {out_table(1, KEXT_INT32, 1)}, {1.0}},
      {"KY_EXTPLUGINVAILD", {str("Inner"), out_table(1, KEXT_INT32, 1)}, {1.0}},
      {"KY_EXTPLUGINVAILD", {str("none"), out_table(1, KEXT_INT32, 1)}, {0.0}},
      {"KY_EXTFUNCVAILD", {str("ky_extloadplugin"), out_table(1, KEXT_INT32, 1)}, {1.0}},
      {"KY_EXTGETFUNCPLUGIN", {str("ky_extloadplugin"), out_table(1, KEXT_CHAR, 32)},
       {105.0, 110.0, 110.0, 101.0, 114.0, 0.0}},
      {"KY_EXTGETFUNCPLUGIN", {str("nothing"), out_table(1, KEXT_CHAR, 32)}, {0.0}},
      {"KY_EXTPLUGINMVERSION", {out_table(1, KEXT_CHAR, 32)}, {48.0, 46.0, 49.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    a = call(c.function, c.args);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(output(a, 0).values, c.values);
    EXPECT_EQ(a.length, static_cast<std::int32_t>(584 + 8 * c.values.size()));
  }

  // The directory: changed to a folder that exists, read back cut to 31.
  std::string other = tmp.path() + "/another-plugin-directory-with-a-long-name/";
  fs::create_directories(other);
  EXPECT_EQ(call("KY_EXTSETEXTPATH", {str(other)}).result, 0);
  EXPECT_EQ(std::string(ky_ext_getExtPath()), other);
  a = call("KY_EXTGETEXTPATH", {out_table(1, KEXT_CHAR, 32)});
  std::string back;
  for (double v : output(a, 0).values)
    if (v != 0) back += static_cast<char>(v);
  EXPECT_EQ(back, other.substr(0, 31));

  EXPECT_EQ(call("KY_EXTUNLOADPLUGIN", {str("FILTER")}).result, 0);
  EXPECT_EQ(ky_ext_getPluginCount(), 0);
  EXPECT_EQ(call("KY_EXTUNLOADPLUGINS", {}).result, 0);
}

TEST_F(Plugins, InnerFunctionsCheckTheirParameters) {
  // The gateway answers every failure 9980 without data; the function's
  // own code shows when it is called directly.
  EXPECT_EQ(call("KY_EXTPLUGINCOUNT", {}).result, 9980);
  EXPECT_EQ(call("KY_EXTPLUGINCOUNT", {}).length, 0);
  auto direct = [&](const char* name, KextParamList* p) {
    auto fn = reinterpret_cast<KextFunction>(static_cast<std::uintptr_t>(entry_of(name)));
    alignas(8) std::uint8_t block[KEXT_AREA_SIZE] = {};
    return fn(p, reinterpret_cast<KextResultBlock*>(block));
  };
  alignas(16) std::uint8_t list[KEXT_AREA_SIZE] = {};
  auto* P = reinterpret_cast<KextParamList*>(list);
  const char* long_name = "a-name-longer-than-thirty-one-characters";
  EXPECT_EQ(direct("KY_EXTPLUGINCOUNT", nullptr), 9981);
  EXPECT_EQ(direct("KY_EXTPLUGINCOUNT", P), 9982);
  P->count = 1;
  P->params[0].ptype = KEXT_TABLE;
  P->params[0].isout = 0;
  EXPECT_EQ(direct("KY_EXTPLUGINCOUNT", P), 9983);  // an input table
  P->params[0].ptype = KEXT_STRING;
  P->params[0].value.address = reinterpret_cast<std::uintptr_t>(long_name);
  EXPECT_EQ(direct("KY_EXTPLUGINVAILD", P), 9983);  // longer than the name buffer
  P->params[0].value.address = reinterpret_cast<std::uintptr_t>("inner");
  EXPECT_EQ(direct("KY_EXTPLUGINVAILD", P), 9982);  // the output is missing
  EXPECT_EQ(direct("KY_EXTLOADPLUGINS", nullptr), 0);  // checks nothing
}

// ---------------------------------------------------------------- the gateway

TEST_F(Plugins, GatewayObjectsTemporaryRowsAndReuse) {
  const std::string path = install(
      "objs", TP_full, ".dll",
      descriptor(xml_function("invert", xml_param("OBJECT", "IMAGE") + xml_param("OBJECT", "image", -1, true)) +
                 xml_function("make", xml_param("OBJECT", "IMAGE", -1, true))));
  ASSERT_EQ(ky_ext_loadPlugin("objs"), 0);
  Held held(path);
  // In and out in row 7: built in the worker's first temporary row, moved
  // into row 7 after success; row 7's input image is released by the move.
  image(7, 10);
  KyHandle input = row_at(7).handle;
  auto a = call("INVERT", {object(7, KEXT_IMAGE), object(7, KEXT_IMAGE, true)});
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.length, 584);
  EXPECT_EQ(held.handle("tp_seen_in"), input);
  KyHandle built = held.handle("tp_seen_out");
  EXPECT_NE(built, input);
  EXPECT_EQ(row_at(7).handle, built);
  EXPECT_TRUE(row_at(temp_row(0, 0)).empty());
  EXPECT_EQ(ky_obj_type(input), 0) << "the input image was released";
  double v = 0;
  ASSERT_EQ(ky_img_getValue(row_at(7).handle, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, 245.0);
  // Into another row: no temporary row.
  a = call("INVERT", {object(7, KEXT_IMAGE), object(8, KEXT_IMAGE, true)});
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(row_at(8).handle, held.handle("tp_seen_out"));
  ASSERT_EQ(ky_img_getValue(row_at(8).handle, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, 10.0);

  // An output row that owns an image keeps it; one that owns a matrix gets
  // a new image and the matrix is released.
  image(9, 1);
  KyHandle owned = row_at(9).handle;
  ASSERT_EQ(call("MAKE", {object(9, KEXT_IMAGE, true)}).result, 0);
  EXPECT_EQ(held.handle("tp_seen_out"), owned);
  EXPECT_EQ(row_at(9).handle, owned);
  matrix(10);
  KyHandle m = row_at(10).handle;
  ASSERT_EQ(call("MAKE", {object(10, KEXT_IMAGE, true)}).result, 0);
  EXPECT_EQ(ky_obj_type(row_at(10).handle), KY_TYPE_IMAGE);
  EXPECT_EQ(ky_obj_type(m), 0);

  // Row -1: 9997 at once, the function not called; a row beyond the table
  // likewise.
  int calls = held.counter("tp_calls");
  a = call("MAKE", {object(-1, KEXT_IMAGE, true)});
  EXPECT_EQ(a.result, 9997);
  EXPECT_EQ(a.length, 0);
  EXPECT_EQ(call("MAKE", {object(kRowCount, KEXT_IMAGE, true)}).result, 9997);
  EXPECT_EQ(held.counter("tp_calls"), calls);
}

TEST_F(Plugins, GatewayOutputsFailuresAndUnregisteredAddresses) {
  const std::string path = install(
      "outputs", TP_full, ".dll",
      descriptor(xml_function("outs", xml_param("TABLE", "DOUBLE", 3, true) + xml_param("TABLE", "DOUBLE", 2, true)) +
                 xml_function("fail3") +
                 xml_function("echo", xml_param("STRING") + xml_param("TABLE", "CHAR", 32, true))));
  ASSERT_EQ(ky_ext_loadPlugin("outputs"), 0);
  Held held(path);
  auto a = call("OUTS", {out_table(11, KEXT_DOUBLE, 3), out_table(12, KEXT_DOUBLE, 2)});
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.length, 624);
  EXPECT_EQ(i32_of(a, 0), 2);
  Output o0 = output(a, 0), o1 = output(a, 1);
  EXPECT_EQ(o0.offset, 584u);
  EXPECT_EQ(o1.offset, 608u);
  EXPECT_EQ(o0.destination, 11);
  EXPECT_EQ(o1.destination, 12);
  EXPECT_EQ(o0.values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(o1.values, (std::vector<double>{4, 5}));

  a = call("ECHO", {str("abc"), out_table(3, KEXT_CHAR, 32)});
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(output(a, 0).values, (std::vector<double>{97, 98, 99, 0}));

  // A function that fails after writing outputs: 9980 without data; its
  // extended error stays in the response area.
  a = call("FAIL3", {});
  EXPECT_EQ(a.result, 9980);
  EXPECT_EQ(a.length, 0);
  std::int32_t code = 0;
  std::memcpy(&code, kernel_slot_data(0) + 4, 4);
  EXPECT_EQ(code, 255);
  EXPECT_STREQ(reinterpret_cast<const char*>(kernel_slot_data(0) + 328), "Error: 0X000000FF - bad size");

  // An address the registry does not hold is never called (here: code of
  // the library that no descriptor names).
  void* unregistered = ::dlsym(held.h, "kext_pluginInit");
  ASSERT_NE(unregistered, nullptr);
  int calls = held.counter("tp_calls");
  EXPECT_EQ(call(reinterpret_cast<std::uintptr_t>(unregistered), {}).result, 9980);
  EXPECT_EQ(call(std::uint64_t{0x1234}, {}).result, 9980);
  EXPECT_EQ(held.counter("tp_calls"), calls);
  // Nor a function whose plug-in was unloaded since.
  std::uint64_t outs = entry_of("OUTS");
  ky_ext_unloadPlugin("outputs");
  EXPECT_EQ(call(outs, {out_table(1, KEXT_DOUBLE, 3), out_table(2, KEXT_DOUBLE, 2)}).result, 9980);
  EXPECT_EQ(held.counter("tp_calls"), calls);
  // A list that claims more entries than the record holds.
  EXPECT_EQ(command(8, Record().at(0, outs).at(8, 1000)).result, code::kBadRecord);
}

TEST_F(Plugins, FaultingPluginIsContainedLikeAFaultingCommand) {
  rtlink::install_crash_reporter(tmp.path());
  install("bad", TP_full, ".dll", descriptor(xml_function("crash", xml_param("OBJECT", "IMAGE"))));
  ASSERT_EQ(ky_ext_loadPlugin("bad"), 0);
  image(3, 1);
  Record r;
  r.at(0, entry_of("CRASH")).at(8, 1).at(16, std::int32_t{3}).at(24, std::int16_t{KEXT_OBJECT}).at(26, std::uint16_t{KEXT_IMAGE});
  ASSERT_TRUE(kernel().post_vision(0, 8, 1, r.bytes.data(), r.bytes.size()));
  EXPECT_FALSE(kernel().wait_vision(0, 300).answered);
  for (int i = 0; i < 200 && vision().active_workers() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(vision().active_workers(), 1);
  bool report = false;
  for (auto& e : fs::directory_iterator(tmp.path()))
    report = report || e.path().filename().string().rfind("420", 0) == 0;
  EXPECT_TRUE(report) << "a crash report was written";
  // The other worker goes on: the row and the registry were given back.
  EXPECT_EQ(command(cmd::kObjectType, Record().at(0, 3), 1).result, 0);
  EXPECT_EQ(i32_of(command(1, Record(), 1)), 15);
  EXPECT_EQ(ky_ext_unloadPlugins(), 0);
  EXPECT_EQ(ky_ext_getPluginCount(), 0);
  rtlink::install_crash_reporter();
}

// Loads and unloads on one thread while the kernel calls the plug-in's
// function on two workers: every answer is a success or 9980 (not
// registered at that moment), never a call into an unloaded library. Both
// must happen, and the changes must succeed too, or the test proved nothing.
TEST_F(Plugins, RegistryChangesMeetRunningCalls) {
  install("busy", TP_full, ".dll", descriptor(xml_function("slow")));
  ASSERT_EQ(ky_ext_loadPlugin("busy"), 0);
  std::uint64_t entry = entry_of("SLOW");
  std::atomic<bool> done{false};
  std::atomic<int> loads{0}, unloads{0};
  std::thread changer([&] {
    while (!done.load()) {
      if (ky_ext_getPluginCount() == 1 && ky_ext_unloadPlugin("busy") == 0 && ky_ext_getPluginCount() == 0) ++unloads;
      if (ky_ext_loadPlugin("busy") == 0) ++loads;
      // Loaded for a while, so that calls find it.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  int ok = 0, refused = 0;
  // Until each outcome was seen (a load tries its library in a child first,
  // which a sanitizer build makes slow), bounded in time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; std::chrono::steady_clock::now() < until &&
                  (i < 300 || ok == 0 || refused == 0 || loads.load() == 0 || unloads.load() == 0);
       ++i) {
    auto a = call(entry, {}, static_cast<unsigned>(i % 2));
    if (a.result == 0) ++ok;
    else if (a.result == 9980) ++refused;
    else ADD_FAILURE() << a.result;
  }
  done.store(true);
  changer.join();
  EXPECT_GT(ok, 0) << "no call met the plug-in loaded";
  EXPECT_GT(refused, 0) << "no call met the plug-in unloaded";
  EXPECT_GT(loads.load(), 0);
  EXPECT_GT(unloads.load(), 0);
}

// ---------------------------------------------------------------- faults and hangs while loading

bool has_crash_report(const std::string& folder) {
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind("420", 0) == 0) return true;
  return false;
}

// Libraries whose kext_pluginInit or constructors fault: refused with a
// message and a crash report, the host up. A run-time load on a worker
// leaves no lock behind (command 1 answers on the other worker, a later
// vision start passes), and a vision start skips them with a message.
TEST_F(Plugins, LibrariesThatFaultWhileLoadingAreRefused) {
  rtlink::install_crash_reporter(tmp.path());
  struct Case {
    const char* stem;
    const char* lib;
    const char* said;
  } cases[] = {
      {"finit", TP_init_fault, "its kext_pluginInit faults"},
      {"fctor", TP_ctor_fault, "faults while it is loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    install_simple(c.stem, c.lib);
    (void)messages().pending().take();
    // Through the inner function on worker 0, as the kernel loads at run time.
    EXPECT_EQ(call("KY_EXTLOADPLUGIN", {str(c.stem)}, 0).result, 9980);
    std::string said = messages().pending().take();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("skipped"), std::string::npos) << said;
    // The registry and the load lock are free: command 1 on the other
    // worker, a direct load (the same refusal), a read.
    EXPECT_EQ(i32_of(command(1, Record(), 1)), 14);
    EXPECT_EQ(ky_ext_loadPlugin(c.stem), 9950);
    EXPECT_EQ(ky_ext_pluginVaild(c.stem), 0);
    EXPECT_EQ(vision().active_workers(), 2) << "the worker that asked goes on";
  }
  EXPECT_TRUE(has_crash_report(tmp.path()));
  // A vision start: the tree is loaded without them, each named.
  install_simple("good");
  vision().join_workers();
  vision().stop();
  (void)messages().pending().take();
  ASSERT_TRUE(vision().prepare().ok());
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "good"}));
  std::string said = messages().pending().take();
  for (const char* stem : {"finit.dll skipped", "fctor.dll skipped"}) EXPECT_NE(said.find(stem), std::string::npos) << said;
  rtlink::install_crash_reporter();
}

// A descriptor that is no regular file is refused at once (9965), never
// waited on; the directory load names it and goes on.
TEST_F(Plugins, DescriptorsThatAreNoRegularFileAreRefused) {
  enum Kind { kFifo, kDevice, kFolder };
  struct Case {
    const char* stem;
    Kind kind;
  } cases[] = {{"fifo", kFifo}, {"device", kDevice}, {"folder", kFolder}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    install(c.stem, TP_full, ".dll", "");
    std::string xml = dir + c.stem + ".xml";
    switch (c.kind) {
      case kFifo: ASSERT_EQ(::mkfifo(xml.c_str(), 0600), 0); break;
      case kDevice: fs::create_symlink("/dev/zero", xml); break;
      case kFolder: fs::create_directory(xml); break;
    }
    auto t0 = std::chrono::steady_clock::now();
    auto load = std::async(std::launch::async, [&] { return ky_ext_loadPlugin(c.stem); });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // The old way blocks in the open of the FIFO: a writer lets it go.
      int w = ::open(xml.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      ADD_FAILURE() << "the load waited on the descriptor";
    }
    EXPECT_EQ(load.get(), 9965);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  install_simple("good");
  (void)messages().pending().take();
  EXPECT_EQ(ky_ext_loadPlugins(), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "good"}));
  std::string said = messages().pending().take();
  for (const Case& c : cases)
    EXPECT_NE(said.find(std::string(c.stem) + ".dll skipped: the descriptor cannot be read"), std::string::npos) << said;
}

// A library whose constructors or kext_pluginInit do not return: the load
// answers within its time limit. A constructor is ended in its trial load;
// an init is left behind and named, and until it returns every load,
// unload and vision start is refused with 212 while reads and calls go on.
TEST_F(Plugins, LoadsThatDoNotReturnAreBoundedAndNamed) {
  manager().set_load_limit(std::chrono::milliseconds(300));
  const auto limit = std::chrono::seconds(3);
  install_simple("hctor", TP_ctor_hang);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ky_ext_loadPlugin("hctor"), 9950);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
  fs::remove(dir + "hctor.dll");

  const std::string path = install_simple("hinit", TP_init_hang);
  (void)messages().pending().take();
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ky_ext_loadPlugin("hinit"), 212);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, limit);
  std::string said = messages().pending().take();
  EXPECT_NE(said.find(path + ": kext_pluginInit has not returned"), std::string::npos) << said;
  EXPECT_EQ(manager().stuck_load(), path);

  struct Change {
    const char* what;
    std::function<std::int32_t()> run;
  } changes[] = {
      {"ky_ext_loadPlugins", [] { return ky_ext_loadPlugins(); }},
      {"ky_ext_loadPlugin", [] { return ky_ext_loadPlugin("good"); }},
      {"ky_ext_unloadPlugins", [&] { return manager().unload_plugins(); }},
      {"ky_ext_unloadPlugin", [&] { return manager().unload_plugin("good"); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run(), 212);
    said = messages().pending().take();
    EXPECT_NE(said.find(std::string(c.what) + " refused: plug-in " + path + " has been in kext_pluginInit"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(i32_of(command(1, Record(), 1)), 14);
  EXPECT_EQ(call("KY_EXTPLUGINCOUNT", {out_table(1, KEXT_INT32, 1)}).result, 0);
  vision().join_workers();
  vision().stop();
  EXPECT_EQ(vision().prepare().code(), 212);
  EXPECT_NE(messages().pending().take().find("the plug-in load of this start refused"), std::string::npos);

  // Once it returns, the load it belonged to is undone and loading works
  // again: the next start loads it (its init now returns at once).
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  __atomic_store_n(static_cast<int*>(::dlsym(h, "tp_release")), 1, __ATOMIC_SEQ_CST);
  for (int i = 0; i < 500 && !manager().stuck_load().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(manager().stuck_load(), "");
  EXPECT_EQ(Held(path).counter("tp_exit_calls"), 1) << "the abandoned load was undone";
  ASSERT_TRUE(vision().prepare().ok());
  EXPECT_EQ(names(), (std::set<std::string>{"inner", "hinit"}));
  ::dlclose(h);
}

// A worker stuck in a plug-in function that never returns: the next start
// (and a host call 27) refuse while it lives, naming it; joins are bounded.
// It serves again and leaves once the function returns.
TEST_F(Plugins, AStuckWorkerIsNamedAndNeverWaitedForWithoutEnd) {
  const std::string path = install("stuck", TP_full, ".dll", descriptor(xml_function("hang")));
  ASSERT_EQ(ky_ext_loadPlugin("stuck"), 0);
  Held held(path);
  // Old code waits for the worker without end: let it go after a while so
  // that the test ends (and fails on its times).
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 400 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    __atomic_store_n(static_cast<int*>(::dlsym(held.h, "tp_release")), 1, __ATOMIC_SEQ_CST);
  });
  Record r;
  r.at(0, entry_of("HANG")).at(8, std::int32_t{0});
  ASSERT_TRUE(kernel().post_vision(0, 8, 77, r.bytes.data(), r.bytes.size()));
  EXPECT_FALSE(kernel().wait_vision(0, 200).answered);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(vision().join_workers(200));
  EXPECT_EQ(vision().stuck_workers(), 1u);
  std::vector<std::string> lines;
  vision().lingering(lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("vision worker 0 (slot 0) has not ended: in command 8, HANG of plug-in stuck for"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(create_workers(0, 2), 20006) << "no second worker beside the stuck one";
  vision().stop();
  (void)messages().pending().take();
  EXPECT_EQ(vision().prepare().code(), 212);
  EXPECT_NE(messages().pending().take().find("vision worker 0 (slot 0) has not ended"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));

  __atomic_store_n(static_cast<int*>(::dlsym(held.h, "tp_release")), 1, __ATOMIC_SEQ_CST);
  rtsim::VisionAnswer a = kernel().wait_vision(0, 5000);
  EXPECT_TRUE(a.answered) << "the request it took is answered when the function returns";
  EXPECT_TRUE(vision().join_workers());
  EXPECT_EQ(vision().stuck_workers(), 0u);
  EXPECT_TRUE(vision().prepare().ok());
  vision().attach(host_shared, link().device(), link().shared_block());
  EXPECT_EQ(create_workers(0, 2), 0);
  finished.store(true);
  watchdog.join();
}

// ---------------------------------------------------------------- the host process

// The rthost program with plug-ins in its home (the plug-in directory).
class PluginHost : public testsupport::HostProcess {
 protected:
  void SetUp() override {
    HostProcess::SetUp();
    output = tmp.file("view.txt");
    write_config("");
  }
  void install(const std::string& stem, const char* lib, const std::string& xml) {
    fs::create_directories(home + "/plugins");
    fs::copy_file(lib, home + "/plugins/" + stem + ".so");
    write_file(home + "/plugins/" + stem + ".xml", xml);
  }
  static std::optional<std::int64_t> q(std::uint64_t w) {
    return shell::control_request(shell::kMsgOutsideControl, w, 0, shell::control_socket_path(), 60000);
  }
  // SIGTERM, then at most ms for the host to end: true when it exited with
  // 0 (else it is killed).
  bool terminated_within(int ms) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < ms / 10; ++i) {
      int st = 0;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) && WEXITSTATUS(st) == 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string view() { return read_file(output); }
};

// A plug-in whose kext_pluginInit never returns: the start answers with a
// code after the load time limit, the control socket stays live, SIGTERM
// ends the host.
TEST_F(PluginHost, AnInitThatNeverReturnsLeavesTheHostLive) {
  install("hinit", TP_init_hang, descriptor(xml_function("hinit")));
  start_driver();
  spawn();
  auto t0 = std::chrono::steady_clock::now();
  auto r = q(1);
  ASSERT_TRUE(r.has_value()) << "no answer to the start";
  EXPECT_EQ(*r, 212);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(40));
  EXPECT_EQ(q(0), 0) << "the control socket answers";
  EXPECT_EQ(q(1), 212) << "refused again while the init has not returned";
  EXPECT_TRUE(terminated_within(20000));
  std::string v = view();
  EXPECT_NE(v.find("hinit.so: kext_pluginInit has not returned"), std::string::npos) << v;
  EXPECT_NE(v.find("RT start faild:212."), std::string::npos) << v;
}

// A plug-in function that never returns keeps its worker: the next start
// is refused with 212 and names the worker; SIGTERM ends the host all the
// same, naming it once more.
TEST_F(PluginHost, AStuckWorkerIsNamedAndSigtermEndsTheHost) {
  install("stuck", TP_full, descriptor(xml_function("hang")));
  start_driver();
  spawn();
  ASSERT_EQ(q(1), 0);
  rtsim::HostCall workers;
  workers.number = hostcall::call::kCreateVisionWorkers;
  workers.v[0] = 0;
  workers.v[1] = 1;
  ASSERT_TRUE(kernel().call(0, workers).done);
  std::uint64_t buf = kernel().alloc(20 * sizeof(KextFuncInfo));
  Record list;
  list.at(0, std::int32_t{1}).at(4, std::int32_t{20}).at(8, buf);
  ASSERT_TRUE(kernel().post_vision(0, 1, 1, list.bytes.data(), list.bytes.size()));
  ASSERT_TRUE(kernel().wait_vision(0, 5000).answered);
  const auto& rec = reinterpret_cast<const KextFuncInfo*>(kernel().ptr(buf))[14];
  ASSERT_STREQ(rec.name, "HANG");
  Record call;
  call.at(0, rec.entry).at(8, std::int32_t{0});
  ASSERT_TRUE(kernel().post_vision(0, 8, 2, call.bytes.data(), call.bytes.size()));
  EXPECT_FALSE(kernel().wait_vision(0, 300).answered);

  EXPECT_EQ(q(2), 0);
  EXPECT_EQ(q(1), 212);
  EXPECT_EQ(q(0), 0) << "the control socket answers";
  EXPECT_TRUE(terminated_within(30000));
  std::string v = view();
  const std::string named = "vision worker 0 (slot 0) has not ended: in command 8, HANG of plug-in stuck";
  auto first = v.find(named);
  ASSERT_NE(first, std::string::npos) << v;
  EXPECT_NE(v.find(named, first + 1), std::string::npos) << "named at the exit too:\n" << v;
  EXPECT_NE(v.find("RT host ends without the worker(s) above."), std::string::npos) << v;
}

// ---------------------------------------------------------------- the SDK example

// The example plug-in of the SDK as its author built it out of tree
// (tests/plugins/sdk_example.cmake passes its folder): found by the
// directory load that the kernel asks for, listed by command 1 and called
// through command 8 on an image with two blobs.
class SdkExample : public Plugins {
 public:
  void TestBody() override {
    const fs::path built = std::getenv("RTHOST_SDK_EXAMPLE_DIR");
    fs::create_directories(dir + "vendor");
    fs::copy_file(built / "blob.so", fs::path(dir) / "vendor" / "blob.so");
    fs::copy_file(built / "blob.xml", fs::path(dir) / "vendor" / "blob.xml");
    ASSERT_EQ(call("KY_EXTLOADPLUGINS", {}).result, 0);
    ASSERT_EQ(ky_ext_pluginVaild("blob"), 1);

    // The function's record, as the kernel fetches it.
    std::uint64_t buf = kernel().alloc(20 * sizeof(KextFuncInfo));
    auto a = command(1, Record().at(0, 1).at(4, 20).at(8, buf));
    ASSERT_EQ(i32_of(a), 15);
    const auto& rec = reinterpret_cast<const KextFuncInfo*>(kernel().ptr(buf))[14];
    ASSERT_STREQ(rec.name, "BLOB_LARGEST");
    ASSERT_EQ(rec.count, 3);
    EXPECT_EQ(rec.params[0].ptype, KEXT_OBJECT);
    EXPECT_EQ(rec.params[2].length, 3);

    // A 2 x 2 blob and a 3 x 3 blob (rows 4..6, columns 10..12).
    auto g = command(cmd::kImageGenConst, Record().at(0, 5).at(4, 20).at(8, 10).at(12, 1).at(16, KY_U8).at(24, 0.0));
    ASSERT_EQ(g.result, 0) << text_of(g);
    KyHandle img = row_at(5).handle;
    for (int y = 1; y <= 2; ++y)
      for (int x = 1; x <= 2; ++x) ASSERT_EQ(ky_img_setValue(img, x, y, 0, 200.0), 0);
    for (int y = 4; y <= 6; ++y)
      for (int x = 10; x <= 12; ++x) ASSERT_EQ(ky_img_setValue(img, x, y, 0, 220.0), 0);

    a = call(rec.entry, {object(5, KEXT_IMAGE), value(128.0), out_table(21, KEXT_DOUBLE, 3)});
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.length, 584 + 24);
    Output o = output(a, 0);
    EXPECT_EQ(o.destination, 21);
    EXPECT_EQ(o.values, (std::vector<double>{9.0, 5.0, 11.0}));
    // Above every pixel: no blob.
    a = call(rec.entry, {object(5, KEXT_IMAGE), value(250.0), out_table(21, KEXT_DOUBLE, 3)});
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(output(a, 0).values, (std::vector<double>{0.0, 0.0, 0.0}));
    // Parameters of other kinds: the plug-in's own error, 9980 to the kernel.
    a = call(rec.entry, {value(1.0), value(128.0), out_table(21, KEXT_DOUBLE, 3)});
    EXPECT_EQ(a.result, 9980);
    std::int32_t own = 0;
    std::memcpy(&own, kernel_slot_data(0) + 4, 4);
    EXPECT_EQ(own, 1);
  }
};

// Registered only when the example was built (the discovery of the suite's
// tests does not see it).
[[maybe_unused]] const bool kSdkExampleRegistered = [] {
  const char* d = std::getenv("RTHOST_SDK_EXAMPLE_DIR");
  if (!d || !*d) return false;
  ::testing::RegisterTest("SdkExample", "LargestBlobThroughCommand8", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> SdkExample* { return new SdkExample(); });
  return true;
}();

}  // namespace
