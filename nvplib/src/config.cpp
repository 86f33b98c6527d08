/*
 * Turns the reader configuration text into a Config and keeps one cached current Config. SplitLine
 * breaks a line into words. ParseConfig checks each line that is not blank or a comment as a port
 * name, a reader kind and key=value options, and writes to out only after every line has passed.
 * CurrentConfig reads the file again on every call and parses only when the path or the text
 * differs from the last parse. The cache lives in function statics guarded by one mutex.
 */
#include "config.h"

#include <mutex>
#include <sstream>

#include "../platform/platform.h"

namespace nvplib {

namespace {

// Returns the value of one hex digit in either case, so 'b' and 'B' both give 11. Any other
// character gives -1, which the caller treats as a bad pair.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Words separated by blanks; a double-quoted word may hold blanks (no escapes).
bool SplitLine(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string w;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            // A quote runs to the next quote even across blanks, and its content joins the word
            // without the quotes, so a"b c"d gives the one word ab cd. A quote with no closing
            // partner fails the whole line.
            if (line[i] == '"') {
                size_t close = line.find('"', i + 1);
                if (close == std::string::npos) return false;
                w += line.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                w += line[i++];
            }
        }
        words->push_back(w);
    }
    return true;
}

}  // namespace

std::string PortConfig::CardIdentity() const {
    std::string atrText(atr.begin(), atr.end());
    switch (kind) {
    case PortKind::Card: return "card:" + image;
    case PortKind::Scripted: return "scripted:" + atrText;
    default: return std::string();
    }
}

bool ParseConfig(const std::string& text, const std::string& baseDir, Config* out,
                 std::string* error) {
    Config cfg;
    // Holds one flag per port, so a port named on two lines fails instead of the later line
    // replacing the earlier one.
    bool seen[kPortCount] = {};
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    auto fail = [&](const std::string& why) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        ++lineNo;
        // Drops the carriage return that CRLF files leave, so it does not end up in the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        if (!SplitLine(line, &words)) return fail("unbalanced quote");
        const std::string& port = words[0];
        if (port.size() != 4 || port.compare(0, 3, "COM") != 0 || port[3] < '1' || port[3] > '4')
            return fail("expected COM1 to COM4, found '" + port + "'");
        // COM1 to COM4 map to indices 0 to 3, the same order as Config::ports, so COM3 lands in
        // slot 2.
        int index = port[3] - '1';
        // The port is marked as seen before its kind is checked, but any failure ends the whole
        // parse anyway.
        if (seen[index]) return fail(port + " given twice");
        seen[index] = true;
        if (words.size() < 2) return fail("no reader kind after " + port);
        PortConfig pc;
        const std::string& kind = words[1];
        if (kind == "none") pc.kind = PortKind::None;
        else if (kind == "empty") pc.kind = PortKind::Empty;
        else if (kind == "card") pc.kind = PortKind::Card;
        else if (kind == "scripted") pc.kind = PortKind::Scripted;
        else return fail("unknown reader kind '" + kind + "' (none, empty, card, scripted)");
        // image is accepted only on card lines, atr only on scripted lines, and description on
        // every kind. Any other pairing fails. A key given twice keeps its last value.
        for (size_t i = 2; i < words.size(); ++i) {
            size_t eq = words[i].find('=');
            if (eq == std::string::npos) return fail("expected key=value, found '" + words[i] + "'");
            std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
            if (key == "image" && pc.kind == PortKind::Card) {
                if (value.empty()) return fail("empty image path");
                // A relative path is joined to baseDir by JoinPath, and an absolute path is kept
                // as written.
                pc.image = nvplat::IsAbsolutePath(value) ? value : nvplat::JoinPath(baseDir, value);
            } else if (key == "description") {
                if (value.size() > 200) return fail("description longer than 200 characters");
                pc.description = value;
            } else if (key == "atr" && pc.kind == PortKind::Scripted) {
                // Two hex digits make one byte, so the text must have an even length of at most
                // 510 characters, and 3B04 gives the bytes 0x3B and 0x04. An empty value passes
                // and gives an empty atr with hasAtr set.
                if (value.size() % 2 || value.size() > 2 * 255) return fail("bad atr (hex, at most 255 bytes)");
                pc.atr.clear();
                for (size_t k = 0; k < value.size(); k += 2) {
                    int hi = HexDigit(value[k]), lo = HexDigit(value[k + 1]);
                    if (hi < 0 || lo < 0) return fail("bad atr (hex)");
                    pc.atr.push_back(static_cast<uint8_t>(hi * 16 + lo));
                }
                pc.hasAtr = true;
            } else {
                return fail("'" + key + "' does not belong to a '" + kind + "' line");
            }
        }
        // Checked only after all options are read, because image may come in any position on the
        // line.
        if (pc.kind == PortKind::Card && pc.image.empty()) return fail("card without image=");
        // A port that no line names keeps the default PortConfig, whose kind is None.
        cfg.ports[index] = pc;
    }
    *out = cfg;
    return true;
}

Config CurrentConfig() {
    static std::mutex mu;
    static std::string lastPath, lastText;
    static bool haveFile = false;
    static Config current;

    // The path is worked out again on every call, so a change to NVPLIB_CONFIG takes effect on the
    // next call.
    std::string path;
    if (auto env = nvplat::GetEnv("NVPLIB_CONFIG"); env && !env->empty())
        path = *env;
    else
        path = nvplat::JoinPath(nvplat::ModuleDirectory(), "nvplib.cfg");

    std::string text;
    nvplat::ReadResult r = nvplat::ReadWholeFile(path, &text);
    // The file is read before the lock is taken, so a slow read does not hold up other callers.
    // The shared statics are touched only while the lock is held.
    std::lock_guard<std::mutex> g(mu);
    // A configuration that names a device or a pipe counts as none: reading it could block.
    if (r == nvplat::ReadResult::Missing || r == nvplat::ReadResult::NotRegularFile) {
        // Every port falls back to None. Clearing haveFile makes the next file that appears get
        // parsed even if its text matches lastText.
        current = Config{};
        haveFile = false;
        lastPath = path;
        return current;
    }
    if (r == nvplat::ReadResult::Error) return current;  // unreadable for now: keep what we had
    // The same path with the same text needs no second parse, so the cached result is returned.
    if (haveFile && path == lastPath && text == lastText) return current;
    Config parsed;
    // A failed parse keeps the earlier Config but still records the text, so the same bad text is
    // not parsed again on every call.
    if (ParseConfig(text, nvplat::DirectoryOf(path), &parsed, nullptr)) current = parsed;
    haveFile = true;
    lastPath = path;
    lastText = text;
    return current;
}

}  // namespace nvplib
