// The start prompt on a pseudo-terminal: keys typed before the question
// is shown (type-ahead) are no answer to it; keys typed after it are.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

const char QUESTION[] = "Start? ";

// Reads the terminal until text has appeared in *screen; false after
// seconds or at the terminal's end.
bool WaitFor(int master, const std::string& text, std::string* screen, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (screen->find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen->append(buffer, size_t(n));
  }
  return true;
}

struct PromptCase {
  const char* what;
  std::string typedAhead;  // typed, and echoed, before the question
  std::string answer;      // typed once the question shows
  Platform::Answer expected;
};

TEST(Prompt, KeysTypedBeforeTheQuestionAreNoAnswer) {
  const PromptCase cases[] = {
      {"an Enter typed ahead does not start", "\n", "n\n", Platform::ANSWER_DECLINE},
      {"a y typed ahead does not start", "y\n", "no\n", Platform::ANSWER_DECLINE},
      {"a n typed ahead does not cancel", "n\n", "\n", Platform::ANSWER_START},
      {"nothing typed ahead", "", "y\n", Platform::ANSWER_START},
      {"an answer after one the question did not take", "", "maybe\nno\n", Platform::ANSWER_DECLINE},
  };
  for (const PromptCase& c : cases) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    int master = -1;
    std::fflush(nullptr);
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(100);  // the keys are in
      _exit(int(Platform::Ask(QUESTION)));
    }
    close(go[0]);
    std::string screen;
    if (!c.typedAhead.empty()) {
      ASSERT_EQ(write(master, c.typedAhead.data(), c.typedAhead.size()), ssize_t(c.typedAhead.size()));
      // The echo shows that the terminal holds the keys as typed input.
      EXPECT_TRUE(WaitFor(master, c.typedAhead == "\n" ? "\r\n" : c.typedAhead.substr(0, 1), &screen)) << c.what;
    }
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    EXPECT_TRUE(WaitFor(master, QUESTION, &screen)) << c.what << "\n" << screen;
    ASSERT_EQ(write(master, c.answer.data(), c.answer.size()), ssize_t(c.answer.size()));
    int status = -1;
    WaitFor(master, "\x01never", &screen, 5);  // drains the terminal until the child has gone
    waitpid(pid, &status, 0);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), int(c.expected)) << c.what << "\n" << screen;
  }
}

}  // namespace
