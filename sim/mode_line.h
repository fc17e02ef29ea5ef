#pragma once
// The handheld's GPS mode line, as a unix stream socket beside the
// emulated chip's link. A client connects, writes "1\n" (reset the chip
// into its boot ROM in update mode) or "0\n" (reset it into normal
// running), and reads "ok\n" once the chip has been reset, or "error\n" for
// anything else. gps-chip-sim-control is that client on the command line,
// so that the updater's --gps-control runs it as CMD 1 / CMD 0.
#include <string>

namespace ModeLine {

// The emulator's end: a listening socket at path (replacing a stale socket
// there, never another kind of file).
struct Server {
  int fd = -1;
  std::string path;
};

bool PathFits(const std::string& path);  // short enough for a unix socket's address
// Listens at path, replacing a socket a stopped emulator left there; false
// (and *error) for another file there or a socket another emulator serves.
bool Listen(Server& s, const std::string& path, std::string* error);
void Close(Server& s);  // removes the socket file
// Takes one waiting client, if any, and reads its request: returns 0 or 1
// with *client open for Answer, or -1 (no client, or a bad request, which
// has been answered and closed).
int Accept(Server& s, int* client);
void Answer(int client);  // "ok", then closes the client

// The client's end: sends value (0 or 1) and waits for the answer; false
// (and *error) when no emulator answers at path.
bool Request(const std::string& path, int value, std::string* error);

}  // namespace ModeLine
