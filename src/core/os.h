// What the programs need of the operating system beyond standard C++: POSIX in os_posix.cpp, Windows
// in os_win32.cpp. Code elsewhere calls these instead of the system.
#pragma once

#include <ctime>
#include <string>

// The calling convention of the system's shared libraries (VISA, GPIB) on 32-bit Windows; the same
// as the default everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define FERROWYND_LIBRARY_CALL __stdcall
#else
#define FERROWYND_LIBRARY_CALL
#endif

namespace ferrowynd::os {

long processId();
std::tm utcTime(std::time_t t);
std::tm localTime(std::time_t t);

enum class Stream { Input, Error };
bool isTerminal(Stream stream);
// Standard output and error pass bytes unchanged (Windows would put a CR before every LF), so the
// console's rows and files are the same bytes on every system.
void useBinaryOutput();

// The folder that holds the running program, or empty when the system does not say.
std::string programFolder();

// The per-user folder for state the programs keep (the audit log), or empty when none is known:
// $XDG_STATE_HOME, else $HOME/.local/state on POSIX; %LOCALAPPDATA% on Windows.
std::string userStateFolder();

// A shared library loaded at run time (dlopen, LoadLibrary), unloaded when this goes.
class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    ~SharedLibrary();

    // A name without a folder is looked up where the system looks for libraries. On failure *why holds
    // the system's reason (without the name).
    bool load(const std::string& name, std::string* why);
    bool loaded() const { return handle_ != nullptr; }
    // The address of an exported function or variable, or null.
    void* symbol(const char* name) const;
    template <typename T>
    bool bind(const char* name, T* out) const {
        void* address = symbol(name);
        *out = reinterpret_cast<T>(address);
        return address != nullptr;
    }

private:
    void unload();
    void* handle_ = nullptr;
};

// An exclusive lock on a lock file (made when missing) for this object's lifetime, among processes;
// without the lock when the file cannot be opened.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    void* handle_ = nullptr;  // the Windows file handle
    int fd_ = -1;             // the POSIX descriptor
};

}  // namespace ferrowynd::os
