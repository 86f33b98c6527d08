// demo_client: the main road of the card interface, step by step, on the default reader.
//
//   demo_client set-default <reader>   store <reader> (e.g. Serial:COM1) as the default reader
//   demo_client run <key file>         open the default reader, wait for a card, connect,
//                                      and run the card commands and the file-system
//                                      steps, printing each step
//
// Every step prints its result code and, for card commands, the card's status word; file
// commands also print the card's file error when there is one. The key
// file holds the session key and polynomials (format: nvplib/README.md); it is read by the
// card-reader library through NVAciReadKeyFile, so no key is built into this program.
#include <windows.h>
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "nvaci.h"
#include "nvtal.h"
#include "nvrwl.h"

namespace {

int failures = 0;

// Directory entries are numbered from this one on.
constexpr uint16_t kFirstEntry = 1;

const char* CodeName(int32_t code) {
    switch (code) {
    case 0: return "ok";
    case ACI_ERROR_PARM: return "ACI_ERROR_PARM";
    case ACI_ERROR_MISC: return "ACI_ERROR_MISC";
    case ACI_ERROR_MEM: return "ACI_ERROR_MEM";
    case ACI_ERROR_OVERFLOW: return "ACI_ERROR_OVERFLOW";
    case ACI_ERROR_TRANS_FAILED: return "ACI_ERROR_TRANS_FAILED";
    case ACI_ERROR_MISSING_PARM: return "ACI_ERROR_MISSING_PARM";
    case TAL_ERROR_PARM: return "TAL_ERROR_PARM";
    case TAL_ERROR_UNKOWN_READER: return "TAL_ERROR_UNKOWN_READER";
    case TAL_ERROR_READER_BUSY: return "TAL_ERROR_READER_BUSY";
    case TAL_ERROR_NO_CARD: return "TAL_ERROR_NO_CARD";
    case TAL_ERROR_MISC: return "TAL_ERROR_MISC";
    default: return (code & 0xFF000000) == ACI_ERROR_BASE_SW ? "ACI_ERROR_BASE_SW + status" : "error";
    }
}

// One line per step: what was done, the result code, the status word where there is one.
// `expected` is the result the step should have; anything else counts as a failure.
bool Step(const char* what, int32_t code, const uint16_t* sw = nullptr, const std::string& detail = "",
          int32_t expected = 0) {
    std::printf("%-38s result 0x%08X %-8s", what, static_cast<unsigned>(code), CodeName(code));
    if (sw != nullptr) {
        char swText[40];
        if (*sw == ACI_SW_COMMAND_OK)
            std::snprintf(swText, sizeof swText, "SW 9000 (as asked)");
        else if ((*sw >> 8) == 0x61)
            std::snprintf(swText, sizeof swText, "SW %04X (ok, %u data bytes)", *sw, *sw & 0xFF);
        else
            std::snprintf(swText, sizeof swText, "SW %04X", *sw);
        std::printf(" %-26s", swText);
    }
    if (!detail.empty()) std::printf("  %s", detail.c_str());
    std::printf("\n");
    std::fflush(stdout);
    if (code != expected) ++failures;
    return code == 0;
}

std::string Hex(const uint8_t* data, size_t n) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        if (i) out += ' ';
        out += two;
    }
    return out;
}

uint32_t Random32() {
    uint32_t value = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return value;
}

const char* FileErrorName(uint8_t error) {
    static const char* const kNames[] = {
        "none", "InvalidDrive", "BadFilename", "BadFilenum", "FileNotFound", "FileNotOpen",
        "OpenError", "SeekError", "ReadError", "WriteError", "CloseError", "InvalidMode",
        "InvalidAccess", "RenameError", "AccessDenied", "SharingViolation", "FileAlreadyExists",
        "NotDataFile", "NotDirectory", "DirNotEmpty", "BadFileChain", "FileOpen", "NameTooLong",
        "RecordTooLong", "TooManyOpenFiles", "TooManyCardFiles", "CommsError", "RemoteFile",
        "NotRemoteFile", "RecursiveRename", "InvalidFromKeyboard", "BadParameter", "OutOfMemory",
        "NoFileSystem", "UnexpectedError", "NotImplemented", "TooManyCustomLocks"};
    return error < sizeof kNames / sizeof kNames[0] ? kNames[error] : "unknown";
}

const char* LockKindName(uint8_t kind) {
    static const char* const kNames[] = {"allowed", "one key", "two keys", "forbidden"};
    return kind < 4 ? kNames[kind] : "unknown";
}

// A file command's step: the card's file error joins the line when the card reported one.
// The error byte is cleared for the next command, which writes it only when it gets a reply.
bool FileStep(const char* what, int32_t code, const uint16_t& sw, uint8_t& fileError, const std::string& detail = "",
              int32_t expected = 0) {
    std::string text = detail;
    if (code == ACI_ERROR_TRANS_FAILED && fileError != 0)
        text = "file error " + std::to_string(fileError) + " (" + FileErrorName(fileError) + ")" +
               (detail.empty() ? "" : ", " + detail);
    fileError = 0;
    return Step(what, code, &sw, text, expected);
}

