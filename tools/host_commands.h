// The host program's commands beyond listing: process an audio file through
// a technology, generate a test signal, report levels of audio files.
#pragma once

#include <getopt.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "axo_host_library.h"

namespace axohost {

// Exit codes of every command.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the library, a technology or a file refused
constexpr int kExitUsage = 2;   // bad command line

// The library to load when --library names none: libaxotech.so in the
// program's own folder or the one above it (the build folder's layout:
// build/<type>/tools/axohost beside build/<type>/libaxotech.so), else the
// bare name for the dynamic loader's search path.
std::string DefaultLibraryPath();

// Options that every command takes as well as the program itself.
struct Globals {
  std::string libPath = "libaxotech.so";  // --library PATH (main starts from DefaultLibraryPath)
  bool quiet = false;                     // --quiet: errors and warnings only
};

// Parameters in their real units. Display kind 2 is hundredths (host
// value 100 = 1.00), kind 4 tenths of a decibel for the speaker suite's
// gains (host value = dB x scale), kind 3 thousandths of a decibel
// ("ZPH-Gain"), plain values are the value itself (Hz, samples, switches
// and counts, as the identifier says).
// A host value in real units, e.g. "-4.2 dB", "0.25", "150 samples".
std::string FormatValue(const AXODSPParamInfo& p, int64_t hostValue);
// The declared range in real units with the host values behind it, e.g.
// "-42.0 dB to 0.0 dB (host values -420 to 0, tenths of a dB)".
std::string DescribeRange(const AXODSPParamInfo& p);
// "\"A\", \"B\", \"C\"".
std::string OptionList(const AXODSPParamInfo& p);
// Parameters that take a text (a file path); the parameter record does not
// tell them apart from integers.
bool IsTextParameter(const std::string& techId, const std::string& id);

// Each command parses its own arguments: argv[0] is the command's name.
// `process IDENTIFIER IN -o OUT [--set ID=VALUE]... [--format F] [--latency N] [--force]`
int ProcessCommand(Globals globals, int argc, char** argv);
// `generate -o OUT [--rate HZ] [--channels N] [--seconds S] [--force]`
int GenerateCommand(Globals globals, int argc, char** argv);
// `levels FILE...`
int LevelsCommand(Globals globals, int argc, char** argv);

// getopt_long tables: a command's own options followed by those every
// command shares (--library, --quiet/-q, --help/-h, --version) and the
// closing entry.
// Values of the shared long options without a letter.
enum SharedOption { kOptLibrary = 1000, kOptVersion };
std::vector<struct option> OptionTable(std::initializer_list<struct option> own);
// Handles a shared option; false when `opt` is none of them. --help and
// --version print their text here and set *exitNow.
bool SharedOptionSeen(int opt, const char* arg, const char* usage, Globals* globals, bool* exitNow);
void PrintVersion();

}  // namespace axohost
