// The catalogue of supported flash parts. Parts with the same geometry
// share one region list.
#include "flash_catalogue.h"

namespace {

constexpr uint32_t K = 1024;

const FlashRegion BOTTOM_4M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}};
const FlashRegion TOP_4M[] = {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
const FlashRegion DUAL_BOTTOM_4M[] = {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {6, 64 * K}};
const FlashRegion DUAL_TOP_4M[] = {{6, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}};
const FlashRegion UNIFORM_2K_4M[] = {{256, 2 * K}};
const FlashRegion UNIFORM_4K_4M[] = {{128, 4 * K}};
const FlashRegion BOOT_BOTTOM_8M[] = {{8, 8 * K}, {15, 64 * K}};
const FlashRegion BOOT_TOP_8M[] = {{15, 64 * K}, {8, 8 * K}};
const FlashRegion BOTTOM_8M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}};
const FlashRegion TOP_8M[] = {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
const FlashRegion DUAL_BOTTOM_8M[] = {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {14, 64 * K}};
const FlashRegion DUAL_TOP_8M[] = {{14, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}};
const FlashRegion UNIFORM_4K_8M[] = {{256, 4 * K}};
const FlashRegion BOOT_BOTTOM_16M[] = {{8, 8 * K}, {31, 64 * K}};
const FlashRegion BOOT_TOP_16M[] = {{31, 64 * K}, {8, 8 * K}};
const FlashRegion BOTTOM_16M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}};
const FlashRegion TOP_16M[] = {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
const FlashRegion UNIFORM_4K_16M[] = {{512, 4 * K}};

#define REGIONS(list) list, uint8_t(sizeof(list) / sizeof(list[0]))

}  // namespace

