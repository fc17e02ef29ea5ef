// The NOR flash parts the emulator can put on a chip select: ids, size of
// one device, command set, flags and sector geometry, lowest address first.
#include "sim/flash/nor_flash.h"

#include <cstring>

namespace NorFlash {

namespace {
// Sizes in the table are counts multiplied by this, so 512 * K is 524288 bytes. In each row the
// regions add up to the size column: AM29LV400BB has 1 x 16 + 2 x 8 + 1 x 32 + 7 x 64 = 512 K. A
// new or changed row must keep that sum, and its region count must equal the number of pairs
// listed, at most six; unused entries are filled with zeros. Order matters too: AM29LV400BT lists
// the same pairs reversed, which moves the lone 16 K sector from offset 0 up to 0x7C000.
constexpr uint32_t K = 1024;
// The parts whose datasheets offer the unlock bypass program mode.
constexpr bool BYPASS = true;
}  // namespace

// clang-format off
const Part PARTS[] = {
  // name             maker       maker   device  size      set  flags (PART_*), regions (count, bytes each), lowest address first, unlock bypass
  {"AM29LV400BB",   "AMD",      0x0001, 0x22BA,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}, BYPASS},
  {"AM29LV400BT",   "AMD",      0x0001, 0x22B9,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"AM29DL400BB",   "AMD",      0x0001, 0x220F,  512 * K, 'A', PART_ERASE_SUSPEND, 6, {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {6, 64 * K}}, BYPASS},
  {"AM29DL400BT",   "AMD",      0x0001, 0x220C,  512 * K, 'A', PART_ERASE_SUSPEND, 6, {{6, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}}, BYPASS},
  {"A29L400UV",     "AMIC",     0x0037, 0xB3B5,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
  {"A29L400TV",     "AMIC",     0x0037, 0xB334,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"EN29LV400B",    "EON",      0x007F, 0x22BA,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
  {"EN29LV400T",    "EON",      0x007F, 0x22B9,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"LE28FV4101T",   "SANYO",    0x0062, 0x0002,  512 * K, 'A', PART_NO_DQ5, 1, {{256, 2 * K}}},
  {"M29W400BB",     "ST",       0x0020, 0x00EF,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}, BYPASS},
  {"M29W400BT",     "ST",       0x0020, 0x00EE,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"MX29LV400B",    "MACRONIX", 0x00C2, 0x22BA,  512 * K, 'A', 0, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
  {"MX29LV400T",    "MACRONIX", 0x00C2, 0x22B9,  512 * K, 'A', 0, 4, {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"SST39VF400A",   "SST",      0x00BF, 0x2780,  512 * K, 'A', PART_NO_DQ5, 1, {{128, 4 * K}}},
  {"TC58FVB400",    "TOSHIBA",  0x0098, 0x004C,  512 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}}},
  {"28F800B3B",     "INTEL",    0x0089, 0x8893, 1024 * K, 'I', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {15, 64 * K}}},
  {"28F800B3T",     "INTEL",    0x0089, 0x8892, 1024 * K, 'I', PART_ERASE_SUSPEND, 2, {{15, 64 * K}, {8, 8 * K}}},
  {"28F800C3B",     "INTEL",    0x0089, 0x88C1, 1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK, 2, {{8, 8 * K}, {15, 64 * K}}},
  {"28F800C3T",     "INTEL",    0x0089, 0x88C0, 1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK, 2, {{15, 64 * K}, {8, 8 * K}}},
  {"AM29LV800BB",   "AMD",      0x0001, 0x225B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}, BYPASS},
  {"AM29LV800BT",   "AMD",      0x0001, 0x22DA, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"AM29DL800BB",   "AMD",      0x0001, 0x22CB, 1024 * K, 'A', PART_ERASE_SUSPEND, 6, {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {14, 64 * K}}, BYPASS},
  {"AM29DL800BT",   "AMD",      0x0001, 0x224A, 1024 * K, 'A', PART_ERASE_SUSPEND, 6, {{14, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}}, BYPASS},
  {"A29L800UV",     "AMIC",     0x0037, 0xB39B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}},
  {"A29L800TV",     "AMIC",     0x0037, 0xB31A, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"AT49BV802A",    "ATMEL",    0x001F, 0x00C1, 1024 * K, 'A', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {15, 64 * K}}},
  {"AT49BV802AT",   "ATMEL",    0x001F, 0x00C3, 1024 * K, 'A', PART_ERASE_SUSPEND, 2, {{15, 64 * K}, {8, 8 * K}}},
  {"EN29LV800AB",   "EON",      0x007F, 0x225B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}},
  {"EN29LV800AT",   "EON",      0x007F, 0x22DA, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"LH28F800BVE",   "SHARP",    0x00B0, 0x004B, 1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK, 2, {{8, 8 * K}, {15, 64 * K}}},
  {"LH28F800BJHE",  "SHARP",    0x00B0, 0x00ED, 1024 * K, 'I', PART_ERASE_SUSPEND | PART_WAIT_READY, 2, {{8, 8 * K}, {15, 64 * K}}},
  {"LH28F800BJE",   "SHARP",    0x00B0, 0x00EC, 1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_WAIT_READY, 2, {{15, 64 * K}, {8, 8 * K}}},
  {"M29W800AB",     "ST",       0x0020, 0x005B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}},
  {"M29W800AT",     "ST",       0x0020, 0x00D7, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"M29W800DB",     "ST",       0x0020, 0x225B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}, BYPASS},
  {"M29W800DT",     "ST",       0x0020, 0x22D7, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"MX29LV800BB",   "MACRONIX", 0x00C2, 0x225B, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}}},
  {"MX29LV800BT",   "MACRONIX", 0x00C2, 0x22DA, 1024 * K, 'A', PART_ERASE_SUSPEND, 4, {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"SST39VF800",    "SST",      0x00BF, 0x2781, 1024 * K, 'A', PART_NO_DQ5, 1, {{256, 4 * K}}},
  {"28F160B3B",     "INTEL",    0x0089, 0x8891, 2048 * K, 'I', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {31, 64 * K}}},
  {"28F160B3T",     "INTEL",    0x0089, 0x8890, 2048 * K, 'I', PART_ERASE_SUSPEND, 2, {{31, 64 * K}, {8, 8 * K}}},
  {"28F160C3B",     "INTEL",    0x0089, 0x88C3, 2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK, 2, {{8, 8 * K}, {31, 64 * K}}},
  {"28F160C3T",     "INTEL",    0x0089, 0x88C2, 2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK, 2, {{31, 64 * K}, {8, 8 * K}}},
  {"29LV160BE",     "FUJITSU",  0x0004, 0x2249, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}},
  {"29LV160TE",     "FUJITSU",  0x0004, 0x22C4, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"AM29LV160DB",   "AMD",      0x0001, 0x2249, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}, BYPASS},
  {"AM29LV160DT",   "AMD",      0x0001, 0x22C4, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"AM29DL161DB",   "AMD",      0x0001, 0x2239, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {31, 64 * K}}, BYPASS},
  {"AM29DL161DT",   "AMD",      0x0001, 0x2236, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{31, 64 * K}, {8, 8 * K}}, BYPASS},
  {"AM29DL162DB",   "AMD",      0x0001, 0x222E, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {31, 64 * K}}, BYPASS},
  {"AM29DL162DT",   "AMD",      0x0001, 0x222D, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{31, 64 * K}, {8, 8 * K}}, BYPASS},
  {"AM29DL163DB",   "AMD",      0x0001, 0x222B, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {31, 64 * K}}, BYPASS},
  {"AM29DL163DT",   "AMD",      0x0001, 0x2228, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{31, 64 * K}, {8, 8 * K}}, BYPASS},
  {"AM29DL164DB",   "AMD",      0x0001, 0x2235, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{8, 8 * K}, {31, 64 * K}}, BYPASS},
  {"AM29DL164DT",   "AMD",      0x0001, 0x2233, 2048 * K, 'A', PART_ERASE_SUSPEND, 2, {{31, 64 * K}, {8, 8 * K}}, BYPASS},
  {"A29L160UV",     "AMIC",     0x0037, 0xB329, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}},
  {"A29L160TV",     "AMIC",     0x0037, 0xB3A8, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"LH28F160BJHE",  "SHARP",    0x00B0, 0x00E9, 2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_WAIT_READY, 2, {{8, 8 * K}, {31, 64 * K}}},
  {"M29W160EB",     "ST",       0x0020, 0x2249, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}, BYPASS},
  {"M29W160ET",     "ST",       0x0020, 0x22C4, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}, BYPASS},
  {"MX29LV160BB",   "MACRONIX", 0x00C2, 0x2249, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}},
  {"MX29LV160BT",   "MACRONIX", 0x00C2, 0x22C4, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
  {"SST39VF160",    "SST",      0x00BF, 0x2782, 2048 * K, 'A', PART_NO_DQ5, 1, {{512, 4 * K}}},
  {"SST39VF1601",   "SST",      0x00BF, 0x234B, 2048 * K, 'A', PART_NO_DQ5, 1, {{512, 4 * K}}},
  {"SST39VF1602",   "SST",      0x00BF, 0x234A, 2048 * K, 'A', PART_NO_DQ5, 1, {{512, 4 * K}}},
  {"TC58FVB160AFT", "TOSHIBA",  0x0098, 0x0043, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}}},
  {"TC58FVT160AFT", "TOSHIBA",  0x0098, 0x00C2, 2048 * K, 'A', PART_ERASE_SUSPEND, 4, {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}}},
};
// clang-format on

