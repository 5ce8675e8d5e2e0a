// axohost: a small audio host for libaxotech.so. It loads the library the
// way a host does (dlopen, the three exports), lists its technologies with
// their parameters as a host sees them, and runs audio files through them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "axo_host_library.h"
#include "host_commands.h"

namespace {

// Printed to stdout with status 0 for --help, and to stderr after the message of a command-line
// error in main.
const char* kUsage =
    "usage: axohost [--library PATH] COMMAND ...\n"
    "\n"
    "A small audio host for the technology library: it loads the library\n"
    "the way a host does and drives its technologies through their host\n"
    "interface only.\n"
    "\n"
    "Commands:\n"
    "  list [ID]        list every technology, or only the one named ID, with\n"
    "                   its parameters as a host sees them: identifier,\n"
    "                   display kind, minimum, maximum, default, scale and\n"
    "                   option identifiers\n"
    "  process ID IN OUT [--set PARAM=VALUE]... [--format float|pcm16|pcm24]\n"
    "                   [--latency N] [--quiet]\n"
    "                   run the audio file IN (any format libsndfile reads)\n"
    "                   through technology ID at the file's rate and channel\n"
    "                   count and write OUT (WAV, float by default). Each\n"
    "                   --set is applied after Init, in order: an option\n"
    "                   parameter takes an option identifier or its index, any\n"
    "                   other an integer in the host units that list shows, or\n"
    "                   a text (a file path). The output is aligned with the\n"
    "                   input: the technology's latency (known for the built-in\n"
    "                   technologies, or --latency N frames) is taken off its\n"
    "                   start and the tail is flushed with silence.\n"
    "  generate OUT [--rate HZ] [--channels N] [--seconds S]\n"
    "                   write a test signal (sine sweeps and noise bursts)\n"
    "  levels FILE...   print each file's peak and RMS level per channel\n"
    "\n"
    "  --library PATH  the library to load (default: libaxotech.so on the\n"
    "                  dynamic loader's search path)\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 success; 1 the library, a technology or a file refused\n"
    "(unknown technology or parameter, a value the technology refused, a rate\n"
    "or channel count it does not render, a file that cannot be read or\n"
    "written; no output file is left behind); 2 bad command line.\n";

// Labels for the listing; a kind without a case prints as "?", so the listing goes on.
const char* KindName(int32_t kind) {
  switch (kind) {
    case AXODSP_DISPLAY_PLAIN: return "plain";
    case AXODSP_DISPLAY_OPTIONS: return "options";
    case AXODSP_DISPLAY_HUNDREDTHS: return "x100";
    case AXODSP_DISPLAY_DECIBELS: return "dB";
    case AXODSP_DISPLAY_SCALED: return "scaled";
    default: return "?";
  }
}

// Creates its own object for the listing and destroys it on return; Init is not called, so the
// records are those of a fresh object. A failed creation is only noted in the text, which lets a
// full listing go on to the next identifier.
void ListTechnology(const axohost::DspLibrary& lib, const std::string& id) {
  std::printf("technology \"%s\"\n", id.c_str());
  axohost::Tech tech(lib, id.c_str());
  if (!tech) {
    std::printf("  (not available in this build)\n");
    return;
  }
  std::printf("  name %s, version 0x%08X, library version 0x%08X, block size %d\n", tech->GetName(),
              tech->GetVersion(), tech->GetLibraryVersion(), tech->GetBlockSize());
  const AXODSPParamInfo* list = nullptr;
  // The call points list at records this code neither copies nor frees, so they are read only
  // while tech is alive.
  const int32_t n = tech->GetParameterList(&list);
  std::printf("  %d parameters\n", n);
  for (int32_t i = 0; i < n; ++i) {
    const AXODSPParamInfo& p = list[i];
    std::printf("  \"%s\" kind=%s min=%d max=%d default=%d scale=%g", p.identifier, KindName(p.displayKind),
                p.minimum, p.maximum, p.defaultValue, static_cast<double>(p.scale));
    if (p.optionCount > 0 && p.options != nullptr) {
      std::printf(" options=");
      // The comma goes before each option but the first: two options print as "A","B".
      for (int32_t k = 0; k < p.optionCount; ++k) std::printf("%s\"%s\"", k ? "," : "", p.options[k]);
    }
    std::printf("\n");
  }
}

}  // namespace

// Options of the program itself are recognised only before the first plain word; from there on
// everything is kept for the command. In "--library X process ID IN OUT --quiet", X becomes
// libPath and --quiet reaches ProcessCommand untouched.
int main(int argc, char** argv) {
  std::string libPath = "libaxotech.so";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (args.empty() && (a == "--help" || a == "-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args.empty() && a == "--library") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "axohost: --library needs a path\n%s", kUsage);
        return axohost::kExitUsage;
      }
      // Steps over the path so that it is not taken for the command; if the option is repeated,
      // the last path wins.
      libPath = argv[++i];
      continue;
    }
    if (args.empty() && !a.empty() && a[0] == '-') {
      std::fprintf(stderr, "axohost: unknown option '%s'\n%s", a.c_str(), kUsage);
      return axohost::kExitUsage;
    }
    args.push_back(a);
  }
  // With no command the program lists everything. From here args has at least one element and is
  // not changed again, so the reference to args[0] stays valid.
  if (args.empty()) args.push_back("list");
  const std::string& command = args[0];
  // These two commands work on audio files alone and run without the library; process loads it
  // itself, once its arguments are checked.
  if (command == "generate") return axohost::GenerateCommand(args);
  if (command == "levels") return axohost::LevelsCommand(args);
  if (command == "process") return axohost::ProcessCommand(libPath, args);
  // Only list gets past this test, as the other commands have returned.
  if (command != "list" && command != "process") {
    std::fprintf(stderr, "axohost: unknown command '%s'\n%s", command.c_str(), kUsage);
    return axohost::kExitUsage;
  }
  if (command == "list" && args.size() > 2) {
    std::fprintf(stderr, "axohost: list takes at most one identifier\n%s", kUsage);
    return axohost::kExitUsage;
  }

  // Declared before any Tech, so it is destroyed after them: their destructors call into the
  // library, which must still be loaded.
  axohost::DspLibrary lib(libPath);
  if (!lib.ok()) {
    std::fprintf(stderr, "axohost: cannot load %s: %s\n", libPath.c_str(), lib.error().c_str());
    return axohost::kExitFailed;
  }
  std::vector<std::string> ids;
  // A lambda without captures converts to the plain callback pointer, and the vector travels
  // through the context argument. Each identifier is copied into a string during the callback.
  lib.enumerate([](const char* id, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(id); },
                &ids);
  if (args.size() == 2) {
    bool known = false;
    for (const std::string& id : ids) known = known || id == args[1];
    if (!known) {
      std::fprintf(stderr, "axohost: the library has no technology \"%s\"\n", args[1].c_str());
      return axohost::kExitFailed;
    }
    // A trial creation, so that a named technology that cannot be created ends with status 1;
    // ListTechnology would only print a note. This object lives on beside the one ListTechnology
    // makes.
    axohost::Tech tech(lib, args[1].c_str());
    if (!tech) {
      std::fprintf(stderr, "axohost: technology \"%s\" cannot be created\n", args[1].c_str());
      return axohost::kExitFailed;
    }
    ListTechnology(lib, args[1]);
    return 0;
  }
  // In a full listing an unavailable technology does not change the status, which stays 0.
  for (const std::string& id : ids) ListTechnology(lib, id);
  return 0;
}
