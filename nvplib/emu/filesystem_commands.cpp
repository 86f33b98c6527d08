// Instruction 0x18: the card's file commands, the sub-command in P1. Every reply starts with
// the file error byte (0: done) and the status word is 9000 whatever the file error; a
// command that fails changes nothing, neither the files nor the open files nor the current
// directory. The behaviour chosen where the host leaves it open is listed in
// nvplib/README.md ("Card file system").
#include <algorithm>
#include <any>
#include <cstring>
#include <utility>

#include "card.h"
#include "filesystem.h"

namespace nvcard {

namespace {

using namespace fs;

enum Mode : uint8_t { kBinary = 0x20, kInput = 0x30, kOutput = 0x40, kRandom = 0x50, kAppend = 0x60 };
enum Access : uint8_t { kRead = 4, kWrite = 8 };
// Share bits as the card gets them: set bits lock others out.
enum Share : uint8_t { kDenyRead = 1, kDenyWrite = 2 };

enum Tag : uint8_t { kTagByte = 1, kTagShort = 2, kTagLong = 3, kTagSingle = 4, kTagUser = 5 };

constexpr size_t kReplyRoom = 254;  // data bytes beside the file error byte

struct OpenFile {
    std::string key;
    uint64_t id = 0;  // the identity of the file opened (Node::id)
    uint8_t mode = 0, access = 0, share = 0;
    uint16_t recordLength = 0;
    uint64_t offset = 0;  // bytes from the start; a record boundary in RANDOM mode
};

// What the card keeps for the session: the current directory and the open files.
struct Session {
    std::string cwd = kRoot;
    std::map<int, OpenFile> files;
};

void PutBE(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetBE(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

class FileOp {
public:
    FileOp(CommandContext& ctx, Tree tree, Session session)
        : ctx_(ctx), c_(ctx.cmd), tree_(std::move(tree)), s_(std::move(session)) {}

    Error Run();

    const Tree& tree() const { return tree_; }
    const Session& session() const { return s_; }
    bool treeChanged() const { return treeChanged_; }
    const std::vector<uint8_t>& out() const { return out_; }

private:
    size_t DataLength() const { return c_.hasLc ? c_.lc : 0; }
    std::string Text(size_t from, size_t count = std::string::npos) const {
        size_t n = DataLength();
        if (from >= n) return {};
        return std::string(reinterpret_cast<const char*>(c_.data) + from, std::min(count, n - from));
    }
    size_t Le() const { return c_.hasLe ? c_.le : 0; }

    // ---- locks ----
    bool KeyHeld(const Lock& l) const {
        const Volatile& v = ctx_.session;
        return v.encrypting && (v.keyNumber == l.key1 || (l.key2 != kNoKey && v.keyNumber == l.key2));
    }
    bool LockOpen(const Lock& l) const { return l.kind == kAllowed || (l.kind == kKeyed && KeyHeld(l)); }
    Error CanRead(const Node& n) const { return LockOpen(n.read) ? kOk : kAccessDenied; }
    Error CanWrite(const Node& n) const {
        return n.custom != kCustomLocked && LockOpen(n.write) ? kOk : kAccessDenied;
    }

    // ---- names ----
    Error Resolve(const std::string& path, std::string* key, std::string* name = nullptr) const {
        std::string ignored;
        return ResolvePath(s_.cwd, path, key, name ? name : &ignored);
    }
    // Where a new entry may go: its parent must be a directory and the card must have room.
    Error CanCreate(const std::string& key) const {
        std::string parent = ParentKey(key);
        if (!tree_.Exists(parent)) return kFileNotFound;
        if (!tree_.IsDirectory(parent)) return kNotDirectory;
        if (tree_.nodes.size() >= kMaxEntries) return kTooManyCardFiles;
        return kOk;
    }
    // A file (not a directory) that exists.
    Error FindFile(const std::string& key, Node** node) {
        if (key == kRoot) return kNotDataFile;
        *node = tree_.Find(key);
        if (*node == nullptr) return kFileNotFound;
        return (*node)->directory ? kNotDataFile : kOk;
    }
    // The node an open file number stands for: null when the file it opened is gone, even
    // if another program has since created a file at its path.
    const Node* Live(const OpenFile& f) const {
        const Node* n = tree_.Find(f.key);
        return n != nullptr && !n->directory && n->id == f.id ? n : nullptr;
    }
    Node* Live(const OpenFile& f) { return const_cast<Node*>(std::as_const(*this).Live(f)); }
    bool OpenUnder(const std::string& key) const {
        for (const auto& [n, f] : s_.files)
            if ((f.key == key || f.key.compare(0, key.size() + 1, key + "\\") == 0) && Live(f)) return true;
        return false;
    }

    // ---- open files ----
    // The open file that P2 names, and its node.
    struct Target {
        OpenFile* f = nullptr;
        Node* n = nullptr;
    };
    Error Open(Target* t) {
        int number = c_.p2;
        if (number < 1 || number > kMaxOpenFiles) return kBadFilenum;
        auto it = s_.files.find(number);
        if (it == s_.files.end()) return kFileNotOpen;
        t->f = &it->second;
        t->n = Live(*t->f);
        return t->n == nullptr ? kFileNotFound : kOk;
    }
    // An open file for a read or a write in the sequential forms or the record forms.
    enum class Use { SequentialRead, SequentialWrite, RecordRead, RecordWrite };
    Error OpenFor(Use use, Target* t) {
        if (Error e = Open(t); e != kOk) return e;
        bool record = use == Use::RecordRead || use == Use::RecordWrite;
        bool write = use == Use::SequentialWrite || use == Use::RecordWrite;
        uint8_t mode = t->f->mode;
        if (record ? mode != kBinary && mode != kRandom : mode == kRandom) return kInvalidMode;
        if (!(t->f->access & (write ? kWrite : kRead))) return kInvalidAccess;
        return write ? CanWrite(*t->n) : CanRead(*t->n);
    }
    uint32_t Position(const OpenFile& f) const {
        uint64_t p = f.mode == kRandom ? f.offset / f.recordLength + 1 : f.offset + 1;
        return static_cast<uint32_t>(p);
    }
    Error OffsetOf(const OpenFile& f, int32_t position, uint64_t* offset) const {
        if (position < 1) return kSeekError;
        uint64_t p = static_cast<uint64_t>(position) - 1;
        *offset = f.mode == kRandom ? p * f.recordLength : p;
        return kOk;
    }
    Error PositionArgument(const OpenFile& f, uint64_t* offset) const {
        if (DataLength() < 4) return kBadParameter;
        return OffsetOf(f, static_cast<int32_t>(GetBE(c_.data, 4)), offset);
    }

    // ---- data ----
    Error ReadAt(const Node& n, uint64_t offset, size_t count) {
        if (offset > n.data.size() || n.data.size() - offset < count) return kReadError;
        out_.insert(out_.end(), n.data.begin() + static_cast<ptrdiff_t>(offset),
                    n.data.begin() + static_cast<ptrdiff_t>(offset + count));
        return kOk;
    }
    // Writes the bytes at the offset; a gap before them, and up to `padTo`, fills with zeros.
    Error WriteAt(Node& n, uint64_t offset, const uint8_t* bytes, size_t count, uint64_t padTo = 0) {
        uint64_t size = std::max<uint64_t>({n.data.size(), offset + count, padTo});
        if (count == 0 && padTo == 0) return kOk;
        if (size > kCapacity || tree_.DataBytes() - n.data.size() + size > kCapacity) return kOutOfMemory;
        n.data.resize(static_cast<size_t>(size), 0);
        if (count) std::memcpy(n.data.data() + offset, bytes, count);
        treeChanged_ = true;
        return kOk;
    }

    // ---- sub-commands ----
    Error MkDir();
    Error RmDir();
    Error ChDir();
    Error CurDir();
    Error Listing(bool count);
    Error Erase();
    Error Rename();
    Error OpenFileCommand();
    Error Close();
    Error CloseAll();
    Error Length();
    Error GetPosition();
    Error SetPosition();
    Error QueryEof();
    Error Get(bool positioned);
    Error Put(bool positioned);
    Error Read();
    Error ReadNumber(bool single);
    Error ReadUser(bool fixed);
    Error ReadLine();
    Error Write();
    Error SetLock();
    Error LockInfo();
    Error Attributes();

    CommandContext& ctx_;
    const Command& c_;
    Tree tree_;
    Session s_;
    bool treeChanged_ = false;
    std::vector<uint8_t> out_;
};

Error FileOp::Run() {
    // Sub-commands that take no file number want P2 0; an open takes its mode there.
    switch (c_.p1) {
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x86: case 0x87:
    case 0x8B: case 0xA8: case 0xA9:
        if (c_.p2 != 0) return kBadParameter;
        break;
    default: break;
    }
    switch (c_.p1) {
    case 0x80: return MkDir();
    case 0x81: return RmDir();
    case 0x82: return ChDir();
    case 0x83: return CurDir();
    case 0x84: return Listing(true);
    case 0x85: return Listing(false);
    case 0x86: return Erase();
    case 0x87: return Rename();
    case 0x89: return OpenFileCommand();
    case 0x8A: return Close();
    case 0x8B: return CloseAll();
    case 0x8D: return Length();
    case 0x8E: return GetPosition();
    case 0x8F: return SetPosition();
    case 0x90: return QueryEof();
    case 0x91: return Get(false);
    case 0x92: return Get(true);
    case 0x93: return Put(false);
    case 0x94: return Put(true);
    case 0x97: return Read();
    case 0x98: return ReadNumber(false);
    case 0x99: return ReadNumber(true);
    case 0x9A: return ReadUser(false);
    case 0x9B: return ReadUser(true);
    case 0x9C: return ReadLine();
    case 0xA2: return Write();
    case 0xA7: return SetLock();
    case 0xA8: return LockInfo();
    case 0xA9: return Attributes();
    default: return kNotImplemented;
    }
}

Error FileOp::MkDir() {
    std::string key, name;
    if (Error e = Resolve(Text(0), &key, &name); e != kOk) return e;
    if (tree_.Exists(key)) return kFileAlreadyExists;
    if (Error e = CanCreate(key); e != kOk) return e;
    Node n;
    n.name = name;
    n.directory = true;
    tree_.nodes[key] = n;
    treeChanged_ = true;
    return kOk;
}

Error FileOp::RmDir() {
    std::string key;
    if (Error e = Resolve(Text(0), &key); e != kOk) return e;
    if (key == kRoot || key == s_.cwd) return kAccessDenied;
    const Node* n = tree_.Find(key);
    if (n == nullptr) return kFileNotFound;
    if (!n->directory) return kNotDirectory;
    if (!tree_.Children(key).empty()) return kDirNotEmpty;
    tree_.nodes.erase(key);
    treeChanged_ = true;
    return kOk;
}

Error FileOp::ChDir() {
    std::string key;
    if (Error e = Resolve(Text(0), &key); e != kOk) return e;
    if (!tree_.Exists(key)) return kFileNotFound;
    if (!tree_.IsDirectory(key)) return kNotDirectory;
    s_.cwd = key;
    return kOk;
}

Error FileOp::CurDir() {
    if (DataLength() != 0) return kBadParameter;
    std::string path = tree_.DisplayPath(s_.cwd);
    out_.assign(path.begin(), path.end());
    return kOk;
}

// DirCount (the number of entries a file pattern matches) and DirFile (entry k of them,
// counted from 1).
Error FileOp::Listing(bool count) {
    size_t from = count ? 0 : 2;
    if (DataLength() < from) return kBadParameter;
    std::string directory, pattern;
    if (Error e = ResolveSpec(s_.cwd, Text(from), &directory, &pattern); e != kOk) return e;
    if (!tree_.Exists(directory)) return kFileNotFound;
    if (!tree_.IsDirectory(directory)) return kNotDirectory;
    std::vector<std::string> entries = Matches(tree_, directory, pattern);
    if (count) {
        PutBE(out_, static_cast<uint32_t>(entries.size()), 2);
        return kOk;
    }
    uint32_t entry = GetBE(c_.data, 2);
    if (entry < 1 || entry > entries.size()) return kFileNotFound;
    const std::string& name = tree_.Find(entries[entry - 1])->name;
    out_.assign(name.begin(), name.end());
    return kOk;
}

// One file, or with "*" or "?" in the last part every file (never a directory) it matches.
// Nothing is erased unless every match may be.
Error FileOp::Erase() {
    std::string path = Text(0);
    std::vector<std::string> targets;
    if (path.find_first_of("*?") == std::string::npos) {
        std::string key;
        Node* n = nullptr;
        if (Error e = Resolve(path, &key); e != kOk) return e;
        if (Error e = FindFile(key, &n); e != kOk) return e;
        targets.push_back(key);
    } else {
        std::string directory, pattern;
        if (path.empty() || path.find_last_of("\\/") == path.size() - 1) return kBadFilename;
        if (Error e = ResolveSpec(s_.cwd, path, &directory, &pattern); e != kOk) return e;
        if (!tree_.IsDirectory(directory)) return tree_.Exists(directory) ? kNotDirectory : kFileNotFound;
        for (const std::string& k : Matches(tree_, directory, pattern))
            if (!tree_.Find(k)->directory) targets.push_back(k);
        if (targets.empty()) return kFileNotFound;
    }
    for (const std::string& k : targets) {
        if (OpenUnder(k)) return kFileOpen;
        if (Error e = CanWrite(*tree_.Find(k)); e != kOk) return e;
    }
    for (const std::string& k : targets) tree_.nodes.erase(k);
    treeChanged_ = true;
    return kOk;
}

// Data: the old name's length, the old name, the new name. Files and directories, also
// into another directory; a directory takes everything below it along.
Error FileOp::Rename() {
    size_t n = DataLength();
    if (n < 1 || size_t{c_.data[0]} + 1 > n) return kBadParameter;
    std::string oldKey, newKey, newName;
    if (Error e = Resolve(Text(1, c_.data[0]), &oldKey); e != kOk) return e;
    if (Error e = Resolve(Text(1 + c_.data[0]), &newKey, &newName); e != kOk) return e;
    if (oldKey == kRoot || newKey == kRoot) return kRenameError;
    Node* node = tree_.Find(oldKey);
    if (node == nullptr) return kFileNotFound;
    if (newKey != oldKey && tree_.Exists(newKey)) return kFileAlreadyExists;
    if (!tree_.IsDirectory(ParentKey(newKey))) return kRenameError;
    const std::string below = oldKey + "\\";
    if (newKey.compare(0, below.size(), below) == 0) return kRecursiveRename;
    if (OpenUnder(oldKey)) return kFileOpen;
    if (!node->directory)
        if (Error e = CanWrite(*node); e != kOk) return e;
    std::vector<std::string> moving;
    for (const auto& [k, nd] : tree_.nodes)
        if (k == oldKey || k.compare(0, below.size(), below) == 0) moving.push_back(k);
    for (const std::string& k : moving)
        if (newKey.size() + (k.size() - oldKey.size()) > kMaxPathLength) return kNameTooLong;
    std::map<std::string, Node> moved;
    for (const std::string& k : moving) {
        moved[newKey + k.substr(oldKey.size())] = std::move(tree_.nodes[k]);
        tree_.nodes.erase(k);
    }
    moved[newKey].name = newName;
    tree_.nodes.merge(moved);
    if (s_.cwd == oldKey || s_.cwd.compare(0, below.size(), below) == 0)
        s_.cwd = newKey + s_.cwd.substr(oldKey.size());
    treeChanged_ = true;
    return kOk;
}

// P2 the mode byte as the card gets it; data the record length (2 bytes) and the path.
Error FileOp::OpenFileCommand() {
    if (DataLength() < 2) return kBadParameter;
    const uint8_t mode = c_.p2 & 0xF0, access = c_.p2 & 0x0C, share = c_.p2 & 0x03;
    if (mode != kBinary && mode != kInput && mode != kOutput && mode != kRandom && mode != kAppend)
        return kInvalidMode;
    if (access == 0 || (mode == kInput && access != kRead) || (mode == kOutput && access != kWrite) ||
        (mode == kAppend && access == kRead))
        return kInvalidAccess;
    uint16_t recordLength = static_cast<uint16_t>(GetBE(c_.data, 2));
    if (mode == kRandom) {
        if (recordLength == 0) recordLength = kDefaultRecordLength;
        if (recordLength > kMaxRecordLength) return kRecordTooLong;
    }
    std::string key, name;
    if (Error e = Resolve(Text(2), &key, &name); e != kOk) return e;
    Node* node = nullptr;
    Error found = FindFile(key, &node);
    if (found == kNotDataFile) return found;
    if (found == kFileNotFound) {
        if (mode == kInput) return kFileNotFound;
        if (Error e = CanCreate(key); e != kOk) return e;
    } else {
        if ((access & kRead) && CanRead(*node) != kOk) return kAccessDenied;
        if ((access & kWrite) && CanWrite(*node) != kOk) return kAccessDenied;
    }
    int number = 1;
    while (number <= kMaxOpenFiles && s_.files.count(number)) ++number;
    if (number > kMaxOpenFiles) return kTooManyOpenFiles;
    for (const auto& [n, f] : s_.files) {
        if (f.key != key || node == nullptr || Live(f) != node) continue;  // a stale number shares nothing
        if (((access & kRead) && (f.share & kDenyRead)) || ((access & kWrite) && (f.share & kDenyWrite)) ||
            ((f.access & kRead) && (share & kDenyRead)) || ((f.access & kWrite) && (share & kDenyWrite)))
            return kSharingViolation;
    }
    if (node == nullptr) {
        node = &tree_.nodes[key];
        node->name = name;
        node->id = ++tree_.lastId;
        treeChanged_ = true;
    }
    if (mode == kOutput && !node->data.empty()) {
        node->data.clear();
        treeChanged_ = true;
    }
    OpenFile f{key, node->id, mode, access, share, recordLength, mode == kAppend ? node->data.size() : 0};
    s_.files[number] = f;
    PutBE(out_, static_cast<uint32_t>(number), 2);
    return kOk;
}

Error FileOp::Close() {
    Target t;
    if (Error e = Open(&t); e != kOk && e != kFileNotFound) return e;
    s_.files.erase(c_.p2);
    return kOk;
}

Error FileOp::CloseAll() {
    s_.files.clear();
    return kOk;
}

Error FileOp::Length() {
    Target t;
    if (Error e = Open(&t); e != kOk) return e;
    PutBE(out_, static_cast<uint32_t>(t.n->data.size()), 4);
    return kOk;
}

Error FileOp::GetPosition() {
    Target t;
    if (Error e = Open(&t); e != kOk) return e;
    PutBE(out_, Position(*t.f), 4);
    return kOk;
}

Error FileOp::SetPosition() {
    Target t;
    uint64_t offset = 0;
    if (Error e = Open(&t); e != kOk) return e;
    if (Error e = PositionArgument(*t.f, &offset); e != kOk) return e;
    t.f->offset = offset;
    return kOk;
}

Error FileOp::QueryEof() {
    Target t;
    if (Error e = Open(&t); e != kOk) return e;
    PutBE(out_, t.f->offset >= t.n->data.size() ? 0xFFFF : 0, 2);
    return kOk;
}

// Le bytes from the current position (0x91) or from a given one (0x92): BINARY and RANDOM
// files only; in RANDOM mode at most one record, and the position moves to the next record.
Error FileOp::Get(bool positioned) {
    Target t;
    if (Error e = OpenFor(Use::RecordRead, &t); e != kOk) return e;
    uint64_t offset = t.f->offset;
    if (positioned)
        if (Error e = PositionArgument(*t.f, &offset); e != kOk) return e;
    size_t count = Le();
    if (count > kReplyRoom) return kBadParameter;
    if (t.f->mode == kRandom && count > t.f->recordLength) return kRecordTooLong;
    if (Error e = ReadAt(*t.n, offset, count); e != kOk) return e;
    t.f->offset = offset + (t.f->mode == kRandom ? t.f->recordLength : count);
    return kOk;
}

Error FileOp::Put(bool positioned) {
    Target t;
    if (Error e = OpenFor(Use::RecordWrite, &t); e != kOk) return e;
    uint64_t offset = t.f->offset;
    size_t skip = 0;
    if (positioned) {
        if (Error e = PositionArgument(*t.f, &offset); e != kOk) return e;
        skip = 4;
    }
    size_t count = DataLength() - skip;
    bool random = t.f->mode == kRandom;
    if (random && count > t.f->recordLength) return kRecordTooLong;
    if (Error e = WriteAt(*t.n, offset, c_.data + skip, count, random ? offset + t.f->recordLength : 0); e != kOk)
        return e;
    t.f->offset = offset + (random ? t.f->recordLength : count);
    return kOk;
}

Error FileOp::Read() {
    Target t;
    if (Error e = OpenFor(Use::SequentialRead, &t); e != kOk) return e;
    size_t count = Le();
    if (count > kReplyRoom) return kBadParameter;
    if (Error e = ReadAt(*t.n, t.f->offset, count); e != kOk) return e;
    t.f->offset += count;
    return kOk;
}

// A tagged number at the position: tags 1 to 3 for a long, tag 4 for a single. Another tag
// is a ReadError and the position stays.
Error FileOp::ReadNumber(bool single) {
    Target t;
    if (Error e = OpenFor(Use::SequentialRead, &t); e != kOk) return e;
    if (t.f->offset >= t.n->data.size()) return kReadError;
    const uint8_t tag = t.n->data[t.f->offset];
    size_t width = 0;
    if (single) width = tag == kTagSingle ? 4 : 0;
    else width = tag == kTagByte ? 1 : tag == kTagShort ? 2 : tag == kTagLong ? 4 : 0;
    if (width == 0 || t.n->data.size() - t.f->offset - 1 < width) return kReadError;
    uint32_t v = GetBE(t.n->data.data() + t.f->offset + 1, static_cast<int>(width));
    if (tag == kTagShort) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v)));
    PutBE(out_, v, 4);
    t.f->offset += 1 + width;
    return kOk;
}

// A tag-5 item at the position: all its bytes (0x9A), or exactly Le bytes of it, cut or
// filled with zeros (0x9B; Le 0 reads nothing and leaves the item).
Error FileOp::ReadUser(bool fixed) {
    Target t;
    if (Error e = OpenFor(Use::SequentialRead, &t); e != kOk) return e;
    size_t want = Le();
    if (fixed && want > kReplyRoom) return kBadParameter;
    if (fixed && want == 0) return kOk;
    const auto& d = t.n->data;
    if (t.f->offset + 2 > d.size() || d[t.f->offset] != kTagUser) return kReadError;
    size_t length = d[t.f->offset + 1];
    if (d.size() - t.f->offset - 2 < length) return kReadError;
    if (!fixed && length > kReplyRoom) return kRecordTooLong;
    auto first = d.begin() + static_cast<ptrdiff_t>(t.f->offset + 2);
    size_t copied = fixed ? std::min(want, length) : length;
    out_.assign(first, first + static_cast<ptrdiff_t>(copied));
    if (fixed) out_.resize(want, 0);
    t.f->offset += 2 + length;
    return kOk;
}

// The bytes up to the next LF (a CR before it is dropped) or the end of the file; the
// terminator is consumed and not returned. A line that does not fit one reply is refused.
Error FileOp::ReadLine() {
    Target t;
    if (Error e = OpenFor(Use::SequentialRead, &t); e != kOk) return e;
    const auto& d = t.n->data;
    if (t.f->offset >= d.size()) return kReadError;
    auto first = d.begin() + static_cast<ptrdiff_t>(t.f->offset);
    auto lf = std::find(first, d.end(), uint8_t{'\n'});
    auto last = lf;
    if (last != first && lf != d.end() && *(last - 1) == '\r') --last;
    if (static_cast<size_t>(last - first) > kReplyRoom) return kRecordTooLong;
    out_.assign(first, last);
    t.f->offset = static_cast<uint64_t>((lf == d.end() ? lf : lf + 1) - d.begin());
    return kOk;
}

// The bytes as they come, tagged or raw, at the position (APPEND: at the end).
Error FileOp::Write() {
    Target t;
    if (Error e = OpenFor(Use::SequentialWrite, &t); e != kOk) return e;
    if (t.f->mode == kAppend) t.f->offset = t.n->data.size();
    size_t count = DataLength();
    if (Error e = WriteAt(*t.n, t.f->offset, c_.data, count); e != kOk) return e;
    t.f->offset += count;
    return kOk;
}

// P2 the lock code: selector (0 custom, 4 read, 8 write, 12 both) plus 0 or 2 keys to lock,
// plus 0x10 to unlock. Data: key 1, key 2, the path.
Error FileOp::SetLock() {
    const uint8_t code = c_.p2, selector = code & 0x0C, keys = code & 0x03;
    const bool unlock = (code & 0x10) != 0;
    if ((code & 0xE0) || keys == 1 || keys == 3 || (unlock && keys) || (selector == 0 && keys))
        return kBadParameter;
    if (DataLength() < 2) return kBadParameter;
    const uint8_t key1 = c_.data[0], key2 = c_.data[1];
    std::string key;
    Node* n = nullptr;
    if (Error e = Resolve(Text(2), &key); e != kOk) return e;
    if (Error e = FindFile(key, &n); e != kOk) return e;

    if (selector == 0) {
        // The custom lock freezes the file; changing it needs the right to write it.
        if (!LockOpen(n->write)) return kAccessDenied;
        if (!unlock && n->custom != kCustomLocked) {
            size_t locked = 0;
            for (const auto& [k, nd] : tree_.nodes) locked += nd.custom == kCustomLocked;
            if (locked >= kMaxCustomLocks) return kTooManyCustomLocks;
        }
        n->custom = unlock ? kCustomUnlocked : kCustomLocked;
        treeChanged_ = true;
        return kOk;
    }
    if (n->custom == kCustomLocked) return kAccessDenied;
    Lock next;
    if (!unlock && keys == 0) next = Lock{kForbidden, 0, 0};
    if (!unlock && keys == 2) {
        const auto& cardKeys = ctx_.image.keys;
        if (!cardKeys.count(key1) || (key2 != kNoKey && !cardKeys.count(key2))) return kBadParameter;
        next = Lock{kKeyed, key1, key2};
        // Nobody can lock a file with keys they cannot use themselves.
        if (!KeyHeld(next)) return kAccessDenied;
    }
    for (Lock* l : {selector & kRead ? &n->read : nullptr, selector & kWrite ? &n->write : nullptr}) {
        if (l == nullptr) continue;
        if (l->kind == kKeyed && !KeyHeld(*l)) return kAccessDenied;
    }
    if (selector & kRead) n->read = next;
    if (selector & kWrite) n->write = next;
    treeChanged_ = true;
    return kOk;
}

Error FileOp::LockInfo() {
    std::string key;
    Node* n = nullptr;
    if (Error e = Resolve(Text(0), &key); e != kOk) return e;
    if (Error e = FindFile(key, &n); e != kOk) return e;
    out_ = {n->read.kind, n->write.kind, n->custom, n->read.key1, n->read.key2, n->write.key1, n->write.key2};
    return kOk;
}

Error FileOp::Attributes() {
    constexpr uint16_t kCardFile = 0x40, kCardDirectory = 0x50;
    std::string key;
    if (Error e = Resolve(Text(0), &key); e != kOk) return e;
    if (!tree_.Exists(key)) return kFileNotFound;
    PutBE(out_, tree_.IsDirectory(key) ? kCardDirectory : kCardFile, 2);
    return kOk;
}

void FileCommand(CommandContext& ctx) {
    Tree tree;
    auto lines = ctx.image.extensions.find(kModule);
    if (lines != ctx.image.extensions.end() && !LoadTree(lines->second, &tree, nullptr)) {
        ctx.reply.push_back(kBadFileChain);
        return;
    }
    Session session;
    std::any& stored = ctx.session.modules[kModule];
    if (const Session* s = std::any_cast<Session>(&stored)) session = *s;
    // Another program on the same image may have removed the current directory.
    if (!tree.IsDirectory(session.cwd)) session.cwd = kRoot;

    FileOp op(ctx, std::move(tree), std::move(session));
    Error e = op.Run();
    ctx.reply.push_back(e);
    if (e != kOk) return;
    ctx.reply.insert(ctx.reply.end(), op.out().begin(), op.out().end());
    stored = op.session();
    if (op.treeChanged()) {
        std::vector<std::string> saved = SaveTree(op.tree());
        if (saved.empty())
            ctx.image.extensions.erase(kModule);
        else
            ctx.image.extensions[kModule] = std::move(saved);
        ctx.Changed();
    }
}

}  // namespace

void RegisterFileCommands(Dispatcher& d) { d.Register(kFileIns, FileCommand); }

}  // namespace nvcard