const int PART_COUNT = sizeof(PARTS) / sizeof(PARTS[0]);

// The name is the lookup key because a device id alone does not single out a row: 0x225B appears
// under AMD, EON, ST and MACRONIX. The result points into the constant table itself, so it stays
// valid for the whole run, the caller must not free it, and two lookups of one name give the same
// address. The table holds only real parts; the special bus names "ram", "none" and "dead" match
// no row and come back as nullptr, so they have to be told apart from a misspelt part by the
// caller.
const Part* FindPart(const std::string& name) {
  // The scan is linear and needs no sorted table, so a row can go anywhere without breaking the
  // lookup; the present grouping by device size only helps the reader. PART_COUNT comes from
  // sizeof on the array, so an added row is covered without changing a number, and the table needs
  // no end marker. That sizeof works only in this file, where the initializer gives the array its
  // length; the header declares PARTS without one, which is why other files need the count as a
  // separate constant.
  for (int i = 0; i < PART_COUNT; i++) {
    // This compares characters, not pointers, since the left side is a std::string. The match is
    // exact and case-sensitive: "am29lv400bb" finds nothing, and "SST39VF160" finds its own row,
    // not SST39VF1601 or SST39VF1602, although both begin with it. A prefix comparison would make
    // the result depend on row order. The first match wins, so a second row with the same name
    // could never be reached; names must stay unique. The address of the row is returned rather
    // than a copy.
    if (name == PARTS[i].name) return &PARTS[i];
  }
  // Reached only after each row has been compared, for example with "AM29LV400B", which lacks the
  // last letter of both AM29LV400BB and AM29LV400BT. No nearest match or default part is
  // substituted, so callers must test the result before reading a field from it.
  return nullptr;
}

}  // namespace NorFlash
