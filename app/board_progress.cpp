// The board progress protocol over nlohmann::json, and the worker's writer.
#include "app/board_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

namespace {

using BoardProgress::Kind;

struct KindName {
  Kind kind;
  const char* name;
};

// Both directions read this one table: a Kind without a row here would be encoded with an empty
// event name, which Decode then refuses.
const KindName KIND_NAMES[] = {
    {Kind::PHASE, "phase"},     {Kind::PART, "part"},     {Kind::START, "start"},
    {Kind::ADVANCE, "advance"}, {Kind::FINISH, "finish"}, {Kind::WAIT, "wait"},
};

const char* NameOf(Kind kind) {
  for (const KindName& k : KIND_NAMES) {
    if (k.kind == kind) return k.name;
  }
  return "";
}

std::optional<Kind> KindNamed(const std::string& name) {
  for (const KindName& k : KIND_NAMES) {
    if (name == k.name) return k.kind;
  }
  return std::nullopt;
}

}  // namespace

std::string BoardProgress::Encode(const Event& event) {
  // The ordered type keeps the keys as inserted, event first: 512 units done give
  // {"event":"advance","done":512}.
  nlohmann::ordered_json j = {{"event", NameOf(event.kind)}};
  if (event.kind != Kind::ADVANCE && event.kind != Kind::FINISH) j["text"] = event.text;
  if (event.kind == Kind::ADVANCE) j["done"] = event.done;
  if (event.kind == Kind::START || event.kind == Kind::WAIT) j["total"] = event.total;
  // Texts from the chip need not be UTF-8: replace what is not.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<BoardProgress::Event> BoardProgress::Decode(const std::string& line) {
  // With exceptions turned off, a line that is not JSON yields a discarded value, which is no
  // object and so fails the next test.
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("event") || !j["event"].is_string()) return std::nullopt;
  std::optional<Kind> kind = KindNamed(j["event"].get<std::string>());
  if (!kind) return std::nullopt;
  Event event;
  event.kind = *kind;
  if (j.contains("text") && j["text"].is_string()) event.text = j["text"].get<std::string>();
  // A missing, negative or fractional number leaves the default 0, and the event is still
  // accepted.
  if (j.contains("done") && j["done"].is_number_unsigned()) event.done = j["done"].get<uint64_t>();
  if (j.contains("total") && j["total"].is_number_unsigned()) event.total = j["total"].get<uint64_t>();
  return event;
}

BoardProgress::Writer::Writer(int fd) : fd_(fd) {
  // Commands the job runs (the GPS control) must not hold the parent's
  // pipe open.
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  // The console is handed a bare pointer to this object, so the destructor must take it back
  // before the object goes.
  ConsoleText::SetProgressObserver(this);
}

BoardProgress::Writer::~Writer() {
  ConsoleText::SetProgressObserver(nullptr);
}

void BoardProgress::Writer::Send(const Event& event) {
  // broken_ is not reset: after one failed write, which may have left half a line behind, later
  // events are dropped without an error.
  if (broken_) return;
  std::string line = Encode(event) + "\n";
  for (size_t at = 0; at < line.size();) {
    ssize_t n = write(fd_, line.data() + at, line.size() - at);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      broken_ = true;
      return;
    }
    at += size_t(n);
  }
}

void BoardProgress::Writer::Phase(const char* phase) {
  Send({Kind::PHASE, phase, 0, 0});
}
void BoardProgress::Writer::Part(const char* name) {
  Send({Kind::PART, name, 0, 0});
}
void BoardProgress::Writer::Start(const char* label, uint32_t total) {
  Send({Kind::START, label, 0, total});
}
void BoardProgress::Writer::Advance(uint32_t done) {
  Send({Kind::ADVANCE, "", done, 0});
}
void BoardProgress::Writer::Finish() {
  Send({Kind::FINISH, "", 0, 0});
}
void BoardProgress::Writer::Wait(const char* label, uint32_t milliseconds) {
  // The length of the wait travels as total, so steps and waits share one pair of fields.
  Send({Kind::WAIT, label, 0, milliseconds});
}
