// The platform-free rules of the card object: the open-mode and lock texts, the lock
// records, and the typed parameters of generic transactions with their data blocks. The
// COM shell (ambrel_object.cpp) turns VARIANTs into the plain forms used here and back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nvaci.h"

namespace ambrel {

// ---- words ------------------------------------------------------------------------------

// Room of one word of the open-mode and lock texts, in characters.
constexpr size_t kWordMax = 254;

// Upper-cases `text` and splits it at white space into at most `maxWords` words; words
// beyond are ignored. False when one of the words read is longer than kWordMax.
bool SplitWords(std::string_view text, size_t maxWords, std::vector<std::string>* words);

// A word that begins with a decimal integer (optional sign, then digits; anything after
// the digits is ignored). False when it does not, or when the number leaves 32 bits.
bool LeadingInteger(std::string_view word, int32_t* value);

// ---- OpenFile2 ---------------------------------------------------------------------------

struct OpenMode {
    uint8_t mode = 0;
    uint16_t recordLength = 0;
};

// "[FOR mode] [ACCESS [READ] [WRITE]] [SHARED | LOCK [READ] [WRITE]] [LEN= n]", any case.
bool ParseOpenMode(std::string_view text, OpenMode* out);

// ---- locks -------------------------------------------------------------------------------

// The arguments of NVAciSetFileLock after the path.
struct LockRequest {
    int32_t selector = ACI_LOCK_CUSTOM;
    int32_t lock = 0;
    uint8_t keyCount = 0;
    uint8_t key1 = 0;
    uint8_t key2 = 0;
    bool operator==(const LockRequest&) const = default;
};

// One lock set from text: "READ LOCK [KEY= k1 [k2]]", "WRITE UNLOCK", "READ WRITE LOCK",
// "LOCK", "UNLOCK", ... (one lock per call).
bool ParseLockText(std::string_view text, LockRequest* out);

// Both locks as text: "READ UNLOCK WRITE LOCK KEY=1, 2", or "LOCK" when custom-locked.
std::string FormatLockInfo(const AciLockInfo& info);

// A read or write lock from the three bytes kind, key 1, key 2 (selector READ or WRITE).
bool LockFromKindBytes(const uint8_t* bytes, size_t length, int32_t selector, LockRequest* out);

// The custom lock: CUnlocked (1) asks for an unlock, CLocked (2) for a lock.
bool CustomLockFromState(int32_t state, LockRequest* out);

// ---- generic transactions ----------------------------------------------------------------

constexpr int kMaxParams = 12;

// The client must have written exactly Param1 to Param<count> since the last transaction
// that passed this check.
bool ParamCountMatches(uint16_t writtenMask, int count);

// A parameter as the shell read it from its VARIANT.
struct ParamIn {
    enum Kind : uint8_t { None, Byte, Integer, Long, Single, Text, Bytes, Unsupported };
    Kind kind = None;
    int32_t value = 0;        // Byte, Integer (sign-extended), Long
    float single = 0;         // Single
    const uint8_t* data = nullptr;  // Text (one byte per character), Bytes
    size_t length = 0;
    bool convertible = true;  // Text, Bytes: the converter took the value
};

// A parameter as the card returned it.
struct ParamOut {
    enum Kind : uint8_t { None, Byte, Integer, Long, Single, Text, Bytes };
    Kind kind = None;
    int32_t value = 0;        // Byte (0-255), Integer (-32768-32767), Long
    float single = 0;
    const uint8_t* data = nullptr;  // Text, Bytes: `length` bytes, valid while the blocks live
    size_t length = 0;
};

// The descriptors of one transaction and the data blocks they point into. Every block is
// owned here and freed when the object goes, whichever way the transaction ended.
class TransactionParams {
public:
    static constexpr size_t kBlockSize = 257;  // flag byte, 255 data bytes, NUL
    static constexpr uint8_t kTextFlag = 0xFF;

    TransactionParams();
    TransactionParams(const TransactionParams&) = delete;
    TransactionParams& operator=(const TransactionParams&) = delete;

    // Fills descriptor `index`; 0, ACI_ERROR_PARM or ACI_ERROR_MEM.
    int32_t Marshal(int index, const ParamIn& in);
    // Reads descriptor `index` after the card command interface rewrote it; 0,
    // ACI_ERROR_MISC (a block descriptor without its data) or ACI_ERROR_PARM.
    int32_t Unmarshal(int index, ParamOut* out) const;

    AciParam* Descriptors() { return descriptors_.data(); }
    size_t LiveBlocks() const;

private:
    std::array<AciParam, kMaxParams> descriptors_;
    std::array<std::unique_ptr<uint8_t[]>, kMaxParams> blocks_;
};

}  // namespace ambrel
