// The session crypt object: holds keys, polynomials and key files for one card handle and
// sees every command and reply of that handle.
//
// The keyed session transform is not built yet: Wrap and Unwrap check their arguments and
// pass the bytes through. WrapCommand and UnwrapReply below are where it goes; the card's
// side of it sits at the same place in emu/card.cpp.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../emu/status_words.h"
#include "../platform/platform.h"
#include "internal.h"

namespace nvplib {

namespace {

namespace sw = nvcard::sw;

constexpr uint16_t kBufferSize = 350;

void Reserved(void*) { RaiseGeneral("reserved slot called"); }

class Crypt : public AmbrelCryptInterface {
public:
    Crypt() {
        vtbl = &kVtbl;
        CountCryptLife(+1);
    }
    ~Crypt() {
        for (auto& [n, k] : keys_) std::fill(k.begin(), k.end(), uint8_t{0});
        CountCryptLife(-1);
    }

private:
    static Crypt* Self(AmbrelCryptInterface* c) { return static_cast<Crypt*>(c); }

    static void CheckBuffer(const uint8_t* buffer, const uint16_t* length, const char* op) {
        if (buffer == nullptr || length == nullptr || *length > kBufferSize)
            RaiseGeneral(std::string(op) + ": bad buffer or length");
    }

    void WrapCommand(uint8_t*, uint16_t*) {}
    void UnwrapReply(uint8_t*, uint16_t*) {}

    static int32_t Wrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) {
        EnterOperation("Wrap", 0);
        CheckBuffer(buffer, length, "Wrap");
        Self(c)->WrapCommand(buffer, length);
        return 0;
    }

    static int32_t Unwrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) {
        EnterOperation("Unwrap", 0);
        CheckBuffer(buffer, length, "Unwrap");
        Self(c)->UnwrapReply(buffer, length);
        return 0;
    }

    static int32_t Reset(AmbrelCryptInterface* c) {
        EnterOperation("Reset", 0);
        Self(c)->sessionActive_ = false;
        return 0;
    }

    static int32_t SetKey(AmbrelCryptInterface* c, int32_t keyNumber, const uint8_t* key,
                          int32_t length) {
        EnterOperation("SetKey", 0);
        if (key == nullptr || (length != 8 && length != 16)) RaiseComms(sw::KeyTooShort, "key length 8 or 16");
        Self(c)->keys_[keyNumber].assign(key, key + length);
        return 0;
    }

    static int32_t SetPolyA(AmbrelCryptInterface* c, uint32_t poly) {
        EnterOperation("SetPolyA", 0);
        Self(c)->polyA_ = poly;
        Self(c)->hasPolyA_ = true;
        return 0;
    }

    static int32_t SetPolyS(AmbrelCryptInterface* c, uint32_t poly) {
        EnterOperation("SetPolyS", 0);
        Self(c)->polyS_ = poly;
        Self(c)->hasPolyS_ = true;
        return 0;
    }

    // Key file: text lines "key NN HEX" (key number in hex, 8 or 16 key bytes in hex) and
    // "poly AAAAAAAA SSSSSSSS"; blank lines and lines starting with # are skipped. The file
    // is taken whole or not at all.
    static int32_t ReadKeyFile(AmbrelCryptInterface* c, const char* path, int32_t) {
        EnterOperation("ReadKeyFile", 0);
        if (path == nullptr) RaiseGeneral("ReadKeyFile: no path");
        std::string text;
        if (nvplat::ReadWholeFile(path, &text) != nvplat::ReadResult::Ok)
            RaiseComms(sw::KeyNotLoaded, std::string("cannot read ") + path);
        std::map<int32_t, std::vector<uint8_t>> keys;
        bool hasPoly = false;
        unsigned long polyA = 0, polyS = 0;
        std::istringstream in(text);
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            std::istringstream words(line);
            std::string kw, a, b, extra;
            words >> kw >> a >> b >> extra;
            if (kw.empty() || kw[0] == '#') continue;
            bool ok = extra.empty() && !a.empty() && !b.empty() &&
                      a.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos &&
                      b.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
            if (ok && kw == "key" && a.size() <= 2 && (b.size() == 16 || b.size() == 32)) {
                std::vector<uint8_t> k;
                for (size_t i = 0; i < b.size(); i += 2)
                    k.push_back(static_cast<uint8_t>(std::stoul(b.substr(i, 2), nullptr, 16)));
                keys[static_cast<int32_t>(std::stoul(a, nullptr, 16))] = std::move(k);
            } else if (ok && kw == "poly" && a.size() <= 8 && b.size() <= 8) {
                hasPoly = true;
                polyA = std::stoul(a, nullptr, 16);
                polyS = std::stoul(b, nullptr, 16);
            } else {
                RaiseComms(sw::KeyNotLoaded, std::string(path) + " line " + std::to_string(lineNo));
            }
        }
        Crypt* self = Self(c);
        for (auto& [n, k] : keys) self->keys_[n] = std::move(k);
        if (hasPoly) {
            self->polyA_ = static_cast<uint32_t>(polyA);
            self->polyS_ = static_cast<uint32_t>(polyS);
            self->hasPolyA_ = self->hasPolyS_ = true;
        }
        return 0;
    }

    static constexpr AmbrelCryptVtbl kVtbl = {
        Reserved, Wrap,     Unwrap,   Reset,    Reserved, Reserved, Reserved, Reserved,
        Reserved, SetKey,   Reserved, Reserved, SetPolyA, SetPolyS, ReadKeyFile};

    std::map<int32_t, std::vector<uint8_t>> keys_;
    uint32_t polyA_ = 0, polyS_ = 0;
    bool hasPolyA_ = false, hasPolyS_ = false;
    bool sessionActive_ = false;

};

}  // namespace

}  // namespace nvplib

extern "C" AmbrelCryptInterface* CreateAmbrelCrypt() {
    try {
        if (nvplib::EnterOperation("CreateAmbrelCrypt", 0)) return nullptr;
        return new nvplib::Crypt;
    } catch (const NvplibException& e) {
        // Creation reports failure by its null result only.
        FreeException(e.error);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

extern "C" void FreeAmbrelCrypt(AmbrelCryptInterface* crypt) {
    delete static_cast<nvplib::Crypt*>(crypt);
}
