/*
 * Implements the scriptable card object CnvAmbrel. Each member takes a Call, reads its arguments
 * from it, calls the reader layer (NVTal*) or the card command layer (NVAci*), and returns its
 * result through the Call. Error codes land in lastErr_, sw_ and fileErr_, which Prologue zeroes
 * at the start of most members. Card members climb a lazy chain: the reader is opened from the
 * default reader name when needed, then the card is connected, then attached, and closing unwinds
 * in the reverse order. Generic transactions keep client-written VARIANTs in params_, track which
 * were written in the bit mask paramSet_, marshal them through ambrel::TransactionParams and write
 * the card's returned values back into the same slots. The member table at the end binds names,
 * argument letters and handlers, and its order fixes the DISPIDs.
 */
#include "ambrel_object.h"

#include <cstring>
#include <limits>
#include <optional>

#include "ambrel_core.h"
#include "ambrel_guids.h"
#include "nvfw/variant_bytes.h"
#include "nvrwl.h"

using nvfw::Call;
using nvfw::CVariantBytes;
using nvfw::CUnicodeVariantBytes;
using nvfw::Kind;

namespace {

// Name buffers are zero-filled and measured with strnlen bounded by this size, so a name with no
// terminating NUL still yields at most 260 characters.
constexpr size_t kNameBuffer = 260;  // the reader interface writes at most 257 characters and a NUL
// Connect and Reconnect cap the ATR bytes they return at this count: an ATR record of length 40
// comes back as 34 bytes, one of length 12 as all 12.
constexpr uint8_t kAtrReturned = 34;

// A string result built from bytes: one UTF-16 code unit per byte, of the same value.
BSTR Latin1(const uint8_t* bytes, size_t length) {
    // Allocates `length` characters plus a terminator. The loop then fills every character, so
    // byte 0xE9 becomes U+00E9. A failed allocation returns nullptr, and the callers hand that on
    // as a null BSTR.
    BSTR s = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (s == nullptr) return nullptr;
    for (size_t i = 0; i < length; ++i) s[i] = bytes[i];
    return s;
}

// Stops at the first NUL or after `room` bytes, whichever comes first. A 256-byte buffer holding
// "AB\0..." gives a 2-character string, and one with no NUL gives 256 characters.
BSTR Latin1Text(const char* text, size_t room) {
    return Latin1(reinterpret_cast<const uint8_t*>(text), strnlen(text, room));
}

// Returns a VT_EMPTY variant if the array or its data cannot be had, so callers send an empty
// result rather than a half-built array. A length of 0 gives an empty VT_UI1 array and never reads
// `bytes`.
VARIANT ByteArray(const uint8_t* bytes, size_t length) {
    VARIANT v;
    VariantInit(&v);
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 1, static_cast<ULONG>(length));
    if (array == nullptr) return v;
    if (length > 0) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            return v;
        }
        std::memcpy(data, bytes, length);
        SafeArrayUnaccessData(array);
    }
    V_VT(&v) = VT_ARRAY | VT_UI1;
    V_ARRAY(&v) = array;
    return v;
}

// The failure result of every member that returns an array: a VT_EMPTY variant.
void ReturnEmpty(Call& call) {
    VARIANT v;
    VariantInit(&v);
    call.ReturnVariant(&v);
}

void ReturnArray(Call& call, VARIANT v) { call.ReturnVariant(&v); }

// Converted data for a write: no bytes still go out as a write of 0 bytes, which needs a
// pointer the card command interface accepts.
const uint8_t* DataOf(const CVariantBytes& bytes) {
    // Static, so the pointer stays valid after return; only used when the converter produced no
    // data, i.e. for a zero-length write.
    static const uint8_t kNone = 0;
    return bytes.GetData() != nullptr ? bytes.GetData() : &kNone;
}

// Used by PutLogFile: an empty text is passed on as a null pointer instead of an empty string.
const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// A transaction parameter as the marshalling reads it. `holder` keeps the converted bytes.
ambrel::ParamIn ReadParam(const VARIANT& v, std::optional<CVariantBytes>* holder) {
    using ambrel::ParamIn;
    // Starts as kind None with convertible true; each branch below sets the kind and the one field
    // that kind reads.
    ParamIn in;
    VARTYPE vt = V_VT(&v);
    // A by-reference VARIANT (VT_BYREF|VT_VARIANT) is not treated as byRef. Its base type
    // VT_VARIANT then falls to the default case and is reported Unsupported.
    const bool byRef = (vt & VT_BYREF) != 0 && vt != (VT_BYREF | VT_VARIANT);
    // A by-reference value with a null pointer is reported Unsupported before any branch
    // dereferences it.
    if (byRef && V_BYREF(&v) == nullptr) {
        in.kind = ParamIn::Unsupported;
        return in;
    }
    switch (vt & ~VT_BYREF) {
    case VT_EMPTY:
    case VT_NULL:
        // An empty or null value passed by value means "no parameter" (None). The same types
        // passed by reference are rejected as Unsupported.
        in.kind = byRef ? ParamIn::Unsupported : ParamIn::None;
        break;
    case VT_UI1:
        in.kind = ParamIn::Byte;
        in.value = byRef ? *V_UI1REF(&v) : V_UI1(&v);
        break;
    case VT_I2:
        in.kind = ParamIn::Integer;
        in.value = byRef ? *V_I2REF(&v) : V_I2(&v);
        break;
    case VT_I4:
        in.kind = ParamIn::Long;
        in.value = byRef ? *V_I4REF(&v) : V_I4(&v);
        break;
    case VT_R4:
        in.kind = ParamIn::Single;
        in.single = byRef ? *V_R4REF(&v) : V_R4(&v);
        break;
    case VT_R8:
        // A Double is narrowed to a Single, so precision beyond float is lost. For example, 0.1
        // becomes the nearest float.
        in.kind = ParamIn::Single;
        in.single = static_cast<float>(byRef ? *V_R8REF(&v) : V_R8(&v));
        break;
    case VT_BSTR:
    case VT_ARRAY | VT_UI1: {
        // The converter object is built inside `holder`, so `in.data` points into memory that
        // lives only as long as the caller keeps `holder`. Both BSTR and byte-array inputs, by
        // value or by reference, go through it.
        const CVariantBytes& bytes = holder->emplace(&v);
        // The kind follows the base type alone: a string becomes Text, a byte array becomes Bytes.
        // `convertible` records whether the converter accepted the value.
        in.kind = (vt & ~VT_BYREF) == VT_BSTR ? ParamIn::Text : ParamIn::Bytes;
        in.convertible = bytes.IsValid();
        in.data = bytes.GetData();
        in.length = bytes.GetLength();
        break;
    }
    default:
        in.kind = ParamIn::Unsupported;
        break;
    }
    return in;
}

// A returned parameter as the VARIANT the client reads back.
VARIANT WriteParam(const ambrel::ParamOut& out) {
    using ambrel::ParamOut;
    VARIANT v;
    VariantInit(&v);
    // Byte, Integer, Long and Single map to VT_UI1, VT_I2, VT_I4 and VT_R4. Text becomes a BSTR of
    // one character per byte, and Bytes becomes a VT_UI1 array. None, or a failed allocation,
    // leaves the result VT_EMPTY.
    switch (out.kind) {
    case ParamOut::Byte: V_VT(&v) = VT_UI1; V_UI1(&v) = static_cast<BYTE>(out.value); break;
    case ParamOut::Integer: V_VT(&v) = VT_I2; V_I2(&v) = static_cast<SHORT>(out.value); break;
    case ParamOut::Long: V_VT(&v) = VT_I4; V_I4(&v) = out.value; break;
    case ParamOut::Single: V_VT(&v) = VT_R4; V_R4(&v) = out.single; break;
    case ParamOut::Text: {
        BSTR s = Latin1(out.data, out.length);
        if (s != nullptr) {
            V_VT(&v) = VT_BSTR;
            V_BSTR(&v) = s;
        }
        break;
    }
    case ParamOut::Bytes: v = ByteArray(out.data, out.length); break;
    case ParamOut::None: break;
    }
    return v;
}

}  // namespace

