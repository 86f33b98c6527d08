// The reader manager, its lock, and the emulated card-reader objects on COM1 to COM4.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../emu/emulated_card.h"
#include "../emu/status_words.h"
#include "config.h"
#include "internal.h"
#include "scripted.h"

namespace nvplib {

namespace {

namespace sw = nvcard::sw;

// This is the answer to reset for a scripted port whose line gives no atr=.
const std::vector<uint8_t> kScriptedAtr = {0x3B, 0x04, 'T', 'E', 'S', 'T'};

void Reserved(void*) { RaiseGeneral("reserved slot called"); }

// ---- the lock handed to callers: re-entrant, one owner thread at a time ---------------

class ClientLock : public ReaderLockInterface {
public:
    ClientLock() { vtbl = &kVtbl; }

private:
    // If the calling thread already owns the lock, only the depth grows, so two Lock calls from
    // one thread need two Unlock calls. Otherwise it waits until no thread holds the lock. A fault
    // injected for Lock raises before any state changes.
    static void Lock(ReaderLockInterface* self) {
        EnterOperation("Lock", 0);
        auto* l = static_cast<ClientLock*>(self);
        std::unique_lock<std::mutex> g(l->mu_);
        auto me = std::this_thread::get_id();
        if (l->depth_ > 0 && l->owner_ == me) {
            l->depth_++;
        } else {
            // The predicate form of wait re-checks depth_ after every wakeup, so a spurious wakeup
            // cannot take a lock that is still held.
            l->free_.wait(g, [&] { return l->depth_ == 0; });
            l->owner_ = me;
            l->depth_ = 1;
        }
        CountLockDepth(+1);
    }
    static void Unlock(ReaderLockInterface* self) {
        auto* l = static_cast<ClientLock*>(self);
        bool held = false;
        {
            std::lock_guard<std::mutex> g(l->mu_);
            if (l->depth_ > 0 && l->owner_ == std::this_thread::get_id()) {
                held = true;
                // Clearing owner_ stops a later check from matching the thread that just let go.
                // Only one waiter is woken because only one can take the lock.
                if (--l->depth_ == 0) {
                    l->owner_ = std::thread::id();
                    l->free_.notify_one();
                }
            }
        }
        // An Unlock from a thread that does not own the lock changes nothing and raises.
        if (!held) RaiseGeneral("Unlock of a lock this thread does not hold");
        CountLockDepth(-1);
        // This is counted after the release, so an injected Unlock fault raises with the lock
        // already freed and the depth already counted down.
        EnterOperation("Unlock", 0);
    }

    // The first three slots are reserved, and Lock and Unlock take slots four and five.
    static constexpr ReaderLockVtbl kVtbl = {Reserved, Reserved, Reserved, Lock, Unlock};