// The card's file system: a directory, a file written in three forms and read back, the
// directory listing, a read lock, and the clean-up.
void FileSystemSteps(AciHandle* card) {
    uint16_t sw = 0;
    uint8_t fe = 0;
    const char* const kDir = "\\DEMO";
    const char* const kFile = "NOTES.TXT";
    const char* const kLine = "Hello from the demo client";
    const int32_t kLong = 123456789;
    const char* const kString = "card files";

    int32_t r = NVAciMkDir(card, &sw, &fe, kDir);
    FileStep("make directory", r, sw, fe, kDir);
    r = NVAciChDir(card, &sw, &fe, kDir);
    FileStep("change directory", r, sw, fe, kDir);
    char name[255] = {};  // sizes are 8-bit: 255 bytes at most
    r = NVAciCurDir(card, &sw, &fe, name, sizeof name);
    FileStep("current directory", r, sw, fe, r == 0 ? name : "");

    uint16_t file = 0;
    r = NVAciOpenFile(card, &sw, &fe, kFile, ACI_FILE_OUTPUT, 0, &file);
    if (!FileStep("create file (OUTPUT)", r, sw, fe, std::string(kFile) + ", file number " + std::to_string(file)))
        return;
    std::string line = std::string(kLine) + "\r\n";
    r = NVAciFilePrint(card, &sw, &fe, file, line.c_str());
    FileStep("write a line", r, sw, fe, "\"" + std::string(kLine) + "\"");
    r = NVAciFileWriteLong(card, &sw, &fe, file, kLong);
    FileStep("write a long", r, sw, fe, std::to_string(kLong));
    r = NVAciFileWriteString(card, &sw, &fe, file, kString);
    FileStep("write a string", r, sw, fe, "\"" + std::string(kString) + "\"");
    r = NVAciCloseFile(card, &sw, &fe, file);
    FileStep("close file", r, sw, fe);

    r = NVAciOpenFile(card, &sw, &fe, kFile, ACI_FILE_INPUT + ACI_FILE_SHARED, 0, &file);
    if (FileStep("open file (INPUT, shared)", r, sw, fe, "file number " + std::to_string(file))) {
        char text[255] = {};
        r = NVAciFileReadLine(card, &sw, &fe, file, text, sizeof text);
        FileStep("read the line", r, sw, fe, "\"" + std::string(r == 0 ? text : "") + "\"");
        if (r == 0 && std::strcmp(text, kLine) != 0) ++failures;
        int32_t value = 0;
        r = NVAciFileReadLong(card, &sw, &fe, file, &value);
        FileStep("read the long", r, sw, fe, std::to_string(value));
        if (r == 0 && value != kLong) ++failures;
        r = NVAciFileReadString(card, &sw, &fe, file, text, sizeof text);
        FileStep("read the string", r, sw, fe, "\"" + std::string(r == 0 ? text : "") + "\"");
        if (r == 0 && std::strcmp(text, kString) != 0) ++failures;
        int32_t length = 0;
        r = NVAciFileLength(card, &sw, &fe, file, &length);
        FileStep("file length", r, sw, fe, std::to_string(length) + " bytes");
        int32_t atEnd = 0;
        r = NVAciQueryEof(card, &sw, &fe, file, &atEnd);
        FileStep("end of file", r, sw, fe, atEnd ? "yes" : "no");
        r = NVAciCloseFile(card, &sw, &fe, file);
        FileStep("close file", r, sw, fe);
    }

    uint16_t count = 0;
    r = NVAciDirCount(card, &sw, &fe, "*", &count);
    if (FileStep("directory listing: count", r, sw, fe, std::to_string(count) + (count == 1 ? " entry" : " entries"))) {
        for (uint16_t entry = kFirstEntry; entry < kFirstEntry + count; ++entry) {
            r = NVAciDirFile(card, &sw, &fe, "*", entry, name, sizeof name);
            uint16_t attributes = 0;
            if (r == 0) r = NVAciGetAttr(card, &sw, &fe, name, &attributes);
            char detail[300];
            std::snprintf(detail, sizeof detail, "%s (attributes %04X)", r == 0 ? name : "", attributes);
            FileStep(("  entry " + std::to_string(entry)).c_str(), r, sw, fe, detail);
        }
    }

    // A keyed lock is set by a program that holds the key: inside a session with key 1.
    const uint8_t kKey = 1;
    r = NVAciStartEncryption(card, &sw, ACI_ENC_DES3, kKey, Random32());
    if (Step("start encrypted session (DES3, key 1)", r, &sw)) {
        r = NVAciSetFileLock(card, &sw, &fe, kFile, ACI_LOCK_READ, 1, 1, kKey, 0);
        FileStep("set a read lock (key 1)", r, sw, fe, kFile);
        r = NVAciEndEncryption(card, &sw);
        Step("end encrypted session", r, &sw);
    }
    AciLockInfo lock{};
    r = NVAciGetLockInfo(card, &sw, &fe, kFile, &lock);
    char detail[160];
    std::snprintf(detail, sizeof detail, "read: %s (key %u), write: %s", LockKindName(lock.readLock), lock.readKey1,
                  LockKindName(lock.writeLock));
    FileStep("show the lock", r, sw, fe, r == 0 ? detail : "");
    if (r == 0 && (lock.readLock != ACI_LOCKINFO_KEYED1 || lock.readKey1 != kKey)) ++failures;
    // Without the key the file cannot be read now: the card refuses the open.
    r = NVAciOpenFile(card, &sw, &fe, kFile, ACI_FILE_INPUT, 0, &file);
    const bool denied = r == ACI_ERROR_TRANS_FAILED && fe == ACI_FILEERR_ACCESS_DENIED;
    FileStep("open it without the key (refused)", r, sw, fe, denied ? "as the lock says" : "the lock did not hold",
             ACI_ERROR_TRANS_FAILED);
    if (r == ACI_ERROR_TRANS_FAILED && !denied) ++failures;  // refused, but not by the lock
    if (r == 0) NVAciCloseFile(card, &sw, &fe, file);

    r = NVAciEraseFile(card, &sw, &fe, kFile);
    FileStep("erase file", r, sw, fe, kFile);
    r = NVAciChDir(card, &sw, &fe, "\\");
    FileStep("back to the root directory", r, sw, fe);
    r = NVAciRmDir(card, &sw, &fe, kDir);
    FileStep("remove directory", r, sw, fe, kDir);
}

