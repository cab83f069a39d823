/*
 * Turns the command table and the text of the library header into one markdown document.
 * header_comments scans the header line by line and maps operation names to a line number and a
 * comment; reference_markdown then walks the command lines, parses each signature into a layout
 * and looks the operation names up in that map. The layout's tokens are split into an argument
 * table and a result table, and describe words the type of each token, with type_name and
 * object_type_name naming the object types. No state is kept between calls.
 */
#include "vision/reference.hpp"

#include <cctype>
#include <sstream>
#include <vector>

#include "vision/command.hpp"
#include "vision/wrap.hpp"

namespace vision {

namespace {

// Accepts the two special codes a signature can carry besides real object types, so those are
// matched before object_type_name is asked. The result is never null: an unknown code gives "?",
// because streaming a null char pointer is undefined.
const char* type_name(std::int32_t t) {
  switch (t) {
    case wrap::kTypeFirstInput: return "the first input's type";
    case wrap::kTypeFromLibrary: return "the type the library reports";
    default: {
      const char* n = object_type_name(t);
      return n ? n : "?";
    }
  }
}

// The list flag belongs to the whole layout, not to one token, so the caller passes it in; it
// changes the text of K::Out only.
std::string describe(const wrap::Tok& t, bool list) {
  using wrap::K;
  std::ostringstream o;
  // There is no default case: a kind added to K without a case here would leave its type cell
  // empty.
  switch (t.kind) {
    case K::In: o << "input row (int32)"; break;
    case K::Row: o << "row (int32) the command fills"; break;
    case K::Out:
      o << "output row (int32), " << type_name(t.type) << " (" << t.type << ")";
      if (list) o << ", a list (5) when the input is one";
      break;
    case K::Back: o << "output row (int32): a copy of the " << type_name(t.type) << " the library hands back"; break;
    case K::I32: o << "int32"; break;
    case K::U32: o << "uint32"; break;
    case K::Colour: o << "colour (uint32, red and blue exchanged on the way)"; break;
    case K::I64: o << "int64"; break;
    case K::F64: o << "double"; break;
    case K::Addr: o << "kernel-side address (64-bit)"; break;
    case K::Name: o << "text, 32 bytes with its NUL"; break;
    case K::Path: o << "text, 260 bytes with its NUL"; break;
    case K::Text: o << "text with its NUL, to the end of the record"; break;
    case K::Count: o << "int32 element count"; break;
    case K::ArrF64:
      // The test for 2 must come before the one for more than 1, which would also match it. With n
      // = 4 the text is "groups of 4 doubles"; with n = 1 it is plain "doubles".
      if (t.n == 2) o << "(row, column) points, 2 doubles each, count of them; at most to the end of the record";
      else if (t.n > 1) o << "groups of " << t.n << " doubles, count of them; at most to the end of the record";
      else o << "doubles, count of them; at most to the end of the record";
      break;
    case K::ArrI32:
      if (t.n > 1) o << "groups of " << t.n << " int32 values, count of them; at most to the end of the record";
      else o << "int32 values, count of them; at most to the end of the record";
      break;
    case K::Fixed4: o << "4 doubles"; break;
    case K::Limit: o << "int32 largest length of the result"; break;
    case K::Skip: o << "reserved"; break;
    case K::RI32: o << "int32" << (t.n > 1 ? " x " + std::to_string(t.n) : ""); break;
    case K::RI64: o << "int64"; break;
    // With n = 4 this gives "double x 4"; with n = 1 nothing follows the type.
    case K::RF64: o << "double" << (t.n > 1 ? " x " + std::to_string(t.n) : ""); break;
    case K::RText: o << "text"; break;
    case K::RCount: o << "int32 element count, 4 bytes of alignment"; break;
    case K::RArr: o << "doubles (8 bytes each)"; break;
  }
  return o.str();
}


// Returns a view into the caller's text, so that text must outlive the result. The casts matter
// because std::isspace is undefined for negative char values. A carriage return counts as space,
// so headers with CRLF line ends parse the same.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Appends words to a paragraph, one space between them.
void append_words(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) {
      // Tests the whole paragraph, not the words of this call, so text added by a later call is
      // also set off by a space, and blank input adds nothing.
      if (!out.empty()) out += ' ';
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
}

// One line of a block comment without its comment marks.
std::string_view comment_line(std::string_view l, bool first) {
  l = trim(l);
  if (first && l.starts_with("/*")) l.remove_prefix(2);
  if (auto e = l.find("*/"); e != std::string_view::npos) l = l.substr(0, e);
  l = trim(l);
  if (!first && l.starts_with("*")) l.remove_prefix(1);
  return trim(l);
}

// Expects text that comment_line has already stripped of its opening mark.
bool is_marker(std::string_view first_line) { return first_line.starts_with("--") || first_line.starts_with("=="); }

// Text for a table cell or list item: characters that markdown would read
// as markup are escaped.
std::string md_text(std::string_view s) {
  std::string o;
  for (char c : s) {
    // Works byte by byte, yet UTF-8 text passes unharmed, since multi-byte sequences contain no
    // ASCII bytes. "a|b" becomes "a\|b", which keeps the bar from ending a table cell.
    if (c == '\\' || c == '*' || c == '|' || c == '<' || c == '`') o += '\\';
    o += c;
  }
  return o;
}

}  // namespace

std::map<std::string, OpComment, std::less<>> header_comments(std::string_view header) {
  std::vector<std::string_view> lines;
  // The bound includes header.size() so that text after the last newline, even empty text, still
  // becomes a line. When no newline is left, p ends at size + 1 and the loop stops.
  for (std::size_t p = 0; p <= header.size();) {
    std::size_t e = header.find('\n', p);
    if (e == std::string_view::npos) e = header.size();
    lines.push_back(header.substr(p, e - p));
    p = e + 1;
  }
  std::map<std::string, OpComment, std::less<>> ops;
  // What the preceding line was decides whether a declaration starts a group, continues one or
  // stands alone.
  enum class Prev { Other, Comment, Decl } prev = Prev::Other;
  std::string pending;  // the comment right above, if any
  std::string group;    // the comment of the current group of declarations
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = trim(lines[i]);
    if (l.starts_with("/*")) {
      std::string text;
      bool marker = is_marker(comment_line(l, true));
      if (!marker) append_words(text, comment_line(l, true));
      // Does not run for a comment closed on its first line; an unclosed comment ends with the
      // last line of the header.
      while (l.find("*/") == std::string_view::npos && i + 1 < lines.size()) {
        l = trim(lines[++i]);
        append_words(text, comment_line(l, false));
      }
      pending = std::move(text);
      // A lone section marker leaves no text and counts as Other, so the next declaration does not
      // inherit the comment of the group before it.
      prev = pending.empty() ? Prev::Other : Prev::Comment;
      continue;
    }
    // Any other line, a blank one included, separates a comment from what follows and ends the
    // current group.
    if (!l.starts_with("KY_API")) {
      prev = Prev::Other;
      pending.clear();
      continue;
    }
    // Saved before continuation lines move i on, so the link points at the line where the
    // declaration starts.
    const std::size_t decl_line = i;
    std::string decl(l);
    while (decl.find(';') == std::string::npos && i + 1 < lines.size()) {
      decl += ' ';
      decl += trim(lines[++i]);
    }
    // A comment directly above opens a new group, a declaration directly after another keeps the
    // group's comment, and anything else starts without one.
    if (prev == Prev::Comment) group = pending;
    else if (prev != Prev::Decl) group.clear();
    prev = Prev::Decl;
    pending.clear();
    const std::size_t paren = decl.find('(');
    if (paren == std::string::npos) continue;
    // Walks back from the first parenthesis over identifier characters. In "KY_API int f(int x);"
    // paren is 12 and b stops at 11, which gives "f".
    std::size_t b = paren;
    while (b > 0 && (std::isalnum(static_cast<unsigned char>(decl[b - 1])) || decl[b - 1] == '_')) --b;
    OpComment c;
    c.line = static_cast<int>(decl_line) + 1;
    c.text = group;
    const std::size_t semi = decl.find(';');
    // Searching from the semicolon skips comments inside the parameter list; without a semicolon
    // the search finds nothing. The text goes into c.text, a copy of group, so neighbouring
    // declarations do not receive it.
    if (std::size_t t = decl.find("/*", semi); t != std::string::npos)
      append_words(c.text, comment_line(decl.substr(t), true));
    // A name declared twice keeps its last declaration.
    ops[decl.substr(b, paren - b)] = std::move(c);
  }
  return ops;
}

