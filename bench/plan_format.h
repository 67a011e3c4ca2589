// The plan file that the area generator writes and bench/floor.cpp carries
// out: native-endian records, one after the other, in this order:
//   PlanHeader
//   int16_t deletions[deletions]          old numbers, in the order deleted
//   PlanSurvivor survivors[survivors]     in position order
//   uint8_t lastread[lastread_bytes]      LASTREAD after the run
//   uint16_t user_words[user_records]     the area's word of each USER.DAT record
//   uint8_t lread[lread_bytes]            LREAD.DAT after the run
#pragma once

#include <cstdint>

struct PlanHeader {
  char magic[4];  // "KPLN"
  uint32_t index_blocks;       // blocks of NUMBER.MDX a lookup reads, control block included
  uint32_t index_block_size;
  int32_t sysmsg_offset;       // the area's record in SYSMSG.DAT
  uint32_t sysmsg_length;      // fixed part and directory text
  uint32_t deletions;
  uint32_t survivors;
  uint32_t lastread_bytes;
  uint32_t user_records;
  uint32_t user_word_offset;   // of the area's word within a record
  uint32_t lread_bytes;
  uint32_t lower_case;  // message files named "123.msg", not "123.MSG"
};

struct PlanSurvivor {
  int16_t old_number;
  int16_t new_number;
  uint8_t rename;   // the file changes its name
  uint8_t rewrite;  // the header's reply fields are rewritten
  int16_t reply_to;
  int16_t next_reply;
};
