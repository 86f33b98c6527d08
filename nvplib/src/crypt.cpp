// The session crypt object: holds keys, polynomials and key files for one card handle and
// sees every command and reply of that handle. It follows the session by what passes
// through it: a start command and its successful reply open a session, a successful end
// reply or Reset closes it. Inside a session it wraps commands and unwraps replies with the
// transform that the emulated card mirrors (emu/session_transform.h).
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../emu/apdu.h"
#include "../emu/session_transform.h"
#include "../emu/status_words.h"
#include "../platform/platform.h"
#include "wipe.h"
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

    // What the last Wrap sent, which tells how to take its reply.
    enum class Sent { Clear, Wrapped, End };

    struct PendingStart {
        uint8_t keyNumber = 0;
        std::vector<uint8_t> hostRandom;
    };

    // Refuses, before anything is sent, a session this object could not follow.
    void CheckSessionNeeds(uint8_t algorithm, uint8_t keyNumber) const {
        if (!nvcard::SessionAlgorithmKnown(algorithm)) RaiseComms(sw::UnknownAlgorithm, "session algorithm unknown");
        auto key = keys_.find(keyNumber);
        if (key == keys_.end())
            RaiseComms(sw::KeyNotLoaded, "no key " + std::to_string(keyNumber) + " for the session");
        if (key->second.size() < nvcard::SessionKeyLength(algorithm))
            RaiseComms(sw::KeyTooShort, "key " + std::to_string(keyNumber) + " too short for the session");
        if (nvcard::SessionAlgorithmNeedsPoly(algorithm) && !(hasPolyA_ && hasPolyS_))
            RaiseComms(sw::PolyNotLoaded, "polynomials not loaded");
    }

    void WrapCommand(uint8_t* buffer, uint16_t* length) {
        pending_.reset();
        sent_ = Sent::Clear;
        if (nvcard::IsSessionStart(buffer, *length)) {
            // In a session the card refuses it, in clear.
            if (!session_) ExpectStart(buffer, *length);
            return;
        }
        if (!session_) return;
        std::vector<uint8_t> command(buffer, buffer + *length);
        const bool end = command.size() >= 2 && command[0] == 0xC0 && command[1] == nvcard::kInsEndSession;
        if (uint16_t refused = session_->WrapCommand(command)) RaiseComms(refused, "command cannot be wrapped");
        // A wrapped command fits the card's 261 bytes, so it fits the buffer too.
        std::copy(command.begin(), command.end(), buffer);
        *length = static_cast<uint16_t>(command.size());
        sent_ = end ? Sent::End : Sent::Wrapped;
    }

    void ExpectStart(const uint8_t* buffer, uint16_t length) {
        nvcard::Command c;
        if (nvcard::ParseCommand(buffer, length, &c) != nvcard::ParseStatus::Ok) return;
        CheckSessionNeeds(c.p1, c.p2);
        // Other random counts the card refuses.
        if (c.lc == 4 || c.lc == 8) pending_ = PendingStart{c.p2, std::vector<uint8_t>(c.data, c.data + c.lc)};
    }

    // A start succeeded when the card answers 9000 with its algorithm byte and as many
    // random bytes as it was sent; it may name another algorithm than asked for.
    void StartFromReply(const PendingStart& p, const uint8_t* reply, uint16_t length) {
        if (length != 3 + p.hostRandom.size() || reply[length - 2] != 0x90 || reply[length - 1] != 0x00) return;
        const uint8_t algorithm = reply[0];
        CheckSessionNeeds(algorithm, p.keyNumber);
        nvcard::SessionStart start;
        start.algorithm = algorithm;
        start.keyNumber = p.keyNumber;
        start.key = keys_.at(p.keyNumber);
        start.polyA = polyA_;
        start.polyS = polyS_;
        start.hostRandom = p.hostRandom;
        start.cardRandom.assign(reply + 1, reply + length - 2);
        session_ = std::make_unique<nvcard::SessionTransform>(start);
        std::fill(start.key.begin(), start.key.end(), uint8_t{0});
    }

    void UnwrapReply(uint8_t* buffer, uint16_t* length) {
        if (pending_) {
            PendingStart p = std::move(*pending_);
            pending_.reset();
            StartFromReply(p, buffer, *length);
            return;
        }
        if (!session_ || sent_ == Sent::Clear) return;
        std::vector<uint8_t> reply(buffer, buffer + *length);
        if (uint16_t refused = session_->UnwrapReply(reply)) RaiseComms(refused, "reply check failed");
        std::copy(reply.begin(), reply.end(), buffer);
        *length = static_cast<uint16_t>(reply.size());
        nvcrypt::SecureWipe(reply.data(), reply.size());
        if (sent_ == Sent::End && *length >= 2) {
            // Ended, or the card had no session any more: either way there is none now.
            uint16_t status = static_cast<uint16_t>(buffer[*length - 2] << 8 | buffer[*length - 1]);
            if (status == sw::CommandOK || status == sw::NotEncrypting) EndSession();
        }
        sent_ = Sent::Clear;
    }

    void EndSession() {
        session_.reset();
        pending_.reset();
        sent_ = Sent::Clear;
    }

    static int32_t Wrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) {
        int32_t faultyLength = -1;
        EnterOperation("Wrap", 0, &faultyLength);
        CheckBuffer(buffer, length, "Wrap");
        Self(c)->WrapCommand(buffer, length);
        if (faultyLength >= 0) *length = static_cast<uint16_t>(faultyLength);
        return 0;
    }

    static int32_t Unwrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) {
        int32_t faultyLength = -1;
        EnterOperation("Unwrap", 0, &faultyLength);
        CheckBuffer(buffer, length, "Unwrap");
        Self(c)->UnwrapReply(buffer, length);
        if (faultyLength >= 0) *length = static_cast<uint16_t>(faultyLength);
        return 0;
    }

    static int32_t Reset(AmbrelCryptInterface* c) {
        EnterOperation("Reset", 0);
        Self(c)->EndSession();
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
    std::unique_ptr<nvcard::SessionTransform> session_;
    std::optional<PendingStart> pending_;
    Sent sent_ = Sent::Clear;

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
