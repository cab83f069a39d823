// The vision command table against the reference lists of the command set
// (tests/unit/data/vision_command_lists.txt): the numbers, each command's
// library operations, its output types, its response size and whether its
// output rows pass through ky_ptr_setList. And the generated reference for
// kernel-side programmers must be the one in docs/.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "vision/codes.hpp"
#include "vision/command.hpp"
#include "vision/reference.hpp"
#include "vision/wrap.hpp"

namespace {

struct Lists {
  std::map<int, std::string> ops;                 // number -> operations
  std::map<int, std::set<std::string>> types;     // number -> output type keys
  std::map<int, std::string> size;                // number -> size class
  std::set<int> keep;                             // output rows without ky_ptr_setList
};

Lists read_lists() {
  Lists l;
  std::ifstream f(std::string(RTHOST_TEST_DATA_DIR) + "/vision_command_lists.txt");
  EXPECT_TRUE(f.good());
  std::string line, section;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    std::istringstream in(line);
    if (section == "[commands]") {
      int n;
      in >> n;
      std::string rest, op;
      while (in >> op) rest += (rest.empty() ? "" : " ") + (op == "-" ? std::string() : op);
      l.ops[n] = rest;
    } else if (section == "[no-set-list]") {
      int n;
      while (in >> n) l.keep.insert(n);
    } else {
      std::string key;
      std::getline(in, key, ':');
      int n;
      while (in >> n) {
        if (section == "[output-types]") l.types[n].insert(key);
        else l.size[n] = key;
      }
    }
  }
  return l;
}

std::string type_key(std::int32_t t) {
  if (t == vision::wrap::kTypeFirstInput) return "first";
  if (t == vision::wrap::kTypeFromLibrary) return "lib";
  return std::to_string(t);
}

std::string size_class(const vision::wrap::Layout& L) {
  if (L.counted) return "counted";
  if (L.text_result) {
    if (L.response) return "text+" + std::to_string(L.response);
    return L.nul ? "text_nul" : "text";
  }
  if (L.array_result) return "array";
  return L.response ? std::to_string(L.response) : "";
}

TEST(VisionTable, MatchesTheReferenceLists) {
  Lists ref = read_lists();
  ASSERT_EQ(ref.ops.size(), 559u);
  auto lines = vision::command_lines();
  ASSERT_EQ(lines.size(), 559u);
  std::set<std::string> ops_named;
  int prev = -1;
  for (const vision::Line& line : lines) {
    SCOPED_TRACE("command " + std::to_string(line.number));
    EXPECT_GT(line.number, prev) << "numbers in order, each once";
    prev = line.number;
    ASSERT_TRUE(ref.ops.count(line.number)) << "not a command of the set";
    EXPECT_EQ(line.ops, ref.ops[line.number]);
    ASSERT_NE(line.fn, nullptr);
    vision::wrap::Layout L = vision::wrap::parse(line.sig);
    ASSERT_EQ(L.error, nullptr) << line.sig << ": " << L.error;

    std::set<std::string> types;
    for (std::size_t i = 0; i < L.count; ++i)
      if (vision::wrap::is_output(L.tok[i].kind)) types.insert(type_key(L.tok[i].type));
    if (L.list) types.insert("5");
    EXPECT_EQ(types, ref.types[line.number]) << line.sig;

    // These three check the element limit of an array result against the
    // response area like the array commands, but the size lists leave them
    // out: they are array results.
    static const std::set<int> kArraysOutsideTheList = {403, 1014, 1073};
    std::string want = ref.size.count(line.number) ? ref.size[line.number]
                       : kArraysOutsideTheList.count(line.number) ? "array" : "";
    EXPECT_EQ(size_class(L), want) << line.sig;

    if (L.outputs > 0) EXPECT_EQ(L.keep, ref.keep.count(line.number) == 1) << line.sig;
    else EXPECT_FALSE(L.keep) << "keep without output rows";
    std::istringstream ops(line.ops);
    for (std::string op; ops >> op;) ops_named.insert(op);
  }
  EXPECT_EQ(ref.keep.size(), 92u);
  EXPECT_GT(ops_named.size(), 590u);
}

