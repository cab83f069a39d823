// Library state and services behind the system and error entry points.
#include "kyvision/core/sys_ops.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

// Keeps the library's named parameters and answers requests about arrays, files, shell commands
// and error codes. Parameter calls go through one process-wide table under its mutex, except the
// clip size, which sits in atomics beside it. Relative paths are resolved against the data
// directory held in that table. Bad input is reported through check and fail with a KY_ERR code,
// which errorText turns into words.
extern char** environ;

namespace ky {

// -------------------------------------------------------------- parameters
namespace {

enum class Kind { Int, Double, Text };
// Only the field that matches kind carries the value; the others keep their zero or empty
// defaults.
struct Param {
    Kind kind;
    int32_t i = 0;
    double d = 0;
    std::string s;
};

// m guards map alone. The clip sizes are atomic so that they can be read without the lock.
struct Params {
    std::mutex m;
    std::map<std::string, Param> map;
    std::atomic<int32_t> clipW{0}, clipH{0};
    Params() { defaults(true); }
    // Rebuilds the table, so parameters added by callers disappear. With all false the two
    // directories survive. The lock is not taken here: resetParams holds it already, and the
    // constructor runs before anyone else can see the object.
    void defaults(bool all) {
        std::string dd, ddd;
        if (!all) {
            // The directories are copied out first because clear() below destroys the entries.
            dd = map["DataDir"].s;
            ddd = map["DefDataDir"].s;
        }
        map.clear();
        map["DataDir"] = Param{Kind::Text, 0, 0, dd};
        map["DefDataDir"] = Param{Kind::Text, 0, 0, ddd};
        map["Neighborhood"] = Param{Kind::Int, 8, 0, {}};
        map["DrawAntiAlias"] = Param{Kind::Int, 0, 0, {}};
        map["DrawFont"] = Param{Kind::Text, 0, 0, {}};
        clipW = 0;
        clipH = 0;
    }
};

Params& params() {
    // The table is never deleted, so code that runs during program exit can still use it. C++
    // guarantees that concurrent first calls create it once.
    static Params* p = new Params();
    return *p;
}

std::atomic<bool> g_initialised{false};

}  // namespace

ClipSize clipSize() { return {params().clipW.load(), params().clipH.load()}; }

void setClipSize(int32_t w, int32_t h) {
    params().clipW = w;
    params().clipH = h;
}

std::string dataDir() {
    std::lock_guard lk(params().m);
    // The returned string is a copy made before the lock is released, so later changes to the
    // parameter cannot affect it.
    return params().map["DataDir"].s;
}

// Turns backslashes into slashes and puts the data directory before a relative path: "img\a.png"
// with the directory "/data" gives "/data/img/a.png". A path that then starts with a slash is left
// as it is.
std::string resolvePath(const char* path) {
    check(path != nullptr, KY_ERR_NULL_POINTER);
    std::string p(path);
    check(!p.empty(), KY_ERR_BAD_ARGUMENT);
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p[0] != '/') {
        std::string d = dataDir();
        std::replace(d.begin(), d.end(), '\\', '/');
        // Without a data directory the path stays relative, and the system resolves it against the
        // current directory of the process.
        if (!d.empty()) p = d + (d.back() == '/' ? "" : "/") + p;
    }
    return p;
}

int32_t neighbourhoodDefault() {
    std::lock_guard lk(params().m);
    return params().map["Neighborhood"].i;
}

void initialise(const char* dir) {
    // A null dir leaves both directories as they are, while an empty string clears them.
    if (dir) {
        std::lock_guard lk(params().m);
        params().map["DataDir"].s = dir;
        params().map["DefDataDir"].s = dir;
    }
    g_initialised = true;
}

// Only the flag changes; parameters and directories keep their values for a later initialise.
void shutdown() { g_initialised = false; }

void resetParams() {
    std::lock_guard lk(params().m);
    params().defaults(false);
}