// clang-format off
const FlashPart FlashCatalogue[] = {
  // name            maker       device  maker   size       regions                     set  flags
  {"AM29LV400BB",   "AMD",      0x22BA, 0x0001,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x1},
  {"AM29LV400BT",   "AMD",      0x22B9, 0x0001,  512 * K, REGIONS(TOP_4M),            'A', 0x1},
  {"AM29DL400BB",   "AMD",      0x220F, 0x0001,  512 * K, REGIONS(DUAL_BOTTOM_4M),    'A', 0x1},
  {"AM29DL400BT",   "AMD",      0x220C, 0x0001,  512 * K, REGIONS(DUAL_TOP_4M),       'A', 0x1},
  {"A29L400UV",     "AMIC",     0xB3B5, 0x0037,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x1},
  {"A29L400TV",     "AMIC",     0xB334, 0x0037,  512 * K, REGIONS(TOP_4M),            'A', 0x1},
  {"EN29LV400B",    "EON",      0x22BA, 0x007F,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x1},
  {"EN29LV400T",    "EON",      0x22B9, 0x007F,  512 * K, REGIONS(TOP_4M),            'A', 0x1},
  {"LE28FV4101T",   "SANYO",    0x0002, 0x0062,  512 * K, REGIONS(UNIFORM_2K_4M),     'A', 0x4},
  {"M29W400BB",     "ST",       0x00EF, 0x0020,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x1},
  {"M29W400BT",     "ST",       0x00EE, 0x0020,  512 * K, REGIONS(TOP_4M),            'A', 0x1},
  {"MX29LV400B",    "MACRONIX", 0x22BA, 0x00C2,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x0},
  {"MX29LV400T",    "MACRONIX", 0x22B9, 0x00C2,  512 * K, REGIONS(TOP_4M),            'A', 0x0},
  {"SST39VF400A",   "SST",      0x2780, 0x00BF,  512 * K, REGIONS(UNIFORM_4K_4M),     'A', 0x4},
  {"TC58FVB400",    "TOSHIBA",  0x004C, 0x0098,  512 * K, REGIONS(BOTTOM_4M),         'A', 0x1},
  {"28F800B3B",     "INTEL",    0x8893, 0x0089, 1024 * K, REGIONS(BOOT_BOTTOM_8M),    'I', 0x1},
  {"28F800B3T",     "INTEL",    0x8892, 0x0089, 1024 * K, REGIONS(BOOT_TOP_8M),       'I', 0x1},
  {"28F800C3B",     "INTEL",    0x88C1, 0x0089, 1024 * K, REGIONS(BOOT_BOTTOM_8M),    'I', 0x3},
  {"28F800C3T",     "INTEL",    0x88C0, 0x0089, 1024 * K, REGIONS(BOOT_TOP_8M),       'I', 0x3},
  {"AM29LV800BB",   "AMD",      0x225B, 0x0001, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"AM29LV800BT",   "AMD",      0x22DA, 0x0001, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"AM29DL800BB",   "AMD",      0x22CB, 0x0001, 1024 * K, REGIONS(DUAL_BOTTOM_8M),    'A', 0x1},
  {"AM29DL800BT",   "AMD",      0x224A, 0x0001, 1024 * K, REGIONS(DUAL_TOP_8M),       'A', 0x1},
  {"A29L800UV",     "AMIC",     0xB39B, 0x0037, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"A29L800TV",     "AMIC",     0xB31A, 0x0037, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"AT49BV802A",    "ATMEL",    0x00C1, 0x001F, 1024 * K, REGIONS(BOOT_BOTTOM_8M),    'A', 0x1},
  {"AT49BV802AT",   "ATMEL",    0x00C3, 0x001F, 1024 * K, REGIONS(BOOT_TOP_8M),       'A', 0x1},
  {"EN29LV800AB",   "EON",      0x225B, 0x007F, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"EN29LV800AT",   "EON",      0x22DA, 0x007F, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"LH28F800BVE",   "SHARP",    0x004B, 0x00B0, 1024 * K, REGIONS(BOOT_BOTTOM_8M),    'I', 0x3},
  {"LH28F800BJHE",  "SHARP",    0x00ED, 0x00B0, 1024 * K, REGIONS(BOOT_BOTTOM_8M),    'I', 0x9},
  {"LH28F800BJE",   "SHARP",    0x00EC, 0x00B0, 1024 * K, REGIONS(BOOT_TOP_8M),       'I', 0xB},
  {"M29W800AB",     "ST",       0x005B, 0x0020, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"M29W800AT",     "ST",       0x00D7, 0x0020, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"M29W800DB",     "ST",       0x225B, 0x0020, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"M29W800DT",     "ST",       0x22D7, 0x0020, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"MX29LV800BB",   "MACRONIX", 0x225B, 0x00C2, 1024 * K, REGIONS(BOTTOM_8M),         'A', 0x1},
  {"MX29LV800BT",   "MACRONIX", 0x22DA, 0x00C2, 1024 * K, REGIONS(TOP_8M),            'A', 0x1},
  {"SST39VF800",    "SST",      0x2781, 0x00BF, 1024 * K, REGIONS(UNIFORM_4K_8M),     'A', 0x4},
  {"28F160B3B",     "INTEL",    0x8891, 0x0089, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'I', 0x1},
  {"28F160B3T",     "INTEL",    0x8890, 0x0089, 2048 * K, REGIONS(BOOT_TOP_16M),      'I', 0x1},
  {"28F160C3B",     "INTEL",    0x88C3, 0x0089, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'I', 0x3},
  {"28F160C3T",     "INTEL",    0x88C2, 0x0089, 2048 * K, REGIONS(BOOT_TOP_16M),      'I', 0x3},
  {"29LV160BE",     "FUJITSU",  0x2249, 0x0004, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"29LV160TE",     "FUJITSU",  0x22C4, 0x0004, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
  {"AM29LV160DB",   "AMD",      0x2249, 0x0001, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"AM29LV160DT",   "AMD",      0x22C4, 0x0001, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
  {"AM29DL161DB",   "AMD",      0x2239, 0x0001, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'A', 0x1},
  {"AM29DL161DT",   "AMD",      0x2236, 0x0001, 2048 * K, REGIONS(BOOT_TOP_16M),      'A', 0x1},
  {"AM29DL162DB",   "AMD",      0x222E, 0x0001, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'A', 0x1},
  {"AM29DL162DT",   "AMD",      0x222D, 0x0001, 2048 * K, REGIONS(BOOT_TOP_16M),      'A', 0x1},
  {"AM29DL163DB",   "AMD",      0x222B, 0x0001, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'A', 0x1},
  {"AM29DL163DT",   "AMD",      0x2228, 0x0001, 2048 * K, REGIONS(BOOT_TOP_16M),      'A', 0x1},
  {"AM29DL164DB",   "AMD",      0x2235, 0x0001, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'A', 0x1},
  {"AM29DL164DT",   "AMD",      0x2233, 0x0001, 2048 * K, REGIONS(BOOT_TOP_16M),      'A', 0x1},
  {"A29L160UV",     "AMIC",     0xB329, 0x0037, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"A29L160TV",     "AMIC",     0xB3A8, 0x0037, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
  {"LH28F160BJHE",  "SHARP",    0x00E9, 0x00B0, 2048 * K, REGIONS(BOOT_BOTTOM_16M),   'I', 0xB},
  {"M29W160EB",     "ST",       0x2249, 0x0020, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"M29W160ET",     "ST",       0x22C4, 0x0020, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
  {"MX29LV160BB",   "MACRONIX", 0x2249, 0x00C2, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"MX29LV160BT",   "MACRONIX", 0x22C4, 0x00C2, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
  {"SST39VF160",    "SST",      0x2782, 0x00BF, 2048 * K, REGIONS(UNIFORM_4K_16M),    'A', 0x4},
  {"SST39VF1601",   "SST",      0x234B, 0x00BF, 2048 * K, REGIONS(UNIFORM_4K_16M),    'A', 0x4},
  {"SST39VF1602",   "SST",      0x234A, 0x00BF, 2048 * K, REGIONS(UNIFORM_4K_16M),    'A', 0x4},
  {"TC58FVB160AFT", "TOSHIBA",  0x0043, 0x0098, 2048 * K, REGIONS(BOTTOM_16M),        'A', 0x1},
  {"TC58FVT160AFT", "TOSHIBA",  0x00C2, 0x0098, 2048 * K, REGIONS(TOP_16M),           'A', 0x1},
};
// clang-format on

const uint32_t FlashCatalogueCount = sizeof(FlashCatalogue) / sizeof(FlashCatalogue[0]);
