#pragma once
// What the soft PLC needs of its system: TCP on 127.0.0.1, a wait for
// readable sockets, a sleep, the file move of its status file, and its
// standard input read without blocking. softplc_net_posix.cpp has them on
// POSIX, win32/softplc_net.cpp on Winsock and the Win32 API.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace softplc::net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

// Once, before any other call; false when the system offers no sockets.
bool Start();
// A listening socket on 127.0.0.1:port (0: a free port, then in bound).
Socket Listen(int port, int& bound);
// A client of listener, or kNoSocket; answers go out without delay (TCP_NODELAY).
Socket Accept(Socket listener);
// What arrived on a readable socket: the bytes (up to size); 0 when the peer
// closed, negative on an error.
long Receive(Socket socket, std::uint8_t* bytes, std::size_t size);
// All of bytes, or as many as the peer takes before it goes.
void SendAll(Socket socket, const std::uint8_t* bytes, std::size_t size);
void Close(Socket socket);
// Waits at most ms for any of sockets to become readable; readable[i] tells
// which. False on a timeout or an error.
bool WaitReadable(const std::vector<Socket>& sockets, int ms, std::vector<bool>& readable);
void SleepMs(int ms);
// Moves from over to, replacing it.
bool MoveOver(const std::string& from, const std::string& to);

// Standard input, read without blocking: appends what arrived to text; false
// once it is closed.
bool ReadStandardInput(std::string& text);

}  // namespace softplc::net
