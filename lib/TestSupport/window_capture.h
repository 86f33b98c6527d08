// Screenshots for tests that show windows (they run under xvfb-run): the screen pixels of a
// window, read back for checks and saved as 24-bit BMP files under
// <build>/test-artefacts/<name> for a person to look at.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pe_image.h"

namespace nvtest {

// <build>/test-artefacts/<name>, created if missing.
inline std::string ArtefactDir(const std::string& name) {
    std::string dir = BinPath("..\\test-artefacts");
    CreateDirectoryA(dir.c_str(), nullptr);
    dir += "\\" + name;
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// The window's part of the screen, that is of the X display the test runs on: what a person
// would see there.
struct WindowImage {
    int width = 0;
    int height = 0;
    BITMAPINFOHEADER info{};
    std::vector<BYTE> pixels;  // 24-bit, bottom-up rows of `stride` bytes

    DWORD Stride() const { return (static_cast<DWORD>(width) * 3 + 3) & ~3u; }
    // The colour at (x, y) from the window's top left corner.
    COLORREF At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
        const BYTE* p = &pixels[static_cast<size_t>(height - 1 - y) * Stride() + static_cast<size_t>(x) * 3];
        return RGB(p[2], p[1], p[0]);
    }
    // Number of distinct colours, counted up to 16 (a blank or failed capture shows 0 or 1).
    int Colours() const {
        std::vector<COLORREF> seen;
        for (int y = 0; y < height && seen.size() < 16; ++y) {
            for (int x = 0; x < width && seen.size() < 16; ++x) {
                COLORREF c = At(x, y);
                if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
            }
        }
        return static_cast<int>(seen.size());
    }
};

inline WindowImage CaptureWindow(HWND window) {
    WindowImage image;
    RECT r;
    if (!GetWindowRect(window, &r)) return image;
    image.width = r.right - r.left;
    image.height = r.bottom - r.top;
    if (image.width <= 0 || image.height <= 0) return WindowImage{};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, image.width, image.height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    image.info.biSize = sizeof(image.info);
    image.info.biWidth = image.width;
    image.info.biHeight = image.height;
    image.info.biPlanes = 1;
    image.info.biBitCount = 24;
    image.info.biCompression = BI_RGB;
    image.pixels.resize(image.Stride() * static_cast<DWORD>(image.height));
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(image.height), image.pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&image.info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

inline bool SaveImage(const WindowImage& image, const std::string& path) {
    if (image.pixels.empty()) return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(image.info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(image.pixels.size());
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    auto put = [out](const void* data, size_t size) {
        DWORD written = 0;
        return WriteFile(out, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    };
    const bool ok = put(&file, sizeof(file)) && put(&image.info, sizeof(image.info)) &&
                    put(image.pixels.data(), image.pixels.size());
    return CloseHandle(out) && ok;
}

// Saves the window's part of the screen; returns the number of distinct colours seen.
inline int SaveWindowImage(HWND window, const std::string& path) {
    WindowImage image = CaptureWindow(window);
    if (!SaveImage(image, path)) return 0;
    return image.Colours();
}

}  // namespace nvtest

#endif  // _WIN32
