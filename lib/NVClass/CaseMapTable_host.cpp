// The native build's case table: code page 1252 for 8-bit text, and the same letters (as
// Unicode code points) for wide text. There is no library to load.
#include "NVString.h"

namespace {

// Upper case of one code-page 1252 character.
unsigned char Upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned char>(c - 0x20);
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {  // a-grave .. thorn, except the division sign
        return static_cast<unsigned char>(c - 0x20);
    }
    switch (c) {
        case 0x9A: return 0x8A;  // s caron
        case 0x9C: return 0x8C;  // ligature oe
        case 0x9E: return 0x8E;  // z caron
        case 0xFF: return 0x9F;  // y diaeresis
        default: return c;
    }
}

wchar_t UpperWide(wchar_t c) {
    if ((c >= L'a' && c <= L'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return static_cast<wchar_t>(c - 0x20);
    }
    switch (static_cast<uint32_t>(c)) {
        case 0xFF: return static_cast<wchar_t>(0x178);
        case 0x161: return static_cast<wchar_t>(0x160);
        case 0x153: return static_cast<wchar_t>(0x152);
        case 0x17E: return static_cast<wchar_t>(0x17D);
        default: return c;
    }
}

void UpperA1252(char* text, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        text[i] = static_cast<char>(Upper1252(static_cast<unsigned char>(text[i])));
    }
}

void UpperWideText(wchar_t* text, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        text[i] = UpperWide(text[i]);
    }
}

}  // namespace

const CaseMapTable& CaseMapTable::Instance() {
    static const CaseMapTable table("User32.dll");
    return table;
}

CaseMapTable::CaseMapTable(const char*) {
    upperA_ = reinterpret_cast<void*>(&UpperA1252);
    upperW_ = reinterpret_cast<void*>(&UpperWideText);
}

CaseMapTable::~CaseMapTable() = default;

void CaseMapTable::UpperA(char* text, uint32_t count) const {
    if (upperA_ != nullptr && text != nullptr) {
        UpperA1252(text, count);
    }
}

void CaseMapTable::UpperW(wchar_t* text, uint32_t count) const {
    if (upperW_ != nullptr && text != nullptr) {
        UpperWideText(text, count);
    }
}
