// The speaker suite's own declarations and option lists, written down
// independently of the code, with a parser. Shared by the tests of the
// declaration table and of the host-visible parameter list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tx3d_declared {

// The speaker suite's declarations, written down independently of the code:
// index | display name | identifier | group | kind | type | minimum |
// maximum | step | default | option list (with its length). In the quoted
// names \t stands for a tab.
inline const char* const kDeclared = R"TABLE(
| 0 | "Enable\t" | "TX3D-Process Enable" | 0 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 1 | "Headroom Gain (dB)" | "TX3D-Headroom Gain" | 0 | 4 dB | float | -42 | 0 | 0.1 | -9 |  |
| 2 | "Bypass Gain (dB)" | "TX3D-Bypass Gain" | 0 | 4 dB | float | -42 | 0 | 0.1 | 1 |  |
| 3 | "Main Technology" | "TX3D-Main Tech" | 0 | 0 | int | 0 | 0 | 0 | 2 | main technology (6) |
| 4 | "KIVOHD Input Gain (dB)" | "TX3D-KIVOHD Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | 0 |  |
| 5 | "AMHD Input Gain (dB)" | "TX3D-AMHD Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | 0 |  |
| 6 | "RQ3D Input Gain (dB)" | "TX3D-RQ3D Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | -2 |  |
| 7 | "RQHP Input Gain (dB)" | "TX3D-RQHP Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | 0 |  |
| 8 | "GRHD Input Gain (dB)" | "TX3D-GRHD Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | 0 |  |
| 9 | "Link L/R PEQ" | "TX3D-Link PEQ Enable" | 0 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 10 | "LevoraHD Enable\t" | "TX3D-LevoraHD Enable" | 1 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 11 | "LKFS (dB)" | "TX3D-LevoraHD LKFS" | 1 | 4 dB | float | -42 | 0 | 0.1 | -14 |  |
| 12 | "Level Intensity" | "TX3D-LevoraHD Level Intensity" | 1 | 0 | float | 0 | 1 | 0.01 | 0.25 |  |
| 13 | "Parlex Enable\t" | "TX3D-Parlex Enable" | 2 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 14 | "Clarity Gain " | "TX3D-Parlex Clarity Gain" | 2 | 0 | float | 0 | 1 | 0.01 | 0.5 |  |
| 15 | "Processing Gain " | "TX3D-Parlex Process Gain" | 2 | 0 | float | 0.5 | 3 | 0.01 | 1.5 |  |
| 16 | "GrundoHD Enable\t" | "TX3D-GRHD Enable" | 7 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 17 | "Split Analysis Enable" | "TX3D-GRHD Split Analysis Enable" | 7 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 18 | "Level Independent Enable" | "TX3D-GRHD Level Independent Enable" | 7 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 19 | "Compression Level" | "TX3D-GRHD Compressor Level" | 7 | 0 | float | 0 | 1 | 0.01 | 0.25 |  |
| 20 | "Mode" | "TX3D-GRHD Mode" | 7 | 0 | int | 0 | 0 | 0 | 1 | GRHD mode (2) |
| 21 | "Level" | "TX3D-GRHD Level" | 7 | 0 | float | 0 | 1 | 0.01 | 0.3 |  |
| 22 | "Speaker Audio Size" | "TX3D-GRHD Speaker Audio Size" | 7 | 0 | int | 0 | 0 | 0 | 2 | speaker size (10) |
| 23 | "Audio Custom Setting" | "TX3D-GRHD Speaker Audio Custom Size" | 7 | 2 Hz | int | 20 | 600 | 1 | 20 |  |
| 24 | "Speaker Analysis Size" | "TX3D-GRHD Speaker Analysis Size" | 7 | 0 | int | 0 | 0 | 0 | 1 | speaker size (10) |
| 25 | "Analysis Custom Setting" | "TX3D-GRHD Speaker Analysis Custom Size" | 7 | 2 Hz | int | 20 | 600 | 1 | 20 |  |
| 26 | "Reference Offset" | "TX3D-GRHD Reference Offset" | 13 | 4 dB | float | -42 | 18 | 0.1 | 0 |  |
| 27 | "Bass Clarity Level" | "TX3D-GRHD Bass Clarity Level" | 7 | 0 | float | 0 | 1 | 0.01 | 0.5 |  |
| 28 | "Lucen Enable\t" | "TX3D-Lucen Enable" | 7 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 29 | "Lucen Level" | "TX3D-Lucen Level" | 7 | 0 | float | 0 | 1 | 0.01 | 0.1 |  |
| 30 | "Voxline Enable\t" | "TX3D-Voxline Enable" | 4 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 31 | "Voxline Level" | "TX3D-Voxline Level" | 4 | 0 | float | 0 | 1 | 0.01 | 0.4 |  |
| 32 | "Ambrio Level" | "TX3D-Ambrio Level" | 4 | 0 | float | 0 | 1 | 0.01 | 0.6 |  |
| 33 | "AXO3D Space Level" | "TX3D-KIVOHD AXO3D Space Level" | 3 | 0 | float | 0 | 1 | 0.01 | 0.8 |  |
| 34 | "AXO3D Center Level" | "TX3D-KIVOHD AXO3D Center Level" | 3 | 0 | float | 0 | 1 | 0.01 | 0.5 |  |
| 35 | "Apexa Level" | "TX3D-KIVOHD Apexa Level" | 3 | 0 | float | 0 | 1 | 0.01 | 0.4 |  |
| 36 | "Space HPF Enable\t" | "TX3D-Space HPF Enable" | 4 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 37 | "Space HPF Cutoff Freq" | "TX3D-Space HPF Cutoff Freq" | 4 | 0 | int | 0 | 0 | 0 | 2 | space HPF cutoff (10) |
| 38 | "Space HPF Custom Setting" | "TX3D-Space HPF Custom Freq" | 4 | 2 Hz | int | 20 | 800 | 1 | 20 |  |
| 39 | "RQ3D Surround Boost Enable\t" | "TX3D-RQ3D Surround Boost Enable" | 4 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 40 | "RQ Decoder Enable\t" | "TX3D-RQHP RQ Decoder Enable" | 5 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 41 | "RQ Decoder Mode" | "TX3D-RQHP RQ Decoder Mode" | 5 | 0 | int | 0 | 0 | 0 | 0 | RQ decoder mode (2) |
| 42 | "Voxline Enable\t" | "TX3D-RQHP Voxline Enable" | 5 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 43 | "Voxline Level" | "TX3D-RQHP Voxline Level" | 5 | 0 | float | 0 | 1 | 0.01 | 0.2 |  |
| 44 | "GEQ Enable\t" | "TX3D-GEQ Enable" | 6 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 45 | "GEQ Input Gain (dB)" | "TX3D-GEQ Input Gain" | 13 | 4 dB | float | -15 | 0 | 0.1 | -6 |  |
| 46 | "Band0 Gain (dB, 100Hz)" | "TX3D-GEQ 100Hz Gain" | 6 | 4 dB | float | -15 | 15 | 0.1 | 0 |  |
| 47 | "Band1 Gain (dB, 300Hz))" | "TX3D-GEQ 300Hz Gain" | 6 | 4 dB | float | -15 | 15 | 0.1 | 0 |  |
| 48 | "Band2 Gain (dB, 1kHz)" | "TX3D-GEQ 1kHz Gain" | 6 | 4 dB | float | -15 | 15 | 0.1 | 0 |  |
| 49 | "Band3 Gain (dB, 3kHz)" | "TX3D-GEQ 3kHz Gain" | 6 | 4 dB | float | -15 | 15 | 0.1 | 0 |  |
| 50 | "Band4 Gain (dB, 10kHz)" | "TX3D-GEQ 10kHz Gain" | 6 | 4 dB | float | -15 | 15 | 0.1 | 0 |  |
| 51 | "Tone Control Enable\t" | "TX3D-Tone Enable" | 6 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 52 | "Tone Input Gain (dB)" | "TX3D-Tone Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | -6 |  |
| 53 | "Bass Gain (dB)" | "TX3D-Bass Gain" | 6 | 4 dB | int | -12 | 12 | 1 | 0 |  |
| 54 | "Treble Gain (dB)" | "TX3D-Treble Gain" | 6 | 4 dB | int | -12 | 12 | 1 | 0 |  |
| 55 | "HPF Enable\t" | "TX3D-HPF Enable" | 8 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 56 | "Active EQ Main Enable\t" | "TX3D-AEQ Enable" | 9 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 57 | "AEQ Input Gain (dB)" | "TX3D-AEQ Input Gain" | 13 | 4 dB | float | -42 | 0 | 0.1 | -6 |  |
| 58 | "AEQ Bypass Gain (dB)" | "TX3D-AEQ Bypass Gain" | 9 | 4 dB | float | -42 | 0 | 0.1 | -6 |  |
| 59 | "Master Volume Enable\t" | "TX3D-Master Volume Enable" | 0 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 60 | "Volume Step" | "TX3D-Master Volume Volume Step" | 11 | 0 | int | 0 | 100 | 1 | 25 |  |
| 61 | "L/R Balance" | "TX3D-Master Volume L/R Balance" | 11 | 0 | int | -10 | 10 | 1 | 0 |  |
| 62 | "Mute" | "TX3D-Master Volume Output Mute Enable" | 11 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 63 | "Hard Limiter Enable\t" | "TX3D-Hard Limiter Enable" | 12 | 1 switch | int | 0 | 1 | 1 | 1 |  |
| 64 | "Output Gain (dB)" | "TX3D-Hard Limiter Output Gain" | 12 | 4 dB | float | -42 | 12 | 0.1 | 0 |  |
| 65 | "HL Boost Level (dB)" | "TX3D-Hard Limiter Boost Offset" | 13 | 4 dB | float | -42 | 30 | 0.1 | 0 |  |
| 66 | "Hard Limiter Delay Length" | "TX3D-Hard Limiter Delay Length" | 12 | 0 | int | 60 | 240 | 1 | 150 |  |
| 67 | "Hard Limiter AC Enable\t" | "TX3D-Hard Limiter Anticlip Enable" | 12 | 1 switch | int | 0 | 1 | 1 | 0 |  |
| 68 | "Hard Limiter AC Level" | "TX3D-Hard Limiter Anticlip Level" | 12 | 0 | float | 0 | 1 | 0.01 | 0.2 |  |
| 69 | "Custom Filter Type" | "TX3D-Custom Filter Type" | 7 | 0 | int | 0 | 0 | 0 | 2 | custom filter type (7) |
| 70 | "Input Sample Rate" | "TX3D-Input Sample Rate" | 7 | 0 | int | 0 | 9999999 | 1 | 48000 |  |
)TABLE";

