// Every area the system files know, for a run over the whole message base:
// the SYSTEMxx.DAT records of the system directory, or with release 1.20
// the keys of NUMBER.MDX. An area is listed only when the lookup of a run
// of that area alone would find the same file or key.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cbt/cbt.h"
#include "core/kelpie.h"
#include "hostfiles/hostfiles.h"
#include "platform/ascii.h"
#include "platform/platform.h"

namespace {

// Room for a system path (kPathChars + 1 characters) and a file name.
constexpr int kFilePathSize = kPathChars + 2 + 16;

// The area of a record's name as found on disk: "SYSTEM" and the number in
// hexadecimal as a lookup writes it ("%02X"), in any letter case; -1 for
// any other name, and for a number that no command line can name.
int area_of_record_name(const char* name) {
  const char* prefix = "SYSTEM";
  for (size_t i = 0; i < 6; ++i)
    if (upper_ascii(name[i]) != prefix[i]) return -1;
  const char* digits = name + 6;
  const char* dot = std::strchr(digits, '.');
  if (!dot || dot - digits < 2 || dot - digits > 4 || std::strlen(dot) != 4) return -1;
  unsigned value = 0;
  for (const char* d = digits; d < dot; ++d) {
    if (!std::isxdigit(static_cast<unsigned char>(*d))) return -1;
    value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(*d)) ? *d - '0' : upper_ascii(*d) - 'A' + 10);
  }
  char formed[16];
  std::snprintf(formed, sizeof formed, "%02X", value);
  if (std::strlen(formed) != size_t(dot - digits)) return -1;
  for (size_t i = 0; formed[i]; ++i)
    if (upper_ascii(digits[i]) != formed[i]) return -1;
  return value <= 32767 ? int(value) : -1;
}

int list_system_records(Output& output, const char* system_path, std::vector<int16_t>* areas) {
  char pattern[kFilePathSize];
  std::snprintf(pattern, sizeof pattern, "%s*.DAT", system_path);
  DirSearch search;
  if (start_search(pattern, &search) != 0) {
    output.out("Couldn't open %sSYSTEM??.DAT!!\n", system_path);
    output.hint("-O names the Ilex system directory; -2 reads the SYSMSG.DAT of Ilex 1.20\n");
    return -1;
  }
  char name[256];
  int got;
  while ((got = next_search(&search, name, int(sizeof name))) == 1) {
    int area = area_of_record_name(name);
    if (area >= 0) areas->push_back(int16_t(area));
  }
  end_search(&search);
  if (got < 0) {
    output.out("Couldn't open %sSYSTEM??.DAT!!\n", system_path);
    return -1;
  }
  return 1;
}

struct KeyWalk {
  std::vector<int16_t>* areas;
  std::vector<std::string> strangers;  // keys that name no area
};

// A key names area n when a lookup of n, by its "%05d" key, would find it.
int take_key(const uint8_t* key, int16_t length, int32_t, void* context) {
  auto* walk = static_cast<KeyWalk*>(context);
  int value = 0, digits = 0;
  while (digits < length && digits < 5 && key[digits] >= '0' && key[digits] <= '9')
    value = value * 10 + (key[digits++] - '0');
  char formed[16];
  std::snprintf(formed, sizeof formed, "%05d", value);
  if (digits > 0 && value <= 32767 &&
      compare_area_keys(reinterpret_cast<const uint8_t*>(formed), 5, key, length) == 0) {
    walk->areas->push_back(int16_t(value));
  } else {
    std::string shown;
    for (int16_t i = 0; i < length; ++i) shown += key[i] > 0x20 && key[i] < 0x7F ? char(key[i]) : '?';
    walk->strangers.push_back(shown);
  }
  return 0;
}

int list_index_keys(Output& output, const char* system_path, std::vector<int16_t>* areas) {
  // The same steps, checks and reports as the lookup of one area.
  TreeHandle* tree = open_area_index(output, system_path);
  if (!tree) return -1;
  KeyWalk walk{areas, {}};
  int walked = cbwalk(tree, take_key, &walk);
  if (walked != 1) report_tree_failure(output);
  cbclose(tree);
  cbexit();
  if (walked != 1) return -1;
  for (const std::string& key : walk.strangers)
    output.hint("the key \"%s\" of %sNUMBER.MDX names no area number; it is passed over\n", key.c_str(), system_path);
  return 1;
}

}  // namespace

int list_system_areas(Output& output, const RunSettings& settings, std::vector<int16_t>* areas) {
  areas->clear();
  const char* system_path = settings.system_path;
  if ((settings.release_120 ? list_index_keys : list_system_records)(output, system_path, areas) < 0) return -1;
  std::sort(areas->begin(), areas->end());
  areas->erase(std::unique(areas->begin(), areas->end()), areas->end());
  if (areas->empty()) {
    output.out(settings.release_120 ? "No area in %sNUMBER.MDX!!\n" : "No SYSTEM??.DAT in %s!!\n", system_path);
    output.hint("-O names the Ilex system directory; -2 reads the SYSMSG.DAT of Ilex 1.20\n");
    return -1;
  }
  return 1;
}
