// axohost: a small audio host for libaxotech.so. It loads the library the
// way a host does (dlopen, the three exports) and lists its technologies
// with their parameters as a host sees them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "axo_host_library.h"

namespace {

const char* kUsage =
    "usage: axohost [--library PATH] [list [IDENTIFIER]]\n"
    "\n"
    "Loads the technology library and lists its technologies; for each one\n"
    "that can be created, its parameters as a host sees them: identifier,\n"
    "display kind, minimum, maximum, default, scale and option identifiers.\n"
    "\n"
    "  --library PATH  the library to load (default: libaxotech.so on the\n"
    "                  dynamic loader's search path)\n"
    "  list [ID]       list every technology, or only the one named ID\n"
    "  --help          show this text\n"
    "\n"
    "Exit status: 0 success, 1 the library or a named technology could not\n"
    "be loaded or created, 2 bad command line.\n";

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
  const int32_t n = tech->GetParameterList(&list);
  std::printf("  %d parameters\n", n);
  for (int32_t i = 0; i < n; ++i) {
    const AXODSPParamInfo& p = list[i];
    std::printf("  \"%s\" kind=%s min=%d max=%d default=%d scale=%g", p.identifier, KindName(p.displayKind),
                p.minimum, p.maximum, p.defaultValue, static_cast<double>(p.scale));
    if (p.optionCount > 0 && p.options != nullptr) {
      std::printf(" options=");
      for (int32_t k = 0; k < p.optionCount; ++k) std::printf("%s\"%s\"", k ? "," : "", p.options[k]);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string libPath = "libaxotech.so";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--library") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "axohost: --library needs a path\n%s", kUsage);
        return 2;
      }
      libPath = argv[++i];
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "axohost: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
    args.push_back(a);
  }
  if (args.empty()) args.push_back("list");
  if (args[0] != "list" || args.size() > 2) {
    std::fprintf(stderr, "axohost: unknown command '%s'\n%s", args[0].c_str(), kUsage);
    return 2;
  }

  axohost::DspLibrary lib(libPath);
  if (!lib.ok()) {
    std::fprintf(stderr, "axohost: cannot load %s: %s\n", libPath.c_str(), lib.error().c_str());
    return 1;
  }
  std::vector<std::string> ids;
  lib.enumerate([](const char* id, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(id); },
                &ids);
  if (args.size() == 2) {
    bool known = false;
    for (const std::string& id : ids) known = known || id == args[1];
    if (!known) {
      std::fprintf(stderr, "axohost: the library has no technology \"%s\"\n", args[1].c_str());
      return 1;
    }
    axohost::Tech tech(lib, args[1].c_str());
    if (!tech) {
      std::fprintf(stderr, "axohost: technology \"%s\" cannot be created\n", args[1].c_str());
      return 1;
    }
    ListTechnology(lib, args[1]);
    return 0;
  }
  for (const std::string& id : ids) ListTechnology(lib, id);
  return 0;
}