TEST(VisionTable, SignaturesLayOutRecordsAndResponses) {
  using vision::wrap::parse;
  struct Case {
    const char* sig;
    std::vector<std::uint16_t> offsets;  // per token
    std::size_t response;
    bool ok;
  };
  const Case cases[] = {
      // rows first, then values naturally aligned
      {"i:in o1:out n:w n:h", {0, 4, 8, 12}, 0, true},
      {"i:a n:x d:y", {0, 4, 8}, 0, true},
      {"n:x i:a d:y", {4, 0, 8}, 0, true},
      {"s:name n:value", {0, 32}, 0, true},
      {"o44:l n:f P:dir p:pat", {0, 4, 8, 268}, 0, true},
      {"i:m n:i #:c D:v", {0, 4, 8, 16}, 0, true},
      {"o3:r #:c D2:points", {0, 4, 8}, 0, true},
      {"i:m #:c I3:triples", {0, 4, 8}, 0, true},
      {"i:m bi1:image b3:region", {0, 4, 8}, 0, true},
      // response values consecutive and aligned: 811's eleven results
      {"i:m rd rd rd rd rd rd ri ri rd ri ri", {0, 0, 8, 16, 24, 32, 40, 48, 52, 56, 64, 68}, 72, true},
      {"i:m rd:a rd:b ri:c ri:d ri:e t:n L:len", {0, 0, 8, 16, 20, 24, 28, 4}, 28, true},
      // malformed
      {"p:path n:after", {}, 0, false},
      {"i o1 D:v", {}, 0, false},
      {"i #:c D0:v", {}, 0, false},
      {"i #:c D17:v", {}, 0, false},
      {"t:text", {}, 0, false},
      {"q", {}, 0, false},
      {"i o1 o1 o1 o1 o1 o1 o1 o1 o1", {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    auto L = parse(c.sig);
    EXPECT_EQ(L.error == nullptr, c.ok) << (L.error ? L.error : "");
    if (!c.ok) continue;
    ASSERT_EQ(L.count, c.offsets.size());
    for (std::size_t i = 0; i < L.count; ++i) EXPECT_EQ(L.tok[i].off, c.offsets[i]) << "token " << i;
    EXPECT_EQ(L.response, c.response);
  }
}

// What each expanded handler can call, named by the dynamic linker from
// the addresses its template arguments hold, is what its line declares
// (and so what the reference lists name): a line that declares one
// operation and calls another, or copies a handed-back object with
// another copy than declared, fails here.
TEST(VisionTable, HandlersCallTheOperationsTheirLinesName) {
  int checked = 0;
  for (const vision::Line& line : vision::command_lines()) {
    if (line.calls == nullptr) continue;  // hand-written: its line is its own declaration
    SCOPED_TRACE("command " + std::to_string(line.number));
    std::set<std::string> called;
    for (void* f : line.calls()) {
      Dl_info info{};
      ASSERT_NE(dladdr(f, &info), 0);
      ASSERT_NE(info.dli_sname, nullptr);
      called.insert(info.dli_sname);
    }
    std::set<std::string> declared;
    std::istringstream ops(line.ops);
    for (std::string op; ops >> op;) declared.insert(op);
    EXPECT_EQ(called, declared);
    ++checked;
  }
  EXPECT_GT(checked, 500);
}

// One error-reporter call-site number per place that reports: numbers
// distinct, every one listed with its meaning, and each named at exactly
// one place in the vision and plug-in sources.
TEST(VisionTable, EveryCallSiteHasItsOwnNumber) {
  std::set<std::int32_t> numbers;
  for (const vision::site::Site& s : vision::site::kSites) {
    EXPECT_TRUE(numbers.insert(s.number).second) << "call site " << s.number << " listed twice";
    EXPECT_GT(s.number, 0);
    EXPECT_NE(std::string(s.what), "");
  }
  std::map<std::string, int> uses;
  const std::regex use(R"(site::(k[A-Za-z0-9]+))");
  namespace fs = std::filesystem;
  for (const char* dir : {"src/vision", "src/plugins"})
    for (const auto& e : fs::directory_iterator(fs::path(RTHOST_SOURCE_DIR) / dir)) {
      if (e.path().filename() == "codes.hpp") continue;
      std::ifstream f(e.path());
      std::stringstream text;
      text << f.rdbuf();
      std::string src = text.str();
      for (std::sregex_iterator m(src.begin(), src.end(), use), end; m != end; ++m)
        if ((*m)[1] != "kSites") ++uses[(*m)[1]];  // the list itself
    }
  ASSERT_FALSE(uses.empty());
  for (const auto& [name, n] : uses) EXPECT_EQ(n, 1) << "site::" << name << " is reported from " << n << " places";
  // Every number listed is reported from somewhere, and nothing else is.
  EXPECT_EQ(uses.size(), numbers.size());
}

std::string read_source(const std::string& path) {
  std::ifstream f(std::string(RTHOST_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(f.good()) << path << " is missing";
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(VisionTable, GeneratedReferenceIsCurrent) {
  const std::string doc = read_source("docs/vision-commands.md");
  EXPECT_TRUE(doc == vision::reference_markdown(read_source("src/kyvision/kyvision.h")))
      << "docs/vision-commands.md is stale: cmake --build build --target vision-reference";
}

// Which comment the reference takes for an operation of the header.
TEST(VisionTable, HeaderCommentsBelongToTheirDeclarations) {
  const std::string header =
      "/* Opening text of the file. */\n"
      "#include <x.h>\n"
      "/* ------------------------------------------------------------ a */\n"
      "KY_API int32_t ky_a_bare(void);\n"
      "/* Shared by the group\n"
      " * of two. */\n"
      "KY_API int32_t ky_a_first(KyHandle in,\n"
      "                          KyHandle out);\n"
      "KY_API int32_t ky_a_second(KyHandle in); /* and its own note */\n"
      "\n"
      "KY_API int32_t ky_a_after_blank(void);\n"
      "/* Cut off by the blank line. */\n"
      "\n"
      "KY_API int32_t ky_a_detached(void);\n"
      "/* ---- b */\n"
      "KY_API KyHandle ky_b_marked(int32_t x);\n"
      "/* One line. */\n"
      "KY_API const char* ky_b_text(void);\n";
  const auto c = vision::header_comments(header);
  struct Case {
    const char* name;
    int line;
    const char* text;
  };
  const Case cases[] = {
      {"ky_a_bare", 4, ""},
      {"ky_a_first", 7, "Shared by the group of two."},
      {"ky_a_second", 9, "Shared by the group of two. and its own note"},
      {"ky_a_after_blank", 11, ""},
      {"ky_a_detached", 14, ""},
      {"ky_b_marked", 16, ""},
      {"ky_b_text", 18, "One line."},
  };
  EXPECT_EQ(c.size(), std::size(cases));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto it = c.find(k.name);
    ASSERT_NE(it, c.end());
    EXPECT_EQ(it->second.line, k.line);
    EXPECT_EQ(it->second.text, k.text);
  }
}

// Each command names its operations with their header comment and a link
// to the declaration; markup characters of the comment are escaped.
TEST(VisionTable, ReferenceLinksOperationsToTheirComments) {
  const std::string md = vision::reference_markdown(
      "/* Copies a*b values | all of them. */\n"
      "KY_API int32_t ky_img_copy(KyHandle src, KyHandle dst);\n");
  EXPECT_NE(md.find("## 72 — ky_img_copy\n\n- `ky_img_copy` ([kyvision.h:2](../src/kyvision/kyvision.h#L2)): "
                    "Copies a\\*b values \\| all of them.\n"),
            std::string::npos);
  // an operation the header does not declare is named without a link
  EXPECT_NE(md.find("## 73 — ky_img_setConst\n\n- `ky_img_setConst`\n"), std::string::npos);
}

}  // namespace
