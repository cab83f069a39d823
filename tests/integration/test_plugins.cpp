// Vision plug-ins through the development driver: real plug-in libraries
// (tests/plugins) found by the directory walk, loaded, refused and
// unloaded; commands 1 and 8 from the simulated kernel, with the inner
// functions, object rows, temporary rows and outputs; a plug-in that
// faults; registry changes meeting running calls.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plugins/manager.hpp"
#include "rtlink/crash_dump.hpp"
#include "rthost_plugin.h"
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
  EXPECT_EQ(ky_ext_loadPlugins(), 9970);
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
  // A buffer outside the kernel's memory is refused.
  a = command(1, Record().at(0, 1).at(4, 5).at(8, std::uint64_t{0x10}));
  EXPECT_EQ(a.result, KY_ERR_NULL_POINTER);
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
// registered at that moment), never a call into an unloaded library.
TEST_F(Plugins, RegistryChangesMeetRunningCalls) {
  install("busy", TP_full, ".dll", descriptor(xml_function("slow")));
  ASSERT_EQ(ky_ext_loadPlugin("busy"), 0);
  std::uint64_t entry = entry_of("SLOW");
  std::atomic<bool> done{false};
  std::thread changer([&] {
    while (!done.load()) {
      (void)ky_ext_unloadPlugin("busy");
      (void)ky_ext_loadPlugin("busy");
      (void)ky_ext_getFuncCount();
    }
  });
  int ok = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    auto a = call(entry, {}, static_cast<unsigned>(i % 2));
    if (a.result == 0) ++ok;
    else if (a.result == 9980) ++refused;
    else ADD_FAILURE() << a.result;
  }
  done.store(true);
  changer.join();
  EXPECT_EQ(ok + refused, 300);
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
