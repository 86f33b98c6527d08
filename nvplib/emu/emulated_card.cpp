#include "emulated_card.h"

#include "../platform/platform.h"
#include "status_words.h"

namespace nvcard {

EmulatedCard::EmulatedCard(std::string imagePath)
    : path_(std::move(imagePath)), card_(DefaultImage()) {}

namespace {

std::string TooLargeText(const std::string& path) {
    return "card image " + path + " is larger than " + std::to_string(kMaxImageFileBytes) +
           " bytes, the limit of an image; it was not read";
}

// Under the image's lock: no live writer has a temporary file, so any there is left over
// from a writer that was killed.
bool WriteImageText(const std::string& path, const std::string& text, std::string* error) {
    nvplat::RemoveStaleTemporaries(path);
    return nvplat::AtomicWriteFile(path, text, error);
}

}  // namespace

EmulatedCard::Outcome EmulatedCard::Refresh(std::string* error) {
    std::string text;
    switch (nvplat::ReadWholeFile(path_, &text, kMaxImageFileBytes)) {
    case nvplat::ReadResult::Missing:
        if (!loaded_ || !loadedText_.empty()) {
            // A new card: its image file appears with the first save.
            card_.SetImage(DefaultImage());
            loadedText_.clear();
            loaded_ = true;
        }
        return Outcome::Ok;
    case nvplat::ReadResult::NotRegularFile:
        // Not a new card either: its first save would write to the device or the pipe.
        if (error) *error = "card image " + path_ + " is not a regular file";
        return Outcome::Unreadable;
    case nvplat::ReadResult::TooLarge:
        if (error) *error = TooLargeText(path_);
        return Outcome::Unreadable;
    case nvplat::ReadResult::Error:
        if (error) *error = "cannot read card image " + path_;
        return Outcome::Unreadable;
    case nvplat::ReadResult::Ok: break;
    }
    if (loaded_ && text == loadedText_) return Outcome::Ok;
    CardImage image;
    std::string why;
    if (!ParseImage(text, &image, &why)) {
        if (error) *error = "card image " + path_ + ": " + why;
        return Outcome::Unreadable;
    }
    card_.SetImage(std::move(image));
    loadedText_ = std::move(text);
    loaded_ = true;
    return Outcome::Ok;
}

bool EmulatedCard::Save(std::string* error) {
    std::string text = SerializeImage(card_.image());
    if (!WriteImageText(path_, text, error)) return false;
    loadedText_ = std::move(text);
    loaded_ = true;
    return true;
}

EmulatedCard::Outcome EmulatedCard::PowerUp(std::vector<uint8_t>* atr, std::string* error) {
    nvplat::FileLock lock;
    if (!lock.Acquire(path_ + ".lock", error)) return Outcome::Unreadable;
    Outcome o = Refresh(error);
    if (o != Outcome::Ok) return o;
    if (loadedText_.empty() && !Save(error)) return Outcome::Unreadable;
    *atr = card_.Reset();
    return Outcome::Ok;
}

EmulatedCard::Outcome EmulatedCard::Transmit(const uint8_t* command, size_t length,
                                             std::vector<uint8_t>* reply, std::string* error) {
    nvplat::FileLock lock;
    if (!lock.Acquire(path_ + ".lock", error)) return Outcome::Unreadable;
    Outcome o = Refresh(error);
    if (o != Outcome::Ok) return o;
    bool changed = false;
    // The session's transform is shared with this copy, so restoring it keeps the message
    // count in step with the host; what the command opened or started is undone.
    Volatile sessionBefore = card_.session();
    *reply = card_.Process(command, length, &changed);
    if (changed) {
        std::string why;
        if (!Save(&why)) {
            // Back to what the file holds; the command did not happen.
            card_.RestoreSession(std::move(sessionBefore));
            CardImage previous = DefaultImage();
            if (!loadedText_.empty()) ParseImage(loadedText_, &previous, nullptr);
            card_.SetImage(std::move(previous));
            *reply = {static_cast<uint8_t>(sw::EepromWriteError >> 8),
                      static_cast<uint8_t>(sw::EepromWriteError & 0xFF)};
        }
    }
    return Outcome::Ok;
}

bool LoadImageFile(const std::string& path, CardImage* image, std::string* error) {
    std::string text;
    switch (nvplat::ReadWholeFile(path, &text, kMaxImageFileBytes)) {
    case nvplat::ReadResult::Ok: return ParseImage(text, image, error);
    case nvplat::ReadResult::TooLarge:
        if (error) *error = TooLargeText(path);
        return false;
    case nvplat::ReadResult::Missing:
    case nvplat::ReadResult::NotRegularFile:
    case nvplat::ReadResult::Error: break;
    }
    if (error) *error = "cannot read " + path;
    return false;
}

bool SaveImageFile(const std::string& path, const CardImage& image, std::string* error) {
    return WriteImageText(path, SerializeImage(image), error);
}

}  // namespace nvcard