const IID& CnvAmbrel::DispIid() { return ambrel::kDiidInvAmbrel; }

// scratch_ is reserved up front and reused for every text result. Each params_ slot starts
// VT_EMPTY, so GetParam and the destructor's VariantClear are valid before any PutParam.
CnvAmbrel::CnvAmbrel() : scratch_(4096, '\0') {
    for (VARIANT& v : params_) VariantInit(&v);
}

CnvAmbrel::~CnvAmbrel() {
    // Closing the reader also detaches and disconnects, so one call tears down the whole chain
    // before the stored parameters are cleared.
    DoCloseReader();
    for (VARIANT& v : params_) VariantClear(&v);
}

// ---- connection state ------------------------------------------------------------------

void CnvAmbrel::Prologue() {
    // Resets all three error properties; members call it first so that LastErr, SW1SW2 and FileErr
    // describe only the latest member.
    lastErr_ = 0;
    sw_ = ACI_SW_COMMAND_OK;
    fileErr_ = 0;
}

int32_t CnvAmbrel::DoOpenReader(const char* name) {
    Prologue();
    // Opening while a reader is open first closes it, which also detaches and disconnects the old
    // card.
    if (readerOpen_) DoCloseReader();
    reader_ = nullptr;
    lastErr_ = NVTalOpenReader(&reader_, name);
    if (lastErr_ == 0) {
        readerOpen_ = 1;
    } else {
        // reader_ is kept null after a failed open so no later call uses a half-set handle.
        reader_ = nullptr;
    }
    return lastErr_;
}

int32_t CnvAmbrel::DoCloseReader() {
    // Detach comes before disconnect, and both before closing the reader. Each step runs its own
    // Prologue, so the code returned is that of closing the reader alone: 0 when no reader was
    // open.
    Prologue();
    DoDetach();
    DoDisconnect();
    if (!readerOpen_) {
        lastErr_ = 0;
        return 0;
    }
    lastErr_ = NVTalCloseReader(reader_);
    reader_ = nullptr;
    readerOpen_ = 0;
    return lastErr_;
}

void CnvAmbrel::AutoOpen() {
    // Fetches the default reader's name and opens it. DoOpenReader resets lastErr_, so callers
    // testing lastErr_ afterwards see the result of the open.
    Prologue();
    char name[kNameBuffer] = {};
    lastErr_ = NVTalGetDefaultReader(name);
    scratch_.assign(name, strnlen(name, sizeof name));
    DoOpenReader(scratch_.c_str());
}

bool CnvAmbrel::DoConnect(AtrRecord* atr) {
    Prologue();
    // A new connect always starts from a disconnected card, even if one was connected.
    if (connected_) DoDisconnect();
    if (!readerOpen_) AutoOpen();
    // lastErr_ is AutoOpen's result if it ran, otherwise 0 from Prologue.
    if (lastErr_ != 0) return false;
    // The ATR record is zeroed so bytes the connect does not fill read as 0.
    std::memset(atr, 0, sizeof *atr);
    lastErr_ = NVTalConnect(reader_, atr);
    if (lastErr_ != 0) return false;
    connected_ = 1;
    return true;
}

int32_t CnvAmbrel::DoDisconnect() {
    Prologue();
    // Disconnecting when not connected is not an error: it returns 0.
    if (!connected_) {
        lastErr_ = 0;
        return 0;
    }
    lastErr_ = NVTalDisconnect(reader_);
    connected_ = 0;
    return lastErr_;
}

int32_t CnvAmbrel::DoAttach() {
    Prologue();
    // Attaching twice is a no-op returning 0. The card handle is stored only when NVAciAttach
    // succeeds.
    if (attached_) {
        lastErr_ = 0;
        return 0;
    }
    if (!readerOpen_) {
        AutoOpen();
        if (lastErr_ != 0) return lastErr_;
    }
    AciHandle* handle = nullptr;
    lastErr_ = NVAciAttach(reader_, &handle);
    if (lastErr_ == 0) {
        card_ = handle;
        attached_ = 1;
    }
    return lastErr_;
}

int32_t CnvAmbrel::DoDetach() {
    Prologue();
    // Detaching when not attached returns 0; otherwise card_ is cleared whatever NVAciDetach
    // returned.
    if (!attached_) {
        lastErr_ = 0;
        return 0;
    }
    lastErr_ = NVAciDetach(card_);
    attached_ = 0;
    card_ = nullptr;
    return lastErr_;
}

bool CnvAmbrel::ConnectStep() {
    // Connects only when needed, discarding the ATR. Success is judged from lastErr_, which holds
    // the failing step's code.
    if (connected_) return true;
    AtrRecord atr;
    DoConnect(&atr);
    return lastErr_ == 0;
}

bool CnvAmbrel::AttachStep() {
    if (attached_) return true;
    DoAttach();
    return lastErr_ == 0;
}

// Short-circuits: attaching is tried only once the card is connected, and lastErr_ then holds the
// code of whichever step failed.
bool CnvAmbrel::CardSteps() { return ConnectStep() && AttachStep(); }

bool CnvAmbrel::TextsWhole(const Call& call, int32_t error) {
    // Rejects the call when any text argument holds a NUL. Such a text would be cut short when
    // passed on through c_str(). The given error code is left in lastErr_.
    if (!call.AnyTextHasNul()) return true;
    lastErr_ = error;
    return false;
}

void CnvAmbrel::OpenReader(Call& call) {
    Prologue();
    // A text with a NUL makes OpenReader return TAL_ERROR_PARM without touching the current
    // reader.
    if (!TextsWhole(call, TAL_ERROR_PARM)) return call.ReturnLong(lastErr_);
    call.ReturnLong(DoOpenReader(call.Text(0).c_str()));
}
void CnvAmbrel::CloseReader(Call& call) { call.ReturnLong(DoCloseReader()); }
void CnvAmbrel::Disconnect(Call& call) { call.ReturnLong(DoDisconnect()); }
void CnvAmbrel::Attach(Call& call) { call.ReturnLong(DoAttach()); }
void CnvAmbrel::Detach(Call& call) { call.ReturnLong(DoDetach()); }

void CnvAmbrel::Connect(Call& call) {
    AtrRecord atr;
    if (!DoConnect(&atr)) return ReturnEmpty(call);
    // Returns up to kAtrReturned bytes of the ATR read by the connect, or VT_EMPTY when any step
    // failed.
    ReturnArray(call, ByteArray(atr.bytes, atr.length < kAtrReturned ? atr.length : kAtrReturned));
}

// ---- error properties ------------------------------------------------------------------

void CnvAmbrel::GetLastErr(Call& call) { call.ReturnLong(lastErr_); }
void CnvAmbrel::GetSW1SW2(Call& call) { call.ReturnLong(sw_); }
void CnvAmbrel::GetFileErr(Call& call) { call.ReturnShort(fileErr_); }
// Clearing errors is exactly Prologue: LastErr, SW1SW2 and FileErr all become 0 (SW1SW2 becomes
// ACI_SW_COMMAND_OK).
void CnvAmbrel::ClearAllError(Call&) { Prologue(); }

// ---- reader members --------------------------------------------------------------------

void CnvAmbrel::GetReaderCount(Call& call) {
    Prologue();
    int count = 0;
    lastErr_ = NVTalGetReaderCount(&count);
    // The count is returned even on failure (0 then); the error is only visible through LastErr.
    call.ReturnLong(count);
}

void CnvAmbrel::GetReaderName(Call& call) {
    Prologue();
    char name[kNameBuffer] = {};
    // The index is passed as read from argument 0. The zeroed buffer gives an empty name when the
    // call fails.
    lastErr_ = NVTalGetReaderName(static_cast<int>(call.Long(0)), name);
    scratch_.assign(name, strnlen(name, sizeof name));
    call.ReturnText(scratch_);
}

