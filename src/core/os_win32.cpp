// The system layer on Windows.
#ifdef _WIN32

#include "core/os.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace ferrowynd::os {

namespace {

// Must be called straight after the failing call, before anything else can overwrite GetLastError.
std::string lastErrorText() {
    const DWORD code = ::GetLastError();
    char buf[512] = {};
    // Language 0 lets the system choose; n is 0 when no message is found or it does not fit, which
    // leaves the text empty.
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                     static_cast<DWORD>(sizeof buf), nullptr);
    std::string text(buf, n);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // With no system message, the text is "error " followed by the code in decimal.
    return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace

long processId() { return static_cast<long>(::_getpid()); }

std::tm utcTime(std::time_t t) {
    std::tm out{};
    ::gmtime_s(&out, &t);
    return out;
}

std::tm localTime(std::time_t t) {
    std::tm out{};
    ::localtime_s(&out, &t);
    return out;
}

// As on POSIX, every stream but Input is judged by standard error.
bool isTerminal(Stream stream) { return ::_isatty(::_fileno(stream == Stream::Input ? stdin : stderr)) != 0; }

// Flushing first writes out what was buffered under the old mode; binary mode then stops the C
// runtime from turning each "\n" into CR LF.
void useBinaryOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string programFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // A truncated path returns n equal to the buffer size, so the buffer doubles and the call
        // is retried: a 300-character path fills 260, then fits in 520.
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) return std::filesystem::path(std::wstring(path.data(), n)).parent_path().string();
        path.resize(path.size() * 2);
    }
}

// Empty when LOCALAPPDATA is unset or empty.
std::string userStateFolder() {
    const char* local = std::getenv("LOCALAPPDATA");
    return local && *local ? std::string(local) : std::string();
}

// A bare name is searched for in the program's folder and the system folders only, never in the
// current folder or PATH, so a stray DLL there cannot stand in for the library.
bool SharedLibrary::load(const std::string& name, std::string* why) {
    unload();
    // A slash, backslash or drive colon counts as a folder, so "C:x.dll" and "./x.dll" both take
    // the first branch.
    const bool hasFolder = name.find_first_of("/\\:") != std::string::npos;
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR adds the DLL's own folder to the places searched for the
    // libraries it depends on.
    const DWORD flags = hasFolder ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                  : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    std::string path = name;
    if (hasFolder) {
        // The flag that searches the DLL's own folder wants a full path with backslashes.
        std::error_code ec;
        path = std::filesystem::absolute(name, ec).make_preferred().string();
        // When the full path cannot be formed, the name is tried as given.
        if (ec) path = name;
    }
    handle_ = ::LoadLibraryExA(path.c_str(), nullptr, flags);
    if (handle_) return true;
    if (why) *why = lastErrorText();
    return false;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    // The function pointer is handed out as void*; the caller casts it back to the right
    // signature.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void SharedLibrary::unload() {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

FileLock::FileLock(const std::string& path) {
    // Other processes may open the file for reading and writing too, since the lock rather than
    // the share mode is what excludes them; OPEN_ALWAYS creates the file when it is absent.
    HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED at{};
    // Locks one byte at offset 0 exclusively, blocking until it is free; on failure the handle is
    // closed and not stored.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        ::CloseHandle(h);
        return;
    }
    handle_ = h;
}

FileLock::~FileLock() {
    // A lock that was never taken leaves nothing to release.
    if (!handle_) return;
    // Unlocks the same single byte at offset 0 that the constructor locked.
    OVERLAPPED at{};
    ::UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &at);
    ::CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace ferrowynd::os

#endif
