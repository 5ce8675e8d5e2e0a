// Drives the built shared library exactly as a host does: public header,
// dlopen, the three exports. Nothing of the library is linked in.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "axo_host_library.h"
#include "host/support/test_library.h"

namespace {

using axohost::DspLibrary;
using axohost::Tech;

using hosttest::Lib;

TEST(HostLoad, LibraryLoadsWithAllExportsResolved) {
  // Checked on its own so that a failed load reports the loader's message.
  ASSERT_TRUE(Lib().ok()) << Lib().error();
}

TEST(HostLoad, ExportsExactlyTheThreeFunctions) {
  // Lists only the dynamic symbols that the library itself defines, so imported functions do not
  // count as exports.
  const std::string cmd = std::string(AXOTECH_NM) + " -D --defined-only " + AXOTECH_LIBRARY_PATH;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> functions;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char addr[64], type[8], name[900];
    // Each width leaves room for the terminating zero. Lines without an address, a type and a name
    // are skipped.
    if (std::sscanf(line, "%63s %7s %899s", addr, type, name) != 3) continue;
    // Keeps code symbols: T and t for text, W for weak and i for indirect functions. Exported data
    // would not be noticed here.
    if (type[0] == 'T' || type[0] == 't' || type[0] == 'W' || type[0] == 'i') functions.insert(name);
  }
  // Catches a failed nm run, which would otherwise look like a library with the wrong exports.
  ASSERT_EQ(pclose(p), 0);
  const std::set<std::string> want = {"AXOTechCreateProcess", "AXOTechDestroyProcess", "AXOTechEnumProcesses"};
  EXPECT_EQ(functions, want);
}

TEST(HostExports, EnumeratesBothTechnologiesInOrderWithContext) {
  ASSERT_TRUE(Lib().ok());
  std::vector<std::pair<std::string, void*>> seen;
  // A lambda without captures converts to the plain function pointer the export takes, so the
  // results have to travel through the context pointer.
  Lib().enumerate(
      [](const char* id, void* ctx) {
        static_cast<std::vector<std::pair<std::string, void*>>*>(ctx)->emplace_back(id, ctx);
      },
      &seen);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "AXO Tessaro");
  EXPECT_EQ(seen[1].first, "QEL ZPH");
  EXPECT_EQ(seen[0].second, &seen);
  EXPECT_EQ(seen[1].second, &seen);
  // A null callback is tolerated and adds nothing.
  Lib().enumerate(nullptr, &seen);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(HostExports, CreationRefusesEverythingButExactIdentifiers) {
  ASSERT_TRUE(Lib().ok());
  // Near misses in letter case, trailing characters and length; a prefix match in either direction
  // would let some of them through.
  const char* refused[] = {"axo tessaro", "AXO Tessaro ", "AXO Tessaro3", "AXO", "", "QEL ZPHX", "qel zph", "QEL ZP"};
  for (const char* id : refused) {
    // A non-null start value that is never dereferenced, so a null afterwards proves that create
    // cleared it.
    IAXODSP* obj = reinterpret_cast<IAXODSP*>(0x10);
    EXPECT_FALSE(Lib().create(id, &obj)) << '"' << id << '"';
    EXPECT_EQ(obj, nullptr) << '"' << id << '"';
  }
  IAXODSP* obj = reinterpret_cast<IAXODSP*>(0x10);
  EXPECT_FALSE(Lib().create(nullptr, &obj));
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(Lib().create("AXO Tessaro", nullptr));
  // Destroying null must be harmless.
  Lib().destroy(nullptr);
}

TEST(HostExports, KnownIdentifiersCreateObjectsNamedAfterThemWhenAvailable) {
  ASSERT_TRUE(Lib().ok());
  for (const char* id : {"AXO Tessaro", "QEL ZPH"}) {
    IAXODSP* obj = reinterpret_cast<IAXODSP*>(0x10);
    const bool made = Lib().create(id, &obj);
    // The return value and the pointer must agree, whether or not the object could be made.
    EXPECT_EQ(made, obj != nullptr) << id;
    if (!made) continue;  // technology not part of this build yet
    EXPECT_STREQ(obj->GetName(), id);
    Lib().destroy(obj);
  }
}

}  // namespace