    std::mutex mu_;
    std::condition_variable free_;
    std::thread::id owner_;
    int depth_ = 0;
};

// ---- reader objects -------------------------------------------------------------------

class Reader;

// Holds the caller's destroy callback and user data. It lives inside each Reader and is reached
// through GetAttachment.
struct Attachment : ReaderAttachmentInterface {
    ReaderDestroyCallback callback = nullptr;
    void* userData = nullptr;
};

class Reader : public CardReaderInterface {
public:
    explicit Reader(int32_t port) : port_(port) {
        vtbl = &kVtbl;
        attachment_.vtbl = &kAttachmentVtbl;
        CountReaderLife(+1);
    }
    ~Reader() { CountReaderLife(-1); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Attachment& attachment() { return attachment_; }

private:
    // The configuration is read on every call, so edits to the file reach the reader at its next
    // operation. port_ runs from 1 to 4, so it maps to indices 0 to 3.
    PortConfig Port() const { return CurrentConfig().ports[port_ - 1]; }

    // Raises when the reader is gone or holds no card.
    static void RequireCard(const PortConfig& pc) {
        // A port set to None after its reader was handed out reports that the reader is gone, and
        // Empty reports that no card is in it.
        if (pc.kind == PortKind::None) RaiseComms(sw::NoCardReader);
        if (pc.kind == PortKind::Empty) RaiseComms(sw::NoCardInReader);
    }

    static Reader* Self(CardReaderInterface* r) { return static_cast<Reader*>(r); }

    static ReaderAttachmentInterface* GetAttachment(CardReaderInterface* r) {
        return &Self(r)->attachment_;
    }

    static void PollCard(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("PollCard", self->port_);
        RequireCard(self->Port());
    }

    static const uint8_t* GetDescription(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("GetDescription", self->port_);
        std::lock_guard<std::mutex> g(self->mu_);
        // This runs under mu_ because it may replace description_.
        self->RefreshDescription();
        // The pointer stays valid while the reader exists and the configured description stays the
        // same.
        return reinterpret_cast<const uint8_t*>(self->description_.c_str());
    }

    static int32_t GetDescriptionLength(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("GetDescriptionLength", self->port_);
        std::lock_guard<std::mutex> g(self->mu_);
        self->RefreshDescription();
        return static_cast<int32_t>(self->description_.size());
    }

    void RefreshDescription() {
        PortConfig pc = Port();
        // Without a configured description, port 2 gets the text Emulated card reader on COM2.
        std::string fresh = !pc.description.empty()
                                ? pc.description
                                : "Emulated card reader on COM" + std::to_string(port_);
        // A caller may still hold the text of an earlier GetDescription: keep the storage
        // unless the configured description really changed.
        if (fresh != description_) description_ = std::move(fresh);
    }

    static void Connect(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("Connect", self->port_);
        PortConfig pc = self->Port();
        std::lock_guard<std::mutex> g(self->mu_);
        // Power and the ATR are cleared before the card check, so a failed Connect leaves the
        // reader unpowered with an empty ATR.
        self->powered_ = false;
        self->atr_.clear();
        RequireCard(pc);
        if (pc.kind == PortKind::Card) {
            // The emulated card is kept while the image path stays the same, and is built anew
            // when the path changes.
            if (!self->card_ || self->card_->path() != pc.image)
                self->card_ = std::make_unique<nvcard::EmulatedCard>(pc.image);
            std::string error;
            if (self->card_->PowerUp(&self->atr_, &error) != nvcard::EmulatedCard::Outcome::Ok)
                RaiseComms(sw::CardError, error);
        } else {
            // A scripted port uses the configured atr when the line gave one, and kScriptedAtr
            // otherwise.
            self->atr_ = pc.hasAtr ? pc.atr : kScriptedAtr;
        }
        self->powered_ = true;
        // The card identity is recorded here so Transaction can tell when the configured card has
        // changed since this Connect.
        self->cardIdentity_ = pc.CardIdentity();
    }

    static void Transaction(CardReaderInterface* r, uint8_t* buffer, uint16_t* length,
                            int32_t capacity) {
        Reader* self = Self(r);
        EnterOperation("Transaction", self->port_);
        if (buffer == nullptr || length == nullptr || capacity < 0 || *length > capacity)
            RaiseGeneral("Transaction: bad buffer, length or capacity");
        PortConfig pc = self->Port();
        std::lock_guard<std::mutex> g(self->mu_);
        RequireCard(pc);
        // A card that was pulled and put back (or swapped) has to be reset first.
        if (!self->powered_ || self->cardIdentity_ != pc.CardIdentity()) RaiseComms(sw::CardNotReset);
        if (pc.kind == PortKind::Scripted) {
            ScriptedAnswer a = ScriptedExchange(self->port_, buffer, *length);
            if (a.raise) RaiseFault(a.kind, a.status, "Transaction");
            size_t n = a.reply.size();
            // The scripted answer may set reportedLength, which replaces the written length. In
            // that case a reply longer than the buffer is cut to capacity instead of raising. With
            // capacity 10, a 12-byte reply and reportedLength 12, ten bytes are copied and 12 is
            // reported.
            if (a.reportedLength < 0 && n > static_cast<size_t>(capacity))
                RaiseGeneral("Transaction: reply longer than the buffer");
            n = std::min(n, static_cast<size_t>(capacity));
            std::copy(a.reply.begin(), a.reply.begin() + static_cast<ptrdiff_t>(n), buffer);
            *length = static_cast<uint16_t>(a.reportedLength >= 0 ? a.reportedLength : n);
            return;
        }
        std::vector<uint8_t> reply;
        std::string error;
        // Passing the identity check means the last Connect was for this Card image, so card_ is
        // set.
        if (self->card_->Transmit(buffer, *length, &reply, &error) != nvcard::EmulatedCard::Outcome::Ok)
            RaiseComms(sw::CardError, error);
        // A reply that does not fit raises before anything is copied, so the buffer keeps the
        // command.
        if (reply.size() > static_cast<size_t>(capacity))
            RaiseGeneral("Transaction: reply longer than the buffer");
        std::copy(reply.begin(), reply.end(), buffer);
        *length = static_cast<uint16_t>(reply.size());
    }

    static const uint8_t* GetAtr(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("GetAtr", self->port_);
        std::lock_guard<std::mutex> g(self->mu_);
        // An empty ATR gives a pointer to a static zero byte instead of null, and GetAtrLength
        // then reports 0.
        static const uint8_t none = 0;
        return self->atr_.empty() ? &none : self->atr_.data();
    }

    static uint8_t GetAtrLength(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("GetAtrLength", self->port_);
        std::lock_guard<std::mutex> g(self->mu_);
        // The length is capped at 255 to fit the uint8_t result.
        return static_cast<uint8_t>(std::min<size_t>(self->atr_.size(), 255));
    }

    static void Disconnect(CardReaderInterface* r) {
        Reader* self = Self(r);
        EnterOperation("Disconnect", self->port_);
        std::lock_guard<std::mutex> g(self->mu_);
        // Powering down works with or without a card.
        self->powered_ = false;
    }

    static void SetDestroyCallback(ReaderAttachmentInterface* a, ReaderDestroyCallback cb) {
        static_cast<Attachment*>(a)->callback = cb;
    }
    static void SetUserData(ReaderAttachmentInterface* a, void* data) {
        static_cast<Attachment*>(a)->userData = data;
    }
    static void* GetUserData(ReaderAttachmentInterface* a) {
        return static_cast<Attachment*>(a)->userData;
    }

    // Slots three and ten are reserved, and the rest follow the order of the static functions
    // above.
    static constexpr CardReaderVtbl kVtbl = {
        GetAttachment, PollCard, Reserved, GetDescription, GetDescriptionLength, Connect,
        Transaction, GetAtr, GetAtrLength, Reserved, Disconnect};
    static constexpr ReaderAttachmentVtbl kAttachmentVtbl = {SetDestroyCallback, SetUserData,
                                                             GetUserData};

    const int32_t port_;
    Attachment attachment_;
    std::mutex mu_;
    std::string description_;
    std::vector<uint8_t> atr_;
    bool powered_ = false;
    std::string cardIdentity_;
    std::unique_ptr<nvcard::EmulatedCard> card_;
};

// ---- the manager ------------------------------------------------------------------------

class Manager : public ReaderManagerInterface {
public:
    Manager() { vtbl = &kVtbl; }

private:
    static Manager* Self(ReaderManagerInterface* m) { return static_cast<Manager*>(m); }

