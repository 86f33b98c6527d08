// nvplib: the card-reader library behind the serial reader service and the card command
// interface. This project ships a stand-in of its own (emulated readers and cards, see
// README.md in this folder); this header is the binary interface both sides agree on.
//
// Objects are pointers to a record whose first field points to a table of plain functions;
// every function takes the object as its first argument. Slot numbers are fixed: a slot
// that callers never use is kept as a placeholder so that the later slots stay where they
// are.
//
// Failures: every operation that fails throws NvplibException (below) by value; nothing
// raises a structured exception. The catcher owns the error object it carries and gives
// it back with FreeException.
#pragma once

#include <cstdint>

struct ReaderManagerInterface;
struct ReaderLockInterface;
struct CardReaderInterface;
struct ReaderAttachmentInterface;
struct ErrorObject;
struct AmbrelCryptInterface;

// The code every nvplib failure carries.
constexpr uint32_t ErrorRaiseCode = 0xBF772;

// Kinds of ErrorObject.
constexpr int32_t NvplibKindGeneral = 0;  // general failure of the library
constexpr int32_t NvplibKindComms = 1;    // card or card-communication failure; see StatusWord

// The one exception type of nvplib. Trivially copyable on purpose: it crosses module
// boundaries and must not depend on either side's runtime.
struct NvplibException {
    uint32_t code;        // ErrorRaiseCode for every failure nvplib raises
    ErrorObject* error;   // owned by whoever catches it; may be null
};

// ---- function tables -------------------------------------------------------------------

using NvplibReservedSlot = void (*)(void* self);
using ReaderDestroyCallback = void (*)(ReaderAttachmentInterface* attachment);

struct ReaderManagerVtbl {
    ReaderLockInterface* (*GetLock)(ReaderManagerInterface* self);               // 0
    CardReaderInterface* (*GetReader)(ReaderManagerInterface* self, int32_t port); // 1: port 1-4
    int32_t (*ReleasePort)(ReaderManagerInterface* self, int32_t port);          // 2
    uint8_t (*IsPortOpen)(ReaderManagerInterface* self, int32_t port);           // 3
};
struct ReaderManagerInterface {
    const ReaderManagerVtbl* vtbl;
};

struct ReaderLockVtbl {
    NvplibReservedSlot reserved0;                    // 0
    NvplibReservedSlot reserved1;                    // 1
    NvplibReservedSlot reserved2;                    // 2
    void (*Lock)(ReaderLockInterface* self);         // 3: re-entrant
    void (*Unlock)(ReaderLockInterface* self);       // 4
};
struct ReaderLockInterface {
    const ReaderLockVtbl* vtbl;
};

struct CardReaderVtbl {
    ReaderAttachmentInterface* (*GetAttachment)(CardReaderInterface* self);   // 0
    void (*PollCard)(CardReaderInterface* self);      // 1: returns with a card, raises 0x6792 without
    NvplibReservedSlot reserved2;                     // 2
    const uint8_t* (*GetDescription)(CardReaderInterface* self);            // 3
    int32_t (*GetDescriptionLength)(CardReaderInterface* self);             // 4
    void (*Connect)(CardReaderInterface* self);       // 5: power up and reset
    // 6: sends *length command bytes from buffer; leaves the reply (ending in SW1 SW2) in
    // buffer and its length in *length. capacity is the buffer's size.
    void (*Transaction)(CardReaderInterface* self, uint8_t* buffer, uint16_t* length,
                        int32_t capacity);
    const uint8_t* (*GetAtr)(CardReaderInterface* self);                    // 7
    uint8_t (*GetAtrLength)(CardReaderInterface* self);                     // 8
    NvplibReservedSlot reserved9;                     // 9
    void (*Disconnect)(CardReaderInterface* self);    // 10: power down
};
struct CardReaderInterface {
    const CardReaderVtbl* vtbl;
};

struct ReaderAttachmentVtbl {
    // 0: called when nvplib destroys the reader object; the user data is still readable.
    void (*SetDestroyCallback)(ReaderAttachmentInterface* self, ReaderDestroyCallback callback);
    void (*SetUserData)(ReaderAttachmentInterface* self, void* userData);    // 1
    void* (*GetUserData)(ReaderAttachmentInterface* self);                  // 2: null until set
};
struct ReaderAttachmentInterface {
    const ReaderAttachmentVtbl* vtbl;
};

struct ErrorObjectVtbl {
    int32_t (*Kind)(ErrorObject* self);            // 0: NvplibKindGeneral or NvplibKindComms
    const char* (*Text)(ErrorObject* self);        // 1: valid until FreeException
    NvplibReservedSlot reserved2;                  // 2
    int32_t (*StatusWord)(ErrorObject* self);      // 3: SW1 in bits 8-15, SW2 in bits 0-7
};
struct ErrorObject {
    const ErrorObjectVtbl* vtbl;
};

