// nvEC161 and nvEC167.
#include <cstring>
#include <iterator>

#include "crypt_objects.h"
#include "module.h"

namespace nvcryptx {

using nvfw::Kind;

// One table serves both curves through the instantiations at the end of the file; PublicKey has no
// setter.
template <class F>
const nvfw::Member<EcObject<F>> EcObject<F>::kMembers[] = {
    {L"LastError", Kind::Property, 'l', "", &EcObject::GetLastErrorProp, &EcObject::PutLastErrorProp, 0},
    {L"CurveParams", Kind::Property, 'v', "", &EcObject::GetCurveParams, &EcObject::PutCurveParams, 0},
    {L"Curve", Kind::Property, 'l', "", &EcObject::GetCurve, &EcObject::PutCurve, 0},
    {L"PublicKey", Kind::ReadOnly, 'v', "", &EcObject::GetPublicKey, nullptr, 0},
    {L"PrivateKey", Kind::Property, 'v', "", &EcObject::GetPrivateKey, &EcObject::PutPrivateKey, 0},
    {L"GenerateKeyPair", Kind::Method, 'l', "v", &EcObject::GenerateKeyPair, nullptr, 0},
    {L"Verify", Kind::Method, 'l', "vvv", &EcObject::Verify, nullptr, 0},
    {L"HashAndVerify", Kind::Method, 'l', "vvv", &EcObject::HashAndVerify, nullptr, 0},
    {L"SessionKey", Kind::Method, 'v', "vv", &EcObject::SessionKey, nullptr, 0},
};

// Taken from the table, as for the other objects.
template <class F>
const size_t EcObject<F>::kMemberCount = std::size(EcObject<F>::kMembers);

template <class F>
EcObject<F>::~EcObject() {
    // The curve record is wiped too, since it may hold parameters the client supplied.
    Wipe(record_, sizeof record_);
    Wipe(privateKey_, sizeof privateKey_);
    if (context_ != nullptr) F::Destroy(&context_);
}

template <class F>
long EcObject<F>::EnsureContext() {
    if (context_ != nullptr)
        lastError_ = NOERROR;
    else if (customRecord_)
        lastError_ = F::CreateFromParams(&context_, record_);
    else if (curve_ > 0)
        lastError_ = F::Create(&context_, int32_t(curve_));
    else
        lastError_ = ERRORMISSINGPARM;
    if (lastError_ != NOERROR) context_ = nullptr;  // the next member tries again
    return lastError_;
}

template <class F>
void EcObject<F>::GetCurveParams(nvfw::Call& call) {
    // Only a record set through CurveParams can be read; a numbered curve has none here.
    if (!customRecord_) {
        lastError_ = ERRORNOTALLOWED;
        ReturnEmpty(call);
        return;
    }
    lastError_ = NOERROR;
    ReturnBytes(call, record_, F::kRecord, lastError_);
}

template <class F>
void EcObject<F>::PutCurveParams(nvfw::Call& call) {
    if (context_ != nullptr) {
        lastError_ = ERRORNOTALLOWED;
        return;
    }
    CVariantBytes bytes(call.Variant(call.Value()), false);
    // The length must match exactly: 66 bytes for nvEC161, 64 for nvEC167.
    if (!bytes.IsValid() || bytes.GetLength() != F::kRecord) {
        lastError_ = ERRORPARM;
        return;
    }
    std::memcpy(record_, bytes.GetData(), F::kRecord);
    customRecord_ = true;
    // Curve then reads -1, marking that the record is in use.
    curve_ = -1;
    lastError_ = NOERROR;
}

template <class F>
void EcObject<F>::GetCurve(nvfw::Call& call) {
    lastError_ = NOERROR;
    // Reads -1 both before any curve is chosen and after CurveParams was set.
    call.ReturnLong(curve_);
}

template <class F>
void EcObject<F>::PutCurve(nvfw::Call& call) {
    if (context_ != nullptr) {
        lastError_ = ERRORNOTALLOWED;
        return;
    }
    // nvcrypt judges the number when the context is made.
    curve_ = call.Long(call.Value());
    customRecord_ = false;
    lastError_ = NOERROR;
}

template <class F>
void EcObject<F>::GetPublicKey(nvfw::Call& call) {
    if (EnsureContext() != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    if (!hasPrivateKey_) {
        lastError_ = ERRORNOTALLOWED;
        ReturnEmpty(call);
        return;
    }
    ByteResult key(F::kPublicKey);
    if (!key.Ok()) {
        lastError_ = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    lastError_ = F::GetPublicKey(context_, privateKey_, key.Data());
    if (lastError_ != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    key.Return(call);
}

template <class F>
void EcObject<F>::GetPrivateKey(nvfw::Call& call) {
    // Needs no context, so it works even when the curve can no longer be made.
    if (!hasPrivateKey_) {
        lastError_ = ERRORNOTALLOWED;
        ReturnEmpty(call);
        return;
    }
    lastError_ = NOERROR;
    ReturnBytes(call, privateKey_, kPrivateKey, lastError_);
}

template <class F>
void EcObject<F>::PutPrivateKey(nvfw::Call& call) {
    // The context must exist before the number can be turned into a key, so a missing curve stops
    // the put with ERRORMISSINGPARM from EnsureContext.
    CVariantBytes number(call.Variant(call.Value()), false);
    if (EnsureContext() != NOERROR) return;
    if (!number.IsValid() || !FitsInt32(number.GetLength())) {
        lastError_ = ERRORPARM;
        return;
    }
    // A refused number leaves the key that was there.
    uint8_t key[kPrivateKey];
    lastError_ = F::SetupPrivateKey(context_, key, number.GetData(), int32_t(number.GetLength()));
    if (lastError_ == NOERROR) {
        std::memcpy(privateKey_, key, kPrivateKey);
        hasPrivateKey_ = true;
    }
    // The temporary key is wiped whether or not nvcrypt accepted the number.
    Wipe(key, sizeof key);
}

template <class F>
void EcObject<F>::GenerateKeyPair(nvfw::Call& call) {
    // Declared first so the generator runs for the whole call and, for the last user, stops when
    // the method returns.
    const RandomUse generator;
    CVariantBytes seed(call.Variant(0), false);
    if (!seed.IsValid() || !FitsInt32(seed.GetLength())) {
        lastError_ = ERRORPARM;
    } else if (EnsureContext() == NOERROR) {
        uint8_t key[kPrivateKey];
        uint8_t publicKey[F::kPublicKey];
        // An empty seed reaches nvcrypt as a null pointer with length 0.
        const uint8_t* seedBytes = seed.GetLength() != 0 ? seed.GetData() : nullptr;
        lastError_ = F::GenerateKeyPair(context_, key, publicKey, seedBytes, int32_t(seed.GetLength()));
        // The public key from generation is not kept; PublicKey derives it again from the private
        // key.
        if (lastError_ == NOERROR) {
            std::memcpy(privateKey_, key, kPrivateKey);
            hasPrivateKey_ = true;
        }
        Wipe(key, sizeof key);
    }
    call.ReturnLong(lastError_);
}

template <class F>
void EcObject<F>::CheckSignature(nvfw::Call& call, bool hashFirst) {
    CVariantBytes signature(call.Variant(0), false);
    CVariantBytes publicKey(call.Variant(1), false);
    CVariantBytes message(call.Variant(2), false);
    const bool messageFits = hashFirst ? FitsInt32(message.GetLength()) : message.GetLength() == kDigest;
    if (!signature.IsValid() || signature.GetLength() != kSignature || !publicKey.IsValid() ||
        publicKey.GetLength() != F::kPublicKey || !message.IsValid() || !messageFits) {
        lastError_ = ERRORPARM;
    } else if (EnsureContext() == NOERROR) {
        if (hashFirst)
            lastError_ = F::HashAndVerify(context_, signature.GetData(), publicKey.GetData(), message.GetData(),
                                          int32_t(message.GetLength()));
        else
            lastError_ = F::Verify(context_, signature.GetData(), publicKey.GetData(), message.GetData());
    }
    call.ReturnLong(lastError_);
}

template <class F>
void EcObject<F>::SessionKey(nvfw::Call& call) {
    CVariantBytes peer(call.Variant(0), false);
    CVariantBytes kdp(call.Variant(1), false);
    if (!peer.IsValid() || peer.GetLength() != F::kPublicKey || !kdp.IsValid() || !FitsInt32(kdp.GetLength())) {
        lastError_ = ERRORPARM;
        ReturnEmpty(call);
        return;
    }
    if (EnsureContext() != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    if (!hasPrivateKey_) {
        lastError_ = ERRORMISSINGPARM;
        ReturnEmpty(call);
        return;
    }
    ByteResult key(kSessionKey);
    if (!key.Ok()) {
        lastError_ = ERRORMEM;
        ReturnEmpty(call);
        return;
    }
    const uint8_t* extra = kdp.GetLength() != 0 ? kdp.GetData() : nullptr;
    lastError_ = F::SessionKey(context_, privateKey_, peer.GetData(), extra, int32_t(kdp.GetLength()), key.Data());
    // A key that nvcrypt did not derive is never handed out (an invalid peer key would
    // otherwise give a client that skips LastError a key of zeros).
    if (lastError_ != NOERROR) {
        ReturnEmpty(call);
        return;
    }
    key.Return(call);
}

// These emit every member of both curve classes here, the only place the template's member
// definitions exist.
template class EcObject<Ec161Family>;
template class EcObject<Ec167Family>;

}  // namespace nvcryptx