    // Accepts only ports 1 to kPortCount.
    static void CheckPort(int32_t port) {
        if (port < 1 || port > kPortCount) RaiseComms(sw::InvalidComPort);
    }

    static ReaderLockInterface* GetLock(ReaderManagerInterface* m) { return &Self(m)->lock_; }

    static CardReaderInterface* GetReader(ReaderManagerInterface* m, int32_t port) {
        // An injected NvplibFaultNoResult returns null before the port is even checked.
        if (EnterOperation("GetReader", port)) return nullptr;
        CheckPort(port);
        Manager* self = Self(m);
        std::lock_guard<std::mutex> g(self->mu_);
        // The reader for each port is cached, so repeated GetReader calls return the same object
        // even if the port is later set to None.
        Reader*& slot = self->readers_[port - 1];
        if (slot != nullptr) return slot;
        // The configuration is checked only when a new reader is created.
        if (CurrentConfig().ports[port - 1].kind == PortKind::None)
            RaiseComms(sw::ComPortNotSupported, "COM" + std::to_string(port));
        slot = new Reader(port);
        return slot;
    }

    static int32_t ReleasePort(ReaderManagerInterface* m, int32_t port) {
        EnterOperation("ReleasePort", port);
        CheckPort(port);
        Manager* self = Self(m);
        Reader* reader = nullptr;
        {
            std::lock_guard<std::mutex> g(self->mu_);
            // The slot is emptied under mu_. The callback and the delete then run outside mu_, so
            // the callback can call the manager without blocking, and IsPortOpen already reports 0
            // for this port.
            std::swap(reader, self->readers_[port - 1]);
        }
        if (reader == nullptr) return 0;
        // The owner learns of the end while its user data is still there to read.
        std::unique_ptr<Reader> dying(reader);
        if (ReaderDestroyCallback cb = reader->attachment().callback) {
            CountDestroyCallback();
            cb(&reader->attachment());
        }
        return 0;
    }

    static uint8_t IsPortOpen(ReaderManagerInterface* m, int32_t port) {
        EnterOperation("IsPortOpen", port);
        // An out-of-range port reports 0 instead of raising.
        if (port < 1 || port > kPortCount) return 0;
        Manager* self = Self(m);
        std::lock_guard<std::mutex> g(self->mu_);
        return self->readers_[port - 1] != nullptr ? 1 : 0;
    }

    static constexpr ReaderManagerVtbl kVtbl = {GetLock, GetReader, ReleasePort, IsPortOpen};

    ClientLock lock_;
    std::mutex mu_;
    // The manager owns these readers from GetReader until ReleasePort takes them out.
    Reader* readers_[kPortCount] = {};
};

}  // namespace

}  // namespace nvplib

extern "C" ReaderManagerInterface* GetManager() {
    // Never destroyed: callers keep it for the life of the process.
    static nvplib::Manager* manager = new nvplib::Manager;
    return manager;
}
