// The host program's commands beyond listing: process an audio file through
// a technology, generate a test signal, report levels of audio files.
#pragma once

#include <string>
#include <vector>

#include "axo_host_library.h"

namespace axohost {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the library, a technology or a file refused
constexpr int kExitUsage = 2;   // bad command line

// `process IDENTIFIER IN OUT [--set ID=VALUE]... [--format F] [--latency N] [--quiet]`
int ProcessCommand(const std::string& libPath, const std::vector<std::string>& args);
// `generate OUT [--rate HZ] [--channels N] [--seconds S]`
int GenerateCommand(const std::vector<std::string>& args);
// `levels FILE...`
int LevelsCommand(const std::vector<std::string>& args);

}  // namespace axohost
