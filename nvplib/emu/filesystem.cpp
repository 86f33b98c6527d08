// The file system's tree: keys and paths, names and wildcards, and its image lines.
#include "filesystem.h"

#include <algorithm>
#include <sstream>

#include "image.h"

namespace nvcard::fs {

namespace {

// Host paths may use either separator, but keys are built only with backslashes.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Printable ASCII without blanks and without the characters that have a meaning in paths
// and file patterns.
bool ValidNameChar(char c) {
    // Rejects control characters, space, DEL and every byte above 0x7E. Where char is signed those
    // bytes are negative and fail the first test.
    if (c <= 0x20 || c > 0x7E) return false;
    for (char bad : std::string("\\/:*?\"<>|"))
        if (c == bad) return false;
    return true;
}

// One part of a path: a name, or with `wild` a pattern.
Error CheckPart(const std::string& part, bool wild) {
    // Length is tested before characters, so an over-long name reports kNameTooLong even if it
    // also holds bad characters. Wildcards count toward the length of a pattern.
    if (part.size() > kMaxNameLength) return kNameTooLong;
    for (char c : part)
        if (!ValidNameChar(c) && !(wild && IsWildcard(c))) return kBadFilename;
    return kOk;
}

// Starts at index 1 to skip the key's leading separator and drops empty parts, so the root "\"
// gives no parts and "\A\B" gives {"A","B"}.
std::vector<std::string> SplitKey(const std::string& key) {
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 1; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += key[i];
        }
    }
    return parts;
}

std::string JoinKey(const std::vector<std::string>& parts) {
    std::string key;
    // Upper-cases here, so parts may keep the case they were written in until they are joined. No
    // parts gives the root.
    for (const auto& p : parts) key += "\\" + Upper(p);
    return key.empty() ? kRoot : key;
}