// The option lists: list | value | display name | identifier.
inline const char* const kOptionLists = R"TABLE(
main technology|0|NONE (Pass Through)|TX3D-None
main technology|1|KIVOHD|TX3D-KIVOHDX
main technology|2|AMHD|TX3D-AMHD
main technology|3|RQ3D|TX3D-RQ3D
main technology|4|RQHP|TX3D-RQHP
main technology|5|GRHD|TX3D-GRHD
GRHD mode|0|Mono|TX3D-GRHD Mono
GRHD mode|1|Stereo|TX3D-GRHD Stereo
speaker size|0|Speaker LF 40Hz|TX3D-40Hz
speaker size|1|Speaker LF 60Hz|TX3D-60Hz
speaker size|2|Speaker LF 100Hz|TX3D-100Hz
speaker size|3|Speaker LF 120Hz|TX3D-120Hz
speaker size|4|Speaker LF 150Hz|TX3D-150Hz
speaker size|5|Speaker LF 200Hz|TX3D-200Hz
speaker size|6|Speaker LF 250Hz|TX3D-250Hz
speaker size|7|Speaker LF 300Hz|TX3D-300Hz
speaker size|8|Speaker LF 400Hz|TX3D-400Hz
speaker size|9|Custom (reads 'custom' slider)|TX3D-Custom Size
space HPF cutoff|0|HPF 80Hz|TX3D-80Hz
space HPF cutoff|1|HPF 120Hz|TX3D-120Hz
space HPF cutoff|2|HPF 200Hz|TX3D-200Hz
space HPF cutoff|3|HPF 240Hz|TX3D-240Hz
space HPF cutoff|4|HPF 300Hz|TX3D-300Hz
space HPF cutoff|5|HPF 400Hz|TX3D-400Hz
space HPF cutoff|6|HPF 500Hz|TX3D-500Hz
space HPF cutoff|7|HPF 600Hz|TX3D-600Hz
space HPF cutoff|8|HPF 800Hz|TX3D-800Hz
space HPF cutoff|9|Custom (reads 'custom' slider)|TX3D-Custom Freq
RQ decoder mode|1|Cinema|TX3D-Cinema
RQ decoder mode|4|Music|TX3D-Music
custom filter type|0|Default|Default
custom filter type|1|IirOnly|IirOnly
custom filter type|2|IirFir|IirFir
custom filter type|3|Fir50|Fir50
custom filter type|4|Fir257|Fir257
custom filter type|5|HpfA|HpfA
custom filter type|6|HpfB|HpfB
)TABLE";

