// nvDES and nvAES.
#include <cstring>
#include <iterator>

#include "crypt_objects.h"

namespace nvcryptx {

using nvfw::Kind;

// Shared by both cipher families: name, kind, result type code, argument type codes, then get and
// put handlers; Encrypt and Decrypt take one VARIANT and return one.
template <class F>
const nvfw::Member<CipherObject<F>> CipherObject<F>::kMembers[] = {
    {L"LastError", Kind::Property, 'l', "", &CipherObject::GetLastErrorProp, &CipherObject::PutLastErrorProp, 0},
    {L"Mode", Kind::Property, 'l', "", &CipherObject::GetMode, &CipherObject::PutMode, 0},
    {L"IV", Kind::Property, 'v', "", &CipherObject::GetIV, &CipherObject::PutIV, 0},
    {L"Key", Kind::Property, 'v', "", &CipherObject::GetKey, &CipherObject::PutKey, 0},
    {L"Encrypt", Kind::Method, 'v', "v", &CipherObject::Encrypt, nullptr, 0},
    {L"Decrypt", Kind::Method, 'v', "v", &CipherObject::Decrypt, nullptr, 0},
};

template <class F>
const size_t CipherObject<F>::kMemberCount = std::size(CipherObject<F>::kMembers);

// The IV bytes are wiped and the nvcrypt context destroyed when the object goes away.
template <class F>
CipherObject<F>::~CipherObject() {
    Wipe(iv_, sizeof iv_);
    if (context_ != nullptr) {
        F::Destroy(&context_);
        context_ = nullptr;
    }
}

template <class F>
void CipherObject<F>::GetMode(nvfw::Call& call) {
    call.ReturnLong(mode_);
}

template <class F>
void CipherObject<F>::PutMode(nvfw::Call& call) {
    // The mode is fixed once a context exists, because the context is made with it.
    if (context_ != nullptr) {
        lastError_ = ERRORNOTALLOWED;
        return;
    }
    // nvcrypt judges the mode when the context is made.
    mode_ = call.Long(call.Value());
    lastError_ = NOERROR;
}

template <class F>
void CipherObject<F>::GetIV(nvfw::Call& call) {
    // With a context, the IV is read back from it into iv_, so it shows the chain after earlier
    // calls; otherwise the stored iv_ is returned.
    lastError_ = context_ != nullptr ? long(F::GetIV(context_, iv_)) : long(NOERROR);
    if (lastError_ != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    ReturnBytes(call, iv_, F::kBlock, lastError_);
}

template <class F>
void CipherObject<F>::PutIV(nvfw::Call& call) {
    VARIANT* value = call.Variant(call.Value());
    // Empty or Null resets the IV and leaves the key and mode as they are.
    if (V_VT(value) == VT_EMPTY || V_VT(value) == VT_NULL) {
        // Back to the zero vector; nvcrypt takes a missing vector as zeros.
        lastError_ = context_ != nullptr ? long(F::SetIV(context_, nullptr)) : long(NOERROR);
        Wipe(iv_, sizeof iv_);
        return;
    }
    CVariantBytes bytes(value, false);
    // Exactly one block is required: with an 8-byte block, 8 bytes pass and 7 or 16 give ERRORPARM
    // with the IV unchanged.
    if (!bytes.IsValid() || bytes.GetLength() != F::kBlock) {
        lastError_ = ERRORPARM;
        return;
    }
    if (context_ != nullptr) {
        // The context restarts its chain; iv_ follows it at the next read.
        lastError_ = F::SetIV(context_, bytes.GetData());
        return;
    }
    std::memcpy(iv_, bytes.GetData(), F::kBlock);
    lastError_ = NOERROR;
}

template <class F>
void CipherObject<F>::GetKey(nvfw::Call& call) {
    key_.Read(call, lastError_);
}

template <class F>
void CipherObject<F>::PutKey(nvfw::Call& call) {
    // A key length is accepted only when F::TypeFor maps it to a non-zero type; the last argument
    // tells Write whether a context exists.
    lastError_ = key_.Write(call.Variant(call.Value()), [](uint32_t n) { return F::TypeFor(n) != 0; },
                            context_ != nullptr);
}

// The context is made on the first call from the key, mode and iv_; later calls continue the same
// chain.
template <class F>
void CipherObject<F>::Transform(nvfw::Call& call, bool encrypt) {
    CVariantBytes data(call.Variant(0), false);
    // Input must be whole blocks: with 16-byte blocks, 32 bytes pass and 20 fail; empty input
    // passes, since 0 % 16 is 0.
    if (!data.IsValid() || data.GetLength() % F::kBlock != 0) {
        lastError_ = ERRORPARM;
        ReturnEmpty(call);
        return;
    }
    if (context_ == nullptr) {
        if (!key_.IsSet()) {
            lastError_ = ERRORMISSINGPARM;
            ReturnEmpty(call);
            return;
        }
        lastError_ = F::Create(&context_, F::TypeFor(key_.Length()), int32_t(mode_), iv_, key_.Data());
        if (lastError_ != NOERROR) {
            // Clearing the pointer lets the next call try to make the context again.
            context_ = nullptr;
            ReturnEmpty(call);
            return;
        }
    } else {
        lastError_ = NOERROR;
    }
    const uint32_t length = data.GetLength();
    // The input is copied into the result buffer and transformed there in place.
    ByteResult out(length);
    if (!out.Ok()) {
        lastError_ = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    if (length != 0) std::memcpy(out.Data(), data.GetData(), length);
    lastError_ = encrypt ? F::Encrypt(context_, out.Data(), length) : F::Decrypt(context_, out.Data(), length);
    // The buffer is returned even when the transform failed; lastError_ holds the failure.
    out.Return(call);
}

// Explicit instantiation emits the members and member table of both classes in this file.
template class CipherObject<DesFamily>;
template class CipherObject<AesFamily>;

}  // namespace nvcryptx