// Splits a path into its parts and walks "." and ".." from the start directory. The last
// part is left in *last unresolved (it may be "." or ".." or a pattern); *parts holds the
// directories before it.
Error Walk(const std::string& cwd, const std::string& path, std::vector<std::string>* parts,
           std::string* last, bool* trailingSeparator) {
    // A colon is refused first, so "C:\X" gives kInvalidDrive rather than kBadFilename.
    if (path.find(':') != std::string::npos) return kInvalidDrive;
    if (path.empty()) return kBadFilename;
    for (char c : path)
        if (c == '\0') return kBadFilename;
    *parts = IsSeparator(path[0]) ? std::vector<std::string>{} : SplitKey(cwd);
    std::vector<std::string> raw;
    std::string part;
    // Splits on either separator and keeps empty parts, so "A\\B" yields an empty middle part that
    // is refused below, and "\" alone yields one empty part.
    for (size_t i = IsSeparator(path[0]) ? 1 : 0; i <= path.size(); ++i) {
        if (i == path.size() || IsSeparator(path[i])) {
            raw.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    *trailingSeparator = raw.size() > 1 && raw.back().empty();
    if (*trailingSeparator) raw.pop_back();
    last->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string& p = raw[i];
        bool isLast = i + 1 == raw.size();
        if (p.empty()) {
            // For "\" the last part stays empty, and StepLast then takes the directories collected
            // so far, which are none, as the target.
            if (isLast && raw.size() == 1) break;  // the root alone
            return kBadFilename;
        }
        if (isLast) {
            *last = p;
            break;
        }
        if (p == ".") continue;
        if (p == "..") {
            // ".." at the root stays at the root instead of failing.
            if (!parts->empty()) parts->pop_back();
            continue;
        }
        // Parts before the last are checked as plain names, with wildcards refused.
        if (Error e = CheckPart(p, false); e != kOk) return e;
        parts->push_back(p);
    }
    return kOk;
}

// Applies a last part of "." or ".." (or none) to the directories before it.
bool StepLast(std::vector<std::string>* parts, std::string* last) {
    // Returns true when the last part was consumed, leaving *last empty. A real name or pattern
    // returns false and is left for the caller to check.
    if (last->empty() || *last == ".") {
        last->clear();
        return true;
    }
    if (*last == "..") {
        if (!parts->empty()) parts->pop_back();
        last->clear();
        return true;
    }
    return false;
}

// Checked on the joined key, so a relative path that is short as written can still fail once the
// current directory is prepended.
Error CheckLength(const std::string& key) { return key.size() > kMaxPathLength ? kNameTooLong : kOk; }

bool WildMatch(const char* p, const char* n) {
    // Iterative glob with one back-track point, so long patterns cannot blow up.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        // '?' matches any one character and only when the name has one left; other characters must
        // match exactly.
        if (*p == '?' || (*p && *p != '*' && *p == *n)) {
            ++p;
            ++n;
        } else if (*p == '*') {
            star = p++;
            resume = n;
        } else if (star) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

// Three bytes, kind then both keys, as hex in the KKAABB form of the file line.
std::string LockText(const Lock& l) { return ToHex({l.kind, l.key1, l.key2}); }

bool ParseLock(const std::string& text, Lock* l) {
    std::vector<uint8_t> b;
    if (!FromHex(text, &b) || b.size() != 3) return false;
    // Only the three stored kinds are accepted; a kind byte of 1 is refused.
    if (b[0] != kAllowed && b[0] != kKeyed && b[0] != kForbidden) return false;
    *l = Lock{b[0], b[1], b[2]};
    return true;
}

// A decimal number of at most 18 digits (so it cannot overflow).
bool ParseSerial(const std::string& text, uint64_t* value) {
    // 18 decimal digits stay below 10^18, well inside uint64_t, so the loop cannot wrap.
    if (text.empty() || text.size() > 18) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

bool TakeField(const std::string& word, const std::string& field, std::string* value) {
    // Compares field plus "=", so a word shorter than that or without the "=" fails.
    if (word.compare(0, field.size() + 1, field + "=") != 0) return false;
    *value = word.substr(field.size() + 1);
    return true;
}

}  // namespace

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

std::string ParentKey(const std::string& key) {
    size_t pos = key.rfind('\\');
    // "\A" (separator at 0) and a string with no separator both give the root. "\A\B" gives "\A".
    return pos == 0 || pos == std::string::npos ? std::string(kRoot) : key.substr(0, pos);
}

std::string ChildKey(const std::string& parent, const std::string& name) {
    // Avoids a doubled separator under the root: ChildKey("\", "x") is "\X".
    return (parent == kRoot ? std::string() : parent) + "\\" + Upper(name);
}

bool Tree::IsDirectory(const std::string& key) const {
    if (key == kRoot) return true;
    const Node* n = Find(key);
    return n != nullptr && n->directory;
}

const Node* Tree::Find(const std::string& key) const {
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : &it->second;
}

Node* Tree::Find(const std::string& key) {
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : &it->second;
}

std::vector<std::string> Tree::Children(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& [k, n] : nodes)
        if (ParentKey(k) == key) out.push_back(k);
    return out;
}

// Rebuilds each ancestor's key prefix to fetch its stored name. A missing ancestor falls back to
// the upper-case key part.
std::string Tree::DisplayPath(const std::string& key) const {
    if (key == kRoot) return kRoot;
    std::string path, prefix;
    for (const std::string& part : SplitKey(key)) {
        prefix += "\\" + part;
        const Node* n = Find(prefix);
        path += "\\" + (n ? n->name : part);
    }
    return path;
}

size_t Tree::DataBytes() const {
    size_t total = 0;
    for (const auto& [k, n] : nodes) total += n.data.size();
    return total;
}

Error ResolvePath(const std::string& cwd, const std::string& path, std::string* key, std::string* name) {
    std::vector<std::string> parts;
    std::string last;
    bool trailing = false;
    // Example: cwd "\DATA", path "..\Log.txt". Walk starts from {"DATA"}, ".." pops it, and last
    // is "Log.txt", so *key is "\LOG.TXT" and *name is "Log.txt".
    if (Error e = Walk(cwd, path, &parts, &last, &trailing); e != kOk) return e;
    if (!StepLast(&parts, &last)) {
        if (Error e = CheckPart(last, false); e != kOk) return e;
        parts.push_back(last);
    }
    *key = JoinKey(parts);
    *name = parts.empty() ? std::string() : parts.back();
    return CheckLength(*key);
}

Error ResolveSpec(const std::string& cwd, const std::string& spec, std::string* directory, std::string* pattern) {
    // An empty spec lists the current directory with "*".
    if (spec.empty()) {
        *directory = cwd;
        *pattern = "*";
        return kOk;
    }
    std::vector<std::string> parts;
    std::string last;
    bool trailing = false;
    if (Error e = Walk(cwd, spec, &parts, &last, &trailing); e != kOk) return e;
    // "DIR\" arrives with last "DIR" and trailing set, so DIR becomes the directory and the
    // pattern is "*". A spec such as "." or "..\" is consumed by StepLast and lists that
    // directory.
    if (StepLast(&parts, &last) || trailing) {
        if (!last.empty()) {  // "DIR\" lists DIR
            if (Error e = CheckPart(last, false); e != kOk) return e;
            parts.push_back(last);
        }
        last = "*";
    }
    // The final pattern, a real one or the "*" filled in above, is checked with wildcards allowed.
    if (Error e = CheckPart(last, true); e != kOk) return e;
    *directory = JoinKey(parts);
    *pattern = last;
    return CheckLength(*directory);
}

bool MatchName(const std::string& pattern, const std::string& name) {
    // Special-cased because WildMatch needs a literal dot, so "*.*" would otherwise miss "LOG".
    if (pattern == "*.*") return true;
    return WildMatch(Upper(pattern).c_str(), Upper(name).c_str());
}

std::vector<std::string> Matches(const Tree& tree, const std::string& directory, const std::string& pattern) {
    std::vector<std::string> out;
    for (const std::string& k : tree.Children(directory))
        if (MatchName(pattern, tree.Find(k)->name)) out.push_back(k);
    return out;
}

std::vector<std::string> SaveTree(const Tree& tree) {
    std::vector<std::string> lines;
    // Kept even when every file is gone, so no identity is ever given twice.
    if (tree.lastId != 0) lines.push_back("serial " + std::to_string(tree.lastId));
    // LoadTree checks parents only after reading every line, so the order of these lines does not
    // matter to it.
    for (const auto& [key, n] : tree.nodes) {
        std::string path = tree.DisplayPath(key);
        if (n.directory) {
            lines.push_back("dir " + path);
            continue;
        }
        lines.push_back("file " + path + " read=" + LockText(n.read) + " write=" + LockText(n.write) +
                        " custom=" + std::to_string(n.custom) + " data=" + ToHex(n.data) +
                        (n.id != 0 ? " id=" + std::to_string(n.id) : std::string()));
    }
    return lines;
}

bool LoadTree(const std::vector<std::string>& lines, Tree* tree, std::string* error) {
    // Builds into a local tree and assigns *tree only at the end, so a failed load leaves the
    // caller's tree untouched.
    Tree t;
    uint64_t sawIds = 0;
    auto fail = [&](size_t i, const std::string& why) {
        if (error) *error = "file system line " + std::to_string(i + 1) + ": " + why;
        return false;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        std::vector<std::string> words;
        // Splits on whitespace. Names cannot hold blanks and data is one hex word, so each field
        // is one word.
        for (std::string w; in >> w;) words.push_back(w);
        // A serial line may appear anywhere, and a later one overrides an earlier one.
        if (words.size() == 2 && words[0] == "serial") {
            if (!ParseSerial(words[1], &t.lastId)) return fail(i, "bad serial (serial N, decimal)");
            continue;
        }
        if (words.size() < 2 || (words[0] != "dir" && words[0] != "file")) return fail(i, "not a dir or file line");
        std::string key, name;
        // Paths must be absolute. Resolving against the root also applies "." and "..",
        // upper-cases the key and checks lengths. The root itself is refused because it is never
        // stored.
        if (words[1].empty() || words[1][0] != '\\' || ResolvePath(kRoot, words[1], &key, &name) != kOk ||
            key == kRoot)
            return fail(i, "bad path");
        Node n;
        n.name = name;
        n.directory = words[0] == "dir";
        if (n.directory && words.size() != 2) return fail(i, "text after a directory");
        if (!n.directory) {
            std::string read, write, custom, data, id;
            // An image written before files had identities has no id= field.
            if ((words.size() != 6 && words.size() != 7) || !TakeField(words[2], "read", &read) ||
                !TakeField(words[3], "write", &write) || !TakeField(words[4], "custom", &custom) ||
                !TakeField(words[5], "data", &data) || !ParseLock(read, &n.read) || !ParseLock(write, &n.write) ||
                custom.size() != 1 || custom[0] < '0' || custom[0] > '2' || !FromHex(data, &n.data) ||
                (words.size() == 7 && (!TakeField(words[6], "id", &id) || !ParseSerial(id, &n.id) || n.id == 0)))
                return fail(i, "bad file line (file PATH read=KKAABB write=KKAABB custom=N data=HEX [id=N])");
            n.custom = static_cast<uint8_t>(custom[0] - '0');
            // Tracks the largest file identity so that lastId can be raised past it below.
            sawIds = std::max(sawIds, n.id);
        }
        // Keys are upper-case, so "\a" and "\A" collide as the same path.
        if (!t.nodes.emplace(key, std::move(n)).second) return fail(i, "path given twice");
    }
    // Example: "serial 3" with a file carrying id=5 gives lastId 5, so the next file created gets
    // an identity above 5.
    t.lastId = std::max(t.lastId, sawIds);  // a hand-written image may leave the serial out
    for (const auto& [key, n] : t.nodes)
        if (!t.IsDirectory(ParentKey(key))) return fail(0, "parent of " + key + " is not a directory");
    // Limits are checked on the whole tree, so an image cannot hold more than the card could have
    // created.
    if (t.nodes.size() > kMaxEntries) return fail(0, "more entries than the card holds");
    if (t.DataBytes() > kCapacity) return fail(0, "more data than the card holds");
    *tree = std::move(t);
    return true;
}

}  // namespace nvcard::fs
