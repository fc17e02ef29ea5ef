// Many boards from one command against emulated chips: every board's
// flash, one record per board, the summary and the exit status, with a
// fault on one board, a worker that crashes or hangs, a port another
// process holds, and an interruption.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/chip_sim.h"
#include "tests/app/app_fixture.h"

namespace {

const size_t BOARDS = 8;
const size_t FAULTY = 4;  // the board a fault is injected into
constexpr uint32_t IMAGE_BYTES = 100 * 1024;
// The chips work in virtual time, the host's time-outs on the wall clock: eight
// chips and their workers load the machine, so the time-outs are scaled
// little.
const char TIME_SCALE[] = "0.5";

struct Chips {
  std::vector<ChipSim::ChipPtr> owned;
  std::vector<ChipSim::Chip*> chips;
  explicit Chips(const std::vector<ChipSim::Options>& options) {
    for (const ChipSim::Options& o : options) {
      std::string error;
      ChipSim::ChipPtr chip = ChipSim::Create(o, &error);
      EXPECT_TRUE(chip) << error;
      if (!chip) continue;
      ChipSim::Start(chip.get());
      chips.push_back(chip.get());
      owned.push_back(std::move(chip));
    }
  }
  std::vector<std::string> PortArguments() const {
    std::vector<std::string> args;
    for (ChipSim::Chip* c : chips) args.insert(args.end(), {"--port", ChipSim::HostPath(c)});
    return args;
  }
};

Bytes RandomImage(uint32_t n) {
  std::mt19937 random(2027);
  Bytes b(n);
  for (uint8_t& x : b) x = uint8_t(random());
  return b;
}

// The lines of the output that are JSON objects.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
  std::vector<nlohmann::json> objects;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    nlohmann::json j = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    if (j.is_object()) objects.push_back(j);
  }
  return objects;
}