namespace {

// Runs f on the parameter of that name and kind under the parameters'
// lock, creating it when `create` is set.
template <class F>
void withParam(const char* name, Kind kind, bool create, F&& f) {
    check(name != nullptr, KY_ERR_NULL_POINTER);
    std::string n(name);
    // Names have 1 to 255 characters.
    check(!n.empty() && n.size() < 256, KY_ERR_BAD_ARGUMENT);
    std::lock_guard lk(params().m);
    auto& map = params().map;
    auto it = map.find(n);
    if (it == map.end()) {
        // Reading an unknown name is an error, whereas the setters pass create and so add it.
        check(create, KY_ERR_UNKNOWN_PARAM);
        it = map.emplace(n, Param{kind, 0, 0, {}}).first;
    }
    // The kind is fixed when the entry is made: setParamDouble on "Neighborhood", an Int, ends in
    // KY_ERR_PARAM_TYPE.
    check(it->second.kind == kind, KY_ERR_PARAM_TYPE);
    // f runs with the mutex held and must not call anything that locks it again, such as dataDir,
    // because std::mutex is not recursive.
    f(it->second);
}

bool named(const char* name, const char* what) { return name && std::strcmp(name, what) == 0; }

}  // namespace

int32_t paramInt(const char* name) {
    // The clip sizes are not in the map, so they have to be answered before withParam, which would
    // not find them.
    if (named(name, "ClipWidth")) return clipSize().width;
    if (named(name, "ClipHeight")) return clipSize().height;
    int32_t v = 0;
    withParam(name, Kind::Int, false, [&](Param& p) { v = p.i; });
    return v;
}

void setParamInt(const char* name, int32_t value) {
    if (named(name, "ClipWidth") || named(name, "ClipHeight")) {
        check(value >= 0, KY_ERR_BAD_ARGUMENT);
        ClipSize c = clipSize();
        // Index 4 is the first letter after "Clip", W or H, and tells the two names apart; the
        // other dimension is written back as just read.
        if (name[4] == 'W')
            setClipSize(value, c.height);
        else
            setClipSize(c.width, value);
        return;
    }
    // This is the one map entry whose value is checked; neighbourhoodDefault can therefore only
    // return 4 or 8.
    if (named(name, "Neighborhood")) check(value == 4 || value == 8, KY_ERR_BAD_ARGUMENT);
    withParam(name, Kind::Int, true, [&](Param& p) { p.i = value; });
}

double paramDouble(const char* name) {
    double v = 0;
    withParam(name, Kind::Double, false, [&](Param& p) { v = p.d; });
    return v;
}

void setParamDouble(const char* name, double value) {
    withParam(name, Kind::Double, true, [&](Param& p) { p.d = value; });
}

std::string paramText(const char* name) {
    std::string s;
    // The lambda copies the text while the lock is held, so no reference into the map leaves this
    // function.
    withParam(name, Kind::Text, false, [&](Param& p) { s = p.s; });
    return s;
}

void setParamText(const char* name, const char* text) {
    withParam(name, Kind::Text, true, [&](Param& p) { p.s = text; });
}

// ---------------------------------------------------------------- arrays
int32_t arrayType(const ObjPtr& o) {
    if (o->type() == KY_TYPE_FILE_LIST) return 1;
    if (o->type() == KY_TYPE_MATRIX) return 0;
    fail(KY_ERR_WRONG_TYPE);
}

int32_t arraySize(const ObjPtr& o) {
    if (auto f = std::dynamic_pointer_cast<FileListObj>(o)) return static_cast<int32_t>(f->paths.size());
    if (auto m = std::dynamic_pointer_cast<MatrixObj>(o)) return static_cast<int32_t>(m->mat.total());
    fail(KY_ERR_WRONG_TYPE);
}

std::string arrayText(const ObjPtr& o, int32_t index) {
    if (auto f = std::dynamic_pointer_cast<FileListObj>(o)) {
        check(index >= 0 && static_cast<size_t>(index) < f->paths.size(), KY_ERR_OUT_OF_RANGE);
        return f->paths[static_cast<size_t>(index)];
    }
    if (auto m = std::dynamic_pointer_cast<MatrixObj>(o)) {
        // The index runs over the whole matrix as one flat sequence, and the elements are read as
        // doubles.
        check(index >= 0 && static_cast<size_t>(index) < m->mat.total(), KY_ERR_OUT_OF_RANGE);
        char b[64];
        // 17 significant digits are enough to read back the same double, so 0.1 prints as
        // 0.10000000000000001. The longest result is far below 64 characters.
        std::snprintf(b, sizeof b, "%.17g", m->mat.ptr<double>()[index]);
        return b;
    }
    fail(KY_ERR_WRONG_TYPE);
}

