// nvcardimg: creates, shows and changes the image files of emulated cards.
//
//   nvcardimg create <image> [options]   a new card (an existing file is kept unless --force)
//   nvcardimg set <image> [options]      change an existing card
//   nvcardimg show <image>               print the card's settings
//
// Changes are made under the image's lock, so a program using the card at the same time
// loses nothing.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulated_card.h"
#include "filesystem.h"
#include "image.h"
#include "platform.h"

namespace {

// Command-line tool that loads, edits and saves emulated card image files. main picks the verb:
// show parses the image and prints it without taking the lock, while create and set take a lock
// file next to the image. They start from the default image, which set replaces with the parsed
// existing file. Apply then changes fields from the option list, left to right, and the result is
// saved. Any failure goes through Fail, which prints the reason and gives exit code 2, the same
// code a usage error gives.
const char kUsage[] =
    "usage: nvcardimg create <image> [options] | set <image> [options] | show <image>\n"
    "options:\n"
    "  --state 0|1|2|3             NEW, LOAD, TEST, RUN\n"
    "  --version none|bytes M.m|text TEXT\n"
    "                              what the state command answers after the state byte\n"
    "  --aid TEXT                  application identifier (empty: none)\n"
    "  --atr HEX                   answer to reset\n"
    "  --eeprom START:SIZE         EEPROM geometry in hex (create only)\n"
    "  --erased HH                 erased EEPROM value in hex (create only)\n"
    "  --algorithms HH,HH,...      session algorithms the card accepts\n"
    "  --random-bytes 4|8          random bytes the card wants at the session start\n"
    "  --key N:HEX[:disabled]      set key N (hex number) to 8 or 16 hex bytes\n"
    "  --remove-key N\n"
    "  --poly A:S                  polynomials in hex\n"
    "  --force                     create: replace an existing image\n";

// Reads the string two characters at a time, so "0aFF" gives {0x0A, 0xFF}. strtoul alone would
// accept a pair such as "-1" or " 1", so sign and space characters are refused separately. An
// empty string succeeds and yields no bytes.
bool Hex(const std::string& s, std::vector<uint8_t>* out) {
    out->clear();
    // An odd length such as "ABC" fails before any byte is read.
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        std::string byte = s.substr(i, 2);
        unsigned long v = std::strtoul(byte.c_str(), &end, 16);
        // A non-hex character leaves end short of the terminator: in "G1" no digits are read, so
        // end points at 'G'.
        if (*end != 0 || byte.find_first_of("+- ") != std::string::npos) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Parses the whole string and accepts it only up to max: in base 16 with max 255, "ff" gives 255
// and "100" (256) fails. Empty strings and strings with a sign or space are refused first, because
// strtoul would skip leading spaces and negate after a '-'.
bool Number(const std::string& s, int base, unsigned long max, unsigned long* out) {
    if (s.empty() || s.find_first_of("+- ") != std::string::npos) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (*end != 0 || v > max) return false;
    *out = v;
    return true;
}

// Returns 2 so that main can write return Fail(...) and exit with the same code as a usage error.
int Fail(const std::string& why) {
    std::fprintf(stderr, "nvcardimg: %s\n", why.c_str());
    return 2;
}

// Applies the options to the image; returns an error text or "".
std::string Apply(const std::vector<std::string>& args, bool creating, nvcard::CardImage* img, bool* force) {
    // Every option except --force uses the next argument as its value. "--version bytes" and
    // "--version text" use one argument more, which the branch takes with a further ++i.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--force") {
            *force = true;
            continue;
        }
        // A trailing option with nothing after it, such as a final "--state", fails here.
        if (i + 1 >= args.size()) return opt + " needs a value";
        const std::string& v = args[++i];
        unsigned long n = 0, m = 0;
        std::vector<uint8_t> bytes;
        if (opt == "--state") {
            // Decimal 0 to 3 only; "4" fails.
            if (!Number(v, 10, 3, &n)) return "bad state " + v;
            img->state = static_cast<uint8_t>(n);
        } else if (opt == "--version") {
            if (v == "none") {
                img->versionShape = nvcard::VersionShape::StateOnly;
            } else if (v == "bytes" && i + 1 < args.size()) {
                const std::string& mm = args[++i];
                size_t dot = mm.find('.');
                // Splits at the first dot, and each side must be decimal 0 to 255. "1.12" gives
                // major 1 and minor 12. "1.2.3" fails because "2.3" stops strtoul at its dot.
                if (dot == std::string::npos || !Number(mm.substr(0, dot), 10, 255, &n) ||
                    !Number(mm.substr(dot + 1), 10, 255, &m))
                    return "bad version " + mm;
                img->versionShape = nvcard::VersionShape::Bytes;
                img->versionMajor = static_cast<uint8_t>(n);
                img->versionMinor = static_cast<uint8_t>(m);
            } else if (v == "text" && i + 1 < args.size()) {
                img->versionShape = nvcard::VersionShape::Text;
                img->versionText = args[++i];
                // The text is stored before its length is checked. On failure Apply returns an
                // error and main exits without saving, so the change never reaches the file.
                if (img->versionText.size() > 255) return "version text longer than 255";
            } else {
                return "bad --version (none, bytes M.m, text TEXT)";
            }
        } else if (opt == "--aid") {
            if (v.size() > 255) return "application id longer than 255";
            img->applicationId = v;
        } else if (opt == "--atr") {
            // At most 64 bytes. An empty value is accepted and clears the ATR.
            if (!Hex(v, &bytes) || bytes.size() > 64) return "bad atr";
            img->atr = bytes;
        } else if (opt == "--eeprom" || opt == "--erased") {
            if (!creating) return opt + " only with create";
            if (opt == "--erased") {
                if (!Number(v, 16, 255, &n)) return "bad erased value";
                img->erasedValue = static_cast<uint8_t>(n);
            } else {
                size_t colon = v.find(':');
                // Start and size are hex, the size is nonzero and start plus size stays within
                // 0x10000. "FF00:100" fits exactly; "FF00:101" fails.
                if (colon == std::string::npos || !Number(v.substr(0, colon), 16, 0xFFFF, &n) ||
                    !Number(v.substr(colon + 1), 16, 0xFFFF, &m) || m == 0 || n + m > 0x10000)
                    return "bad eeprom geometry " + v;
                img->eepromStart = static_cast<uint16_t>(n);
                img->eepromSize = static_cast<uint32_t>(m);
            }
            // Runs after either option, so the buffer always ends up eepromSize bytes long, filled
            // with the erased value current at that point. "--eeprom 0:100 --erased 00" and the
            // reverse order give the same buffer.
            img->eeprom.assign(img->eepromSize, img->erasedValue);
        } else if (opt == "--algorithms") {
            // The old list is dropped, so an empty value leaves no algorithms.
            img->algorithms.clear();
            size_t start = 0;
            // Splits at commas: "01,1A" gives {0x01, 0x1A}. A trailing comma, as in "01,", yields
            // an empty item, which Number refuses.
            while (start <= v.size() && !v.empty()) {
                size_t comma = v.find(',', start);
                std::string one = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!Number(one, 16, 255, &n)) return "bad algorithm " + one;
                img->algorithms.push_back(static_cast<uint8_t>(n));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (opt == "--random-bytes") {
            if (v != "4" && v != "8") return "random bytes are 4 or 8";
            // v is "4" or "8" here, so the digit's character value minus '0' is 4 or 8.
            img->randomBytes = static_cast<uint8_t>(v[0] - '0');
        } else if (opt == "--key") {
            // Splits "N:HEX[:disabled]" at the first two colons. With no colon the key text is
            // empty, Hex yields no bytes and the length check refuses it.
            size_t c1 = v.find(':');
            size_t c2 = c1 == std::string::npos ? c1 : v.find(':', c1 + 1);
            std::string num = v.substr(0, c1);
            std::string key = c1 == std::string::npos ? "" : v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
            std::string flag = c2 == std::string::npos ? "" : v.substr(c2 + 1);
            if (!Number(num, 16, 255, &n) || !Hex(key, &bytes) || (bytes.size() != 8 && bytes.size() != 16) ||
                (!flag.empty() && flag != "disabled"))
                return "bad key (N:HEX[:disabled], 8 or 16 bytes)";
            // operator[] creates a missing entry, so --key both adds and replaces. Setting a
            // disabled key again without the flag enables it.
            auto& entry = img->keys[static_cast<uint8_t>(n)];
            entry.key = bytes;
            entry.disabled = !flag.empty();
        } else if (opt == "--remove-key") {
            if (!Number(v, 16, 255, &n)) return "bad key number";
            // Removing a number that has no key is not an error.
            img->keys.erase(static_cast<uint8_t>(n));
        } else if (opt == "--poly") {
            size_t colon = v.find(':');
            if (colon == std::string::npos || !Number(v.substr(0, colon), 16, 0xFFFFFFFFul, &n) ||
                !Number(v.substr(colon + 1), 16, 0xFFFFFFFFul, &m))
                return "bad polynomials (A:S in hex)";
            // Show reports only that polynomials are loaded, never their values.
            img->hasPoly = true;
            img->polyA = static_cast<uint32_t>(n);
            img->polyS = static_cast<uint32_t>(m);
        } else {
            return "unknown option " + opt;
        }
    }
    return "";
}

// Any kind other than allowed or forbidden shows its key numbers in hex: one key when key2 is
// kNoKey, otherwise two, as in "keys 01 02". snprintf keeps the text within the 16-byte buffer.
std::string LockText(const nvcard::fs::Lock& l) {
    char keys[16];
    switch (l.kind) {
    case nvcard::fs::kAllowed: return "allowed";
    case nvcard::fs::kForbidden: return "forbidden";
    default:
        if (l.key2 == nvcard::fs::kNoKey) std::snprintf(keys, sizeof keys, "key %02X", l.key1);
        else std::snprintf(keys, sizeof keys, "keys %02X %02X", l.key1, l.key2);
        return keys;
    }
}

// The file system: every directory and file with its size and locks (never its content).
void ShowFiles(const nvcard::CardImage& img) {
    namespace fs = nvcard::fs;
    // The tree starts empty, so an image without a file-system extension shows zero entries rather
    // than "damaged".
    fs::Tree tree;
    auto lines = img.extensions.find(fs::kModule);
    std::string why;
    if (lines != img.extensions.end() && !fs::LoadTree(lines->second, &tree, &why)) {
        std::printf("file system   damaged: %s\n", why.c_str());
        return;
    }
    std::printf("file system   %zu entries, %zu of %zu bytes\n", tree.nodes.size(), tree.DataBytes(), fs::kCapacity);
    // custom is reduced modulo 3, so every value picks one of the three texts; 0 adds nothing.
    static const char* custom[] = {"", ", custom lock unlocked", ", custom lock locked"};
    for (const auto& [key, n] : tree.nodes) {
        std::string path = tree.DisplayPath(key);
        if (n.directory) {
            std::printf("  dir   %s\n", path.c_str());
            continue;
        }
        std::printf("  file  %s  %zu bytes, read %s, write %s%s\n", path.c_str(), n.data.size(),
                    LockText(n.read).c_str(), LockText(n.write).c_str(), custom[n.custom % 3]);
    }
}

void Show(const nvcard::CardImage& img) {
    static const char* states[] = {"NEW", "LOAD", "TEST", "RUN"};
    // The printed number is the stored value, but the name index is masked to 0..3: a parsed state
    // of 5 prints "5 (LOAD)".
    std::printf("state         %d (%s)\n", img.state, states[img.state & 3]);
    switch (img.versionShape) {
    case nvcard::VersionShape::StateOnly: std::printf("version       none (state byte alone)\n"); break;
    case nvcard::VersionShape::Bytes: std::printf("version       bytes %d.%d\n", img.versionMajor, img.versionMinor); break;
    case nvcard::VersionShape::Text: std::printf("version       text \"%s\"\n", img.versionText.c_str()); break;
    }
    std::printf("application   \"%s\"\n", img.applicationId.c_str());
    std::printf("eeprom        start %04X size %04X erased %02X\n", img.eepromStart,
                static_cast<unsigned>(img.eepromSize), img.erasedValue);
    // The label is one space short because each byte is printed with its own leading space.
    std::printf("atr          ");
    for (uint8_t b : img.atr) std::printf(" %02X", b);
    std::printf("\nalgorithms   ");
    for (uint8_t a : img.algorithms) std::printf(" %02X", a);
    std::printf("\nrandom bytes  %d\n", img.randomBytes);
    // Key values are secrets: only their numbers and lengths are shown.
    for (const auto& [number, entry] : img.keys)
        std::printf("key %02X        %zu bytes%s\n", number, entry.key.size(), entry.disabled ? ", disabled" : "");
    if (img.hasPoly) std::printf("polynomials   loaded\n");
    ShowFiles(img);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string verb = argv[1], path = argv[2];
    std::vector<std::string> args(argv + 3, argv + argc);
    // show takes no lock, so it may read while another program is changing the image.
    if (verb == "show") {
        nvcard::CardImage img;
        std::string error;
        if (!args.empty()) return Fail("show takes no options");
        if (!nvcard::LoadImageFile(path, &img, &error)) return Fail(error);
        Show(img);
        return 0;
    }
    if (verb != "create" && verb != "set") {
        std::fputs(kUsage, stderr);
        return 2;
    }
    nvplat::FileLock lock;
    std::string error;
    // The lock is taken before the image is read, so reading, applying the options and saving all
    // happen under it.
    if (!lock.Acquire(path + ".lock", &error)) return Fail(error);
    nvcard::CardImage img = nvcard::DefaultImage();
    std::string existing;
    // The read is capped at kMaxImageFileBytes. Any result other than Ok, TooLarge or
    // NotRegularFile counts as "does not exist".
    nvplat::ReadResult read = nvplat::ReadWholeFile(path, &existing, nvcard::kMaxImageFileBytes);
    if (read == nvplat::ReadResult::TooLarge)
        return Fail(path + " is larger than " + std::to_string(nvcard::kMaxImageFileBytes) +
                    " bytes, the limit of an image");
    if (read == nvplat::ReadResult::NotRegularFile) return Fail(path + " is not a regular file");
    bool exists = read == nvplat::ReadResult::Ok;
    bool force = false;
    if (verb == "set") {
        if (!exists) return Fail(path + " does not exist");
        if (!nvcard::ParseImage(existing, &img, &error)) return Fail(error);
    }
    // Apply runs before the existence check because --force may appear anywhere in the options.
    std::string why = Apply(args, verb == "create", &img, &force);
    if (!why.empty()) return Fail(why);
    // Refuses only after every option has been validated; nothing is written.
    if (verb == "create" && exists && !force) return Fail(path + " exists (use --force to replace it)");
    if (!nvcard::SaveImageFile(path, img, &error)) return Fail(error);
    return 0;
}
