// The emulated card: its persistent image, its volatile session state, and the dispatch of
// class 0xC0 commands to instruction handlers. Handlers live in their own source files and
// are listed in command_modules.cpp.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "apdu.h"
#include "image.h"

namespace nvcard {

constexpr uint8_t kCardClass = 0xC0;
constexpr size_t kMaxReplyData = 256;

// What the card forgets when it loses power.
struct Volatile {
    bool encrypting = false;
    uint8_t algorithm = 0;
    uint8_t keyNumber = 0;
    std::vector<uint8_t> hostRandom;
    std::vector<uint8_t> cardRandom;
    // What command modules keep for the session, by module name (the file system's current
    // directory and open files); a reset clears it with the rest.
    std::map<std::string, std::any> modules;
};

// One command under way, handed to its instruction handler.
struct CommandContext {
    const Command& cmd;
    CardImage& image;
    Volatile& session;

    std::vector<uint8_t> reply;  // data bytes; the status word is added by the dispatcher
    uint16_t status = 0x9000;
    bool changed = false;        // set by a handler that modified the image

    void Answer(uint16_t sw) { status = sw; }
    // Marks that the image must be saved before the reply goes out.
    void Changed() { changed = true; }
};

using InstructionHandler = void (*)(CommandContext& ctx);

class Dispatcher {
public:
    // Later registrations of the same instruction replace earlier ones.
    void Register(uint8_t ins, InstructionHandler handler) { handlers_[ins] = handler; }
    InstructionHandler Find(uint8_t ins) const { return handlers_[ins]; }

private:
    std::array<InstructionHandler, 256> handlers_{};
};

// The dispatcher with every command module registered (command_modules.cpp).
const Dispatcher& CardDispatcher();

class Card {
public:
    explicit Card(CardImage image) : image_(std::move(image)) {}

    // Power-up: the session ends; returns the answer to reset.
    const std::vector<uint8_t>& Reset();

    // Runs one command given as its wire bytes and returns the reply: data, then SW1 SW2.
    // *changed tells whether the image changed (the caller must then save it). Malformed
    // commands get a status word; nothing here throws.
    std::vector<uint8_t> Process(const uint8_t* bytes, size_t length, bool* changed);

    const CardImage& image() const { return image_; }
    CardImage& image() { return image_; }
    // Replaces the image (a newer one from the file); the session state stays.
    void SetImage(CardImage image) { image_ = std::move(image); }
    const Volatile& session() const { return session_; }
    // Puts back the session state of before a command whose change could not be saved.
    void RestoreSession(Volatile session) { session_ = std::move(session); }

private:
    CardImage image_;
    Volatile session_;
};

// Registration functions of the command modules.
void RegisterEchoCommand(Dispatcher& d);
void RegisterBuiltinCommands(Dispatcher& d);
void RegisterFileCommands(Dispatcher& d);

}  // namespace nvcard
