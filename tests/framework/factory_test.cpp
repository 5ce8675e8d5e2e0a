/*
 * Checks the technology factory against a small local table: lookup by name, enumeration and
 * creation from several threads. The rows cover a creator that builds a TestTech, one that throws
 * and the factory's own TechRefuse, so the same TechCreate call is driven through success and both
 * kinds of failure. Objects it hands out go back through TechDestroy. The last test stands apart
 * from the factory and pins vtable offsets of the host interface.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/support/fake_tech.h"
#include "framework/tech_factory.h"

namespace {

std::atomic<int> g_created{0};

bool CreateTest(const char*, IAXODSP** out) {
  *out = new TestTech();
  ++g_created;
  return true;
}
// Leaves the out pointer unwritten, so the "Thrower" case passes just when TechCreate turns the
// exception into false and supplies the null itself.
bool CreateThrows(const char*, IAXODSP**) { throw std::bad_alloc(); }

const axo::TechCreator kRows[] = {
    {"AXO Tessaro", CreateTest},
    {"QEL ZPH", CreateTest},
    {"Thrower", CreateThrows},
    {"Refuser", axo::TechRefuse},
};
constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);

TEST(Factory, ExactWholeTextMatchOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"AXO Tessaro", true}, {"QEL ZPH", true},   {"axo tessaro", false}, {"AXO Tessaro ", false},
      {"AXO Tessarox", false}, {"AXO Tess", false}, {"QEL ZP", false},     {"QEL ZPHX", false},
      {"qel zph", false},    {"", false},         {"Refuser", false},     {"Thrower", false},
  };
  for (const auto& [id, ok] : cases) {
    // Starting from a non-null junk pointer proves that TechCreate writes null on failure; with a
    // null start, an untouched pointer would pass too.
    IAXODSP* obj = reinterpret_cast<IAXODSP*>(0x1);
    EXPECT_EQ(axo::TechCreate(kRows, kCount, id, &obj), ok) << '"' << id << '"';
    EXPECT_EQ(obj != nullptr, ok) << '"' << id << '"';
    axo::TechDestroy(obj);
  }
  IAXODSP* obj = reinterpret_cast<IAXODSP*>(0x1);
  EXPECT_FALSE(axo::TechCreate(kRows, kCount, nullptr, &obj));
  EXPECT_EQ(obj, nullptr);
  EXPECT_FALSE(axo::TechCreate(kRows, kCount, "AXO Tessaro", nullptr));
  axo::TechDestroy(nullptr);
}

TEST(Factory, EnumerationOrderAndContext) {
  std::vector<std::pair<std::string, void*>> calls;
  axo::TechEnumerate(
      kRows, 2,
      [](const char* id, void* ctx) {
        // The lambda captures nothing, so results leave it through ctx alone. Storing ctx beside
        // the name lets the test confirm that the context arrives unchanged.
        static_cast<std::vector<std::pair<std::string, void*>>*>(ctx)->emplace_back(id, ctx);
      },
      &calls);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "AXO Tessaro");
  EXPECT_EQ(calls[1].first, "QEL ZPH");
  EXPECT_EQ(calls[0].second, &calls);
  axo::TechEnumerate(kRows, 2, nullptr, &calls);  // no call, no crash
  EXPECT_EQ(calls.size(), 2u);
}

TEST(Factory, ConcurrentCreationFromManyThreads) {
  // Other tests in the same process also raise the counter through CreateTest, so it is cleared
  // before any thread starts.
  g_created = 0;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k) {
        IAXODSP* obj = nullptr;
        if (axo::TechCreate(kRows, kCount, "QEL ZPH", &obj) && obj != nullptr &&
            std::strcmp(obj->GetName(), "Test") == 0)
          ++ok;
        axo::TechDestroy(obj);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 160);
  // 8 threads times 20 rounds give 160. Matching totals show that a successful call made exactly
  // one object.
  EXPECT_EQ(g_created.load(), 160);
}

// The host reaches every slot through the vtable; pin each slot's place.
template <typename M>
ptrdiff_t SlotOffset(M member) {
  static_assert(sizeof(M) == 2 * sizeof(ptrdiff_t), "Itanium pointer to member");
  ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  return raw[0] - 1;  // a virtual member is stored as 1 + vtable byte offset
}

// Slots are 8 bytes wide and GetName starts at 16, so the slot numbered n sits at 8 * (n + 1):
// Reserved7 at 64, Reserved14 at 120. Adding or reordering a virtual method shifts the later ones
// and breaks built hosts.
TEST(HostAbi, VtableSlotsSitWhereHostsExpectThem) {
  EXPECT_EQ(SlotOffset(&IAXODSP::GetName), 16);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetVersion), 24);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetLibraryVersion), 32);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetBlockSize), 40);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetAuxInfo), 48);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetParameterList), 56);
  EXPECT_EQ(SlotOffset(&IAXODSP::Reserved7), 64);
  EXPECT_EQ(SlotOffset(&IAXODSP::SetParameterInt), 72);
  EXPECT_EQ(SlotOffset(&IAXODSP::SetParameterText), 80);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetParameterInt), 88);
  EXPECT_EQ(SlotOffset(&IAXODSP::GetParameterText), 96);
  EXPECT_EQ(SlotOffset(&IAXODSP::Reserved12), 104);
  EXPECT_EQ(SlotOffset(&IAXODSP::Reserved13), 112);
  EXPECT_EQ(SlotOffset(&IAXODSP::Reserved14), 120);
  EXPECT_EQ(SlotOffset(&IAXODSP::Init), 128);
  EXPECT_EQ(SlotOffset(&IAXODSP::Process), 136);
  EXPECT_EQ(SlotOffset(&AXOTech_UtilBase::AttachUtility), 144);
}

}  // namespace
