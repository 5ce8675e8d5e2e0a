// axohost: a small audio host for libaxotech.so. It loads the library the
// way a host does (dlopen, the three exports), lists its technologies with
// their parameters as a host sees them, and runs audio files through them.
#include <cstdio>
#include <exception>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "command_line.h"
#include "host_commands.h"

namespace {

const char* kUsage =
    "usage: axohost [--library PATH] [--quiet] COMMAND [ARGS...]\n"
    "\n"
    "A small audio host for the technology library: it loads the library\n"
    "the way a host does and drives its technologies through their host\n"
    "interface only.\n"
    "\n"
    "Commands (axohost COMMAND --help shows each one's options):\n"
    "  list [ID] [--state]         list every technology, or only the one named\n"
    "                              ID, with its parameters: range and default in\n"
    "                              real units and host values, options, text;\n"
    "                              --state adds the values an object reads back\n"
    "  process ID IN -o OUT [...]  run the audio file IN through technology ID\n"
    "                              and write OUT\n"
    "  generate -o OUT [...]       write a test signal (sine sweeps and noise\n"
    "                              bursts)\n"
    "  levels FILE...              print each file's peak and RMS level per\n"
    "                              channel\n"
    "\n"
    "Options, before or after the command:\n"
    "  --library PATH  the library to load (default: libaxotech.so beside the\n"
    "                  program or in the folder above it, as in the build\n"
    "                  folder, else on the dynamic loader's search path)\n"
    "  -q, --quiet     print only errors and warnings (no report, no progress)\n"
    "  -h, --help      show this text (after a command: that command's)\n"
    "  --version       show the program's version\n"
    "Options take their value as --opt VALUE or --opt=VALUE; -- ends the\n"
    "options (for file names that begin with -).\n"
    "\n"
    "Exit status: 0 success; 1 the library, a technology or a file refused\n"
    "(unknown technology or parameter, a value the technology refused, a rate\n"
    "or channel count it does not render, a file that cannot be read or\n"
    "written, an output that would replace an input or an existing file; no\n"
    "output file is left behind); 2 bad command line.\n";

const char* kListUsage =
    "usage: axohost list [ID] [--state [--rate HZ] [--channels N]]\n"
    "\n"
    "Lists every technology of the library, or only the one named ID, with\n"
    "its parameters as a host sees them: per parameter its range and default\n"
    "in real units (dB, Hz, samples, or plain numbers; hundredths shown as\n"
    "0.00 to 1.00) with the host values that --set takes, option parameters\n"
    "as their option identifiers, text parameters as text.\n"
    "\n"
    "  --state         also show the value each parameter reads back from a\n"
    "                  new object after Init (these differ from the declared\n"
    "                  defaults for several parameters)\n"
    "  --rate HZ       the rate of that Init (48000)\n"
    "  --channels N    the channel count of that Init (2)\n";

struct ListOptions {
  bool state = false;
  int32_t rate = 48000, channels = 2;
};

void ListTechnology(const axohost::DspLibrary& lib, const std::string& id, const ListOptions& options) {
  std::printf("technology \"%s\"\n", id.c_str());
  axohost::Tech tech(lib, id.c_str());
  if (!tech) {
    std::printf("  (not available in this build)\n");
    return;
  }
  std::printf("  name %s, version 0x%08X, library version 0x%08X, block size %d\n", tech->GetName(),
              tech->GetVersion(), tech->GetLibraryVersion(), tech->GetBlockSize());
  bool initialised = false;
  if (options.state) {
    initialised = tech->Init(options.channels, options.rate);
    std::printf("  values read back after Init(%d channels, %d Hz)%s\n", options.channels, options.rate,
                initialised ? "" : ": Init refused, values as constructed");
  }
  const AXODSPParamInfo* list = nullptr;
  const int32_t n = tech->GetParameterList(&list);
  std::printf("  %d parameters\n", n);
  for (int32_t i = 0; i < n; ++i) {
    const AXODSPParamInfo& p = list[i];
    std::string line = std::string("  \"") + p.identifier + "\" ";
    std::string now;
    if (p.displayKind == AXODSP_DISPLAY_OPTIONS) {
      line += "options " + axohost::OptionList(p);
      if (p.defaultValue >= 0 && p.defaultValue < p.optionCount && p.options != nullptr)
        line += std::string(", default \"") + p.options[p.defaultValue] + "\"";
      const char* back = nullptr;
      if (options.state) now = tech->GetParameterText(p.identifier, &back) && back != nullptr
                                   ? std::string("\"") + back + "\"" : "(none)";
    } else if (axohost::IsTextParameter(id, p.identifier)) {
      line += "text (a file path)";
      if (options.state) now = "(text values are not read back)";
    } else {
      line += axohost::DescribeRange(p) + ", default " + axohost::FormatValue(p, p.defaultValue);
      if (p.displayKind != AXODSP_DISPLAY_PLAIN) line += " (" + std::to_string(p.defaultValue) + ")";
      int32_t v = 0;
      if (options.state)
        now = tech->GetParameterInt(p.identifier, &v)
                  ? axohost::FormatValue(p, v) + (p.displayKind != AXODSP_DISPLAY_PLAIN ? " (" + std::to_string(v) + ")" : "")
                  : "(none)";
    }
    if (options.state) line += "; reads back " + now;
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int Main(int argc, char** argv) {
  axohost::Globals globals;
  globals.libPath = axohost::DefaultLibraryPath();
  bool exitNow = false;
  int next = argc;
  const auto table = axohost::OptionTable({});
  // The program's own options end at the command's name; the command then
  // parses the rest, the shared options included.
  const std::string e = cmdline::Parse(
      argc, argv, "qh", table.data(),
      [&](int opt, const char* arg) -> std::string {
        axohost::SharedOptionSeen(opt, arg, kUsage, &globals, &exitNow);
        return exitNow ? "-" : "";
      },
      nullptr, "axohost", true, &next);
  if (exitNow) return axohost::kExitOk;
  if (!e.empty()) {
    std::fprintf(stderr, "axohost: %s (see axohost --help)\n", e.c_str());
    return axohost::kExitUsage;
  }
  if (next >= argc) {
    std::fprintf(stderr, "axohost: no command given\n%s", kUsage);
    return axohost::kExitUsage;
  }
  const std::string command = argv[next];
  const int cargc = argc - next;
  char** cargv = argv + next;
  if (command == "generate") return axohost::GenerateCommand(globals, cargc, cargv);
  if (command == "levels") return axohost::LevelsCommand(globals, cargc, cargv);
  if (command == "process") return axohost::ProcessCommand(globals, cargc, cargv);
  if (command != "list") {
    std::fprintf(stderr, "axohost: unknown command '%s' (see axohost --help)\n", command.c_str());
    return axohost::kExitUsage;
  }
  std::vector<std::string> args;
  ListOptions listOptions;
  enum { kState = 1, kRate, kChannels };
  const auto listTable = axohost::OptionTable({{"state", no_argument, nullptr, kState},
                                               {"rate", required_argument, nullptr, kRate},
                                               {"channels", required_argument, nullptr, kChannels}});
  const std::string le = cmdline::Parse(
      cargc, cargv, "qh", listTable.data(),
      [&](int opt, const char* arg) -> std::string {
        if (axohost::SharedOptionSeen(opt, arg, kListUsage, &globals, &exitNow)) return exitNow ? "-" : "";
        char* end = nullptr;
        const long v = arg != nullptr ? std::strtol(arg, &end, 10) : 0;
        const bool number = arg != nullptr && *arg != '\0' && *end == '\0';
        switch (opt) {
          case kState: listOptions.state = true; return "";
          case kRate:
            if (!number || v < 1 || v > 384000) return "--rate takes 1 to 384000";
            listOptions.rate = static_cast<int32_t>(v);
            return "";
          case kChannels:
            if (!number || v < 1 || v > 32) return "--channels takes 1 to 32";
            listOptions.channels = static_cast<int32_t>(v);
            return "";
          default: return "unknown list option";
        }
      },
      &args, "list");
  if (exitNow) return axohost::kExitOk;
  if (!le.empty()) {
    std::fprintf(stderr, "axohost: %s (see axohost list --help)\n", le.c_str());
    return axohost::kExitUsage;
  }
  if (args.size() > 1) {
    std::fprintf(stderr, "axohost: list takes at most one identifier (see axohost list --help)\n");
    return axohost::kExitUsage;
  }
  const std::string& libPath = globals.libPath;

  axohost::DspLibrary lib(libPath);
  if (!lib.ok()) {
    std::fprintf(stderr, "axohost: cannot load %s: %s\n", libPath.c_str(), lib.error().c_str());
    return axohost::kExitFailed;
  }
  std::vector<std::string> ids;
  lib.enumerate([](const char* id, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(id); },
                &ids);
  if (args.size() == 1) {
    bool known = false;
    for (const std::string& id : ids) known = known || id == args[0];
    if (!known) {
      std::fprintf(stderr, "axohost: the library has no technology \"%s\"\n", args[0].c_str());
      return axohost::kExitFailed;
    }
    axohost::Tech tech(lib, args[0].c_str());
    if (!tech) {
      std::fprintf(stderr, "axohost: technology \"%s\" cannot be created\n", args[0].c_str());
      return axohost::kExitFailed;
    }
    ListTechnology(lib, args[0], listOptions);
    return 0;
  }
  for (const std::string& id : ids) ListTechnology(lib, id, listOptions);
  return 0;
}

// No exception (an allocation that fails, a library error) ends the program
// without a message: it is reported and the exit status is 1.
int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", "axohost");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", "axohost", e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected error\n", "axohost");
  }
  return 1;
}