std::string reference_markdown(std::string_view header) {
  const auto comments = header_comments(header);
  std::ostringstream o;
  o << "# Vision command reference\n\n"
       "Generated from the command table (`src/vision/table_*.cpp` and the hand-written lines in\n"
       "`src/vision/commands.cpp`) and the comments of the library header (`src/kyvision/kyvision.h`)\n"
       "by `vision-reference`; a test fails when this file is stale.\n"
       "Regenerate with `cmake --build build --target vision-reference`.\n\n"
       "A request's argument record is the request data of a mailbox slot (2032 bytes), a response's\n"
       "values are the response data (2032 bytes). Little-endian, natural alignment. Rows are signed\n"
       "32-bit object-table row numbers (below 0: no object). On success the response length is the\n"
       "one given; on failure the result is the error code and the response holds its text.\n\n";
  for (const Line& l : command_lines()) {
    wrap::Layout L = wrap::parse(l.sig);
    o << "## " << l.number << (l.ops[0] ? " — " : "") << l.ops << "\n\n";
    bool listed = false;
    // Splits the operations at spaces. For "a b" the first pass takes "a" and leaves "b"; the
    // second finds no space, takes "b" and empties rest, which ends the loop.
    for (std::string_view rest = l.ops; !rest.empty();) {
      std::size_t sp = rest.find(' ');
      std::string_view name = rest.substr(0, sp);
      rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
      if (name.empty()) continue;
      listed = true;
      o << "- `" << name << '`';
      // Takes the string_view directly thanks to the map's transparent comparison. An operation
      // the header does not declare is still listed, without link or text.
      if (auto it = comments.find(name); it != comments.end()) {
        o << " ([kyvision.h:" << it->second.line << "](../src/kyvision/kyvision.h#L" << it->second.line << "))";
        if (!it->second.text.empty()) o << ": " << md_text(it->second.text);
      }
      o << "\n";
    }
    if (listed) o << "\n";
    bool any = false;
    // Requests and responses share one token array, so it is walked twice, each pass skipping the
    // other's tokens. The table head is written with the first matching row, so a command with
    // none gets no empty table.
    for (std::size_t i = 0; i < L.count; ++i) {
      const wrap::Tok& t = L.tok[i];
      if (wrap::is_response(t.kind)) continue;
      if (!any) o << "| Argument | Offset | Type |\n|---|---|---|\n";
      any = true;
      o << "| " << (t.name.empty() ? "-" : std::string(t.name)) << " | " << t.off << " | " << describe(t, L.list)
        << " |\n";
    }
    if (l.number == 8)
      o << "The argument record is a plug-in parameter list and the response a result block, as the plug-in SDK\n"
           "header (`sdk/include/rthost_plugin.h`) lays them out.\n";
    else if (!any)
      o << "No arguments.\n";
    o << "\n";
    bool res = false;
    for (std::size_t i = 0; i < L.count; ++i) {
      const wrap::Tok& t = L.tok[i];
      if (!wrap::is_response(t.kind)) continue;
      if (!res) o << "| Result | Offset | Type |\n|---|---|---|\n";
      res = true;
      o << "| " << (t.name.empty() ? "-" : std::string(t.name)) << " | " << t.off << " | " << describe(t, false)
        << " |\n";
    }
    if (res) o << "\n";
    // Command 8 gets no length line, as its response layout is described by the plug-in header
    // named above.
    if (l.number == 8) {
      o << "\n";
      continue;
    }
    o << "Response length: ";
    // The first matching form wins, and a fixed size is the fallback. Fixed values ahead of a text
    // or array are added only when there are some: with L.response 0 and a count of 3, an array
    // result is 8 + 8 x 3 = 32 bytes.
    if (L.counted) o << "4 + the byte count at 0";
    else if (L.text_result) o << (L.response ? std::to_string(L.response) + " + " : "") << "the text's length"
                              << (L.nul ? " with its NUL" : " without its NUL");
    else if (L.array_result) o << (L.response ? std::to_string(L.response) + " + " : "") << "8 + 8 x count";
    else o << L.response << " bytes";
    o << ".";
    if (L.keep) o << " Output rows are not passed through `ky_ptr_setList`.";
    o << "\n\n";
  }
  o << "## Error call sites\n\n"
       "A failure's text reads `ky_app: <text> (<code>) [<call site>]`; each call-site number names\n"
       "one place in the host, and so the step that failed:\n\n"
       "| Call site | What failed |\n|---|---|\n";
  for (const site::Site& s : site::kSites) o << "| " << s.number << " | " << s.what << " |\n";
  o << "\n";
  return o.str();
}

