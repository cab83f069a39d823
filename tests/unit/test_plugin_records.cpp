// The plug-in contract without a host: the records' fixed layouts, the
// parameter functions over a parameter list and a result block, the load
// time functions, and the descriptor reader.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "plugins/descriptor.hpp"
#include "plugins/records.hpp"

namespace {

// Checks the plug-in interface from both ends: the binary records a plug-in exchanges with its
// host, and the XML text that describes its functions. The parameter tests build a list and a
// result block in plain memory, then call getters that read entries by index and setters that
// append outputs to the block. The load-time test fills a function table in the same direct way.
// The descriptor tests build small documents from string helpers and compare the resulting codes
// and records. The limits meet in both halves: 181 output doubles, 20 parameters and 31-character
// names.
TEST(PluginRecords, GoldenLayout) {
  EXPECT_EQ(sizeof(KextInfoBlock), 3984u);
  EXPECT_EQ(offsetof(KextInfoBlock, funcs[1].address), 40u);
  EXPECT_EQ(offsetof(KextInfoBlock, funcs[1].name), 48u);
  // Functions take 40 bytes each, so entry 98 ends at 3920 + 40 = 3960, right where the count
  // starts: the table holds 99.
  EXPECT_EQ(offsetof(KextInfoBlock, funcs[98]), 3920u);
  EXPECT_EQ(offsetof(KextInfoBlock, count), 3960u);
  EXPECT_EQ(offsetof(KextInfoBlock, major), 3964u);
  EXPECT_EQ(offsetof(KextInfoBlock, minor), 3966u);
  EXPECT_EQ(offsetof(KextInfoBlock, exit_function), 3968u);
  EXPECT_EQ(offsetof(KextInfoBlock, module), 3976u);
  // 48 bytes of head and 20 parameters of 16 bytes make 368, so params[19] is the last one.
  EXPECT_EQ(sizeof(KextFuncInfo), 368u);
  EXPECT_EQ(offsetof(KextFuncInfo, entry), 32u);
  EXPECT_EQ(offsetof(KextFuncInfo, count), 40u);
  EXPECT_EQ(offsetof(KextFuncInfo, params[19]), 48u + 16u * 19u);
  EXPECT_EQ(sizeof(KextParam), 16u);
  EXPECT_EQ(offsetof(KextParam, ptype), 8u);
  EXPECT_EQ(offsetof(KextParam, dtype), 10u);
  EXPECT_EQ(offsetof(KextParam, length), 12u);
  EXPECT_EQ(offsetof(KextParam, isout), 14u);
  EXPECT_EQ(offsetof(KextParamList, count), 8u);
  EXPECT_EQ(offsetof(KextParamList, params), 16u);
  // The data area starts at 584 and 2032 - 584 = 1448 bytes remain, which is room for 181 doubles.
  EXPECT_EQ(sizeof(KextResultBlock), 2032u);
  EXPECT_EQ(offsetof(KextResultBlock, error_code), 4u);
  EXPECT_EQ(offsetof(KextResultBlock, outputs[1]), 24u);
  EXPECT_EQ(offsetof(KextResultBlock, outputs[1].data), 32u);
  // Twenty outputs of 16 bytes, starting at byte 8, end at 328. The text then has 256 bytes before
  // the data at 584.
  EXPECT_EQ(offsetof(KextResultBlock, error_text), 328u);
  EXPECT_EQ(offsetof(KextResultBlock, data), 584u);
}

// A parameter list with room for its entries and a result block.
struct Call {
  // Zeroed areas mean that both counts start at 0, as add and the setters need.
  alignas(16) std::uint8_t list_area[KEXT_AREA_SIZE] = {};
  alignas(16) std::uint8_t block_area[KEXT_AREA_SIZE] = {};
  // These pointers refer to the object's own arrays, so a copied Call would still point into the
  // one it was copied from.
  KextParamList* list = reinterpret_cast<KextParamList*>(list_area);
  KextResultBlock* block = reinterpret_cast<KextResultBlock*>(block_area);
  // Appends one entry and returns it, so the caller can overwrite the number with an address or
  // object handle in the same value field. Nothing checks the count here: a test must stay within
  // the area.
  KextParam& add(std::int16_t ptype, std::uint16_t dtype, double v = 0, std::uint16_t length = 0, std::uint8_t out = 0) {
    KextParam& e = list->params[list->count++];
    e.value.number = v;
    e.ptype = ptype;
    e.dtype = dtype;
    e.length = length;
    e.isout = out;
    return e;
  }
};

TEST(PluginParams, ValueGettersConvertAndCheck) {
  Call c;
  // Scalars travel as doubles whatever their declared type, and the getter converts them.
  // Fractions are dropped towards zero, so 3.9 gives 3 and -1.5 gives -1.
  c.add(KEXT_VALUE, KEXT_INT32, 3.9);    // 0
  c.add(KEXT_VALUE, KEXT_INT32, -1.5);   // 1
  // Out-of-range values wrap instead of saturating: 300 - 256 = 44 for the signed byte, and -1
  // becomes 255 for the unsigned one.
  c.add(KEXT_VALUE, KEXT_INT8, 300.0);   // 2
  c.add(KEXT_VALUE, KEXT_UINT8, -1.0);   // 3
  c.add(KEXT_VALUE, KEXT_INT16, 7.0);    // 4
  // Above the signed 32-bit maximum, so a conversion by way of a signed 32-bit integer would not
  // give the right value.
  c.add(KEXT_VALUE, KEXT_UINT32, 4e9);   // 5
  c.add(KEXT_VALUE, KEXT_FLOAT, 0.1);    // 6
  c.add(KEXT_STRING, KEXT_FLOAT).value.address = reinterpret_cast<std::uintptr_t>("text");  // 7
  std::int32_t i32 = 0;
  EXPECT_EQ(kext_getParamInt32(c.list, 0, &i32), 0);
  EXPECT_EQ(i32, 3);
  EXPECT_EQ(kext_getParamInt(c.list, 1, &i32), 0);
  EXPECT_EQ(i32, -1);
  std::int8_t i8 = 0;
  EXPECT_EQ(kext_getParamInt8(c.list, 2, &i8), 0);
  EXPECT_EQ(i8, 44);
  std::uint8_t u8 = 0;
  EXPECT_EQ(kext_getParamUInt8(c.list, 3, &u8), 0);
  EXPECT_EQ(u8, 255);
  std::uint32_t u32 = 0;
  EXPECT_EQ(kext_getParamUInt32(c.list, 5, &u32), 0);
  EXPECT_EQ(u32, 4000000000u);
  float f = 0;
  EXPECT_EQ(kext_getParamFloat(c.list, 6, &f), 0);
  EXPECT_EQ(f, 0.1f);
  // Another data type: 9983; the plain value of any type.
  EXPECT_EQ(kext_getParamInt32(c.list, 4, &i32), KEXT_ERR_KIND);
  double d = 0;
  EXPECT_EQ(kext_getParamVal(c.list, 4, &d), 0);
  EXPECT_EQ(d, 7.0);
  // The typed getter looks at the declared type, not at the stored form: the entry holds a double
  // but is declared INT16, so it is refused.
  EXPECT_EQ(kext_getParamDouble(c.list, 4, &d), KEXT_ERR_KIND);
  // A STRING whatever its dtype.
  const char* text = nullptr;
  EXPECT_EQ(kext_getParamString(c.list, 7, &text), 0);
  EXPECT_STREQ(text, "text");
  EXPECT_EQ(kext_getParamString(c.list, 0, &text), KEXT_ERR_KIND);
  // Index n and -1: 9982; a 0 list or out address: 9981 before the index.
  EXPECT_EQ(kext_getParamVal(c.list, c.list->count, &d), KEXT_ERR_INDEX);
  EXPECT_EQ(kext_getParamVal(c.list, -1, &d), KEXT_ERR_INDEX);
  EXPECT_EQ(kext_getParamVal(nullptr, -1, &d), KEXT_ERR_NO_ADDRESS);
  EXPECT_EQ(kext_getParamVal(c.list, 0, nullptr), KEXT_ERR_NO_ADDRESS);
}

TEST(PluginParams, TableAndObjectGetters) {
  Call c;
  const std::int16_t shorts[3] = {1, -2, 3};
  // For an input table the value is the address of the caller's own array and the length is its
  // element count; the getter hands back that same pointer without a copy.
  c.add(KEXT_TABLE, KEXT_INT16, 0, 3).value.address = reinterpret_cast<std::uintptr_t>(shorts);  // 0
  // For an output table the value is a destination number instead of an address, which is why the
  // input getter must refuse it. The destination 9.7 is truncated to 9.
  c.add(KEXT_TABLE, KEXT_DOUBLE, 9.7, 5, 1);                                                  // 1: output
  c.add(KEXT_OBJECT, KEXT_MATRIX).value.object = 0x1234;                                       // 2
  const std::int16_t* data = nullptr;
  std::int32_t n = 0;
  EXPECT_EQ(kext_getParamTablInt16(c.list, 0, &data, &n), 0);
  EXPECT_EQ(data, shorts);
  EXPECT_EQ(n, 3);
  const std::int32_t* ints = nullptr;
  EXPECT_EQ(kext_getParamTableInt32(c.list, 0, &ints, &n), KEXT_ERR_KIND);
  const double* doubles = nullptr;
  EXPECT_EQ(kext_getParamTableDouble(c.list, 1, &doubles, &n), KEXT_ERR_KIND);  // an output
  std::int32_t dest = 0;
  EXPECT_EQ(kext_getParamTableOut(c.list, 1, &dest, &n), 0);
  EXPECT_EQ(dest, 9);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(kext_getParamTableOut(c.list, 0, &dest, &n), KEXT_ERR_KIND);  // an input
  KextHandle h = 0;
  // A getter for a particular object type checks the declared type, while the general object
  // getter accepts the matrix as well.
  EXPECT_EQ(kext_getParamImage(c.list, 2, &h), KEXT_ERR_KIND);
  EXPECT_EQ(kext_getParamObject(c.list, 2, &h), 0);
  EXPECT_EQ(h, 0x1234u);
  EXPECT_EQ(kext_getParamMatrix(c.list, 2, &h), 0);
  // A count beyond what the area holds names no entry beyond it.
  c.list->count = 100000;
  EXPECT_EQ(kext_getParamVal(c.list, 5000, nullptr), KEXT_ERR_NO_ADDRESS);
  double d;
  // Index 5000 is below the count, yet its entry would start at 16 + 5000 * 16 = 80016 bytes. The
  // count comes from the list itself, so it cannot be the only bound.
  EXPECT_EQ(kext_getParamVal(c.list, 5000, &d), KEXT_ERR_INDEX);
}

// The output stores its data address as an integer, so it is turned back into a pointer. The
// values are copied, and the block must still exist when this is called.
std::vector<double> values_of(const KextResultBlock* b, int k) {
  const KextOutput& o = b->outputs[k];
  const auto* p = reinterpret_cast<const double*>(static_cast<std::uintptr_t>(o.data));
  return std::vector<double>(p, p + o.count);
}

TEST(PluginParams, OutputsFillTheBlockInOrder) {
  const double v[182] = {1, 2, 3, 4, 5};
  {
    Call c;  // 181 doubles fill the block exactly; 182 do not fit
    EXPECT_EQ(kext_setParamOut(c.block, 1, v, 182), KEXT_ERR_NO_ROOM);
    // A refused output leaves the count alone, so the next call starts from the same free room.
    EXPECT_EQ(c.block->count, 0);
    EXPECT_EQ(kext_setParamOut(c.block, 1, v, 181), 0);
    EXPECT_EQ(c.block->count, 1);
    EXPECT_EQ(kext_setParamOut(c.block, 2, v, 0), 0);  // nothing more fits, an empty output does
    EXPECT_EQ(kext_setParamOut(c.block, 2, v, 1), KEXT_ERR_NO_ROOM);
  }
  Call c;
  EXPECT_EQ(kext_setParamOut(c.block, 4, v, 3), 0);
  EXPECT_EQ(kext_setParamOut(c.block, 5, v + 3, 2), 0);
  EXPECT_EQ(c.block->outputs[0].data - reinterpret_cast<std::uintptr_t>(c.block), 584u);
  // Data is packed without gaps: three doubles after 584 put the second output at 584 + 24 = 608.
  EXPECT_EQ(c.block->outputs[1].data - reinterpret_cast<std::uintptr_t>(c.block), 608u);
  EXPECT_EQ(c.block->outputs[1].destination, 5);
  EXPECT_EQ(values_of(c.block, 1), (std::vector<double>{4, 5}));
  // Texts: whole with the 0.0 when they fit below the maximum, else cut.
  struct Case {
    // Characters are sent as doubles, one per character, and the maximum includes the closing 0.0.
    // With 3, "abc" keeps two characters; zero and negative maximums still give the terminator
    // alone.
    std::int32_t max;
    std::vector<double> values;
  } cases[] = {{32, {97, 98, 99, 0}}, {4, {97, 98, 99, 0}}, {3, {97, 98, 0}}, {2, {97, 0}}, {0, {0}}, {-5, {0}}};
  for (const Case& t : cases) {
    SCOPED_TRACE(t.max);
    // The index the next output will take, read before the call raises the count.
    std::int32_t k = c.block->count;
    ASSERT_EQ(kext_setParamOutStr(c.block, 9, "abc", t.max), 0);
    EXPECT_EQ(values_of(c.block, k), t.values);
  }
  EXPECT_EQ(kext_setParamOutStr(c.block, 9, nullptr, 3), KEXT_ERR_NO_ADDRESS);
  // A 21st output would run into the error text: refused.
  while (c.block->count < KEXT_MAX_OUTPUTS) ASSERT_EQ(kext_setParamOut(c.block, 1, v, 0), 0);
  // The loop above adds empty outputs, which use up entries but no data room. The refusals here
  // therefore come from the entry limit, as just 20 doubles of data are in use.
  EXPECT_EQ(kext_setParamOut(c.block, 1, v, 1), KEXT_ERR_NO_ROOM);
  EXPECT_EQ(kext_setParamOutStr(c.block, 1, "x", 8), KEXT_ERR_NO_ROOM);
  EXPECT_EQ(c.block->error_text[0], '\0');
  // The extended error.
  EXPECT_EQ(kext_setExtendedErrorInfo(c.block, 255, "bad size"), 0);
  EXPECT_EQ(c.block->error_code, 255);
  // The code is printed as eight upper-case hexadecimal digits, so 255 becomes 000000FF.
  EXPECT_STREQ(c.block->error_text, "Error: 0X000000FF - bad size");
  EXPECT_EQ(kext_setExtendedErrorInfo(c.block, 1, std::string(400, 'e').c_str()), 0);
  // Prefix and text together are cut to 255 characters, which leaves the last of the 256 bytes for
  // the terminator.
  EXPECT_EQ(std::strlen(c.block->error_text), 255u);
}

int32_t nothing(KextParamList*, KextResultBlock*) { return 0; }

TEST(PluginLoadTime, InitInfoAndAddFunc) {
  KextInfoBlock info{};
  // A stale count shows that the init call really resets it, rather than relying on a zeroed
  // record.
  info.count = 7;
  kext_initInfo(&info, 0, 1, nullptr);
  EXPECT_EQ(info.count, 0);
  EXPECT_EQ(info.minor, 1);
  // A null record must be tolerated; the test passes if the call returns.
  kext_initInfo(nullptr, 0, 1, nullptr);
  EXPECT_EQ(kext_addFunc(&info, "grab", &nothing), 0);
  EXPECT_STREQ(info.funcs[0].name, "GRAB");
  EXPECT_EQ(info.funcs[0].address, &nothing);
  EXPECT_EQ(kext_addFunc(&info, "", &nothing), KEXT_ERR_NAME);
  // The name field holds 32 bytes including the terminator, so 31 characters are accepted and 32
  // are refused, not shortened.
  EXPECT_EQ(kext_addFunc(&info, std::string(32, 'n').c_str(), &nothing), KEXT_ERR_NAME);
  EXPECT_EQ(kext_addFunc(&info, std::string(31, 'n').c_str(), &nothing), 0);
  // A null name reports success but adds nothing, unlike an empty one, which is an error. That is
  // why the count below is 2 after three successful calls.
  EXPECT_EQ(kext_addFunc(&info, nullptr, &nothing), 0);
  EXPECT_EQ(info.count, 2);
  info.count = KEXT_MAX_FUNCS;  // full: refused, not written past the table
  EXPECT_EQ(kext_addFunc(&info, "more", &nothing), KEXT_ERR_NAME);
  EXPECT_EQ(info.count, KEXT_MAX_FUNCS);
}

// ---------------------------------------------------------------- descriptors

std::string param(const std::string& inner) { return "<param>" + inner + "</param>"; }
std::string doc(const std::string& params, const std::string& version = "0.1") {
  return "<p version=\"" + version + "\"><function name=\"f\">" + params + "</function></p>";
}
// Without isout the element is left out altogether, which makes the parameter an input.
std::string table(const char* dtype, int length, const char* isout = nullptr) {
  std::string s = "<ptype>TABLE</ptype><dtype>" + std::string(dtype) + "</dtype><length>" + std::to_string(length) +
                  "</length>";
  if (isout) s += "<isout>" + std::string(isout) + "</isout>";
  return param(s);
}
std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(PluginDescriptor, CodesOfTheRules) {
  const std::string object = param("<ptype>OBJECT</ptype><dtype>image</dtype>");
  // Size limits depend on direction. Output data must fit the result block, so 181 doubles pass
  // and 182 fail, while 182 input doubles are still accepted. A comment ahead of the text is
  // skipped, but a child element there makes the value unreadable.
  struct Case {
    const char* what;
    std::string xml;
    std::int32_t code;
  } cases[] = {
      {"plain", doc(""), 0},
      {"no function", "<p version=\"0.1\"/>", 9966},
      {"no version", "<p><function name=\"f\"/></p>", 9966},
      {"empty text", "", 9965},
      {"version 0.0", doc("", "0.0"), 9954},
      {"version -1.5", doc("", "-1.5"), 9954},
      {"function name absent", "<p version=\"0.1\"><function/></p>", 9967},
      {"function name of 32", "<p version=\"0.1\"><function name=\"" + std::string(32, 'f') + "\"/></p>", 9967},
      {"unknown ptype", doc(param("<ptype>NUMBER</ptype>")), 9967},
      {"VALUE without dtype", doc(param("<ptype>value</ptype>")), 9967},
      {"INT alias", doc(param("<ptype>VALUE</ptype><dtype>int</dtype>")), 0},
      {"TABLE without length", doc(param("<ptype>TABLE</ptype><dtype>UINT</dtype>")), 9967},
      {"OBJECT of a data type", doc(param("<ptype>OBJECT</ptype><dtype>DOUBLE</dtype>")), 9967},
      {"comment before the text", doc(param("<ptype><!-- kind -->STRING</ptype>")), 0},
      {"element before the text", doc(param("<ptype><b/>STRING</ptype>")), 9967},
      {"181 output doubles", doc(table("DOUBLE", 181, "TRUE")), 0},
      {"182 output doubles", doc(table("DOUBLE", 182, "true")), 9984},
      {"182 input doubles", doc(table("DOUBLE", 182)), 0},
      {"213 input doubles", doc(table("DOUBLE", 213)), 9984},
      {"20 strings", doc(repeat(param("<ptype>STRING</ptype>"), 20)), 0},
      {"20 parameters", doc(repeat(param("<ptype>VALUE</ptype><dtype>INT8</dtype>"), 20)), 0},
      {"21 parameters", doc(repeat(param("<ptype>VALUE</ptype><dtype>INT8</dtype>"), 21)), 9984},
      {"8 objects", doc(repeat(object, 8)), 0},
      {"9 objects", doc(repeat(object, 9)), 9984},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the code is compared, so a case should contain a single fault; with two, the result
    // would depend on the order of the checks.
    EXPECT_EQ(plugins::parse_descriptor_text(c.xml).code, c.code);
  }
}

TEST(PluginDescriptor, RecordsOfAFunction) {
  // Mixes the tolerated variations in one document: any root name, an unknown element before the
  // functions, type words in either case, and a function with no parameters.
  auto p = plugins::parse_descriptor_text(
      "<anything version=\"1.0\"><other/><function name=\"Grab\">"
      "<param name=\"A-Very-Long-Parameter-Name-Beyond-31\"><ptype>table</ptype><dtype>float</dtype>"
      "<length>12abc</length><isout>yes</isout></param>"
      "<param><ptype>TABLE</ptype><dtype>CHAR</dtype><length>32</length><isout>True</isout></param>"
      "<param><ptype>OBJECT</ptype><dtype>Region</dtype><isout>TRUE</isout></param>"
      "</function><function name=\"second\"/></anything>");
  ASSERT_EQ(p.code, 0);
  ASSERT_EQ(p.functions.size(), 2u);
  EXPECT_EQ(p.functions[0].name, "GRAB");
  EXPECT_EQ(p.functions[1].name, "SECOND");
  const auto& ps = p.functions[0].params;
  ASSERT_EQ(ps.size(), 3u);
  // Parameter names are lowered and cut to 31 characters, whereas function names are raised to
  // upper case and refused when too long.
  EXPECT_STREQ(ps[0].name, "a-very-long-parameter-name-beyo");
  EXPECT_EQ(ps[0].ptype, KEXT_TABLE);
  EXPECT_EQ(ps[0].dtype, KEXT_FLOAT);
  // The leading digits count and the rest is ignored, so 12abc reads as 12.
  EXPECT_EQ(ps[0].length, 12);
  EXPECT_EQ(ps[0].isout, 0) << "yes is not TRUE";
  EXPECT_EQ(ps[1].isout, 1);
  // A parameter without a name is accepted and gets an empty one; a function without a name is an
  // error.
  EXPECT_EQ(ps[1].name[0], '\0');
  EXPECT_EQ(ps[2].ptype, KEXT_OBJECT);
  EXPECT_EQ(ps[2].dtype, KEXT_REGION);
  EXPECT_EQ(ps[2].isout, 1);
}

TEST(PluginDescriptor, VersionRule) {
  struct Case {
    const char* text;
    // The value is major * 100 + minor, with the minor part held to 99: 2.150 gives 200 + 99 =
    // 299, and -1.5 gives -100 + 5 = -95. Digits are needed on both sides of the dot, or there is
    // no value; a further part, as in 1.2.3, is ignored.
    std::optional<std::int64_t> value;
  } cases[] = {{"0.1", 1},          {"1.0", 100},         {"2.150", 299}, {"1", std::nullopt},
               {".5", std::nullopt}, {"1.", std::nullopt}, {"0.0", 0},     {"1.2.3", 102},
               {"-1.5", -95}};
  for (const Case& c : cases) EXPECT_EQ(plugins::version_value(c.text), c.value) << c.text;
}

}  // namespace