// Cuts at separators with no notion of quoting, so a separator inside a quoted name would shift
// the fields after it. Nothing is dropped: n separators give n + 1 parts, empty ones included, and
// an empty line gives one empty part. Both parsers rely on this when they check the field count.
inline std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The text after the last separator is pushed here, even when empty. A declaration row ends in a
  // separator, so this push supplies its thirteenth field.
  parts.push_back(cur);
  return parts;
}

// Strips spaces at both ends and nothing else, so tabs stay. ParseDeclared calls it before
// Unquote, while the quotes still shield blanks that belong to a name: the trailing space in
// "Clarity Gain " survives.
inline std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  // An empty or all-space field ends here. Past this check a non-space character exists, so the
  // find_last_not_of below cannot return npos.
  if (a == std::string::npos) return "";
  // The length runs from the first to the last non-space character inclusive: for " 13 " a is 1
  // and the last is 2, giving 2 - 1 + 1 = 2 characters.
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// A quoted text with \t escapes, without its quotes.
inline std::string Unquote(const std::string& s) {
  // The size test comes first so that front() and back() are not called on an empty string. A
  // failed EXPECT is recorded without stopping, so the loop below must also cope with text that is
  // short or lacks quotes.
  EXPECT_TRUE(s.size() >= 2 && s.front() == '"' && s.back() == '"') << s;
  std::string r;
  // Starts after the opening quote and stops before the closing one. Writing the bound as i + 1 <
  // size keeps s[i + 1] in range and avoids the wraparound that size - 1 would have on an empty
  // string, which simply yields an empty result.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    // The tables are raw string literals, so \t arrives as two characters, a backslash and a t.
    // "Enable\t" is ten characters with its quotes and comes out as seven, the last a real tab. A
    // backslash before anything else is copied as it stands.
    if (s[i] == '\\' && s[i + 1] == 't') {
      r += '\t';
      // Steps over the t, which would otherwise be appended after the tab.
      ++i;
    } else {
      r += s[i];
    }
  }
  return r;
}

