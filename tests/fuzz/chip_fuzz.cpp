// The chip fuzzer's runs: each chip's life from the boot ROM through the
// loader to the agent and its session, within the budgets, and the replay
// of recorded cases.
#include "tests/fuzz/chip_fuzz.h"

#include <algorithm>

#include "sim/harness/host_line.h"
#include "tests/fuzz/chip_fuzz_session.h"

namespace ChipFuzz {

namespace {

constexpr uint32_t QUERY_EVERY = 8;

bool AgentSession(uint64_t budget) {
  for (uint64_t i = 0; i < budget && !S.ended && InputLeft(); ++i) {
    // Every eighth request is an undamaged known one, at i = 7, 15 and so on. It shows that the
    // agent still answers correctly after what came before.
    bool known = i % QUERY_EVERY == QUERY_EVERY - 1;
    Bytes payload = known ? KnownQuery() : AgentRequest();
    Bytes frame = known || payload[0] == CMD_END_CONNECTION ? HostLine::Frame(payload) : Wrap(payload);
    if (!AgentStep(frame, uint8_t(OneIn(30) ? AnyWord() : ACK))) return false;
  }
  return true;
}

// The life of one chip: a boot, up to 11 loader steps, the agent's start and the agent session.
// False means a finding; a chip that was only retired gives true, and Run goes on with the next.
bool ChipLife(uint32_t chipBudget, uint64_t* left) {
  if (!StartChip()) return false;
  uint32_t loaderSteps = OneIn(3) ? 0 : Below(12);
  for (uint32_t i = 0; i < loaderSteps && !S.ended; ++i) {
    // Needs both loader answers, since the clock message is derived from them. Setting clockDone
    // lets BringUpAgent skip its own clock stage.
    if (OneIn(6) && S.family != 0x23 && S.chipConfig >= 0 && S.clockCode >= 0 && !S.clockDone) {
      Bytes clock;
      if (StandardClockMessage(&clock) && !LoaderStep(HostLine::Frame(clock))) return false;
      S.clockDone = true;
      continue;
    }
    uint8_t ack = OneIn(20) ? uint8_t(AnyWord()) : ACK;
    Bytes p = LoaderRequest();
    Bytes standard;
    // Any drawn clock request cancels clockDone, so BringUpAgent sends the standard message again.
    if (p[0] == CMD_SETUP_CLOCK) S.clockDone = false;
    // A request identical to the standard message is not tampering. Anything else makes LoaderStep
    // tolerate a chip that stays busy and makes BringUpAgent reset the clock shift.
    if (p[0] == CMD_SETUP_CLOCK && !(StandardClockMessage(&standard) && standard == p)) S.clockTampered = true;
    if (p[0] == CMD_SET_CLOCK_SHIFT && p.size() > 1 && p[1] != 0) S.clockTampered = true;
    if (!LoaderStep(Wrap(p), ack)) return false;
  }
  uint64_t used = Requests;
  if (!S.ended && !BringUpAgent()) return false;
  if (!S.ended && !AgentSession(std::min<uint64_t>(chipBudget, *left))) return false;
  used = Requests - used;
  *left = *left > used ? *left - used : 0;
  return true;
}

}  // namespace

// Gives true when nothing was found. The budget is tested between chips, and within a chip only by
// AgentSession, so a run can go somewhat past it.
bool Run(const Config& config, uint64_t requestBudget, uint32_t chipBudget) {
  FirstFinding.clear();
  // StartChip takes its settings from S.config and carries them from chip to chip, so they must be
  // in place before the first one.
  S.config = config;
  uint64_t left = requestBudget;
  while (left > 0 && InputLeft()) {
    uint64_t before = Requests;
    if (!ChipLife(chipBudget, &left)) break;
    uint64_t used = Requests - before;
    left = left > used ? left - used : 0;
  }
  EndChip();
  return FirstFinding.empty();
}

bool Replay(const Config& config, const std::vector<Bytes>& loaderPayloads, const std::vector<Bytes>& agentPayloads) {
  FirstFinding.clear();
  SeedInput(0);
  S.config = config;
  S.config.anyFamily = false;
  bool ok = StartChip();
  for (size_t i = 0; ok && i < loaderPayloads.size(); ++i) ok = LoaderStep(HostLine::Frame(loaderPayloads[i]));
  ok = ok && !S.ended && BringUpAgent() && !S.ended;
  for (size_t i = 0; ok && i < agentPayloads.size() && !S.ended; ++i)
    ok = AgentStep(HostLine::Frame(agentPayloads[i])) && (S.ended || AgentStep(HostLine::Frame(KnownQuery())));
  EndChip();
  return ok && FirstFinding.empty();
}

const std::string& Finding() {
  return FirstFinding;
}

uint64_t RequestsSent() {
  return Requests;
}

uint64_t ChipsStarted() {
  return Chips;
}

void Shutdown() {
  EndChip();
}

}  // namespace ChipFuzz
