// nvRandom and nvCryptTools.
#include <iterator>

#include "crypt_objects.h"
#include "module.h"

namespace nvcryptx {

using nvfw::Kind;

// ---------------------------------------------------------------------------------------
// nvRandom
// ---------------------------------------------------------------------------------------

namespace {
constexpr long kMaxRandomBytes = 40;  // nvcrypt's most per call
}

// Each row binds a dispatch name to its handler; LastError is the only row with a putter, and the
// two methods come after it.
const nvfw::Member<nvRandom> nvRandom::kMembers[] = {
    {L"LastError", Kind::Property, 'l', "", &nvRandom::GetLastErrorProp, &nvRandom::PutLastErrorProp, 0},
    {L"Seed", Kind::Method, 'l', "v", &nvRandom::Seed, nullptr, 0},
    {L"GetRandom", Kind::Method, 'v', "l", &nvRandom::GetRandom, nullptr, 0},
};
const size_t nvRandom::kMemberCount = std::size(nvRandom::kMembers);

// Every nvRandom registers itself with the module as a user of the generator and is paired with
// ReleaseRandomUser in the destructor; the registration's code becomes LastError, so a client sees
// a failed start before its first call.
nvRandom::nvRandom() { lastError_ = App().AddRandomUser(); }

nvRandom::~nvRandom() { App().ReleaseRandomUser(); }

void nvRandom::Seed(nvfw::Call& call) {
    CVariantBytes seed(call.Variant(0), false);
    // An argument that does not convert to bytes never reaches nvcrypt and gives ERRORPARM;
    // otherwise nvcrypt's own code, even for an empty array, is both LastError and the return
    // value.
    lastError_ = seed.IsValid() ? long(NVCryptRandomSeed(seed.GetData(), seed.GetLength())) : long(ERRORPARM);
    call.ReturnLong(lastError_);
}

void nvRandom::GetRandom(nvfw::Call& call) {
    // The length is judged before anything is allocated for it.
    const long length = call.Long(0);
    // Negative lengths and lengths above 40 are refused with an empty result, each with its own
    // code, before ByteResult allocates anything; a length of 40 is still accepted.
    if (length < 0 || length > kMaxRandomBytes) {
        lastError_ = length < 0 ? ERRORMEM : ERRORPARM;
        ReturnEmpty(call);
        return;
    }
    ByteResult bytes(static_cast<uint32_t>(length));
    if (!bytes.Ok()) {
        lastError_ = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    uint8_t none = 0;  // an empty array may have no storage; nvcrypt wants a buffer
    lastError_ = NVCryptRandom(length != 0 ? bytes.Data() : &none, uint32_t(length));
    // When nvcrypt fails, the filled array is dropped by ByteResult's destructor and the client
    // gets VT_EMPTY rather than partial bytes.
    if (lastError_ != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    bytes.Return(call);
}

// ---------------------------------------------------------------------------------------
// nvCryptTools
// ---------------------------------------------------------------------------------------

const nvfw::Member<nvCryptTools> nvCryptTools::kMembers[] = {
    {L"VariantToByteArray", Kind::Method, 'v', "v", &nvCryptTools::VariantToByteArray, nullptr, 0},
    {L"VariantToByteString", Kind::Method, 's', "v", &nvCryptTools::VariantToByteString, nullptr, 0},
    {L"UnicodeVariantToByteArray", Kind::Method, 'v', "v", &nvCryptTools::UnicodeVariantToByteArray, nullptr, 0},
    {L"UnicodeVariantToByteString", Kind::Method, 's', "v", &nvCryptTools::UnicodeVariantToByteString, nullptr, 0},
};
const size_t nvCryptTools::kMemberCount = std::size(nvCryptTools::kMembers);

namespace {
// Takes a CVariantBytes reference so both converters can share it; the tools objects keep no
// LastError, so conversions report nothing beyond their result.
void ReturnArray(nvfw::Call& call, CVariantBytes& bytes) {
    VARIANT v = bytes.ToByteArray();
    call.ReturnVariant(&v);
}
}  // namespace

void nvCryptTools::VariantToByteArray(nvfw::Call& call) {
    CVariantBytes bytes(call.Variant(0), false);
    ReturnArray(call, bytes);
}

void nvCryptTools::VariantToByteString(nvfw::Call& call) {
    CVariantBytes bytes(call.Variant(0), false);
    call.ReturnBstr(bytes.ToBSTR());
}

void nvCryptTools::UnicodeVariantToByteArray(nvfw::Call& call) {
    // The Unicode converter is passed the variant alone; for the text "abc" the tests expect six
    // bytes.
    CUnicodeVariantBytes bytes(call.Variant(0));
    ReturnArray(call, bytes);
}

void nvCryptTools::UnicodeVariantToByteString(nvfw::Call& call) {
    CUnicodeVariantBytes bytes(call.Variant(0));
    call.ReturnBstr(bytes.ToBSTR());
}

}  // namespace nvcryptx
