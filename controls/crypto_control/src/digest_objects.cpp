// nvDESCert (DES MAC) and nvSHA (SHA-1).
#include <cstring>
#include <iterator>

#include "crypt_objects.h"

namespace nvcryptx {

using nvfw::Kind;

// ---------------------------------------------------------------------------------------
// nvDESCert
// ---------------------------------------------------------------------------------------

const nvfw::Member<nvDESCert> nvDESCert::kMembers[] = {
    {L"LastError", Kind::Property, 'l', "", &nvDESCert::GetLastErrorProp, &nvDESCert::PutLastErrorProp, 0},
    {L"Key", Kind::Property, 'v', "", &nvDESCert::GetKey, &nvDESCert::PutKey, 0},
    {L"Start", Kind::Method, 'l', "", &nvDESCert::Start, nullptr, 0},
    {L"Update", Kind::Method, 'l', "v", &nvDESCert::Update, nullptr, 0},
    {L"End", Kind::Method, 'v', "", &nvDESCert::End, nullptr, 0},
    {L"Once", Kind::Method, 'v', "v", &nvDESCert::Once, nullptr, 0},
};
// The count is taken from the table itself, so it stays in step with it; since row positions are
// the DISPIDs, a new row belongs at the end.
const size_t nvDESCert::kMemberCount = std::size(nvDESCert::kMembers);

// An open run is finished here so nvcrypt can release it; the MAC it yields is thrown away.
nvDESCert::~nvDESCert() {
    AbandonRun();
}

// Closes any open run by finishing it and discarding the MAC; clearing run_ makes later Update and
// End calls report ERRORNOTALLOWED until Start runs again.
void nvDESCert::AbandonRun() {
    if (run_ == nullptr) return;
    uint8_t discarded[8];
    NVCryptDesEndCertificate(&run_, discarded);
    // The discarded MAC is wiped so its bytes do not stay on the stack.
    Wipe(discarded, sizeof discarded);
    run_ = nullptr;
}

void nvDESCert::GetKey(nvfw::Call& call) { key_.Read(call, lastError_); }

void nvDESCert::PutKey(nvfw::Call& call) {
    // Only 8-byte (DES) or 16-byte (two-key triple DES) keys pass the size test; the third
    // argument tells Write whether a MAC run is open.
    lastError_ = key_.Write(call.Variant(call.Value()), [](uint32_t n) { return n == 8 || n == 16; }, run_ != nullptr);
}

void nvDESCert::Start(nvfw::Call& call) {
    // A second Start throws away the run in progress rather than refusing.
    AbandonRun();
    if (!key_.IsSet()) {
        lastError_ = ERRORMISSINGPARM;
    } else {
        lastError_ = NVCryptDesStartCertificate(&run_, Type(), key_.Data());
        // A failed start leaves no run, so Update and End then report ERRORNOTALLOWED.
        if (lastError_ != NOERROR) run_ = nullptr;
    }
    call.ReturnLong(lastError_);
}

// The status goes both to LastError and to the caller; data longer than an int32_t can count is
// refused before it reaches nvcrypt.
void nvDESCert::Update(nvfw::Call& call) {
    if (run_ == nullptr) {
        lastError_ = ERRORNOTALLOWED;
    } else {
        CVariantBytes data(call.Variant(0), false);
        if (!data.IsValid() || !FitsInt32(data.GetLength()))
            lastError_ = ERRORPARM;
        else
            lastError_ = NVCryptDesUpdateCertificate(run_, data.GetData(), int32_t(data.GetLength()));
    }
    call.ReturnLong(lastError_);
}

// The 8-byte result array is made before the run is finished, so a memory failure leaves the run
// open for another End.
void nvDESCert::End(nvfw::Call& call) {
    if (run_ == nullptr) {
        lastError_ = ERRORNOTALLOWED;
        ReturnEmpty(call);
        return;
    }
    ByteResult mac(8);
    if (!mac.Ok()) {
        lastError_ = ERRORMEM;  // the run stays open
        ReturnEmpty(call);
        return;
    }
    lastError_ = NVCryptDesEndCertificate(&run_, mac.Data());
    // Once nvcrypt has been asked to finish, the run is gone whatever status it gives.
    run_ = nullptr;
    // The status lands only in LastError; the array is returned whatever that status is.
    mac.Return(call);
}

// Works apart from any open run, which it leaves untouched, with the same key and length checks as
// Start and Update.
void nvDESCert::Once(nvfw::Call& call) {
    if (!key_.IsSet()) {
        lastError_ = ERRORMISSINGPARM;
        ReturnEmpty(call);
        return;
    }
    CVariantBytes data(call.Variant(0), false);
    if (!data.IsValid() || !FitsInt32(data.GetLength())) {
        lastError_ = ERRORPARM;
        ReturnEmpty(call);
        return;
    }
    ByteResult mac(8);
    if (!mac.Ok()) {
        lastError_ = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    lastError_ = NVCryptDesCertificateOnce(Type(), key_.Data(), data.GetData(), int32_t(data.GetLength()), mac.Data());
    mac.Return(call);
}

// ---------------------------------------------------------------------------------------
// nvSHA
// ---------------------------------------------------------------------------------------

namespace {
constexpr uint32_t kDigestSize = 20;

// True when v is a one-dimensional byte array that can take a digest in its first 20 bytes.
bool HoldsDigestArray(const VARIANT& v) {
    // Only a one-dimensional array of 1-byte elements with at least 20 of them qualifies; a
    // 32-byte array, for example, is reused and keeps its bytes 20 to 31.
    if (V_VT(&v) != (VT_ARRAY | VT_UI1)) return false;
    SAFEARRAY* a = V_ARRAY(&v);
    return a != nullptr && SafeArrayGetDim(a) == 1 && SafeArrayGetElemsize(a) == 1 &&
           a->rgsabound[0].cElements >= kDigestSize;
}
}  // namespace

const nvfw::Member<nvSHA> nvSHA::kMembers[] = {
    {L"Hash", Kind::Property, 'v', "", &nvSHA::GetHash, &nvSHA::PutHash, 0},
    {L"LastError", Kind::Property, 'l', "", &nvSHA::GetLastErrorProp, &nvSHA::PutLastErrorProp, 0},
    {L"Start", Kind::Method, 'l', "", &nvSHA::Start, nullptr, 0},
    {L"Append", Kind::Method, 'l', "v", &nvSHA::Append, nullptr, 0},
    {L"End", Kind::Method, 'l', "", &nvSHA::End, nullptr, 0},
    {L"Once", Kind::Method, 'l', "v", &nvSHA::Once, nullptr, 0},
};
const size_t nvSHA::kMemberCount = std::size(nvSHA::kMembers);

// Hash starts as a zeroed 20-byte array, so reading it before any digest gives zeros; if that
// allocation fails Hash stays empty and End or Once try again.
nvSHA::nvSHA() {
    VariantInit(&hash_);
    PrepareHash();
}

nvSHA::~nvSHA() {
    // The run is closed before hash_ is cleared; hash_ owns whatever array it holds.
    AbandonRun();
    VariantClear(&hash_);
}

void nvSHA::AbandonRun() {
    if (run_ == nullptr) return;
    uint8_t discarded[kDigestSize];
    NVCryptShaEnd(&run_, discarded);
    run_ = nullptr;
}

// An array the client stored through Hash that can take a digest receives it in place; otherwise
// the replacement is built in full before the old value is cleared, so a failure leaves Hash as it
// was.
bool nvSHA::PrepareHash() {
    if (HoldsDigestArray(hash_)) return true;
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 1, kDigestSize);
    if (a == nullptr) return false;
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(a, &p))) {
        SafeArrayDestroy(a);
        return false;
    }
    std::memset(p, 0, kDigestSize);
    SafeArrayUnaccessData(a);
    VariantClear(&hash_);
    V_VT(&hash_) = VT_ARRAY | VT_UI1;
    V_ARRAY(&hash_) = a;
    return true;
}