// Results of the crypt object's slots carry no meaning (0); failures are raised.
struct AmbrelCryptVtbl {
    NvplibReservedSlot reserved0;                                                   // 0
    // 1, 2: in place in a buffer of 350 bytes; a reply keeps SW1 SW2 as its last two bytes.
    int32_t (*Wrap)(AmbrelCryptInterface* self, uint8_t* buffer, uint16_t* length);   // 1
    int32_t (*Unwrap)(AmbrelCryptInterface* self, uint8_t* buffer, uint16_t* length); // 2
    int32_t (*Reset)(AmbrelCryptInterface* self);                                   // 3: forget the session
    NvplibReservedSlot reserved4;                                                   // 4
    NvplibReservedSlot reserved5;                                                   // 5
    NvplibReservedSlot reserved6;                                                   // 6
    NvplibReservedSlot reserved7;                                                   // 7
    NvplibReservedSlot reserved8;                                                   // 8
    // 9: key length 8 or 16
    int32_t (*SetKey)(AmbrelCryptInterface* self, int32_t keyNumber, const uint8_t* key,
                      int32_t length);
    NvplibReservedSlot reserved10;                                                  // 10
    NvplibReservedSlot reserved11;                                                  // 11
    int32_t (*SetPolyA)(AmbrelCryptInterface* self, uint32_t poly);                 // 12
    int32_t (*SetPolyS)(AmbrelCryptInterface* self, uint32_t poly);                 // 13
    int32_t (*ReadKeyFile)(AmbrelCryptInterface* self, const char* path, int32_t flags); // 14
};
struct AmbrelCryptInterface {
    const AmbrelCryptVtbl* vtbl;
};

// ---- exports (by name) -----------------------------------------------------------------

extern "C" {
// The process's one reader manager; never released.
ReaderManagerInterface* GetManager();
// Releases an error object taken from an NvplibException. Null is ignored.
void FreeException(ErrorObject* error);
// A text for every status word; the caller does not free it and it stays valid.
const char* GetSW1SW2Text(uint16_t statusWord);
// One session crypt object; release it with FreeAmbrelCrypt.
AmbrelCryptInterface* CreateAmbrelCrypt();
void FreeAmbrelCrypt(AmbrelCryptInterface* crypt);
}

// ---- inline conveniences: one per slot, so callers need not spell the tables -----------

inline uint32_t NvplibRaisedCode(const NvplibException& e) { return e.code; }
inline ErrorObject* NvplibRaisedError(const NvplibException& e) { return e.error; }

inline int32_t NvplibErrorKind(ErrorObject* e) { return e->vtbl->Kind(e); }
inline const char* NvplibErrorText(ErrorObject* e) { return e->vtbl->Text(e); }
inline int32_t NvplibErrorStatus(ErrorObject* e) { return e->vtbl->StatusWord(e); }

inline ReaderLockInterface* NvplibManagerGetLock(ReaderManagerInterface* m) { return m->vtbl->GetLock(m); }
inline CardReaderInterface* NvplibManagerGetReader(ReaderManagerInterface* m, int32_t port) { return m->vtbl->GetReader(m, port); }
inline int32_t NvplibManagerReleasePort(ReaderManagerInterface* m, int32_t port) { return m->vtbl->ReleasePort(m, port); }
inline uint8_t NvplibManagerIsPortOpen(ReaderManagerInterface* m, int32_t port) { return m->vtbl->IsPortOpen(m, port); }

inline void NvplibLock(ReaderLockInterface* l) { l->vtbl->Lock(l); }
inline void NvplibUnlock(ReaderLockInterface* l) { l->vtbl->Unlock(l); }

inline ReaderAttachmentInterface* NvplibReaderGetAttachment(CardReaderInterface* r) { return r->vtbl->GetAttachment(r); }
inline void NvplibReaderPollCard(CardReaderInterface* r) { r->vtbl->PollCard(r); }
inline const uint8_t* NvplibReaderGetDescription(CardReaderInterface* r) { return r->vtbl->GetDescription(r); }
inline int32_t NvplibReaderGetDescriptionLength(CardReaderInterface* r) { return r->vtbl->GetDescriptionLength(r); }
inline void NvplibReaderConnect(CardReaderInterface* r) { r->vtbl->Connect(r); }
inline void NvplibReaderTransaction(CardReaderInterface* r, uint8_t* buffer, uint16_t* length, int32_t capacity) { r->vtbl->Transaction(r, buffer, length, capacity); }
inline const uint8_t* NvplibReaderGetAtr(CardReaderInterface* r) { return r->vtbl->GetAtr(r); }
inline uint8_t NvplibReaderGetAtrLength(CardReaderInterface* r) { return r->vtbl->GetAtrLength(r); }
inline void NvplibReaderDisconnect(CardReaderInterface* r) { r->vtbl->Disconnect(r); }

inline void NvplibAttachmentSetDestroyCallback(ReaderAttachmentInterface* a, ReaderDestroyCallback cb) { a->vtbl->SetDestroyCallback(a, cb); }
inline void NvplibAttachmentSetUserData(ReaderAttachmentInterface* a, void* data) { a->vtbl->SetUserData(a, data); }
inline void* NvplibAttachmentGetUserData(ReaderAttachmentInterface* a) { return a->vtbl->GetUserData(a); }

inline int32_t NvplibCryptWrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) { return c->vtbl->Wrap(c, buffer, length); }
inline int32_t NvplibCryptUnwrap(AmbrelCryptInterface* c, uint8_t* buffer, uint16_t* length) { return c->vtbl->Unwrap(c, buffer, length); }
inline int32_t NvplibCryptReset(AmbrelCryptInterface* c) { return c->vtbl->Reset(c); }
inline int32_t NvplibCryptSetKey(AmbrelCryptInterface* c, int32_t keyNumber, const uint8_t* key, int32_t length) { return c->vtbl->SetKey(c, keyNumber, key, length); }
inline int32_t NvplibCryptSetPolyA(AmbrelCryptInterface* c, uint32_t poly) { return c->vtbl->SetPolyA(c, poly); }
inline int32_t NvplibCryptSetPolyS(AmbrelCryptInterface* c, uint32_t poly) { return c->vtbl->SetPolyS(c, poly); }
inline int32_t NvplibCryptReadKeyFile(AmbrelCryptInterface* c, const char* path, int32_t flags) { return c->vtbl->ReadKeyFile(c, path, flags); }
