/*
 * Splits profile text into a list of lines, finds keys through an index built on first use, and
 * edits single lines so that the others keep their text. The helpers at the top decide what counts
 * as a header or a key, for indexing and editing alike. A profile read runs through load_file,
 * parse and get; a write goes on through set, text and save_file. Nothing is kept between profile
 * calls, so each one reads the file anew. The index holds iterators into lines_, so code that
 * changes lines must keep it valid or drop it.
 */
#include "shell/config/ini.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/home_file.hpp"

namespace ini {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> section_name(std::string_view body) {
  std::string_view t = trim(body);
  if (t.empty() || t.front() != '[') return std::nullopt;
  t.remove_prefix(1);
  // Text after the bracket is dropped and a missing bracket is accepted: "[ config ] x" and
  // "[config" both give "config".
  std::size_t close = t.find(']');
  if (close != std::string_view::npos) t = t.substr(0, close);
  return trim(t);
}

struct KeyLine {
  std::string_view key;
  std::string_view value;
};

std::optional<KeyLine> key_line(std::string_view body) {
  std::string_view t = trim(body);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim(t.substr(0, eq));
  if (key.empty()) return std::nullopt;
  // "a = b = c" gives key "a" with value "b = c"; "a=" gives an empty value, not an absent key.
  return KeyLine{key, trim(t.substr(eq + 1))};
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

FileResult failure(const platform::HomeFile& f) {
  FileResult r;
  r.missing = f.missing();
  r.not_regular = f.not_regular;
  r.reason = f.reason();
  return r;
}

}  // namespace

// The index is dropped, not copied, because its iterators point into the other document's list.
Document& Document::operator=(const Document& o) {
  if (this != &o) {
    lines_ = o.lines_;
    drop_index();
  }
  return *this;
}

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    lines_ = std::move(o.lines_);
    drop_index();
    o.lines_.clear();
    o.drop_index();
  }
  return *this;
}

// "a\r\nb" becomes "a" with ending "\r\n" and "b" with none, so text() can restore the input
// exactly.
void Document::parse(std::string_view text) {
  lines_.clear();
  drop_index();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.body = std::string(text.substr(pos));
      pos = text.size();
    } else {
      std::size_t end = nl;
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.body = std::string(text.substr(pos, end - pos));
      pos = nl + 1;
    }
    lines_.push_back(std::move(line));
  }
}

std::string Document::text() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.body;
    out += l.eol;
  }
  return out;
}

std::string Document::default_eol() const {
  for (const Line& l : lines_)
    if (!l.eol.empty()) return l.eol;
  return "\n";
}

// If [config] occurs twice, the second header ends the first section and sets current to null, so
// the keys below it are left out. open and current survive later insertions because unordered_map
// does not move its elements.
void Document::build_index() const {
  index_.clear();
  Section* open = nullptr;  // a first section whose end is not known yet
  Section* current = nullptr;
  for (auto it = lines_.cbegin(); it != lines_.cend(); ++it) {
    if (auto name = section_name(it->body)) {
      if (open) open->end = it;
      auto [entry, first] = index_.try_emplace(lowered(*name));
      if (first) entry->second.header = it;
      open = current = first ? &entry->second : nullptr;
      continue;
    }
    if (!current) continue;
    if (auto kl = key_line(it->body)) current->keys.try_emplace(lowered(kl->key), it);
  }
  if (open) open->end = lines_.cend();
  indexed_ = true;
}

Document::Section* Document::find_section(std::string_view section) const {
  if (!indexed_) build_index();
  auto it = index_.find(lowered(section));
  return it == index_.end() ? nullptr : &it->second;
}

std::optional<std::string> Document::get(std::string_view section, std::string_view key) const {
  const Section* sec = find_section(section);
  if (!sec) return std::nullopt;
  auto it = sec->keys.find(lowered(key));
  if (it == sec->keys.end()) return std::nullopt;
  // key_line cannot fail here: just lines that it accepted are indexed. The value is read from the
  // line itself, so set() can replace it without touching the index.
  return std::string(key_line(it->second->body)->value);
}