// The program in the background, stdout and stderr apart.
struct Background {
  pid_t pid = -1;
  std::string out, err;
  Background(const Handheld& hh, const std::vector<std::string>& args, const std::string& name = "gang") {
    out = hh.root + "/" + name + ".out";
    err = hh.root + "/" + name + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {std::string("GPS_FW_UPDATE_TEST_TIME_SCALE=") + TIME_SCALE, "PATH=/usr/bin:/bin"};
    ProgramCall call(hh, args, env);
    if (posix_spawn(&pid, GPS_FW_UPDATE, &fa, nullptr, call.argv.data(), call.envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Waits up to 60 s until the standard error holds text.
  bool Shows(const std::string& text) const {
    for (int i = 0; i < 6000; ++i) {
      if (ReadFile(err).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The worker processes, by their command lines' port.
  pid_t WorkerOn(const std::string& port) const {
    std::string children = ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (size_t at = 0; at < children.size();) {
      size_t end = children.find(' ', at);
      if (end == std::string::npos) end = children.size();
      std::string child = children.substr(at, end - at);
      at = end + 1;
      if (child.empty()) continue;
      std::string cmdline = ReadFile("/proc/" + child + "/cmdline");
      if (cmdline.find(std::string("--port") + '\0' + port + '\0') != std::string::npos) return pid_t(std::stoi(child));
    }
    return -1;
  }
};

struct Outcome {
  int status;
  std::vector<nlohmann::json> records;  // one per board, in port order
  nlohmann::json summary;
  std::string errors;
};

Outcome Collect(Background* run) {
  Outcome o;
  o.status = run->Wait();
  o.records = JsonLines(ReadFile(run->out));
  o.errors = ReadFile(run->err);
  if (!o.records.empty() && o.records.back().contains("summary")) {
    o.summary = o.records.back()["summary"];
    o.records.pop_back();
  }
  return o;
}

// Every board but the faulty one holds the image and reports success; the
// faulty one (when any) failed with its own step.
void ExpectSevenOfEight(const Outcome& o, const Chips& chips, const Bytes& image, const std::string& faultyStep,
                        const std::string& why, int exitStatus = 1) {
  ASSERT_EQ(o.records.size(), BOARDS) << o.errors;
  std::map<std::string, nlohmann::json> byPort;
  for (const nlohmann::json& r : o.records) byPort[r["port"].get<std::string>()] = r;
  for (size_t i = 0; i < BOARDS; ++i) {
    std::string port = ChipSim::HostPath(chips.chips[i]);
    ASSERT_EQ(byPort.count(port), 1u) << port << " has no record";
    const nlohmann::json& record = byPort[port];
    Bytes flash = ChipSim::FlashContent(chips.chips[i]);
    bool holds = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    if (i == FAULTY) {
      EXPECT_EQ(record["result"], "failed") << record.dump();
      EXPECT_EQ(record["step"], faultyStep) << record.dump();
      EXPECT_FALSE(holds && faultyStep == "B") << "a board that failed programming holds the image";
      continue;
    }
    EXPECT_EQ(record["result"], "ok") << record.dump();
    EXPECT_TRUE(holds) << "board " << i << " does not hold the image";
  }
  EXPECT_EQ(o.status, exitStatus) << o.errors;
  EXPECT_EQ(o.summary["result"], "failed") << o.summary.dump();
  EXPECT_EQ(o.summary["boards"], BOARDS);
  EXPECT_EQ(o.summary["succeeded"], BOARDS - 1);
  ASSERT_EQ(o.summary["failed"].size(), 1u) << o.summary.dump();
  EXPECT_EQ(o.summary["failed"][0]["port"], ChipSim::HostPath(chips.chips[FAULTY]));
  EXPECT_EQ(o.summary["failed"][0]["step"], faultyStep);
  EXPECT_NE(o.summary["failed"][0]["sentence"].get<std::string>().find(why), std::string::npos) << o.summary.dump();
  // The human summary names the port with its step and sentence.
  EXPECT_NE(o.errors.find("update: 7 of 8 boards succeeded; failed:"), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find(ChipSim::HostPath(chips.chips[FAULTY]) + std::string(" (step ") + faultyStep + "): "),
            std::string::npos)
      << o.errors;
}

struct FaultCase {
  const char* name;
  ChipSim::Faults faults;
  const char* step;
  const char* why;  // in the failed board's sentence
};

ChipSim::Faults DroppedByte() {
  ChipSim::Faults f;
  f.dropToChip = 60000;  // past the loader and the agent: inside a program request
  return f;
}

ChipSim::Faults PowerCut() {
  ChipSim::Faults f;
  f.powerLossAfter = 60000;
  return f;
}

// Bit 1 of the first even offset from 0x1000 that the image clears there.
ChipSim::Faults StuckBit(const Bytes& image) {
  ChipSim::Faults f;
  f.stuck = true;
  f.stuckMask = 0x0002;
  for (uint32_t at = 0x1000; at < image.size(); at += 2) {
    if ((image[at] & 0x02) != 0) continue;
    f.stuckAddress = at;
    break;
  }
  return f;
}

const Bytes IMAGE = RandomImage(IMAGE_BYTES);  // goes plain: the program requests carry every byte

const FaultCase FAULT_CASES[] = {
    {"DroppedByte", DroppedByte(), "B", "step B failed"},
    {"PowerCut", PowerCut(), "B", "step B failed"},
    {"StuckBit", StuckBit(IMAGE), "B", "the flash did not take the data"},
};

class OneFaultyBoardOfEight : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OneFaultyBoardOfEight, FailsAloneWithItsStep) {
  const FaultCase& c = GetParam();
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(IMAGE));
  std::vector<ChipSim::Options> options(BOARDS);
  options[FAULTY].faults = c.faults;
  Chips chips(options);
  ASSERT_EQ(chips.chips.size(), BOARDS);
  std::vector<std::string> args = chips.PortArguments();
  args.insert(args.end(), {"--root", hh.root, "--yes", "--json"});
  Background run(hh, args);
  Outcome o = Collect(&run);
  ExpectSevenOfEight(o, chips, IMAGE, c.step, c.why);
  EXPECT_TRUE(Handheld::Exists(hh.Firmware())) << "the firmware file went before every board held it";
  // Each board's record is the single-board report: its own chip and part.
  for (const nlohmann::json& r : o.records) {
    EXPECT_EQ(r["job"], "update");
    EXPECT_EQ(r["part"]["name"], "AM29LV800BB") << r.dump();
    if (r["result"] == "ok") {
      EXPECT_EQ(r["sizes"]["programmedBytes"], IMAGE_BYTES) << r.dump();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, OneFaultyBoardOfEight, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A worker that dies or stops answering is its board's failure alone.
struct WorkerCase {
  const char* name;
  int signal;       // sent to the faulty board's worker while it programs
  const char* why;  // in its sentence
};

const WorkerCase WORKER_CASES[] = {
    {"Crashes", SIGSEGV, "the worker ended by signal 11"},
    {"Hangs", SIGSTOP, "the worker made no progress for 30 s and was ended"},
};

class AWorkerThat : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(AWorkerThat, FailsItsBoardAlone) {
  const WorkerCase& c = GetParam();
  Handheld hh;
  Bytes image = RandomImage(400 * 1024);  // long enough to be caught programming
  WriteFile(hh.Firmware(), SRecords(image));
  Chips chips{std::vector<ChipSim::Options>(BOARDS)};
  ASSERT_EQ(chips.chips.size(), BOARDS);
  std::vector<std::string> args = chips.PortArguments();
  args.insert(args.end(), {"--root", hh.root, "--yes", "--json"});
  Background run(hh, args);
  std::string port = ChipSim::HostPath(chips.chips[FAULTY]);
  ASSERT_TRUE(run.Shows(port + ": program")) << ReadFile(run.err);
  pid_t worker = run.WorkerOn(port);
  ASSERT_GT(worker, 0);
  kill(worker, c.signal);
  Outcome o = Collect(&run);
  ExpectSevenOfEight(o, chips, image, "worker", c.why);
}

INSTANTIATE_TEST_SUITE_P(Workers, AWorkerThat, ::testing::ValuesIn(WORKER_CASES),
                         [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

// SIGTERM to the run while the boards program: every worker is told once,
// each board stops at its next exchange with its chip back in the boot ROM,
// and the run ends with 143 after the last of them.
TEST(ManyBoardsInterrupted, EveryBoardEndsCleanly) {
  Handheld hh;
  Bytes image = RandomImage(400 * 1024);
  WriteFile(hh.Firmware(), SRecords(image));
  Chips chips{std::vector<ChipSim::Options>(BOARDS)};
  ASSERT_EQ(chips.chips.size(), BOARDS);
  std::vector<std::string> args = chips.PortArguments();
  args.insert(args.end(), {"--root", hh.root, "--yes", "--json"});
  Background run(hh, args);
  for (ChipSim::Chip* chip : chips.chips) ASSERT_TRUE(run.Shows(ChipSim::HostPath(chip) + std::string(": program")));
  kill(run.pid, SIGTERM);
  Outcome o = Collect(&run);
  EXPECT_EQ(o.status, 143) << o.errors;
  ASSERT_EQ(o.records.size(), BOARDS) << o.errors;
  for (size_t i = 0; i < BOARDS; ++i) {
    EXPECT_EQ(o.records[i]["result"], "failed") << o.records[i].dump();
    EXPECT_TRUE(ChipSim::InBootRom(chips.chips[i])) << "board " << i << " is not back in its boot ROM";
  }
  EXPECT_NE(o.errors.find("stopped by SIGTERM during step B"), std::string::npos) << o.errors;
}

// A port whose lock another update holds: that board is refused, the
// others go on.
TEST(ManyBoardsLocked, APortHeldElsewhereFailsAlone) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(IMAGE));
  Chips chips{std::vector<ChipSim::Options>(BOARDS)};
  ASSERT_EQ(chips.chips.size(), BOARDS);
  std::string port = ChipSim::HostPath(chips.chips[FAULTY]);
  // The holder: an update of that board alone, under way.
  Background holder(hh, {"--root", hh.root, "--port", port, "--firmware", hh.Firmware(), "--yes"}, "holder");
  ASSERT_TRUE(holder.Shows("Programming")) << ReadFile(holder.err);
  std::vector<std::string> args = chips.PortArguments();
  args.insert(args.end(), {"--root", hh.root, "--yes", "--json"});
  Background run(hh, args);
  Outcome o = Collect(&run);
  EXPECT_EQ(holder.Wait(), 0) << ReadFile(holder.err);
  ExpectSevenOfEight(o, chips, IMAGE, "lock", port + " is in use, held by", 3);
}

// Another job on many boards: read writes one file per board, named by
// its port, each holding that board's flash; info shows each board's text.
TEST(ManyBoardsJobs, ReadAndInfoPerBoard) {
  Handheld hh;
  const size_t boards = 3;
  std::vector<ChipSim::Options> options(boards);
  for (size_t i = 0; i < boards; ++i) options[i].linkPath = hh.root + "/board" + std::to_string(i + 1);
  options[1].part = "MX29LV160BB";
  Chips chips(options);
  ASSERT_EQ(chips.chips.size(), boards);
  Background read(hh, {"--port", hh.root + "/board*", "read", hh.root + "/dump-{port}.bin", "--length", "4096"},
                  "read");
  EXPECT_EQ(read.Wait(), 0) << ReadFile(read.err);
  for (size_t i = 0; i < boards; ++i) {
    Bytes flash = ChipSim::FlashContent(chips.chips[i]);
    std::string dump = ReadFile(hh.root + "/dump-board" + std::to_string(i + 1) + ".bin");
    ASSERT_EQ(dump.size(), 4096u) << i;
    EXPECT_TRUE(Bytes(dump.begin(), dump.end()) == Bytes(flash.begin(), flash.begin() + 4096)) << i;
  }
  Background info(hh, {"--port", hh.root + "/board*", "info"}, "info");
  EXPECT_EQ(info.Wait(), 0) << ReadFile(info.err);
  std::string text = ReadFile(info.out);
  for (size_t i = 0; i < boards; ++i) {
    EXPECT_NE(text.find("== " + options[i].linkPath + " =="), std::string::npos) << text;
  }
  EXPECT_NE(text.find("MX29LV160BB"), std::string::npos) << text;
  EXPECT_NE(text.find("info: 3 of 3 boards succeeded."), std::string::npos) << text;
}

// What a many-boards command line cannot mean is refused before anything
// starts.
TEST(ManyBoardsUsage, RefusalsNameTheirReason) {
  Handheld hh;
  struct Refusal {
    std::vector<std::string> args;
    const char* says;
  };
  const std::string a = hh.root + "/ttyA", b = hh.root + "/ttyB";
  const Refusal REFUSALS[] = {
      {{"--port", a, "--port", b, "read", "dump.bin"}, "put {port} in its name"},
      {{"--port", a, "--port", b, "--trace", "t.txt", "info"}, "its own trace file"},
      {{"--port", a, "--port", b, "-v", "info"}, "-v shows the frames of one port"},
      {{"--port", hh.root + "/none*", "info"}, "no device matches the port pattern"},
      {{"--port", hh.root + "/x/tty", "--port", hh.root + "/y/tty", "read", "d-{port}"}, "the same name for {port}"},
  };
  for (const Refusal& r : REFUSALS) {
    RunResult result = RunProgram(hh, r.args);
    EXPECT_EQ(result.status, 2) << result.output;
    EXPECT_NE(result.output.find(r.says), std::string::npos) << result.output;
  }
}

}  // namespace
