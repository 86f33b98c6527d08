// The card's file system (instruction 0x18, the sub-command in P1): directories, files with
// their data and locks, kept in the card image as "ext fs ..." lines, and the session's
// current directory and open files, kept in the volatile state (a reset closes every file).
// The choices it makes where the host leaves the card's behaviour open are listed in
// nvplib/README.md, "Card file system".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nvcard::fs {

constexpr uint8_t kFileIns = 0x18;
constexpr const char* kModule = "fs";   // extension and session name

constexpr size_t kMaxNameLength = 32;   // characters of one name
constexpr size_t kMaxPathLength = 254;  // characters of a full path, root separator included
constexpr size_t kMaxEntries = 128;     // files and directories on the card
constexpr size_t kCapacity = 65536;     // bytes of file data on the card
constexpr int kMaxOpenFiles = 16;       // file numbers 1 to 16
constexpr size_t kMaxCustomLocks = 16;  // files custom-locked at one time
constexpr uint16_t kDefaultRecordLength = 128;
constexpr uint16_t kMaxRecordLength = 32767;

// File error bytes.
enum Error : uint8_t {
    kOk = 0, kInvalidDrive = 1, kBadFilename = 2, kBadFilenum = 3, kFileNotFound = 4,
    kFileNotOpen = 5, kSeekError = 7, kReadError = 8, kInvalidMode = 11, kInvalidAccess = 12,
    kRenameError = 13, kAccessDenied = 14, kSharingViolation = 15, kFileAlreadyExists = 16,
    kNotDataFile = 17, kNotDirectory = 18, kDirNotEmpty = 19, kBadFileChain = 20, kFileOpen = 21,
    kNameTooLong = 22, kRecordTooLong = 23, kTooManyOpenFiles = 24, kTooManyCardFiles = 25,
    kRecursiveRename = 29, kBadParameter = 31, kOutOfMemory = 32, kNotImplemented = 35,
    kTooManyCustomLocks = 36,
};

// Lock kinds and custom lock states as the lock-information record carries them. A keyed
// lock is stored as kind 2; its second key is FF when it has one key.
enum LockKind : uint8_t { kAllowed = 0, kKeyed = 2, kForbidden = 3 };
enum CustomState : uint8_t { kCustomAllowed = 0, kCustomUnlocked = 1, kCustomLocked = 2 };
constexpr uint8_t kNoKey = 0xFF;

struct Lock {
    uint8_t kind = kAllowed;
    uint8_t key1 = 0, key2 = 0;
    bool operator==(const Lock&) const = default;
};

struct Node {
    std::string name;  // the last part of the path, as created ("Log.txt")
    bool directory = false;
    std::vector<uint8_t> data;
    Lock read, write;
    uint8_t custom = kCustomAllowed;
    // The file's identity: its creation serial on this card, so that an open file number
    // stays bound to the file it opened, not to whatever is later created at its path. 0
    // for a file of an image written before files had identities.
    uint64_t id = 0;
    bool operator==(const Node&) const = default;
};

// Paths are keyed by their upper-case form with "\" separators: "\DATA\LOG.TXT"; the root
// is "\" and is not stored.
constexpr const char* kRoot = "\\";

// Every file and directory but the root, by key.
struct Tree {
    std::map<std::string, Node> nodes;
    uint64_t lastId = 0;  // the identity given to the last file created; never reused
    bool operator==(const Tree&) const = default;

    bool Exists(const std::string& key) const { return key == kRoot || nodes.count(key) != 0; }
    bool IsDirectory(const std::string& key) const;
    const Node* Find(const std::string& key) const;
    Node* Find(const std::string& key);
    // The keys of a directory's entries, in key order.
    std::vector<std::string> Children(const std::string& key) const;
    // The path with every part as created: "\Data\Log.txt".
    std::string DisplayPath(const std::string& key) const;
    size_t DataBytes() const;
};

std::string ParentKey(const std::string& key);
std::string ChildKey(const std::string& parent, const std::string& name);
std::string Upper(const std::string& s);

// A path as the host sends it, made absolute against the current directory: "\" or "/"
// separate, "." and ".." step, a trailing separator is ignored. On success *key is the
// node's key and *name the last part as written (empty for the root).
Error ResolvePath(const std::string& cwd, const std::string& path, std::string* key, std::string* name);

// A file pattern: a path whose last part may hold "*" and "?"; an empty one or one
// that ends in a separator stands for every entry of that directory.
Error ResolveSpec(const std::string& cwd, const std::string& spec, std::string* directory,
                  std::string* pattern);

// "*" and "?" against a name, case-insensitively; "*.*" matches every name.
bool MatchName(const std::string& pattern, const std::string& name);

// The entries of a directory that a pattern matches, in key order.
std::vector<std::string> Matches(const Tree& tree, const std::string& directory, const std::string& pattern);

// The image lines of the file system and back: "serial N" (the last identity given, once
// a file was created), then the entries, "dir PATH" and "file PATH read=.. write=..
// custom=N data=HEX [id=N]". False for lines that do not parse or that do not make a tree
// (an entry whose parent is missing or is a file).
std::vector<std::string> SaveTree(const Tree& tree);
bool LoadTree(const std::vector<std::string>& lines, Tree* tree, std::string* error);

}  // namespace nvcard::fs
