// How a last-read pointer follows its message through renumbering: the rules
// of the three pointer files, on the table alone. Positions 1..highest of the
// table hold the survivors in ascending old number; position i has new number
// i, except position 1 of an echomail area, whose new number is 0.
#pragma once

#include <cstdint>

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
