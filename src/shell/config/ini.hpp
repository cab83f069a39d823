// Profile files (INI) with the semantics the host's configuration relies on:
//
// - section and key names compare case-insensitively (ASCII);
// - the value is the text after the first '=', with blanks around it removed;
//   everything else (quotes, ';' or '#' inside it) is kept verbatim;
// - the first section of a name and the first key of a name in it count;
// - a write edits the text in place: the matching line is replaced, every
//   other line (comments, blank lines, unknown text, line endings) is kept;
//   a new key goes after the last key line of its section, a new section at
//   the end of the file; writing "no value" deletes the key's line;
// - lines that start with ';' are comments; lines without '=' are no keys.
//
// Files are read and written whole; only regular files are: the open never
// blocks on a FIFO or device put in the file's place, and a write never
// follows a symbolic link planted as the file.
#pragma once
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace ini {

// The text of one profile file, parsed into lines. Lookups go through an
// index of the first section of each name and the first key of each name in
// it, built on the first lookup and kept up to date by set(): lines live in
// a list, so an edit moves no other line and keeps the index valid.
class Document {
 public:
  Document() = default;
  explicit Document(std::string_view text) { parse(text); }
  // Copies and moves take the lines; the index is built anew when needed.
  Document(const Document& o) : lines_(o.lines_) {}
  Document(Document&& o) noexcept : lines_(std::move(o.lines_)) { o.drop_index(); }
  Document& operator=(const Document& o);
  Document& operator=(Document&& o) noexcept;

  void parse(std::string_view text);
  std::string text() const;

  // The value of key in section, or nullopt when the section or key is absent.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Sets (value) or deletes (nullopt) the key.
  void set(std::string_view section, std::string_view key, std::optional<std::string_view> value);

 private:
  struct Line {
    std::string body;  // without the line ending
    std::string eol;   // "\r\n", "\n" or "" (last line without ending)
  };
  using Lines = std::list<Line>;
  // The first section of a name: its header line, the line after its last
  // line (the next header or the end), and the first line of each key
  // (names in lower case).
  struct Section {
    Lines::const_iterator header;
    Lines::const_iterator end;
    std::unordered_map<std::string, Lines::const_iterator> keys;
  };
  std::string default_eol() const;
  Section* find_section(std::string_view section) const;
  void build_index() const;
  void drop_index() const {
    index_.clear();
    indexed_ = false;
  }

  Lines lines_;
  mutable std::unordered_map<std::string, Section> index_;
  mutable bool indexed_ = false;
};

// Reading and writing whole profile files.
struct FileResult {
  bool ok = false;
  bool missing = false;      // read: there is no file (it reads as empty)
  bool not_regular = false;  // a FIFO, device, directory or link is at the path
  std::string reason;        // why not, for messages
};
// Reads path into doc; a missing file is an empty document (ok and missing).
FileResult load_file(const std::string& path, Document& doc);
// Writes doc to path (created when missing).
FileResult save_file(const std::string& path, const Document& doc);

// GetPrivateProfileString: the value, or def when the file, section or key is
// absent. A missing or unreadable file reads as empty.
std::string get_profile_string(const std::string& path, std::string_view section, std::string_view key,
                               std::string_view def = {});
// WritePrivateProfileString: writes (or deletes, when value is nullopt) the
// key and rewrites the file. Creates the file when it does not exist; false
// when it cannot be read or written.
bool write_profile_string(const std::string& path, std::string_view section, std::string_view key,
                          std::optional<std::string_view> value);

// The configuration file reader/writer of the host: one file, section "config".
class CIni {
 public:
  static constexpr std::string_view kSection = "config";

  explicit CIni(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // The value of key, or def when absent.
  std::string get_string(std::string_view key, std::string_view def = {}) const;
  // Writes key = value; false on failure.
  bool write_string(std::string_view key, std::string_view value) const;
  // Deletes key; false on failure.
  bool delete_key(std::string_view key) const;

 private:
  std::string path_;
};

}  // namespace ini
