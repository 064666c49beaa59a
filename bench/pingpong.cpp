// The ceiling of vxi11_bench: a bare TCP ping-pong on loopback with the message sizes of the VXI-11
// exchanges, TCP_NODELAY, blocking send/recv, an echo server of its own on a thread, or with --process
// in a process of its own (as ferrowynd-sim serve is to our client).
// It reads commands from standard input, one a line, and answers each with one line:
//   run SECONDS REQ:REP[,REQ:REP...]   one operation is the exchanges in turn (REQ bytes sent, REP bytes
//                                      back); prints the operations per second
//   quit
// A request starts with its own length and the length of its reply (two big-endian words).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void putWord(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t wordAt(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Receives until size bytes are in; what came beyond them stays in buf after them.
bool receiveAtLeast(int fd, std::vector<std::uint8_t>& buf, std::size_t& have, std::size_t size) {
    while (have < size) {
        const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
        if (n <= 0) return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

void setNoDelay(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void echo(int fd) {
    setNoDelay(fd);
    std::vector<std::uint8_t> buf(1 << 20);
    std::vector<std::uint8_t> reply(1 << 20);
    std::size_t have = 0;
    for (;;) {
        if (!receiveAtLeast(fd, buf, have, 8)) break;
        const std::size_t length = wordAt(buf.data());
        const std::size_t replyLength = wordAt(buf.data() + 4);
        if (length < 8 || length > buf.size() || replyLength < 4 || replyLength > reply.size()) break;
        if (!receiveAtLeast(fd, buf, have, length)) break;
        std::memmove(buf.data(), buf.data() + length, have - length);
        have -= length;
        putWord(reply.data(), static_cast<std::uint32_t>(replyLength));
        if (!sendAll(fd, reply.data(), replyLength)) break;
    }
    ::close(fd);
}

struct Exchange {
    std::vector<std::uint8_t> request;
    std::size_t reply = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool ownProcess = argc > 1 && std::strcmp(argv[1], "--process") == 0;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("pingpong: listen");
        return 1;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("pingpong: connect");
        return 1;
    }
    setNoDelay(client);
    const int served = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    std::thread server;
    pid_t child = -1;
    if (ownProcess) {
        child = ::fork();
        if (child == 0) {
            ::close(client);
            echo(served);
            ::_exit(0);
        }
        ::close(served);
    } else {
        server = std::thread(echo, served);
    }

    std::vector<std::uint8_t> in(1 << 20);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, sizes;
        double seconds = 0;
        words >> command >> seconds >> sizes;
        if (command != "run") break;
        std::vector<Exchange> exchanges;
        std::istringstream list(sizes);
        std::string pair;
        while (std::getline(list, pair, ',')) {
            Exchange e;
            const std::size_t colon = pair.find(':');
            e.request.assign(std::max<std::size_t>(8, std::stoul(pair.substr(0, colon))), 'x');
            e.reply = std::max<std::size_t>(4, std::stoul(pair.substr(colon + 1)));
            putWord(e.request.data(), static_cast<std::uint32_t>(e.request.size()));
            putWord(e.request.data() + 4, static_cast<std::uint32_t>(e.reply));
            exchanges.push_back(std::move(e));
        }
        long operations = 0;
        bool ok = !exchanges.empty();
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(seconds);
        while (ok && Clock::now() < end) {
            for (const Exchange& e : exchanges) {
                std::size_t have = 0;
                ok = sendAll(client, e.request.data(), e.request.size()) && receiveAtLeast(client, in, have, e.reply) &&
                     have == e.reply;
                if (!ok) break;
            }
            if (ok) ++operations;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        std::cout << (ok ? operations / elapsed : 0.0) << std::endl;
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    if (server.joinable()) server.join();
    if (child > 0) ::waitpid(child, nullptr, 0);
    return 0;
}
