// Command-line parsing shared by the tools: getopt_long with the GNU rules
// (options and operands in any order, "--opt value" and "--opt=value",
// "--" ends the options), and messages in the tools' own words.
#pragma once

#include <getopt.h>

#include <functional>
#include <string>
#include <vector>

namespace cmdline {

// Parses argv[1..argc) (argv[0] names the program or the command). `on` is
// called with each option's value (its `val` from `longopts`, or its short
// letter) and argument (null when it takes none) and returns an empty text
// to go on, else the reason to stop. Operands go to `operands` in order.
// With `stopAtOperand`, parsing ends at the first operand, which stays in
// argv with everything after it (*next is its index); the caller then
// parses a command. `what` names the options in messages ("process").
// Empty text on success, else the message.
inline std::string Parse(int argc, char** argv, const std::string& shortopts, const struct option* longopts,
                         const std::function<std::string(int, const char*)>& on,
                         std::vector<std::string>* operands, const std::string& what, bool stopAtOperand = false,
                         int* next = nullptr) {
  // Leading ':' reports a missing argument apart from an unknown option;
  // '+' stops at the first operand.
  const std::string opts = std::string(stopAtOperand ? "+:" : ":") + shortopts;
  opterr = 0;
  optind = 0;  // start afresh (glibc): every command parses its own argv
  for (;;) {
    const int c = getopt_long(argc, argv, opts.c_str(), longopts, nullptr);
    if (c == -1) break;
    if (c == '?') {
      const std::string arg =
          optopt != 0 ? std::string("-") + static_cast<char>(optopt) : std::string(argv[optind - 1]);
      return "unknown " + what + " option '" + arg + "'";
    }
    if (c == ':') {
      std::string arg = argv[optind - 1];
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) arg.resize(eq);
      return arg + " needs a value";
    }
    const std::string e = on(c, optarg);
    if (!e.empty()) return e;
  }
  if (stopAtOperand) {
    if (next != nullptr) *next = optind;
    return "";
  }
  for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
  return "";
}

}  // namespace cmdline