void Document::set(std::string_view section, std::string_view key, std::optional<std::string_view> value) {
  const std::string eol = default_eol();
  Section* sec = find_section(section);
  if (!sec) {
    if (!value) return;
    // Without an ending on the old last line, the new header would be joined to it.
    if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
    lines_.push_back({"[" + std::string(section) + "]", eol});
    lines_.push_back({std::string(key) + "=" + std::string(*value), eol});
    drop_index();  // the section before ends here now; names may parse differently
    return;
  }
  // The file's spelling of the key and its line ending stay, but blanks around '=' go: "Key = 1"
  // set to 2 becomes "Key=2".
  if (auto k = sec->keys.find(lowered(key)); k != sec->keys.end()) {
    auto line = lines_.erase(k->second, k->second);  // the same line, writable
    if (value) {
      // Same key name first on the line: the index stays as it is.
      line->body = std::string(key_line(line->body)->key) + "=" + std::string(*value);
    } else {
      // A later line of the same key may become the first one.
      lines_.erase(line);
      drop_index();
    }
    return;
  }
  if (!value) return;
  // After the last line of the section that is not blank (the header is not).
  auto last = sec->end;
  // For a header, "a=1", a blank line and the next header, this stops at "a=1", so the new key
  // lands before the blank line. The header precedes end, so the first step back is valid.
  do {
    --last;
  } while (last != sec->header && trim(last->body).empty());
  auto writable_last = lines_.erase(last, last);
  if (writable_last->eol.empty()) writable_last->eol = eol;
  auto at = lines_.insert(std::next(last), Line{std::string(key) + "=" + std::string(*value), eol});
  if (section_name(at->body)) {
    drop_index();  // a key that starts with '[' makes a section
  } else if (auto kl = key_line(at->body)) {
    // The new line follows the section's other keys, so an entry already present under this name
    // remains the first.
    sec->keys.try_emplace(lowered(kl->key), at);
  }
}

FileResult load_file(const std::string& path, Document& doc) {
  std::string text;
  platform::HomeFile why;
  if (!platform::read_home_file(path, text, &why)) {
    FileResult r = failure(why);
    // Missing counts as success with an empty document; on other failures doc is left untouched.
    if (r.missing) {
      doc.parse({});
      r.ok = true;
    }
    return r;
  }
  doc.parse(text);
  FileResult r;
  r.ok = true;
  return r;
}

FileResult save_file(const std::string& path, const Document& doc) {
  platform::HomeFile f = platform::open_home_write(path, false);
  if (!f) return failure(f);
  const std::string text = doc.text();
  FileResult r;
  r.ok = platform::write_all(f.fd, text.data(), text.size());
  // The reason is taken before close, which may overwrite errno.
  if (!r.ok) r.reason = std::strerror(errno);
  // close can report a late write error, so it counts too, unless an earlier error is already
  // recorded.
  if (::close(f.fd) != 0 && r.ok) {
    r.ok = false;
    r.reason = std::strerror(errno);
  }
  return r;
}

std::string get_profile_string(const std::string& path, std::string_view section, std::string_view key,
                               std::string_view def) {
  Document doc;
  if (!load_file(path, doc).ok) return std::string(def);
  if (auto v = doc.get(section, key)) return *v;
  return std::string(def);
}

bool write_profile_string(const std::string& path, std::string_view section, std::string_view key,
                          std::optional<std::string_view> value) {
  Document doc;
  FileResult in = load_file(path, doc);
  // Stopping here keeps a file that could not be read from being replaced by one holding just this
  // key.
  if (!in.ok) return false;
  const std::string before = doc.text();
  doc.set(section, key, value);
  if (doc.text() == before) return true;  // nothing changes (e.g. deleting an absent key)
  return save_file(path, doc).ok;
}

std::string CIni::get_string(std::string_view key, std::string_view def) const {
  return get_profile_string(path_, kSection, key, def);
}

bool CIni::write_string(std::string_view key, std::string_view value) const {
  return write_profile_string(path_, kSection, key, value);
}

bool CIni::delete_key(std::string_view key) const {
  return write_profile_string(path_, kSection, key, std::nullopt);
}

}  // namespace ini