// One choice of an option list. The value is stored apart from the position because the two can
// differ: RQ decoder mode has the values 1 and 4 at positions 0 and 1.
struct Option {
  int32_t value;
  std::string name, identifier;
};

// One parsed row of kDeclared. The numeric members have no initializers, so ParseDeclared has to
// set each of them before the row is stored.
struct Declared {
  int32_t index;
  std::string name, identifier;
  int32_t group, kind;
  bool isFloat;
  // Integer rows keep their limits as floats too. The largest, 9999999, is below 2^24 and so is
  // held exactly; steps such as 0.1 are rounded to float, so compare them with float values rather
  // than doubles.
  float minimum, maximum, step, defaultValue;
  // Names a list by its key in the ParseOptions result and is empty for a row without one. For
  // such rows defaultValue fits a position in the list rather than an option value: row 41 has
  // default 0, while its options have the values 1 and 4.
  std::string list;
  int32_t listLength;
};

// Returns the rows in table order. A row with the wrong field count is reported and left out, so a
// position in the result matches the index column only while every row parses. A numeric field
// that does not start with a number makes std::stoi or std::stof throw.
inline std::vector<Declared> ParseDeclared() {
  std::vector<Declared> rows;
  std::istringstream in(kDeclared);
  std::string line;
  while (std::getline(in, line)) {
    // The raw literal begins with a line break, so the first line read is empty.
    if (line.empty()) continue;
    std::vector<std::string> f = Split(line, '|');
    // Leading and trailing separators give empty outer fields.
    EXPECT_EQ(f.size(), 13u) << line;
    // EXPECT_EQ does not stop the function, and the fatal ASSERT form cannot be used in one that
    // returns a value. This check keeps the fixed indexes below in range.
    if (f.size() != 13) continue;
    // Fields arrive padded, as in " int ". Without trimming, the type comparisons and the quote
    // check in Unquote would fail, and a blank list field would not count as empty.
    for (std::string& s : f) s = Trim(s);
    Declared d;
    d.index = std::stoi(f[1]);
    d.name = Unquote(f[2]);
    d.identifier = Unquote(f[3]);
    d.group = std::stoi(f[4]);
    // std::stoi stops at the first character that is not part of the number, so "4 dB" gives 4 and
    // the unit text is dropped.
    d.kind = std::stoi(f[5]);  // "1 switch", "2 Hz", "4 dB" or "0"
    EXPECT_TRUE(f[6] == "int" || f[6] == "float") << line;
    // An unknown type is reported above and then treated as an integer row.
    d.isFloat = f[6] == "float";
    d.minimum = std::stof(f[7]);
    d.maximum = std::stof(f[8]);
    d.step = std::stof(f[9]);
    d.defaultValue = std::stof(f[10]);
    // Zero marks a row without an option list.
    d.listLength = 0;
    if (!f[11].empty()) {
      // Splits the list name from its length at the last " (". For "main technology (6)" open is
      // 15, the name is the 15 characters before it, and std::stoi reads "6)" as 6.
      const size_t open = f[11].rfind(" (");
      d.list = f[11].substr(0, open);
      d.listLength = std::stoi(f[11].substr(open + 2));
    }
    rows.push_back(d);
  }
  return rows;
}

// Groups the options by list name. The map sorts the names, but each vector keeps the order of the
// text, so an option's position is its place in its list. The lengths given in kDeclared are not
// compared here; that is left to the caller.
inline std::map<std::string, std::vector<Option>> ParseOptions() {
  std::map<std::string, std::vector<Option>> lists;
  std::istringstream in(kOptionLists);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // These rows have no outer separators, padding or quotes, so four fields are expected and the
    // text is used without Trim or Unquote. The first field must therefore match the list name in
    // kDeclared character for character.
    const std::vector<std::string> f = Split(line, '|');
    EXPECT_EQ(f.size(), 4u) << line;
    if (f.size() != 4) continue;
    // Indexing the map creates an empty list the first time a name appears, so rows of one list
    // need not be adjacent. Repeated values are kept, not merged.
    lists[f[0]].push_back({std::stoi(f[1]), f[2], f[3]});
  }
  return lists;
}

}  // namespace tx3d_declared
