#pragma once
// Bringing the chip's two programs into its RAM: the stage-one loader by one
// boot upload to the boot ROM, the flash agent block by block through the
// running loader. Results: 1 for success, 0 for failure.
#include <cstdint>

const uint8_t CMD_WRITE_BLOCK = 0x02;
const uint8_t CMD_RUN = 0x04;
// The largest agent block: tag, address and block fill the PacketBuffer.
const uint32_t AGENT_BLOCK_MAX = 1280;
// The largest loader: the boot upload request (length + 11) must frame
// within the PacketBuffer.
const uint32_t LOADER_MAX = 1274;

// Sends the loader to the boot ROM and checks the running loader's answer:
// "%" and the loader's checksum. A loader longer than LOADER_MAX is refused
// without sending anything.
uint32_t UploadLoader(const uint8_t* image, uint32_t length);
// Writes the agent to chip address 0 in blocks of at most AGENT_BLOCK_MAX
// bytes, then asks the loader to run it; 1 once the agent has answered.
uint32_t UploadAgent(const uint8_t* image, uint32_t length);