int Run(const char* keyFile) {
    char name[260] = {};
    // Each call runs before its step line is put together: argument order is unspecified.
    int32_t r = NVTalGetDefaultReader(name);
    if (!Step("default reader", r, nullptr, name)) return 1;

    TalReader* reader = nullptr;
    if (!Step("open reader", NVTalOpenReader(&reader, name))) return 1;
    if (!Step("wait for a card (5 s)", NVTalWaitCard(reader, 5000))) return 1;

    AtrRecord atr{};
    r = NVTalConnect(reader, &atr);
    if (!Step("connect", r, nullptr, "ATR " + Hex(atr.bytes, atr.length))) return 1;

    AciHandle* card = nullptr;
    if (Step("attach card handle", NVAciAttach(reader, &card))) {
        uint16_t sw = 0;
        uint8_t state = 0;
        uint16_t version = 0;
        char text[64] = {};
        uint32_t capacity = sizeof text;
        r = NVAciGetStateVersion(card, &sw, &state, &version, text, &capacity);
        char detail[128];
        std::snprintf(detail, sizeof detail, "state %u, version %04X \"%s\"", state, version, r == 0 ? text : "");
        Step("state and version", r, &sw, detail);

        uint16_t start = 0, size = 0;
        r = NVAciEepromSize(card, &sw, &start, &size);
        std::snprintf(detail, sizeof detail, "EEPROM at %04X, %u bytes", start, size);
        Step("EEPROM size", r, &sw, detail);

        uint8_t data[16], back[16] = {};
        for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(Random32());
        r = NVAciWriteEeprom(card, &sw, start, data, 16);
        Step("write 16 bytes of EEPROM", r, &sw, Hex(data, 16));
        r = NVAciReadEeprom(card, &sw, start, back, 16);
        Step("read them back", r, &sw, Hex(back, 16));
        if (r == 0 && std::memcmp(data, back, 16) != 0) {
            std::printf("%-40s the bytes read back differ\n", "");
            ++failures;
        }

        char echo[] = "Hello, card";
        std::string sent = echo;
        r = NVAciEcho(card, &sw, 1, echo);
        Step("echo (increment 1)", r, &sw, "\"" + sent + "\" -> \"" + echo + "\"");

        r = NVAciReadKeyFile(card, keyFile);
        if (Step("read the session key file", r, nullptr, keyFile)) {
            r = NVAciStartEncryption(card, &sw, ACI_ENC_DES3, 1, Random32());
            if (Step("start encrypted session (DES3, key 1)", r, &sw)) {
                std::memset(back, 0, sizeof back);
                r = NVAciReadEeprom(card, &sw, start, back, 16);
                Step("read EEPROM inside the session", r, &sw, Hex(back, 16));
                if (r == 0 && std::memcmp(data, back, 16) != 0) {
                    std::printf("%-40s the bytes read inside the session differ\n", "");
                    ++failures;
                }
                r = NVAciEndEncryption(card, &sw);
                Step("end encrypted session", r, &sw);
            }
        }
        FileSystemSteps(card);
        Step("detach card handle", NVAciDetach(card));
    }
    Step("disconnect", NVTalDisconnect(reader));
    Step("close reader", NVTalCloseReader(reader));
    std::printf("%s\n", failures == 0 ? "every step succeeded" : "some steps failed");
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "set-default") == 0)
        return Step("set default reader", NVTalSetDefaultReader(argv[2]), nullptr, argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "run") == 0) return Run(argv[2]);
    std::fprintf(stderr, "usage: demo_client set-default <reader> | run <key file>\n");
    return 2;
}
