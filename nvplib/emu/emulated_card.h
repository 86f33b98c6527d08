// A card whose image lives in a file shared between processes. Every command runs under
// the image's lock: the newest image is read (a missing file is a new card), the command
// runs, and a changed image is saved atomically before the reply is given, so what one
// process wrote is there for the next and a process that dies leaves the image whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card.h"

namespace nvcard {

class EmulatedCard {
public:
    explicit EmulatedCard(std::string imagePath);

    enum class Outcome {
        Ok,
        Unreadable,  // the image cannot be read or is damaged; it is left as it is
    };

    // Power-up and reset. A missing image file is created as a new card (DefaultImage).
    Outcome PowerUp(std::vector<uint8_t>* atr, std::string* error);

    // One command; the reply holds data and SW1 SW2. A change that cannot be saved is
    // undone and answered with EepromWriteError.
    Outcome Transmit(const uint8_t* command, size_t length, std::vector<uint8_t>* reply,
                     std::string* error);

    const std::string& path() const { return path_; }
    const Card& card() const { return card_; }

private:
    // Under the lock: brings card_ up to the file's content.
    Outcome Refresh(std::string* error);
    bool Save(std::string* error);

    std::string path_;
    std::string loadedText_;  // the file content card_ was loaded from (or saved as)
    bool loaded_ = false;
    Card card_;
};

// Reads an image file without a card (tools and tests); a file above kMaxImageFileBytes is
// refused by its size.
bool LoadImageFile(const std::string& path, CardImage* image, std::string* error);
// Saves an image file as a card does. The caller holds the image's lock (IMAGE.lock, see
// nvplat::FileLock), or knows that nobody else uses the image: the save removes the
// temporary files that killed writers left behind.
bool SaveImageFile(const std::string& path, const CardImage& image, std::string* error);

}  // namespace nvcard