// ----------------------------------------------------------------- files
int32_t pathKind(const std::string& path) {
    struct stat st;
    // Anything stat cannot reach counts as 0, be it missing or barred by permissions. Links are
    // followed, so a link to a directory gives 2.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

bool wildMatch(const char* pat, const char* s) {
    // iterative '*' / '?' matching, case-insensitive
    const char *star = nullptr, *ss = nullptr;
    while (*s) {
        if (*pat == '?' || std::tolower(static_cast<unsigned char>(*pat)) == std::tolower(static_cast<unsigned char>(*s))) {
            ++pat;
            ++s;
        } else if (*pat == '*') {
            // The star first stands for nothing; its place and the current text position are kept
            // for a retry.
            star = pat++;
            ss = s;
        } else if (star) {
            // On a mismatch the latest star takes in one more character and matching resumes after
            // it. For "*.png" and "a.b.png" the first dot matches, b fails against p, and the star
            // grows until it covers "a.b".
            pat = star + 1;
            s = ++ss;
        } else {
            return false;
        }
    }
    while (*pat == '*') ++pat;
    // With the text used up, only stars may remain: "a*" matches "a", but "a?" does not.
    return *pat == 0;
}

// Bit 1 of flags descends into subdirectories and bit 2 lists directories as well as files.
// Patterns are separated by semicolons and tested against the file name, not the whole path.
std::vector<std::string> listFiles(const std::string& root, int32_t flags, const char* patterns) {
    std::vector<std::string> pats;
    std::string all = patterns ? patterns : "";
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t e = all.find(';', pos);
        if (e == std::string::npos) e = all.size();
        std::string p = all.substr(pos, e - pos);
        // For a piece made only of spaces the search returns npos, and the erase then empties it,
        // so it is dropped below.
        p.erase(0, p.find_first_not_of(' '));
        while (!p.empty() && p.back() == ' ') p.pop_back();
        if (!p.empty()) pats.push_back(p);
        // When no semicolon is left, e is the text length, so pos moves past it and the loop ends.
        pos = e + 1;
    }
    if (pats.empty()) pats.push_back("*");
    namespace fs = std::filesystem;
    std::error_code ec;
    // With an error code passed in, a missing or unreadable root yields false instead of an
    // exception.
    check(fs::is_directory(root, ec), KY_ERR_FILE_OPEN);
    std::vector<std::string> out;
    auto consider = [&](const fs::directory_entry& e) {
        std::error_code ec2;
        bool isDir = e.is_directory(ec2);
        // This only keeps a directory out of the result; a recursive walk still enters it.
        if (isDir && !(flags & 2)) return;
        if (!isDir && !e.is_regular_file(ec2)) return;
        std::string name = e.path().filename().string();
        for (auto& p : pats)
            if (wildMatch(p.c_str(), name.c_str())) {
                out.push_back(e.path().string());
                check(out.size() <= (1u << 20), KY_ERR_TOO_LARGE);
                // Leaving at the first match lists an entry once even if several patterns fit it.
                return;
            }
    };
    if (flags & 1) {
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            consider(*it);
    } else {
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) consider(*it);
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns once the shell has started. A command that is misspelt or fails is not reported here,
// because /bin/sh itself was started.
void startShell(const char* cmd) {
    pid_t pid;
    const char* argv[] = {"sh", "-c", cmd, nullptr};
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    // posix_spawn returns its error number directly instead of setting errno.
    check(rc == 0, KY_ERR_EXEC);
    // the command runs on its own; a waiter collects its exit status
    std::thread([pid] {
        int st;
        // Without this wait the finished child would stay a zombie. A signal can interrupt
        // waitpid, hence the retry on EINTR; the status itself is discarded.
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// ---------------------------------------------------------------- errors
const char* errorText(int32_t code) {
    switch (code) {
    case KY_OK: return "no error";
    case KY_ERR_INVALID_HANDLE: return "invalid or released object handle";
    case KY_ERR_WRONG_TYPE: return "object has the wrong type for this operation";
    case KY_ERR_NULL_POINTER: return "required address argument is null";
    case KY_ERR_BAD_ARGUMENT: return "argument value is not acceptable";
    case KY_ERR_OUT_OF_RANGE: return "index or coordinate out of range";
    case KY_ERR_EMPTY_OBJECT: return "object is empty";
    case KY_ERR_TOO_LARGE: return "size exceeds the library's limits";
    case KY_ERR_TYPE_MISMATCH: return "inputs differ in size, channels or pixel type";
    case KY_ERR_NO_MEMORY: return "out of memory or object table full";
    case KY_ERR_OWNED: return "object belongs to a list or pointer object";
    case KY_ERR_NOT_OWNER: return "mutex is not held by the calling thread";
    case KY_ERR_FILE_OPEN: return "file cannot be opened";
    case KY_ERR_FILE_READ: return "file cannot be read or is truncated";
    case KY_ERR_FILE_WRITE: return "file cannot be written";
    case KY_ERR_FILE_FORMAT: return "file is not a valid object file";
    case KY_ERR_FILE_VERSION: return "object file version not supported";
    case KY_ERR_FILE_CHECKSUM: return "object file checksum mismatch";
    case KY_ERR_UNKNOWN_PARAM: return "unknown library parameter";
    case KY_ERR_PARAM_TYPE: return "library parameter has another value type";
    case KY_ERR_NOT_SUPPORTED: return "operation not supported";
    case KY_ERR_EXEC: return "shell command cannot be started";
    case KY_ERR_BUFFER_SMALL: return "output buffer too small";
    case KY_ERR_INTERNAL: return "internal error";
    case KY_ERR_UNKNOWN_FEATURE: return "unknown feature name";
    case KY_ERR_IMAGE_CODEC: return "image file format cannot be read or written";
    case KY_ERR_SINGULAR: return "transformation cannot be inverted";
    case KY_ERR_NOT_AVAILABLE: return "operation not available";
    case KY_ERR_LIST_CYCLE: return "pointer list would hold itself";
    case KY_ERR_NO_FONT: return "no font installed for drawing text";
    case KY_ERR_NO_MATCH_BOXES: return "matrix holds no matches of a find operation";
    case KY_ERR_PLATE_NOT_FOUND: return "calibration plate not found in the image";
    case KY_ERR_TOO_FEW_VIEWS: return "too few views or points for the calibration";
    case KY_ERR_DEGENERATE: return "views or points do not determine the camera, or its parameters are out of range";
    case KY_ERR_CAM_TIMEOUT: return "no frame from the camera within the time-out";
    case KY_ERR_CAM_LOST: return "camera stopped answering";
    case KY_ERR_CAM_READ_ONLY: return "camera feature cannot be written now";
    case KY_ERR_CAM_NOT_STARTED: return "camera acquisition is not running";
    case KY_ERR_CAM_NOT_FOUND: return "no such camera";
    case KY_ERR_CAM_OPEN: return "camera cannot be opened";
    // host codes
    case 212: return "not ready or already running";
    // Numbers from here on share one switch with the KY_ERR constants, so a new code must differ
    // from all of them or the switch will not compile.
    case 225: return "no RT device or kernel not running";
    case 228: return "file cannot be written";
    case 3205: return "not supported";
    case 3206: return "bad argument";
    case 8014: return "data directory path cannot be built";
    case 8100: return "object, mutex or pointer list cannot be created";
    case 8396: return "borrowed object cannot be cleared";
    case 8402: return "command number out of range";
    case 8403: return "command not assigned";
    case 8404: return "too many vision threads";
    case 8423: return "requested length exceeds the response area";
    case 8424: return "argument text without its NUL or array beyond the record";
    case 8430: return "thread cannot be created";
    case 8431: return "thread handle cannot be closed";
    case 8441: return "object row and list row are the same";
    case 8503: return "file holds no known object type";
    case 8520: return "camera returned no frame";
    case 8601: return "no object at that row or position";
    case 8602: return "no element at the position";
    case 8621: return "object is not an image or no object was returned";
    case 8643: return "no element at the index";
    case 8700: return "too few values for the matrix";
    case 8862: return "row does not own its object";
    case 9996: return "clipped rectangle is empty";
    case 9997: return "row number out of range";
    // Unlisted codes still get a text, so callers never receive null.
    default: return "unknown error";
    }
}

}  // namespace ky