// Returns string literals, which the caller must not free. Callers have to handle nullptr, as
// type_name does.
const char* object_type_name(std::int32_t t) {
  switch (t) {
    case KY_TYPE_IMAGE: return "image";
    case KY_TYPE_MATRIX: return "matrix";
    case KY_TYPE_REGION: return "region";
    case KY_TYPE_CONTOUR: return "contour";
    case KY_TYPE_LIST: return "list";
    case KY_TYPE_CAMERA_PARAM: return "camera parameters";
    case KY_TYPE_MEASURE: return "measuring object";
    case KY_TYPE_NCC_MODEL: return "NCC model";
    case KY_TYPE_SHAPE_MODEL: return "shape model";
    case KY_TYPE_PATTERN_MODEL: return "pattern model";
    case KY_TYPE_FAST_MODEL: return "fast model";
    case KY_TYPE_COLOUR_MODEL: return "colour model";
    case KY_TYPE_OCR_SEG_PARAM: return "OCR segmentation parameters";
    case KY_TYPE_OCR_SAMPLES: return "OCR sample set";
    case KY_TYPE_OCR_CLASSIFIER: return "OCR classifier";
    case KY_TYPE_DEFECT_RESULT: return "defect result";
    case KY_TYPE_DEFECT_MODEL: return "defect model";
    case KY_TYPE_CORRECTION: return "correction";
    case KY_TYPE_FILE_LIST: return "file list";
    case KY_TYPE_MUTEX: return "mutex";
    case KY_TYPE_PTR_LIST: return "pointer list";
    case KY_TYPE_PTR_OBJ: return "pointer";
    case KY_TYPE_SHAPE_HANDLE: return "shape handle";
    default: return nullptr;
  }
}

}  // namespace vision
