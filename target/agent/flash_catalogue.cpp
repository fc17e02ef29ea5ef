// The catalogue of supported flash parts. Parts with the same geometry
// share one region list.
#include "target/agent/flash_catalogue.h"

namespace {

// Region sizes and the rows' chip sizes are both written in K, so 512 * K is 524288 bytes.
// Catalogue parts do not pass through RegionsCover, which is applied to host definitions, so the
// counts times sizes of a list must add up to the size given in the rows that use it.
constexpr uint32_t K = 1024;

// SectorInfo adds up counts and bytes from the first region on, so the order sets the offsets.
// Here 16 + 2 * 8 + 32 + 7 * 64 = 512 KB in 11 sectors. Index 5 passes 4 sectors and 64 KB, then
// one 64 KB sector, which gives offset 0x20000.
const FlashRegion BOTTOM_4M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {7, 64 * K}};
// The regions of BOTTOM_4M in reverse. Seven 64 KB sectors come first, so the 32 KB sector is
// index 7 at 0x70000, the 8 KB sectors lie at 0x78000 and 0x7A000, and the last 16 KB, index 10,
// at 0x7C000.
const FlashRegion TOP_4M[] = {{7, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
// Six regions, the most Part accepts. The two 16 KB sectors, like the two of 32 KB, cannot share a
// region, because a region is one contiguous run. The first 8 sectors take 128 KB, so the 64 KB
// run begins at index 8, offset 0x20000.
const FlashRegion DUAL_BOTTOM_4M[] = {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {6, 64 * K}};
// The group of small sectors reads the same in both directions, so only the 64 KB run changes
// sides against DUAL_BOTTOM_4M. It takes 384 KB, which puts the group at index 6, offset 0x60000,
// and its 8 KB sectors at index 8, offset 0x6C000.
const FlashRegion DUAL_TOP_4M[] = {{6, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}};
// With equal sectors one region is enough, and SectorInfo comes down to index times size: index
// 255 lies at 0x7F800, and 256 * 2 = 512 KB.
const FlashRegion UNIFORM_2K_4M[] = {{256, 2 * K}};
// The same 512 KB as UNIFORM_2K_4M in half as many sectors. A matching total is not enough to
// share a list, since erase offsets and sizes come from the regions; index 127 lies at 0x7F000.
const FlashRegion UNIFORM_4K_4M[] = {{128, 4 * K}};
// Eight 8 KB sectors fill the first 64 KB, so index 8 starts at 0x10000. Rows of both command sets
// point here, so a change to the list reaches parts of either kind.
const FlashRegion BOOT_BOTTOM_8M[] = {{8, 8 * K}, {15, 64 * K}};
// 15 * 64 = 960 KB come first, so the 8 KB sectors start at index 15, offset 0xF0000. Index 22,
// the last, lies at 0xFE000 and ends exactly at 1024 KB.
const FlashRegion BOOT_TOP_8M[] = {{15, 64 * K}, {8, 8 * K}};
// Differs from BOTTOM_4M only in the last count, 15 instead of 7, which adds 512 KB. Indexes 0 to
// 10 keep their offsets, and the total is 19 sectors.
const FlashRegion BOTTOM_8M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {15, 64 * K}};
// Here the added 64 KB sectors come first, so against TOP_4M the small ones move in index as well
// as in offset: the 32 KB sector goes from index 7 at 0x70000 to index 15 at 0xF0000.
const FlashRegion TOP_8M[] = {{15, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
// 128 KB of small sectors and 14 * 64 = 896 KB make 1024 KB in 22 sectors. The list describes one
// chip: with an interleave of 2, SectorInfo reports index 8 at 0x40000 instead of 0x20000, with
// 128 KB instead of 64.
const FlashRegion DUAL_BOTTOM_8M[] = {{1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}, {14, 64 * K}};
// 14 * 64 = 896 KB put the first 16 KB sector at index 14, offset 0xE0000. The 8 KB run follows at
// index 16, offset 0xEC000, and the last 16 KB sector is index 21 at 0xFC000.
const FlashRegion DUAL_TOP_8M[] = {{14, 64 * K}, {1, 16 * K}, {1, 32 * K}, {4, 8 * K}, {1, 32 * K}, {1, 16 * K}};
// 256 * 4 = 1024 KB; the last sector, index 255, lies at 0xFF000.
const FlashRegion UNIFORM_4K_8M[] = {{256, 4 * K}};
// 8 * 8 + 31 * 64 = 2048 KB in 39 sectors. The first 23 have the same offsets as in
// BOOT_BOTTOM_8M.
const FlashRegion BOOT_BOTTOM_16M[] = {{8, 8 * K}, {31, 64 * K}};
// The 8 KB sectors start at index 31, offset 0x1F0000, and the last, index 38, lies at 0x1FE000.
const FlashRegion BOOT_TOP_16M[] = {{31, 64 * K}, {8, 8 * K}};
// 64 KB in four sectors, then 31 * 64 = 1984 KB, make 35 sectors. From index 4 on, the offset is
// (index - 3) * 64 KB, so index 34 lies at 0x1F0000.
const FlashRegion BOTTOM_16M[] = {{1, 16 * K}, {2, 8 * K}, {1, 32 * K}, {31, 64 * K}};
// The 32 KB sector is index 31 at 0x1F0000, the 8 KB ones follow at 0x1F8000 and 0x1FA000, and
// index 34 at 0x1FC000 closes the 2048 KB.
const FlashRegion TOP_16M[] = {{31, 64 * K}, {1, 32 * K}, {2, 8 * K}, {1, 16 * K}};
// 512 * 4 = 2048 KB, the highest sector count in these lists; index 511 lies at 0x1FF000.
const FlashRegion UNIFORM_4K_16M[] = {{512, 4 * K}};

// One catalogue row, written in the column order of the emulator's parts
// table (maker id before device id, regions last) and laid out as the
// agent's record.
template <size_t N>
constexpr FlashPart Part(const char* name, const char* maker, uint16_t makerId, uint16_t deviceId, uint32_t size,
                         uint8_t commandSet, uint16_t flags, const FlashRegion (&regions)[N], bool bypass = false) {
  static_assert(N >= 1 && N <= FLASH_REGION_CAPACITY, "a part has one to six regions");
  return FlashPart{name, maker, deviceId, makerId, size, regions, uint8_t(N), commandSet, flags, bypass};
}

// The last column: the parts whose datasheets offer unlock bypass, which
// programs a word in two bus cycles instead of four.
constexpr bool BYPASS = true;

}  // namespace

// clang-format off
const FlashPart FlashCatalogue[] = {
  //   name             maker       maker   device    size     set  flags (PART_*)                                         regions, unlock bypass
  Part("AM29LV400BB",   "AMD",      0x0001, 0x22BA,   512 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_4M, BYPASS),
  Part("AM29LV400BT",   "AMD",      0x0001, 0x22B9,   512 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_4M, BYPASS),
  Part("AM29DL400BB",   "AMD",      0x0001, 0x220F,   512 * K, 'A', PART_ERASE_SUSPEND,                                    DUAL_BOTTOM_4M, BYPASS),
  Part("AM29DL400BT",   "AMD",      0x0001, 0x220C,   512 * K, 'A', PART_ERASE_SUSPEND,                                    DUAL_TOP_4M, BYPASS),
  Part("A29L400UV",     "AMIC",     0x0037, 0xB3B5,   512 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_4M),
  Part("A29L400TV",     "AMIC",     0x0037, 0xB334,   512 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_4M),
  Part("EN29LV400B",    "EON",      0x007F, 0x22BA,   512 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_4M),
  Part("EN29LV400T",    "EON",      0x007F, 0x22B9,   512 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_4M),
  Part("LE28FV4101T",   "SANYO",    0x0062, 0x0002,   512 * K, 'A', PART_NO_DQ5,                                           UNIFORM_2K_4M),
  Part("M29W400BB",     "ST",       0x0020, 0x00EF,   512 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_4M, BYPASS),
  Part("M29W400BT",     "ST",       0x0020, 0x00EE,   512 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_4M, BYPASS),
  Part("MX29LV400B",    "MACRONIX", 0x00C2, 0x22BA,   512 * K, 'A', 0,                                                     BOTTOM_4M),
  Part("MX29LV400T",    "MACRONIX", 0x00C2, 0x22B9,   512 * K, 'A', 0,                                                     TOP_4M),
  Part("SST39VF400A",   "SST",      0x00BF, 0x2780,   512 * K, 'A', PART_NO_DQ5,                                           UNIFORM_4K_4M),
  Part("TC58FVB400",    "TOSHIBA",  0x0098, 0x004C,   512 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_4M),
  Part("28F800B3B",     "INTEL",    0x0089, 0x8893,  1024 * K, 'I', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_8M),
  Part("28F800B3T",     "INTEL",    0x0089, 0x8892,  1024 * K, 'I', PART_ERASE_SUSPEND,                                    BOOT_TOP_8M),
  Part("28F800C3B",     "INTEL",    0x0089, 0x88C1,  1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK,                  BOOT_BOTTOM_8M),
  Part("28F800C3T",     "INTEL",    0x0089, 0x88C0,  1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK,                  BOOT_TOP_8M),
  Part("AM29LV800BB",   "AMD",      0x0001, 0x225B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M, BYPASS),
  Part("AM29LV800BT",   "AMD",      0x0001, 0x22DA,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M, BYPASS),
  Part("AM29DL800BB",   "AMD",      0x0001, 0x22CB,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    DUAL_BOTTOM_8M, BYPASS),
  Part("AM29DL800BT",   "AMD",      0x0001, 0x224A,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    DUAL_TOP_8M, BYPASS),
  Part("A29L800UV",     "AMIC",     0x0037, 0xB39B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M),
  Part("A29L800TV",     "AMIC",     0x0037, 0xB31A,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M),
  Part("AT49BV802A",    "ATMEL",    0x001F, 0x00C1,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_8M),
  Part("AT49BV802AT",   "ATMEL",    0x001F, 0x00C3,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_TOP_8M),
  Part("EN29LV800AB",   "EON",      0x007F, 0x225B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M),
  Part("EN29LV800AT",   "EON",      0x007F, 0x22DA,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M),
  Part("LH28F800BVE",   "SHARP",    0x00B0, 0x004B,  1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK,                  BOOT_BOTTOM_8M),
  Part("LH28F800BJHE",  "SHARP",    0x00B0, 0x00ED,  1024 * K, 'I', PART_ERASE_SUSPEND | PART_WAIT_READY,                  BOOT_BOTTOM_8M),
  Part("LH28F800BJE",   "SHARP",    0x00B0, 0x00EC,  1024 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_WAIT_READY, BOOT_TOP_8M),
  Part("M29W800AB",     "ST",       0x0020, 0x005B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M),
  Part("M29W800AT",     "ST",       0x0020, 0x00D7,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M),
  Part("M29W800DB",     "ST",       0x0020, 0x225B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M, BYPASS),
  Part("M29W800DT",     "ST",       0x0020, 0x22D7,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M, BYPASS),
  Part("MX29LV800BB",   "MACRONIX", 0x00C2, 0x225B,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_8M),
  Part("MX29LV800BT",   "MACRONIX", 0x00C2, 0x22DA,  1024 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_8M),
  Part("SST39VF800",    "SST",      0x00BF, 0x2781,  1024 * K, 'A', PART_NO_DQ5,                                           UNIFORM_4K_8M),
  Part("28F160B3B",     "INTEL",    0x0089, 0x8891,  2048 * K, 'I', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_16M),
  Part("28F160B3T",     "INTEL",    0x0089, 0x8890,  2048 * K, 'I', PART_ERASE_SUSPEND,                                    BOOT_TOP_16M),
  Part("28F160C3B",     "INTEL",    0x0089, 0x88C3,  2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK,                  BOOT_BOTTOM_16M),
  Part("28F160C3T",     "INTEL",    0x0089, 0x88C2,  2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK,                  BOOT_TOP_16M),
  Part("29LV160BE",     "FUJITSU",  0x0004, 0x2249,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M),
  Part("29LV160TE",     "FUJITSU",  0x0004, 0x22C4,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M),
  Part("AM29LV160DB",   "AMD",      0x0001, 0x2249,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M, BYPASS),
  Part("AM29LV160DT",   "AMD",      0x0001, 0x22C4,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M, BYPASS),
  Part("AM29DL161DB",   "AMD",      0x0001, 0x2239,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_16M, BYPASS),
  Part("AM29DL161DT",   "AMD",      0x0001, 0x2236,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_TOP_16M, BYPASS),
  Part("AM29DL162DB",   "AMD",      0x0001, 0x222E,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_16M, BYPASS),
  Part("AM29DL162DT",   "AMD",      0x0001, 0x222D,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_TOP_16M, BYPASS),
  Part("AM29DL163DB",   "AMD",      0x0001, 0x222B,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_16M, BYPASS),
  Part("AM29DL163DT",   "AMD",      0x0001, 0x2228,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_TOP_16M, BYPASS),
  Part("AM29DL164DB",   "AMD",      0x0001, 0x2235,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_BOTTOM_16M, BYPASS),
  Part("AM29DL164DT",   "AMD",      0x0001, 0x2233,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOOT_TOP_16M, BYPASS),
  Part("A29L160UV",     "AMIC",     0x0037, 0xB329,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M),
  Part("A29L160TV",     "AMIC",     0x0037, 0xB3A8,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M),
  Part("LH28F160BJHE",  "SHARP",    0x00B0, 0x00E9,  2048 * K, 'I', PART_ERASE_SUSPEND | PART_BLOCK_LOCK | PART_WAIT_READY, BOOT_BOTTOM_16M),
  Part("M29W160EB",     "ST",       0x0020, 0x2249,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M, BYPASS),
  Part("M29W160ET",     "ST",       0x0020, 0x22C4,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M, BYPASS),
  Part("MX29LV160BB",   "MACRONIX", 0x00C2, 0x2249,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M),
  Part("MX29LV160BT",   "MACRONIX", 0x00C2, 0x22C4,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M),
  Part("SST39VF160",    "SST",      0x00BF, 0x2782,  2048 * K, 'A', PART_NO_DQ5,                                           UNIFORM_4K_16M),
  Part("SST39VF1601",   "SST",      0x00BF, 0x234B,  2048 * K, 'A', PART_NO_DQ5,                                           UNIFORM_4K_16M),
  Part("SST39VF1602",   "SST",      0x00BF, 0x234A,  2048 * K, 'A', PART_NO_DQ5,                                           UNIFORM_4K_16M),
  Part("TC58FVB160AFT", "TOSHIBA",  0x0098, 0x0043,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    BOTTOM_16M),
  Part("TC58FVT160AFT", "TOSHIBA",  0x0098, 0x00C2,  2048 * K, 'A', PART_ERASE_SUSPEND,                                    TOP_16M),
};
// clang-format on

const uint32_t FlashCatalogueCount = sizeof(FlashCatalogue) / sizeof(FlashCatalogue[0]);
