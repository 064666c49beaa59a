// The system layer on POSIX systems.
#ifndef _WIN32

#include "core/os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace ferrowynd::os {

long processId() { return static_cast<long>(::getpid()); }

// gmtime_r fills a caller-owned struct instead of a shared static one; if it fails, the
// zero-initialised out is returned unchanged.
std::tm utcTime(std::time_t t) {
    std::tm out{};
    ::gmtime_r(&t, &out);
    return out;
}

std::tm localTime(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

// Any stream other than Input is judged by standard error, so redirecting standard output to a
// file does not change the answer.
bool isTerminal(Stream stream) { return ::isatty(stream == Stream::Input ? STDIN_FILENO : STDERR_FILENO) != 0; }

// POSIX streams make no text/binary distinction, so there is nothing to switch.
void useBinaryOutput() {}

std::string programFolder() {
    std::error_code ec;
    // /proc/self/exe exists on Linux; where it does not, ec is set and the result is an empty
    // string.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// XDG_STATE_HOME wins over HOME; a variable set to an empty string counts as unset, and with
// neither set the result is empty.
std::string userStateFolder() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.local/state";
    return {};
}

bool SharedLibrary::load(const std::string& name, std::string* why) {
    unload();
    ::dlerror();
    // RTLD_NOW resolves every symbol now, so a missing one fails the load rather than the first
    // call; RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) return true;
    const char* e = ::dlerror();
    std::string text = e ? e : "could not be loaded";
    // dlerror usually starts with the name itself; the callers put the name in front once.
    const std::string prefix = name + ": ";
    // For example, name "libvisa.so" with dlerror "libvisa.so: cannot open shared object file"
    // leaves "cannot open shared object file".
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    if (why) *why = text;
    return false;
}

void* SharedLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    ::dlerror();
    return ::dlsym(handle_, name);
}

void SharedLibrary::unload() {
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
}

FileLock::FileLock(const std::string& path) {
    // Creates the file when it is absent; O_CLOEXEC keeps child processes from inheriting the
    // descriptor and with it the lock.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
        // Blocks until the exclusive lock is held, retrying only when a signal interrupts; any
        // other failure leaves fd_ open but unlocked.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
}

FileLock::~FileLock() {
    // Closing the descriptor is what releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace ferrowynd::os

#endif
