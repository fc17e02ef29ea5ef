#pragma once
// Bringing the chip's two programs into its RAM: the stage-one loader by one
// boot upload to the boot ROM, the flash agent block by block through the
// running loader. Results: 1 for success, 0 for failure.
#include <cstdint>

#include "protocol/protocol.h"

// Sends the loader to the boot ROM and checks the running loader's answer:
// "%" and the loader's checksum. A loader longer than LOADER_MAX is refused
// without sending anything.
uint32_t UploadLoader(const uint8_t* image, uint32_t length);
// Writes the agent to chip address 0 in blocks of at most AGENT_BLOCK_MAX
// bytes, then asks the loader to run it; 1 once the agent has answered.
uint32_t UploadAgent(const uint8_t* image, uint32_t length);