void CnvAmbrel::GetDefaultReader(Call& call) {
    Prologue();
    char name[kNameBuffer] = {};
    lastErr_ = NVTalGetDefaultReader(name);
    scratch_.assign(name, strnlen(name, sizeof name));
    call.ReturnText(scratch_);
}

void CnvAmbrel::PutDefaultReader(Call& call) {
    Prologue();
    // The new name is read from the argument at index call.Value(). A name holding a NUL is
    // refused with TAL_ERROR_PARM and nothing is set.
    if (TextsWhole(call, TAL_ERROR_PARM)) lastErr_ = NVTalSetDefaultReader(call.Text(call.Value()).c_str());
}

void CnvAmbrel::GetSelectReaderDialog(Call& call) {
    Prologue();
    char name[kNameBuffer] = {};
    lastErr_ = NVTalSelectReaderDialog(name);
    scratch_.assign(name, strnlen(name, sizeof name));
    call.ReturnText(scratch_);
}

void CnvAmbrel::WaitCard(Call& call) {
    Prologue();
    // Waiting needs an open reader but no connection, so only the reader is auto-opened here.
    if (!readerOpen_) {
        AutoOpen();
        if (lastErr_ != 0) return call.ReturnLong(lastErr_);
    }
    lastErr_ = NVTalWaitCard(reader_, static_cast<int>(call.Long(0)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::Reconnect(Call& call) {
    Prologue();
    // Makes sure a connection exists (possibly connecting now) before asking for a reconnect. The
    // ATR of that first connect is dropped, and only the reconnect's ATR is returned.
    if (!ConnectStep()) return ReturnEmpty(call);
    AtrRecord atr{};
    lastErr_ = NVTalReconnect(reader_, &atr);
    if (lastErr_ != 0) return ReturnEmpty(call);
    ReturnArray(call, ByteArray(atr.bytes, atr.length < kAtrReturned ? atr.length : kAtrReturned));
}

void CnvAmbrel::PutLogFile(Call& call) {
    Prologue();
    if (!TextsWhole(call, TAL_ERROR_PARM)) return;
    if (!readerOpen_) {
        AutoOpen();
        if (lastErr_ != 0) return;
    }
    // An empty text reaches NVTalSetLogFile as a null pointer through OrNull.
    lastErr_ = NVTalSetLogFile(reader_, OrNull(call.Text(call.Value())));
}

void CnvAmbrel::RegisterService(Call& call) {
    Prologue();
    // Returns lastErr_, which is TAL_ERROR_PARM when a text held a NUL, otherwise the registration
    // result.
    if (TextsWhole(call, TAL_ERROR_PARM)) lastErr_ = NVTalRegisterService(call.Text(0).c_str(), call.Text(1).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::DeregisterService(Call& call) {
    Prologue();
    if (TextsWhole(call, TAL_ERROR_PARM)) lastErr_ = NVTalDeregisterService(call.Text(0).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::ExchangeAPDU(Call& call) {
    Prologue();
    // Raw APDU exchange needs only a connection, not an attached card handle.
    if (!ConnectStep()) return ReturnEmpty(call);
    CVariantBytes command(call.Variant(0));
    // The command length is passed as an int, so commands longer than INT_MAX bytes are refused
    // along with values the converter cannot take.
    if (!command.IsValid() || command.GetLength() > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        lastErr_ = TAL_ERROR_PARM;
        return ReturnEmpty(call);
    }
    uint8_t reply[256] = {};
    // `length` goes in as the reply room (256) and comes back as the count written.
    int length = sizeof reply;
    lastErr_ = NVTalTransaction(reader_, command.GetData(), static_cast<int>(command.GetLength()), reply, &length);
    // The length comes from below: never trust it to index the buffer.
    if (length < 0) length = 0;
    // A reported length of 300 returns 256 bytes, and -1 returns an empty array. The reply is
    // returned even when lastErr_ is non-zero.
    if (length > static_cast<int>(sizeof reply)) length = sizeof reply;
    ReturnArray(call, ByteArray(reply, static_cast<size_t>(length)));
}

void CnvAmbrel::FastInit(Call& call) {
    // No Prologue here: SW1SW2 and FileErr keep their previous values, and only LastErr is
    // replaced.
    lastErr_ = NVTalSetOptions2(nullptr, 1);
    call.ReturnLong(lastErr_);
}

// ---- card command members --------------------------------------------------------------

void CnvAmbrel::GetState(Call& call) {
    Prologue();
    uint8_t state = 0;
    uint16_t version = 0;
    // When a card step fails, the state stays 0 and the step's code is in lastErr_.
    if (CardSteps()) lastErr_ = NVAciGetState(card_, &sw_, &state, &version);
    call.ReturnShort(state);
}

void CnvAmbrel::PutState(Call& call) {
    Prologue();
    // The new state is read as a Short and truncated to 8 bits, so 300 goes out as 44.
    if (CardSteps()) lastErr_ = NVAciSetState(card_, &sw_, static_cast<uint8_t>(call.Short(call.Value())));
}

void CnvAmbrel::GetVersion(Call& call) {
    Prologue();
    uint8_t state = 0;
    uint16_t version = 0;
    // The same state query as GetState; only the version half of its answer is returned.
    if (CardSteps()) lastErr_ = NVAciGetState(card_, &sw_, &state, &version);
    call.ReturnLong(version);
}

void CnvAmbrel::GetEepromStart(Call& call) {
    Prologue();
    uint16_t start = 0, size = 0;
    // EepromStart and EepromSize share this one query, each returning its half; both are 0 when a
    // step fails.
    if (CardSteps()) lastErr_ = NVAciEepromSize(card_, &sw_, &start, &size);
    call.ReturnLong(start);
}

void CnvAmbrel::GetEepromSize(Call& call) {
    Prologue();
    uint16_t start = 0, size = 0;
    if (CardSteps()) lastErr_ = NVAciEepromSize(card_, &sw_, &start, &size);
    call.ReturnLong(size);
}

void CnvAmbrel::ClearEeprom(Call& call) {
    Prologue();
    if (CardSteps())
        lastErr_ = NVAciClearEeprom(card_, &sw_, static_cast<uint16_t>(call.Long(0)), static_cast<uint16_t>(call.Long(1)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::ReadEeprom(Call& call) {
    Prologue();
    if (!CardSteps()) return ReturnEmpty(call);
    const int length = call.Short(1);
    // A read needs 1 to 255 bytes; 0 or 256 is refused with ACI_ERROR_PARM (unlike FixedRead,
    // which accepts 0).
    if (length < 1 || length > 255) {
        lastErr_ = ACI_ERROR_PARM;
        return ReturnEmpty(call);
    }
    CVariantBytes buffer(static_cast<int64_t>(length));
    if (!buffer.IsValid()) {
        lastErr_ = ACI_ERROR_MEM;
        return ReturnEmpty(call);
    }
    lastErr_ = NVAciReadEeprom(card_, &sw_, static_cast<uint16_t>(call.Long(0)), buffer.GetData(),
                               static_cast<uint8_t>(length));
    // The buffer holds exactly `length` bytes and is returned even when the read failed.
    ReturnArray(call, buffer.ToByteArray());
}

// The Eeprom property reads with the same (address, length) arguments as ReadEeprom.
void CnvAmbrel::GetEeprom(Call& call) { ReadEeprom(call); }

void CnvAmbrel::WriteEeprom(Call& call) {
    Prologue();
    if (!CardSteps()) return call.ReturnLong(lastErr_);
    CVariantBytes data(call.Variant(1));
    // Up to 255 bytes fit the 8-bit length; an empty value goes out as a write of 0 bytes through
    // DataOf.
    if (!data.IsValid() || data.GetLength() > 255) {
        lastErr_ = ACI_ERROR_PARM;
        return call.ReturnLong(lastErr_);
    }
    lastErr_ = NVAciWriteEeprom(card_, &sw_, static_cast<uint16_t>(call.Long(0)), DataOf(data),
                                static_cast<uint8_t>(data.GetLength()));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::PutEeprom(Call& call) {
    Prologue();
    if (!CardSteps()) return;
    const int length = call.Short(1);
    CVariantBytes data(call.Variant(call.Value()));
    // The length argument must match the data exactly and lie in 1 to 255. Length 4 with 5 bytes
    // is refused, and nothing is written.
    if (length < 1 || length > 255 || !data.IsValid() || data.GetLength() != static_cast<uint32_t>(length)) {
        lastErr_ = ACI_ERROR_PARM;
        return;
    }
    lastErr_ = NVAciWriteEeprom(card_, &sw_, static_cast<uint16_t>(call.Long(0)), data.GetData(),
                                static_cast<uint8_t>(length));
}

void CnvAmbrel::GetEepromCRC(Call& call) {
    Prologue();
    uint16_t crc = 0;
    if (CardSteps())
        lastErr_ = NVAciEepromCRC(card_, &sw_, static_cast<uint16_t>(call.Long(0)), static_cast<uint16_t>(call.Long(1)), &crc);
    // The 16-bit CRC of the given range, or 0 when a step fails.
    call.ReturnLong(crc);
}

void CnvAmbrel::GetApplicationID(Call& call) {
    Prologue();
    // Failing card steps give a null BSTR; a failing query below gives an empty string instead.
    if (!CardSteps()) return call.ReturnBstr(nullptr);
    CVariantBytes buffer(int64_t{255});
    if (!buffer.IsValid()) {
        lastErr_ = ACI_ERROR_MEM;
        return call.ReturnBstr(nullptr);
    }
    char* text = reinterpret_cast<char*>(buffer.GetData());
    lastErr_ = NVAciGetApplicationID(card_, &sw_, text, 255);
    // The buffer is bounded at 255 bytes, so an ID with no NUL still ends at the buffer's end.
    call.ReturnBstr(lastErr_ == 0 ? Latin1Text(text, 255) : SysAllocString(L""));
}

void CnvAmbrel::Echo(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return call.ReturnBstr(nullptr);
    char buffer[256] = {};
    const std::string& text = call.Text(1);
    // Copies at most 256 bytes into the zeroed buffer, then forces byte 255 to NUL. A
    // 300-character text goes out as its first 255 characters.
    std::memcpy(buffer, text.data(), text.size() < sizeof buffer ? text.size() : sizeof buffer);
    buffer[255] = 0;
    lastErr_ = NVAciEcho(card_, &sw_, static_cast<uint8_t>(call.Short(0)), buffer);
    // Returns what the card left in the buffer, even if the echo failed.
    call.ReturnBstr(Latin1Text(buffer, sizeof buffer));
}

void CnvAmbrel::StartEncryption(Call& call) {
    Prologue();
    if (CardSteps())
        lastErr_ = NVAciStartEncryption(card_, &sw_, static_cast<uint8_t>(call.Short(0)), static_cast<uint8_t>(call.Short(1)),
                                        static_cast<uint32_t>(call.Long(2)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::EndEncryption(Call& call) {
    Prologue();
    if (CardSteps()) lastErr_ = NVAciEndEncryption(card_, &sw_);
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::ReadKeyFile(Call& call) {
    Prologue();
    // The key file and the polynomial below need only an attached handle, not a connection.
    // AttachStep may still open the default reader.
    if (TextsWhole(call) && AttachStep()) lastErr_ = NVAciReadKeyFile(card_, call.Text(0).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::SetPoly(Call& call) {
    Prologue();
    if (AttachStep()) lastErr_ = NVAciSetPoly(card_, static_cast<uint32_t>(call.Long(0)), static_cast<uint32_t>(call.Long(1)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::PutSetKey(Call& call) {
    Prologue();
    if (!AttachStep()) return;
    // The key is read from the argument at index call.Value(); argument 0 is the byte passed ahead
    // of it.
    CVariantBytes key(call.Variant(call.Value()));
    // The key length travels as 8 bits: a longer key must not come out as a shorter one.
    if (key.IsValid() && key.GetLength() > 255) {
        lastErr_ = ACI_ERROR_PARM;
        return;
    }
    // A value the converter cannot take goes out as no key: null data and length 0.
    lastErr_ = NVAciSetKey(card_, static_cast<uint8_t>(call.Short(0)), key.IsValid() ? key.GetData() : nullptr,
                           static_cast<uint8_t>(key.IsValid() ? key.GetLength() : 0));
}

// ---- generic transactions --------------------------------------------------------------

template <int Slot>
void CnvAmbrel::GetParam(Call& call) {
    // Returns a copy, so the client can neither change nor free the value stored in the slot.
    VARIANT copy;
    VariantInit(&copy);
    VariantCopy(&copy, &params_[Slot]);
    call.ReturnVariant(&copy);
}

// Param<k> is stored in slot DISPID-1; its ParamSet bit is k-1.
constexpr int ParamNumberOfSlot(int slot) {
    // Slots 0-3 hold Param1-4, slot 4 holds Param8, slots 5-7 hold Param5-7, and slots 8-11 hold
    // Param9-12, following the member table. Slot 4 gives 8, so its bit is 7 (0x80).
    return slot < 4 ? slot + 1 : slot == 4 ? 8 : slot < 8 ? slot : slot + 1;
}

template <int Slot>
void CnvAmbrel::PutParam(Call& call) {
    // A script passes its variable by reference: keep the value, not the reference, which
    // would dangle once the variable goes.
    // A value that cannot be copied safely (a null reference, an array whose bounds promise
    // more than it holds) leaves the old one.
    VARIANT copy;
    if (FAILED(nvfw::CopyClientValue(&copy, call.Variant(call.Value())))) return;
    // The old value is cleared only after the copy succeeded, so a failed copy keeps the previous
    // parameter intact.
    VariantClear(&params_[Slot]);
    params_[Slot] = copy;
    // Writing Param3 (slot 2) sets bit 2 (0x04); writing Param8 (slot 4) sets bit 7 (0x80).
    paramSet_ |= static_cast<uint16_t>(1u << (ParamNumberOfSlot(Slot) - 1));
}

void CnvAmbrel::RunTransaction(Call& call, uint8_t cla, uint8_t ins, bool extended, uint8_t p1, uint8_t p2,
                               uint16_t lc, uint16_t le, int count) {
    Prologue();
    // With count 3 the client must have written Param1 to Param3 and nothing else since the last
    // check. A mismatch fails with ACI_ERROR_PARM and leaves the mask as it was.
    if (!ambrel::ParamCountMatches(paramSet_, count)) {
        lastErr_ = ACI_ERROR_PARM;
        return call.ReturnLong(lastErr_);
    }
    // The mask is cleared as soon as the check passes. Any later failure (card steps, marshalling,
    // the transaction) therefore requires the client to write the parameters again.
    paramSet_ = 0;
    if (!CardSteps()) return call.ReturnLong(lastErr_);

    // The inverse of ParamNumberOfSlot: Param8 maps to slot 4, Param5-7 to slots 5-7, and Param9
    // to slot 8.
    auto slotOf = [](int number) { return number <= 4 ? number - 1 : number == 8 ? 4 : number <= 7 ? number : number - 1; };
    ambrel::TransactionParams params;
    for (int i = 0; i < count; ++i) {
        // Each holder lives only through its own Marshal call. The data the card command needs
        // stays in the blocks owned by `params`.
        std::optional<CVariantBytes> holder;
        int32_t result = params.Marshal(i, ReadParam(params_[slotOf(i + 1)], &holder));
        // The first parameter that cannot be marshalled stops the call before any command reaches
        // the card.
        if (result != 0) {
            lastErr_ = result;
            return call.ReturnLong(lastErr_);
        }
    }

    // Transaction2 passes explicit P1, P2, Lc and Le; Transaction passes only the class and
    // instruction bytes. The count is narrowed to 8 bits.
    lastErr_ = extended ? NVAciTransaction2(card_, cla, ins, p1, p2, lc, le, params.Descriptors(),
                                            static_cast<uint8_t>(count), &sw_)
                        : NVAciTransaction(card_, cla, ins, params.Descriptors(), static_cast<uint8_t>(count), &sw_);
    // On failure the Param slots keep the values the client wrote.
    if (lastErr_ != 0) return call.ReturnLong(lastErr_);

    for (int i = 0; i < count; ++i) {
        VARIANT& target = params_[slotOf(i + 1)];
        // Each slot is cleared before it is refilled. If unmarshalling fails, that slot stays
        // VT_EMPTY and later slots keep the client's values.
        VariantClear(&target);
        ambrel::ParamOut out;
        int32_t result = params.Unmarshal(i, &out);
        if (result != 0) {
            lastErr_ = result;
            break;
        }
        target = WriteParam(out);
    }
    // `params` goes out of scope after this, releasing every data block whichever way the
    // transaction ended.
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::Transaction(Call& call) {
    // The basic transaction runs with P1 and P2 at 0 and automatic Lc and Le. The third argument
    // is the parameter count.
    RunTransaction(call, static_cast<uint8_t>(call.Short(0)), static_cast<uint8_t>(call.Short(1)), false, 0, 0,
                   ACI_LC_AUTO, ACI_LE_AUTO, call.Short(2));
}

void CnvAmbrel::Transaction2(Call& call) {
    // Lc and Le are read as Long and truncated to 16 bits; the seventh argument is the parameter
    // count.
    RunTransaction(call, static_cast<uint8_t>(call.Short(0)), static_cast<uint8_t>(call.Short(1)), true,
                   static_cast<uint8_t>(call.Short(2)), static_cast<uint8_t>(call.Short(3)),
                   static_cast<uint16_t>(call.Long(4)), static_cast<uint16_t>(call.Long(5)), call.Short(6));
}

// ---- file-system members ---------------------------------------------------------------

void CnvAmbrel::MkDir(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciMkDir, call.Text(0).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::RmDir(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciRmDir, call.Text(0).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::GetCurDir(Call& call) {
    Prologue();
    // When a step fails, the member returns without setting a result.
    if (!CardSteps()) return;  // stopped: a null BSTR
    char buffer[256] = {};
    // 255 bytes of room in a zeroed 256-byte buffer keep the last byte a NUL; a failed query gives
    // an empty text.
    lastErr_ = FileCall(NVAciCurDir, buffer, 255);
    if (lastErr_ != 0) buffer[0] = 0;
    scratch_.assign(buffer, strnlen(buffer, sizeof buffer));
    call.ReturnText(scratch_);
}

void CnvAmbrel::PutCurDir(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciChDir, call.Text(call.Value()).c_str());
}

void CnvAmbrel::Rename(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciRename, call.Text(0).c_str(), call.Text(1).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::EraseFile(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciEraseFile, call.Text(0).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::GetDirCount(Call& call) {
    Prologue();
    uint16_t count = 0;
    // The count is returned whatever happened, staying 0 when a step or the query failed.
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciDirCount, call.Text(0).c_str(), &count);
    call.ReturnLong(count);
}

void CnvAmbrel::GetDirFile(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return;  // stopped: a null BSTR
    char buffer[kNameBuffer] = {};
    // The index argument is truncated to 16 bits. Only 255 bytes are offered, though the buffer
    // holds kNameBuffer.
    lastErr_ = FileCall(NVAciDirFile, call.Text(0).c_str(), static_cast<uint16_t>(call.Long(1)), buffer, 255);
    if (lastErr_ != 0) buffer[0] = 0;
    scratch_.assign(buffer, strnlen(buffer, sizeof buffer));
    call.ReturnText(scratch_);
}

void CnvAmbrel::GetAttribute(Call& call) {
    Prologue();
    uint16_t attributes = 0;
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciGetAttr, call.Text(0).c_str(), &attributes);
    call.ReturnLong(attributes);
}

int32_t CnvAmbrel::DoOpenFile(const char* path, uint8_t mode, uint16_t recordLength, uint16_t* number) {
    Prologue();
    *number = 0;
    if (!CardSteps()) return lastErr_;
    *number = 0xFFFF;
    lastErr_ = FileCall(NVAciOpenFile, path, mode, recordLength, number);
    return lastErr_;
}

void CnvAmbrel::OpenFile(Call& call) {
    Prologue();
    // OpenFile returns the file number, not an error code; failures are read through LastErr, and
    // a text with a NUL gives number 0.
    if (!TextsWhole(call)) return call.ReturnLong(0);
    uint16_t number = 0;
    DoOpenFile(call.Text(0).c_str(), static_cast<uint8_t>(call.Short(1)), static_cast<uint16_t>(call.Long(2)), &number);
    call.ReturnLong(number);
}

void CnvAmbrel::OpenFile2(Call& call) {
    ambrel::OpenMode mode;
    // No Prologue runs before these checks, so a text with a NUL or a mode text ParseOpenMode
    // refuses sets only LastErr, to ACI_ERROR_PARM. A parsed text supplies both the mode byte and
    // the record length.
    if (!TextsWhole(call) || !ambrel::ParseOpenMode(call.Text(1), &mode)) {
        lastErr_ = ACI_ERROR_PARM;
        return call.ReturnLong(0);
    }
    uint16_t number = 0;
    DoOpenFile(call.Text(0).c_str(), mode.mode, mode.recordLength, &number);
    call.ReturnLong(number);
}

void CnvAmbrel::CloseFile(Call& call) {
    Prologue();
    // Closing goes straight to the file call without running the connect and attach steps.
    lastErr_ = FileCall(NVAciCloseFile, static_cast<uint16_t>(call.Long(0)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::CloseAllFiles(Call& call) {
    Prologue();
    lastErr_ = FileCall(NVAciCloseAllFiles);
    call.ReturnLong(lastErr_);
}

template <class Read>
void CnvAmbrel::FixedRead(Call& call, int lengthArg, int32_t memoryError, Read read) {
    Prologue();
    if (!CardSteps()) return ReturnEmpty(call);
    // The length argument sits at a different index per caller (1 for FileGet and FileRead, 2 for
    // FileGetPos). Here 0 to 255 bytes are accepted.
    const int length = call.Short(lengthArg);
    if (length < 0 || length > 255) {
        lastErr_ = ACI_ERROR_PARM;
        return ReturnEmpty(call);
    }
    CVariantBytes buffer(static_cast<int64_t>(length));
    if (!buffer.IsValid()) {
        // The caller picks the code for a failed allocation: FileGet and FileGetPos pass
        // ACI_ERROR_MEM, and FileRead passes ACI_ERROR_PARM.
        lastErr_ = memoryError;
        return ReturnEmpty(call);
    }
    lastErr_ = read(static_cast<uint16_t>(call.Long(0)), buffer.GetData(), static_cast<uint8_t>(length));
    // The buffer of exactly `length` bytes is returned even when the read failed.
    ReturnArray(call, buffer.ToByteArray());
}

void CnvAmbrel::FileGet(Call& call) {
    FixedRead(call, 1, ACI_ERROR_MEM, [&](uint16_t file, uint8_t* buffer, uint8_t n) {
        return FileCall(NVAciFileGet, file, buffer, n);
    });
}

void CnvAmbrel::FileGetPos(Call& call) {
    FixedRead(call, 2, ACI_ERROR_MEM, [&](uint16_t file, uint8_t* buffer, uint8_t n) {
        // FileGetPos reads its position from argument 1, between the file number and the length.
        return FileCall(NVAciFileGetPos, file, static_cast<int32_t>(call.Long(1)), buffer, n);
    });
}

void CnvAmbrel::FileRead(Call& call) {
    FixedRead(call, 1, ACI_ERROR_PARM, [&](uint16_t file, uint8_t* buffer, uint8_t n) {
        return FileCall(NVAciFileRead, file, buffer, n);
    });
}

template <class Write>
void CnvAmbrel::DataWrite(Call& call, int dataArg, Write write) {
    Prologue();
    if (!CardSteps()) return call.ReturnLong(lastErr_);
    CVariantBytes data(call.Variant(dataArg));
    // Same rule as WriteEeprom: 0 to 255 bytes, with an empty value written as 0 bytes through
    // DataOf.
    if (!data.IsValid() || data.GetLength() > 255) {
        lastErr_ = ACI_ERROR_PARM;
        return call.ReturnLong(lastErr_);
    }
    lastErr_ = write(static_cast<uint16_t>(call.Long(0)), DataOf(data), static_cast<uint8_t>(data.GetLength()));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::FilePut(Call& call) {
    DataWrite(call, 1, [&](uint16_t file, const uint8_t* data, uint8_t n) {
        return FileCall(NVAciFilePut, file, data, n);
    });
}

void CnvAmbrel::FilePutPos(Call& call) {
    DataWrite(call, 2, [&](uint16_t file, const uint8_t* data, uint8_t n) {
        // FilePutPos takes its position from argument 1, and the data from argument 2.
        return FileCall(NVAciFilePutPos, file, static_cast<int32_t>(call.Long(1)), data, n);
    });
}

void CnvAmbrel::FileWrite(Call& call) {
    DataWrite(call, 1, [&](uint16_t file, const uint8_t* data, uint8_t n) {
        return FileCall(NVAciFileWrite, file, data, n);
    });
}

void CnvAmbrel::FileWriteUser(Call& call) {
    DataWrite(call, 1, [&](uint16_t file, const uint8_t* data, uint8_t n) {
        return FileCall(NVAciFileWriteUser, file, data, n);
    });
}

void CnvAmbrel::FilePrint(Call& call) {
    Prologue();
    // The text goes out NUL-terminated; TextsWhole has already refused texts with an embedded NUL.
    if (TextsWhole(call) && CardSteps()) lastErr_ = FileCall(NVAciFilePrint, static_cast<uint16_t>(call.Long(0)), call.Text(1).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::FileWriteString(Call& call) {
    Prologue();
    if (TextsWhole(call) && CardSteps())
        lastErr_ = FileCall(NVAciFileWriteString, static_cast<uint16_t>(call.Long(0)), call.Text(1).c_str());
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::FileWriteLong(Call& call) {
    Prologue();
    if (CardSteps())
        lastErr_ = FileCall(NVAciFileWriteLong, static_cast<uint16_t>(call.Long(0)), static_cast<int32_t>(call.Long(1)));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::FileWriteSingle(Call& call) {
    Prologue();
    if (CardSteps()) lastErr_ = FileCall(NVAciFileWriteSingle, static_cast<uint16_t>(call.Long(0)), call.Single(1));
    call.ReturnLong(lastErr_);
}

void CnvAmbrel::FileReadLine(Call& call) {
    Prologue();
    if (!CardSteps()) return call.ReturnBstr(nullptr);
    char buffer[256] = {};
    // 255 bytes of room in a zeroed 256-byte buffer keep a full line NUL-terminated. A failed read
    // returns an empty string; failing card steps return a null BSTR.
    lastErr_ = FileCall(NVAciFileReadLine, static_cast<uint16_t>(call.Long(0)), buffer, 255);
    call.ReturnBstr(lastErr_ == 0 ? Latin1Text(buffer, sizeof buffer) : SysAllocString(L""));
}

void CnvAmbrel::FileReadString(Call& call) {
    Prologue();
    if (!CardSteps()) return call.ReturnBstr(nullptr);
    uint8_t buffer[256] = {};
    // `count` goes in as the room (255) and comes back as the bytes read. Only that many become
    // text, so NUL bytes inside are kept.
    uint8_t count = 255;
    lastErr_ = FileCall(NVAciFileReadUser, static_cast<uint16_t>(call.Long(0)), buffer, &count);
    call.ReturnBstr(lastErr_ == 0 ? Latin1(buffer, count) : SysAllocString(L""));
}

void CnvAmbrel::FileReadUser(Call& call) {
    Prologue();
    if (!CardSteps()) return ReturnEmpty(call);
    uint8_t buffer[256] = {};
    uint8_t count = 255;
    lastErr_ = FileCall(NVAciFileReadUser, static_cast<uint16_t>(call.Long(0)), buffer, &count);
    // Unlike FileReadString, a failed read returns VT_EMPTY rather than an empty result.
    if (lastErr_ != 0) return ReturnEmpty(call);
    ReturnArray(call, ByteArray(buffer, count));
}

void CnvAmbrel::FileReadUser2(Call& call) {
    Prologue();
    if (!CardSteps()) return ReturnEmpty(call);
    const int requested = call.Short(1);
    // Requests above 255 are clamped to 255. A negative request wraps in the 8-bit cast, so -1
    // asks for 255 bytes and -256 for 0.
    const uint8_t size = requested > 255 ? 255 : static_cast<uint8_t>(requested);
    uint8_t buffer[256] = {};
    lastErr_ = FileCall(NVAciFileReadUser2, static_cast<uint16_t>(call.Long(0)), buffer, size);
    if (lastErr_ != 0) return ReturnEmpty(call);
    // Exactly `size` bytes are returned, taken from the zeroed buffer.
    ReturnArray(call, ByteArray(buffer, size));
}

void CnvAmbrel::FileReadLong(Call& call) {
    Prologue();
    int32_t value = 0;
    if (CardSteps()) lastErr_ = FileCall(NVAciFileReadLong, static_cast<uint16_t>(call.Long(0)), &value);
    // The value is returned even on failure, staying 0 then.
    call.ReturnLong(value);
}

void CnvAmbrel::FileReadSingle(Call& call) {
    Prologue();
    float value = 0;
    if (CardSteps()) lastErr_ = FileCall(NVAciFileReadSingle, static_cast<uint16_t>(call.Long(0)), &value);
    // Returns 0 as a Single when a step or the read failed.
    call.ReturnSingle(value);
}

void CnvAmbrel::GetFileLength(Call& call) {
    Prologue();
    int32_t length = 0;
    if (CardSteps()) lastErr_ = FileCall(NVAciFileLength, static_cast<uint16_t>(call.Long(0)), &length);
    call.ReturnLong(length);
}

void CnvAmbrel::GetFilePos(Call& call) {
    Prologue();
    int32_t position = 0;
    if (CardSteps()) lastErr_ = FileCall(NVAciGetFilepos, static_cast<uint16_t>(call.Long(0)), &position);
    call.ReturnLong(position);
}

void CnvAmbrel::PutFilePos(Call& call) {
    Prologue();
    if (CardSteps())
        lastErr_ = FileCall(NVAciSetFilepos, static_cast<uint16_t>(call.Long(0)),
                                   static_cast<int32_t>(call.Long(call.Value())));
}

void CnvAmbrel::GetQueryEof(Call& call) {
    Prologue();
    if (!CardSteps()) return ReturnEmpty(call);
    int32_t atEnd = 0;
    lastErr_ = FileCall(NVAciQueryEof, static_cast<uint16_t>(call.Long(0)), &atEnd);
    VARIANT v;
    V_VT(&v) = VT_BOOL;
    // Any non-zero answer from the query becomes VARIANT_TRUE; 0 becomes VARIANT_FALSE.
    V_BOOL(&v) = atEnd != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    call.ReturnVariant(&v);
}

// ---- lock members ----------------------------------------------------------------------

bool CnvAmbrel::ReadLockInfo(const char* path, AciLockInfo* info) {
    // Zeroed before the call and again after a failure, so callers that ignore the result read an
    // all-zero lock record.
    std::memset(info, 0, sizeof *info);
    lastErr_ = FileCall(NVAciGetLockInfo, path, info);
    if (lastErr_ != 0) std::memset(info, 0, sizeof *info);
    return lastErr_ == 0;
}

namespace {

void ReturnLockBytes(Call& call, const uint8_t* bytes, size_t length) {
    // The bytes are copied into a converter buffer of the same length and returned as a byte
    // array, or VT_EMPTY when the allocation fails.
    CVariantBytes buffer(static_cast<int64_t>(length));
    if (!buffer.IsValid()) return ReturnEmpty(call);
    std::memcpy(buffer.GetData(), bytes, length);
    ReturnArray(call, buffer.ToByteArray());
}

}  // namespace

void CnvAmbrel::GetReadLock(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return ReturnEmpty(call);
    AciLockInfo info;
    ReadLockInfo(call.Text(0).c_str(), &info);
    // The three bytes are lock kind, key 1 and key 2. This is the form LockFromKindBytes reads, so
    // a value read here can be written back through PutReadLock.
    const uint8_t bytes[3] = {info.readLock, info.readKey1, info.readKey2};
    ReturnLockBytes(call, bytes, sizeof bytes);
}

void CnvAmbrel::GetWriteLock(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return ReturnEmpty(call);
    AciLockInfo info;
    ReadLockInfo(call.Text(0).c_str(), &info);
    // The write-lock counterpart, in the same three-byte form as PutWriteLock takes.
    const uint8_t bytes[3] = {info.writeLock, info.writeKey1, info.writeKey2};
    ReturnLockBytes(call, bytes, sizeof bytes);
}

void CnvAmbrel::GetFileLock(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return ReturnEmpty(call);
    AciLockInfo info;
    ReadLockInfo(call.Text(0).c_str(), &info);
    // Returns the whole lock record in its in-memory layout, sizeof(AciLockInfo) bytes. After a
    // failed query these bytes are all zero.
    ReturnLockBytes(call, reinterpret_cast<const uint8_t*>(&info), sizeof info);
}

void CnvAmbrel::GetCustomLock(Call& call) {
    Prologue();
    AciLockInfo info{};
    if (TextsWhole(call) && CardSteps()) ReadLockInfo(call.Text(0).c_str(), &info);
    // Returns 0 when the texts, the card steps or the query fail.
    call.ReturnLong(info.customLock);
}

void CnvAmbrel::GetFileLock2(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return call.ReturnBstr(nullptr);
    AciLockInfo info;
    // Failing card steps give a null BSTR, and a failed lock query gives an empty text.
    if (!ReadLockInfo(call.Text(0).c_str(), &info)) return call.ReturnText(std::string());
    scratch_ = ambrel::FormatLockInfo(info);
    call.ReturnText(scratch_);
}

void CnvAmbrel::SetLock(Call& call, const std::string& path, int32_t selector) {
    Prologue();
    // `path` was taken from argument 0 before this check; the check still refuses the call if any
    // text held a NUL.
    if (!TextsWhole(call) || !CardSteps()) return;
    CVariantBytes value(call.Variant(call.Value()));
    ambrel::LockRequest r;
    // The value must convert and form a valid three-byte kind/key record for the given selector,
    // or the call fails with ACI_ERROR_PARM and no lock changes.
    if (!value.IsValid() || !ambrel::LockFromKindBytes(value.GetData(), value.GetLength(), selector, &r)) {
        lastErr_ = ACI_ERROR_PARM;
        return;
    }
    lastErr_ = FileCall(NVAciSetFileLock, path.c_str(), r.selector, r.lock, r.keyCount, r.key1, r.key2);
}

void CnvAmbrel::PutReadLock(Call& call) { SetLock(call, call.Text(0), ACI_LOCK_READ); }
void CnvAmbrel::PutWriteLock(Call& call) { SetLock(call, call.Text(0), ACI_LOCK_WRITE); }

void CnvAmbrel::PutCustomLock(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return;
    ambrel::LockRequest r;
    // Only the two states CustomLockFromState accepts pass; any other number fails with
    // ACI_ERROR_PARM.
    if (!ambrel::CustomLockFromState(static_cast<int32_t>(call.Long(call.Value())), &r)) {
        lastErr_ = ACI_ERROR_PARM;
        return;
    }
    lastErr_ = FileCall(NVAciSetFileLock, call.Text(0).c_str(), r.selector, r.lock, r.keyCount, r.key1, r.key2);
}

void CnvAmbrel::PutFileLock2(Call& call) {
    Prologue();
    if (!TextsWhole(call) || !CardSteps()) return;
    ambrel::LockRequest r;
    // One lock per assignment, parsed from text such as "READ LOCK KEY= 1 2"; a text ParseLockText
    // refuses sets ACI_ERROR_PARM.
    if (!ambrel::ParseLockText(call.Text(call.Value()), &r)) {
        lastErr_ = ACI_ERROR_PARM;
        return;
    }
    lastErr_ = FileCall(NVAciSetFileLock, call.Text(0).c_str(), r.selector, r.lock, r.keyCount, r.key1, r.key2);
}

// ---- conversion members ----------------------------------------------------------------

void CnvAmbrel::VariantToString(Call& call) { call.ReturnBstr(CVariantBytes(call.Variant(0)).ToBSTR()); }
// The Unicode forms use CUnicodeVariantBytes in place of CVariantBytes. Each member converts
// argument 0 and returns the converter's result directly.
void CnvAmbrel::UnicodeVariantToString(Call& call) { call.ReturnBstr(CUnicodeVariantBytes(call.Variant(0)).ToBSTR()); }
void CnvAmbrel::StringToVariantByteArray(Call& call) { ReturnArray(call, CVariantBytes(call.Variant(0)).ToByteArray()); }
void CnvAmbrel::UnicodeStringToVariantByteArray(Call& call) {
    ReturnArray(call, CUnicodeVariantBytes(call.Variant(0)).ToByteArray());
}

// ---- the member table: its order gives the DISPIDs of InvAmbrel -------------------------

using M = CnvAmbrel;
// Pastes the name into a wide literal and binds the slot's GetParam and PutParam instances. The
// letters follow the readers the handlers use: 'h' Short, 'l' Long, 's' Text, 'v' Variant, 'f'
// Single.
#define NV_PARAM(name, slot) {L"" name, Kind::Property, 'v', "", &M::GetParam<slot>, &M::PutParam<slot>, 0}

// Param8 sits fifth, in slot 4, and ParamNumberOfSlot and slotOf encode that layout. Moving any
// entry changes its DISPID and breaks that mapping.
const nvfw::Member<CnvAmbrel> CnvAmbrel::kMembers[] = {
    NV_PARAM("Param1", 0),
    NV_PARAM("Param2", 1),
    NV_PARAM("Param3", 2),
    NV_PARAM("Param4", 3),
    NV_PARAM("Param8", 4),
    NV_PARAM("Param5", 5),
    NV_PARAM("Param6", 6),
    NV_PARAM("Param7", 7),
    NV_PARAM("Param9", 8),
    NV_PARAM("Param10", 9),
    NV_PARAM("Param11", 10),
    NV_PARAM("Param12", 11),
    {L"State", Kind::Property, 'h', "", &M::GetState, &M::PutState, 0},
    {L"DefaultReader", Kind::Property, 's', "", &M::GetDefaultReader, &M::PutDefaultReader, 0},
    {L"CurDir", Kind::Property, 's', "", &M::GetCurDir, &M::PutCurDir, 0},
    {L"Version", Kind::ReadOnly, 'l', "", &M::GetVersion, nullptr, 0},
    {L"FileErr", Kind::ReadOnly, 'h', "", &M::GetFileErr, nullptr, 0},
    {L"SW1SW2", Kind::ReadOnly, 'l', "", &M::GetSW1SW2, nullptr, 0},
    {L"LastErr", Kind::ReadOnly, 'l', "", &M::GetLastErr, nullptr, 0},
    {L"ReaderCount", Kind::ReadOnly, 'l', "", &M::GetReaderCount, nullptr, 0},
    {L"SelectReaderDialog", Kind::ReadOnly, 's', "", &M::GetSelectReaderDialog, nullptr, 0},
    {L"LogFile", Kind::WriteOnly, 's', "", nullptr, &M::PutLogFile, 0},
    {L"EepromSize", Kind::ReadOnly, 'l', "", &M::GetEepromSize, nullptr, 0},
    {L"EepromStart", Kind::ReadOnly, 'l', "", &M::GetEepromStart, nullptr, 0},
    {L"ApplicationID", Kind::ReadOnly, 's', "", &M::GetApplicationID, nullptr, 0},
    {L"ClearEeprom", Kind::Method, 'l', "ll", &M::ClearEeprom, nullptr, 0},
    {L"ReadEeprom", Kind::Method, 'v', "lh", &M::ReadEeprom, nullptr, 0},
    {L"WriteEeprom", Kind::Method, 'l', "lv", &M::WriteEeprom, nullptr, 0},
    {L"Echo", Kind::Method, 's', "hs", &M::Echo, nullptr, 0},
    {L"OpenFile", Kind::Method, 'l', "shl", &M::OpenFile, nullptr, 0},
    {L"CloseFile", Kind::Method, 'l', "l", &M::CloseFile, nullptr, 0},
    {L"Transaction2", Kind::Method, 'l', "hhhhllh", &M::Transaction2, nullptr, 0},
    {L"Detach", Kind::Method, 'l', "", &M::Detach, nullptr, 0},
    {L"Attach", Kind::Method, 'l', "", &M::Attach, nullptr, 0},
    {L"DeregisterService", Kind::Method, 'l', "s", &M::DeregisterService, nullptr, 0},
    {L"Disconnect", Kind::Method, 'l', "", &M::Disconnect, nullptr, 0},
    {L"Reconnect", Kind::Method, 'v', "", &M::Reconnect, nullptr, 0},
    {L"Connect", Kind::Method, 'v', "", &M::Connect, nullptr, 0},
    {L"OpenReader", Kind::Method, 'l', "s", &M::OpenReader, nullptr, 0},
    {L"CloseReader", Kind::Method, 'l', "", &M::CloseReader, nullptr, 0},
    {L"WaitCard", Kind::Method, 'l', "l", &M::WaitCard, nullptr, 0},
    {L"MkDir", Kind::Method, 'l', "s", &M::MkDir, nullptr, 0},
    {L"RmDir", Kind::Method, 'l', "s", &M::RmDir, nullptr, 0},
    {L"Rename", Kind::Method, 'l', "ss", &M::Rename, nullptr, 0},
    {L"CloseAllFiles", Kind::Method, 'l', "", &M::CloseAllFiles, nullptr, 0},
    {L"EraseFile", Kind::Method, 'l', "s", &M::EraseFile, nullptr, 0},
    {L"FileGet", Kind::Method, 'v', "lh", &M::FileGet, nullptr, 0},
    {L"FileGetPos", Kind::Method, 'v', "llh", &M::FileGetPos, nullptr, 0},
    {L"FilePrint", Kind::Method, 'l', "ls", &M::FilePrint, nullptr, 0},
    {L"FilePut", Kind::Method, 'l', "lv", &M::FilePut, nullptr, 0},
    {L"FilePutPos", Kind::Method, 'l', "llv", &M::FilePutPos, nullptr, 0},
    {L"FileRead", Kind::Method, 'v', "lh", &M::FileRead, nullptr, 0},
    {L"FileReadLine", Kind::Method, 's', "l", &M::FileReadLine, nullptr, 0},
    {L"FileReadSingle", Kind::Method, 'f', "l", &M::FileReadSingle, nullptr, 0},
    {L"FileReadLong", Kind::Method, 'l', "l", &M::FileReadLong, nullptr, 0},
    {L"FileReadString", Kind::Method, 's', "l", &M::FileReadString, nullptr, 0},
    {L"FileReadUser2", Kind::Method, 'v', "lh", &M::FileReadUser2, nullptr, 0},
    {L"FileReadUser", Kind::Method, 'v', "l", &M::FileReadUser, nullptr, 0},
    {L"FileWrite", Kind::Method, 'l', "lv", &M::FileWrite, nullptr, 0},
    {L"FileWriteLong", Kind::Method, 'l', "ll", &M::FileWriteLong, nullptr, 0},
    {L"FileWriteSingle", Kind::Method, 'l', "lf", &M::FileWriteSingle, nullptr, 0},
    {L"FileWriteString", Kind::Method, 'l', "ls", &M::FileWriteString, nullptr, 0},
    {L"FileWriteUser", Kind::Method, 'l', "lv", &M::FileWriteUser, nullptr, 0},
    {L"StartEncryption", Kind::Method, 'l', "hhl", &M::StartEncryption, nullptr, 0},
    {L"EndEncryption", Kind::Method, 'l', "", &M::EndEncryption, nullptr, 0},
    {L"ReadKeyFile", Kind::Method, 'l', "s", &M::ReadKeyFile, nullptr, 0},
    {L"SetPoly", Kind::Method, 'l', "ll", &M::SetPoly, nullptr, 0},
    {L"ClearAllError", Kind::Method, 0, "", &M::ClearAllError, nullptr, 0},
    {L"OpenFile2", Kind::Method, 'l', "ss", &M::OpenFile2, nullptr, 0},
    {L"Transaction", Kind::Method, 'l', "hhh", &M::Transaction, nullptr, 0},
    {L"RegisterService", Kind::Method, 'l', "ss", &M::RegisterService, nullptr, 0},
    {L"ExchangeAPDU", Kind::Method, 'v', "v", &M::ExchangeAPDU, nullptr, 0},
    {L"FastInit", Kind::Method, 'l', "", &M::FastInit, nullptr, 0},
    {L"VariantToString", Kind::Method, 's', "v", &M::VariantToString, nullptr, 0},
    {L"UnicodeVariantToString", Kind::Method, 's', "v", &M::UnicodeVariantToString, nullptr, 0},
    {L"StringToVariantByteArray", Kind::Method, 'v', "v", &M::StringToVariantByteArray, nullptr, 0},
    {L"UnicodeStringToVariantByteArray", Kind::Method, 'v', "v", &M::UnicodeStringToVariantByteArray, nullptr, 0},
    {L"Eeprom", Kind::Property, 'v', "lh", &M::GetEeprom, &M::PutEeprom, 0},
    {L"DirCount", Kind::ReadOnly, 'l', "s", &M::GetDirCount, nullptr, 0},
    {L"DirFile", Kind::ReadOnly, 's', "sl", &M::GetDirFile, nullptr, 0},
    {L"FileLength", Kind::ReadOnly, 'l', "l", &M::GetFileLength, nullptr, 0},
    {L"Attribute", Kind::ReadOnly, 'l', "s", &M::GetAttribute, nullptr, 0},
    {L"FilePos", Kind::Property, 'l', "l", &M::GetFilePos, &M::PutFilePos, 0},
    {L"ReadLock", Kind::Property, 'v', "s", &M::GetReadLock, &M::PutReadLock, 0},
    {L"WriteLock", Kind::Property, 'v', "s", &M::GetWriteLock, &M::PutWriteLock, 0},
    {L"CustomLock", Kind::Property, 'l', "s", &M::GetCustomLock, &M::PutCustomLock, 0},
    {L"QueryEof", Kind::ReadOnly, 'v', "l", &M::GetQueryEof, nullptr, 0},
    {L"FileLock", Kind::ReadOnly, 'v', "s", &M::GetFileLock, nullptr, 0},
    {L"FileLock2", Kind::Property, 's', "s", &M::GetFileLock2, &M::PutFileLock2, 0},
    {L"ReaderName", Kind::ReadOnly, 's', "l", &M::GetReaderName, nullptr, 0},
    {L"EepromCRC", Kind::ReadOnly, 'l', "ll", &M::GetEepromCRC, nullptr, 0},
    {L"SetKey", Kind::WriteOnly, 'v', "h", nullptr, &M::PutSetKey, 0},
};

const size_t CnvAmbrel::kMemberCount = sizeof(CnvAmbrel::kMembers) / sizeof(CnvAmbrel::kMembers[0]);
// Stops the build if an entry is added or removed, since every later DISPID would shift.
static_assert(sizeof(CnvAmbrel::kMembers) / sizeof(CnvAmbrel::kMembers[0]) == 92, "InvAmbrel has 92 members");
