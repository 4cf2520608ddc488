// The facts about the client that the login reports to the server (the
// process's user, the machine, the program), and the directory of the core
// library itself. Used by the connection's login.
#pragma once

#include <string>

namespace zorvo {

// Each is decoded from UTF-8 and ends with one 0 character that counts in
// its length, the form in which the login sends it; empty on any failure.
//
// The login name of the process's real user.
std::wstring getUserName();
// The host name, at most 64 bytes (a longer name is used as the system cuts
// it).
std::wstring getMachineName();
// The first word of /proc/self/comm, cut after its last '/' or '\'.
std::wstring getExecutableName();

// The directory of the file the core library was loaded from, before its
// last '/' or '\'; empty when it cannot be found.
std::string getLibraryPath();

}  // namespace zorvo
