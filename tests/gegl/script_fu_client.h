// GIMP's Script-Fu server, started by the test inside the GIMP it runs, reached over
// 127.0.0.1: the server listens on a port the system picks, which the test reads from the
// sockets of that GIMP's own processes, so no port is guessed and none is shared.
#pragma once

#include <string>

namespace testgegl {

// The port the Script-Fu server listens on in the GIMP whose command line holds marker
// (the test's folder), or 0 while there is none.
int ScriptFuPort(const std::string& marker);

// Runs one Scheme command through the server at port; true with *result its printed value,
// false with *result the error or what went wrong on the way, within seconds.
bool ScriptFu(int port, const std::string& command, std::string* result, int seconds = 60);

}  // namespace testgegl
