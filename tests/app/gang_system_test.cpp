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

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/app_fixture.h"
#include "tests/app/gang_boards_fixture.h"

namespace {

const size_t BOARDS = 8;      // the boards of a fault's run
const size_t FEW_BOARDS = 4;  // enough for the other runs, and lighter on a loaded machine
const size_t FAULTY = 2;      // the board a fault is injected into
constexpr uint32_t IMAGE_BYTES = 100 * 1024;
// Eight chips in this process and their workers load the machine: the
// waits keep their real length too.
const TimeScales TIME_SCALE = OnTheEmulatedChip("1");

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
    std::vector<std::string> env = TIME_SCALE.Env();
    env.push_back("PATH=/usr/bin:/bin");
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
// faulty one failed with its own step. The emulators are stopped first.
void ExpectAllButOne(const Outcome& o, Boards* boards, const Bytes& image, const std::string& faultyStep,
                     const std::string& why, int exitStatus = 1) {
  boards->Stop();
  const size_t count = boards->Count();
  ASSERT_EQ(o.records.size(), count) << o.errors;
  std::map<std::string, nlohmann::json> byPort;
  for (const nlohmann::json& r : o.records) byPort[r["port"].get<std::string>()] = r;
  for (size_t i = 0; i < count; ++i) {
    const std::string& port = boards->Port(i);
    ASSERT_EQ(byPort.count(port), 1u) << port << " has no record";
    const nlohmann::json& record = byPort[port];
    Bytes flash = boards->Flash(i);
    bool holds = flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    if (i == FAULTY) {
      EXPECT_EQ(record["result"], faultyStep == "lock" ? "busy" : "failed") << record.dump();
      EXPECT_EQ(record["step"], faultyStep) << record.dump();
      EXPECT_FALSE(holds && faultyStep == "B") << "a board that failed programming holds the image";
      continue;
    }
    EXPECT_EQ(record["result"], "ok") << record.dump();
    EXPECT_TRUE(holds) << "board " << i << " does not hold the image";
  }
  EXPECT_EQ(o.status, exitStatus) << o.errors;
  EXPECT_EQ(o.summary["result"], "failed") << o.summary.dump();
  EXPECT_EQ(o.summary["boards"], count);
  EXPECT_EQ(o.summary["succeeded"], count - 1);
  ASSERT_EQ(o.summary["failed"].size(), 1u) << o.summary.dump();
  EXPECT_EQ(o.summary["failed"][0]["port"], boards->Port(FAULTY));
  EXPECT_EQ(o.summary["failed"][0]["step"], faultyStep);
  EXPECT_NE(o.summary["failed"][0]["sentence"].get<std::string>().find(why), std::string::npos) << o.summary.dump();
  // The human summary names the port with its step and sentence.
  std::string tally = "update: " + std::to_string(count - 1) + " of " + std::to_string(count) + " boards succeeded";
  EXPECT_NE(o.errors.find(tally + "; failed:"), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find(boards->Port(FAULTY) + " (step " + faultyStep + "): "), std::string::npos) << o.errors;
}

std::vector<std::string> UpdateArguments(const Handheld& hh, const Boards& boards) {
  std::vector<std::string> args = boards.PortArguments();
  args.insert(args.end(), {"--root", hh.root, "--yes", "--json"});
  return args;
}

const Bytes IMAGE = RandomImage(IMAGE_BYTES);  // goes plain: the program requests carry every byte

// Bit 1 of the first even offset from 0x1000 that the image clears there.
std::string StuckBit() {
  uint32_t at = 0x1000;
  while (at < IMAGE.size() && (IMAGE[at] & 0x02) != 0) at += 2;
  char text[32];
  std::snprintf(text, sizeof text, "0x%X:0x0002", at);
  return text;
}

struct FaultCase {
  const char* name;
  std::vector<std::string> fault;  // the emulator's options
  const char* step;
  const char* why;  // in the failed board's sentence
};

const FaultCase FAULT_CASES[] = {
    // Past the loader and the agent: inside a program request.
    {"DroppedByte", {"--drop-to-chip", "60000"}, "B", "step B failed"},
    {"PowerCut", {"--power-loss-after", "60000"}, "B", "step B failed"},
    {"StuckBit", {"--stuck", StuckBit()}, "B", "the flash did not take the data"},
};

class OneFaultyBoardOfEight : public ::testing::TestWithParam<FaultCase> {};

TEST_P(OneFaultyBoardOfEight, FailsAloneWithItsStep) {
  const FaultCase& c = GetParam();
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(IMAGE));
  std::vector<std::vector<std::string>> options(BOARDS);
  options[FAULTY] = c.fault;
  Boards boards(hh, options);
  ASSERT_TRUE(boards.Ready());
  Background run(hh, UpdateArguments(hh, boards));
  Outcome o = Collect(&run);
  ExpectAllButOne(o, &boards, IMAGE, c.step, c.why);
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

// A worker that dies or stops answering is its board's failure alone. The
// crash is an abort (a failed assertion): a sanitizer build catches SIGSEGV
// itself and exits with a status instead of dying by the signal.
struct WorkerCase {
  const char* name;
  int signal;       // sent to the faulty board's worker while it programs
  const char* why;  // in its sentence
};

const WorkerCase WORKER_CASES[] = {
    {"Crashes", SIGABRT, "the worker ended by signal 6"},
    {"Hangs", SIGSTOP, "the worker made no progress for 60 s and was ended"},
};

class AWorkerThat : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(AWorkerThat, FailsItsBoardAlone) {
  const WorkerCase& c = GetParam();
  Handheld hh;
  Bytes image = RandomImage(400 * 1024);  // long enough to be caught programming
  WriteFile(hh.Firmware(), SRecords(image));
  Boards boards(hh, std::vector<std::vector<std::string>>(FEW_BOARDS));
  ASSERT_TRUE(boards.Ready());
  Background run(hh, UpdateArguments(hh, boards));
  ASSERT_TRUE(run.Shows(boards.Port(FAULTY) + ": program")) << ReadFile(run.err);
  pid_t worker = run.WorkerOn(boards.Port(FAULTY));
  ASSERT_GT(worker, 0);
  kill(worker, c.signal);
  Outcome o = Collect(&run);
  ExpectAllButOne(o, &boards, image, "worker", c.why);
}

INSTANTIATE_TEST_SUITE_P(Workers, AWorkerThat, ::testing::ValuesIn(WORKER_CASES),
                         [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

// SIGTERM to the run while the boards program: every worker is told once,
// each board stops at its next exchange with its chip back in the boot ROM
// (the next job on it connects), and the run ends with 143 after the last
// of them.
TEST(ManyBoardsInterrupted, EveryBoardEndsCleanly) {
  Handheld hh;
  Bytes image = RandomImage(400 * 1024);
  WriteFile(hh.Firmware(), SRecords(image));
  Boards boards(hh, std::vector<std::vector<std::string>>(FEW_BOARDS));
  ASSERT_TRUE(boards.Ready());
  Background run(hh, UpdateArguments(hh, boards));
  for (size_t i = 0; i < FEW_BOARDS; ++i) ASSERT_TRUE(run.Shows(boards.Port(i) + ": program")) << ReadFile(run.err);
  kill(run.pid, SIGTERM);
  Outcome o = Collect(&run);
  EXPECT_EQ(o.status, 143) << o.errors;
  ASSERT_EQ(o.records.size(), FEW_BOARDS) << o.errors;
  for (const nlohmann::json& r : o.records) EXPECT_EQ(r["result"], "interrupted") << r.dump();
  EXPECT_NE(o.errors.find("stopped by SIGTERM during step B"), std::string::npos) << o.errors;
  std::vector<std::string> info = boards.PortArguments();
  info.push_back("info");
  Background again(hh, info, "again");
  EXPECT_EQ(again.Wait(), 0) << ReadFile(again.err);
}

// A port whose lock another update holds: that board is refused, the
// others go on.
TEST(ManyBoardsLocked, APortHeldElsewhereFailsAlone) {
  Handheld hh;
  WriteFile(hh.Firmware(), SRecords(IMAGE));
  Boards boards(hh, std::vector<std::vector<std::string>>(FEW_BOARDS));
  ASSERT_TRUE(boards.Ready());
  const std::string& port = boards.Port(FAULTY);
  // The holder: an update of that board alone, under way.
  Background holder(hh, {"--root", hh.root, "--port", port, "--firmware", hh.Firmware(), "--yes"}, "holder");
  ASSERT_TRUE(holder.Shows("Programming")) << ReadFile(holder.err);
  Background run(hh, UpdateArguments(hh, boards));
  Outcome o = Collect(&run);
  EXPECT_EQ(holder.Wait(), 0) << ReadFile(holder.err);
  ExpectAllButOne(o, &boards, IMAGE, "lock", ") is in use by `gps-fw-update update`, held by", 3);
}

// Another job on many boards: read writes one file per board, named by
// its port, each holding that board's flash; info shows each board's text.
TEST(ManyBoardsJobs, ReadAndInfoPerBoard) {
  Handheld hh;
  std::vector<std::vector<std::string>> options = {{}, {"--part", "MX29LV160BB"}, {}};
  Bytes image = RandomImage(4096);
  for (size_t i = 0; i < options.size(); ++i) {
    std::string flash = hh.root + "/board" + std::to_string(i + 1) + ".flash";
    WriteFile(flash,
              std::string(image.begin(), image.end()) + std::string(((i == 1 ? 2u : 1u) << 20) - image.size(), '\xff'));
  }
  Boards boards(hh, options);
  ASSERT_TRUE(boards.Ready());
  Background read(hh, {"--port", hh.root + "/board?", "read", hh.root + "/dump-{port}.bin", "--length", "4096"},
                  "read");
  EXPECT_EQ(read.Wait(), 0) << ReadFile(read.err);
  for (size_t i = 0; i < boards.Count(); ++i) {
    std::string dump = ReadFile(hh.root + "/dump-board" + std::to_string(i + 1) + ".bin");
    EXPECT_TRUE(Bytes(dump.begin(), dump.end()) == image) << i;
  }
  Background info(hh, {"--port", hh.root + "/board?", "info"}, "info");
  EXPECT_EQ(info.Wait(), 0) << ReadFile(info.err);
  std::string text = ReadFile(info.out);
  for (size_t i = 0; i < boards.Count(); ++i) {
    EXPECT_NE(text.find("== " + boards.Port(i) + " =="), std::string::npos) << text;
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