// Relies on PrepareHash having returned true; if the array cannot be locked the digest is dropped
// and Hash keeps its old bytes.
void nvSHA::StoreDigest(const uint8_t digest[kDigestSize]) {
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(V_ARRAY(&hash_), &p))) return;
    std::memcpy(p, digest, kDigestSize);
    SafeArrayUnaccessData(V_ARRAY(&hash_));
}

// The client gets a copy, so changing it does not change Hash; a failed copy returns an empty
// value and leaves LastError alone.
void nvSHA::GetHash(nvfw::Call& call) {
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &hash_))) VariantInit(&copy);
    call.ReturnVariant(&copy);
}

void nvSHA::PutHash(nvfw::Call& call) {
    // One level of reference is removed: Hash never points into the client's variables.
    // A value that cannot be copied safely leaves the old one.
    VARIANT copy;
    // A failed copy also leaves LastError unchanged.
    if (FAILED(nvfw::CopyClientValue(&copy, call.Variant(call.Value())))) return;
    VariantClear(&hash_);
    // hash_ takes over what copy holds, so copy is not cleared afterwards.
    hash_ = copy;
}

// Like nvDESCert::Start, a new Start discards any run in progress; no key is needed.
void nvSHA::Start(nvfw::Call& call) {
    AbandonRun();
    lastError_ = NVCryptShaStart(&run_);
    if (lastError_ != NOERROR) run_ = nullptr;
    call.ReturnLong(lastError_);
}

// Each call feeds more bytes into the open run, so Append(a) then Append(b) hashes a followed by
// b.
void nvSHA::Append(nvfw::Call& call) {
    if (run_ == nullptr) {
        lastError_ = ERRORNOTALLOWED;
    } else {
        CVariantBytes data(call.Variant(0), false);
        lastError_ = data.IsValid() ? long(NVCryptShaAppend(run_, data.GetData(), data.GetLength())) : long(ERRORPARM);
    }
    call.ReturnLong(lastError_);
}

// Hash is prepared before the run is finished so that a memory failure leaves the run open; after
// NVCryptShaEnd the run is gone even on error, and Hash changes only on NOERROR.
void nvSHA::End(nvfw::Call& call) {
    if (run_ == nullptr) {
        lastError_ = ERRORNOTALLOWED;
    } else if (!PrepareHash()) {
        lastError_ = ERRORMEM;  // the run stays open
    } else {
        uint8_t digest[kDigestSize];
        lastError_ = NVCryptShaEnd(&run_, digest);
        run_ = nullptr;
        if (lastError_ == NOERROR) StoreDigest(digest);
    }
    call.ReturnLong(lastError_);
}

// Leaves any open run alone; Hash may be replaced by a fresh array by PrepareHash even when
// nvcrypt later fails, but its digest bytes change only on NOERROR.
void nvSHA::Once(nvfw::Call& call) {
    CVariantBytes data(call.Variant(0), false);
    if (!data.IsValid()) {
        lastError_ = ERRORPARM;
    } else if (!PrepareHash()) {
        lastError_ = ERRORMEM;
    } else {
        uint8_t digest[kDigestSize];
        lastError_ = NVCryptShaOnce(data.GetData(), data.GetLength(), digest);
        if (lastError_ == NOERROR) StoreDigest(digest);
    }
    call.ReturnLong(lastError_);
}

}  // namespace nvcryptx
