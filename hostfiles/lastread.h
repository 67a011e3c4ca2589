// How a last-read pointer follows its message through renumbering: the rules
// of the three pointer files, on the table alone. Positions 1..highest of the
// table hold the survivors in ascending old number; position i has new number
// i, except position 1 of an echomail area, whose new number is 0.
#pragma once

#include <cstdint>
#include <vector>

struct MessageTable;

// LASTREAD: a pointer above 0 takes the new number of the highest position
// (highest down to 1) whose old number is at or below it, or 0 when there is
// none; a pointer of 0 or below is returned unchanged.
int16_t map_lastread_pointer(const MessageTable* table, int16_t highest, int16_t pointer);

// USER.DAT: the same search on unsigned words; 0 stays 0, and a pointer below
// every old number becomes 1. `matched` tells whether an entry was found.
uint16_t map_user_pointer(const MessageTable* table, int16_t highest, uint16_t pointer, bool* matched);

// LREAD.DAT: both pointers of a record in one pass over positions highest
// down to 2 (position 1 is never examined); 0 never maps. When only one maps,
// the other takes its value. False when neither maps: the record is dropped.
bool map_lread_pointers(const MessageTable* table, int16_t highest, uint16_t* first, uint16_t* second);

// The downward search of the three rules, answered from a table of every
// pointer value: of the positions highest down to `lowest`, only those whose
// old number is below every old number above them can ever be found first,
// and their old numbers fall going down, so each answers one range of
// values. The answers are exactly the linear search's, whatever order the
// table is in, for one pass over the positions and one over the values.
class PointerSearch {
 public:
  // `as_signed`: old numbers and pointers compare as signed words.
  // `compact`: the ranges are searched instead of held for every value, for
  // a pass that holds the searches of many areas at once.
  PointerSearch(const MessageTable* table, int16_t highest, int lowest, bool as_signed, bool compact = false);
  // The new number of the highest position whose old number is at or below
  // `pointer`; false when there is none.
  bool find(uint16_t pointer, int16_t* new_number) const {
    uint16_t found = answer_.empty() ? search(key(pointer)) : answer_[key(pointer)];
    if (found == 0) return false;
    *new_number = new_numbers_[found - 1];
    return true;
  }

 private:
  uint16_t key(uint16_t word) const { return as_signed_ ? uint16_t(word ^ 0x8000u) : word; }
  uint16_t search(uint16_t key) const;
  bool as_signed_;
  std::vector<int16_t> new_numbers_;  // of the positions that can be found, keys rising
  std::vector<uint16_t> keys_;        // their keys, when compact
  std::vector<uint16_t> answer_;      // per key: 1 + index into new_numbers_, 0 for none
};

// The three rules through a PointerSearch built for that file.
int16_t map_lastread_pointer(const PointerSearch& search, int16_t pointer);
uint16_t map_user_pointer(const PointerSearch& search, uint16_t pointer, bool* matched);
bool map_lread_pointers(const PointerSearch& search, uint16_t* first, uint16_t* second);
