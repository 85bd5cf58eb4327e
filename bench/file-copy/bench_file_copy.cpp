// File copy with an Apple host on loopback, through the whole engine (sign-in, records, the loop,
// staging and landing): one large file and a folder of small files received and sent, beside cp
// of the same tree on the same disk, and the process's memory growth while each runs.
//
//   bench_file_copy [--folder DIR] [--large-mib N] [--small N] [--small-bytes N] [--only receive|send]
//
// DIR (default: TMPDIR or /tmp) is where the trees are written; it should be a real disk, not a
// memory file system, so that cp and the engine pay the same for writing. --only runs the rows of
// one direction, for a profile of it alone.
#include "file_copy_host.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace vnc_test;
using namespace std::chrono_literals;
namespace filecopy = rfb_protocol::filecopy;
namespace cmd = filecopy::command;
namespace command = vnc_engine::session::command;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 1 << 20;

struct Options {
  fs::path folder;
  std::uint64_t large_bytes = std::uint64_t{1024} << 20;
  std::size_t small_files = 10000;
  std::size_t small_bytes = 4096;
  bool receive = true;
  bool send = true;
};

std::uint64_t rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The highest resident size while it runs, sampled every 5 ms.
class PeakWatch {
 public:
  PeakWatch() : base_(rss_kib()), peak_(base_), thread_([this] {
    while (!stop_) {
      const auto now = rss_kib();
      if (now > peak_) peak_ = now;
      std::this_thread::sleep_for(5ms);
    }
  }) {}
  ~PeakWatch() { finish(); }
  double growth_mib() {
    finish();
    return static_cast<double>(peak_ - base_) / 1024.0;
  }

 private:
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t base_;
  std::atomic<std::uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Bytes pattern(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  for (auto& b : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<std::uint8_t>(seed);
  }
  return out;
}

// Built by appending: g++ 12 at -O3 warns falsely on "f" + std::to_string(i).
std::string small_name(std::size_t i) {
  std::string name = std::to_string(i);
  name.insert(name.begin(), 'f');
  return name;
}

Bytes chunk_message(std::uint32_t session, const Bytes& data) {
  return host_message(cmd::kChunk, session, cat({u32(static_cast<std::uint32_t>(data.size())), data}));
}

// The host offers one drag of `path` and, asked for it, sends what `send_tree` writes.
Step host_drag(std::string path, std::function<void(asio::ip::tcp::socket&, std::uint32_t)> send_tree) {
  return custom([path, send_tree](asio::ip::tcp::socket& socket) -> std::string {
    Bytes message;
    if (auto wrong = read_until_type(socket, 14, message); !wrong.empty()) return wrong;
    asio::write(socket, asio::buffer(drag_answer(be32_at(message, 4), {path})));
    if (auto wrong = read_until_type(socket, 34, message); !wrong.empty()) return wrong;
    const auto frame = file_copy_frame(message);
    if (frame.command != cmd::kDownloadRequest) return "file-copy command " + std::to_string(frame.command);
    send_tree(socket, frame.session);
    return "";
  });
}

// The host reads the client's send to its end, counting the bytes of its chunks. File-copy
// messages are read whole into one buffer kept for the session, in two reads, so that the host's
// side costs as little as it can beside the client it measures.
Step host_takes_send(std::shared_ptr<std::atomic<std::uint64_t>> bytes) {
  return custom([bytes](asio::ip::tcp::socket& socket) -> std::string {
    Bytes message;
    message.reserve(14 + 4 + filecopy::kMaxChunkData);
    for (;;) {
      std::uint8_t type = 0;
      asio::read(socket, asio::buffer(&type, 1));
      if (type != 34) {
        // Another message of the session (an update request, a pointer event): read and passed over.
        if (auto wrong = read_client_message_after(socket, type, message); !wrong.empty()) return wrong;
        continue;
      }
      message.resize(14);
      message[0] = type;
      asio::read(socket, asio::buffer(message.data() + 1, 13));
      const std::size_t length = be32_at(message, 2);
      if (length < 8) return "a file-copy length below 8";
      message.resize(6 + length);
      asio::read(socket, asio::buffer(message.data() + 14, length - 8));
      const auto command = static_cast<std::uint16_t>(message[8] << 8 | message[9]);
      if (command == cmd::kChunk) {
        const auto data = filecopy::parse_chunk(std::span(message).subspan(14));
        if (!data) return "a chunk the host cannot read";
        *bytes += data->size();
      } else if (command == cmd::kSessionEnd) {
        asio::write(socket, asio::buffer(end_status(be32_at(message, 10), 0)));
        return "";
      }
    }
  });
}

struct Figure {
  double seconds = 0;
  double growth_mib = 0;
  bool ok = false;
};

// One session: the script after sign-in, then `act` once it is connected; timed until the one
// transfer ends.
Figure run_session(std::vector<Step> script, const std::function<void(SessionHarness&)>& act) {
  auto steps = signed_in_file_host();
  for (auto& step : script) steps.push_back(std::move(step));
  steps.push_back(stall());
  ScriptedServer server(std::move(steps));
  SessionHarness harness;
  harness.start(file_copy_config(server.endpoint()));
  if (!harness.wait_phase(SessionPhase::Connected, 10s)) {
    std::fprintf(stderr, "no connection: %s\n", server.failure().c_str());
    return {};
  }
  PeakWatch watch;
  const auto start = Clock::now();
  act(harness);
  const auto finished = harness.wait_until([](const Snapshot& s) { return all_finished(s, 1); }, 600s);
  // On the disk, as cp's figure is.
  ::sync();
  Figure figure;
  figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  figure.growth_mib = watch.growth_mib();
  figure.ok = finished && finished->transfers[0].state == vnc_engine::transfer::TransferEntry::State::Done;
  if (!figure.ok) std::fprintf(stderr, "the transfer did not finish: %s\n", server.failure().c_str());
  return figure;
}

Figure receive(const fs::path& destination, std::vector<Step> script) {
  return run_session(std::move(script), [&](SessionHarness& harness) {
    harness.send(command::RequestHostDrag{});
    const auto offered = harness.wait_until([](const Snapshot& s) { return s.drag_offer != nullptr; }, 10s);
    if (offered) harness.send(command::ReceiveFiles{offered->drag_offer->files, destination.string(), false});
  });
}

// Timed as a failure unless the host counted every byte of the tree.
Figure send_tree(const fs::path& source, std::uint64_t tree_bytes) {
  auto counted = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto drop = [&](SessionHarness& harness) {
    harness.send(command::StartDrop{{source.string()}, {}, 10, 10});
    harness.send(command::FinishDrop{10, 10});
  };
  auto figure = run_session({answer_drop_with_folder("/Users/a/"), host_takes_send(counted)}, drop);
  if (figure.ok && *counted != tree_bytes) {
    std::fprintf(stderr, "the host counted %llu bytes of %llu\n", static_cast<unsigned long long>(counted->load()),
                 static_cast<unsigned long long>(tree_bytes));
    figure.ok = false;
  }
  return figure;
}

double cp_seconds(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  const std::string line = "cp -r '" + from.string() + "' '" + to.string() + "' && sync";
  if (std::system(line.c_str()) != 0) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The faster of two.
Figure better(const Figure& a, const Figure& b) {
  if (!a.ok) return b;
  if (!b.ok) return a;
  return a.seconds <= b.seconds ? a : b;
}

struct Row {
  double cp = 0;
  Figure ours;
};

// cp and the engine's copy of the same tree take turns, kTurns times, each deleting what it wrote
// before the other runs, and the better of each is kept: on a virtual machine, page cache in
// memory the guest has not touched lately costs several times more to fill than memory just freed
// (1 GiB of zeros by dd: 0.9 s after a deletion, 7.6 s into untouched memory), and that alone
// would decide which is faster.
constexpr int kTurns = 3;

Row beside_cp(const fs::path& root, const fs::path& tree, const std::function<Figure()>& ours) {
  Row row;
  for (int turn = 0; turn < kTurns; ++turn) {
    const double cp = cp_seconds(tree, root / "copied");
    if (cp > 0 && (row.cp == 0 || cp < row.cp)) row.cp = cp;
    fs::remove_all(root / "copied");
    ::sync();
    row.ours = better(row.ours, ours());
    fs::remove_all(root / "received");
    fs::create_directories(root / "received");
    ::sync();
  }
  return row;
}

void print_row(const char* name, std::uint64_t bytes, const Figure& figure, double cp) {
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%-22s %10.1f %10.1f %9.2f %12.1f\n", name, figure.ok ? mb / figure.seconds : 0.0,
              cp > 0 ? mb / cp : 0.0, figure.ok && cp > 0 ? (mb / figure.seconds) / (mb / cp) : 0.0,
              figure.growth_mib);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const char* tmp = std::getenv("TMPDIR");
  options.folder = tmp ? tmp : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--folder") options.folder = argv[i + 1];
    else if (flag == "--large-mib") options.large_bytes = std::strtoull(argv[i + 1], nullptr, 10) << 20;
    else if (flag == "--small") options.small_files = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--small-bytes") options.small_bytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (flag == "--only" && (std::string(argv[i + 1]) == "receive" || std::string(argv[i + 1]) == "send")) {
      options.receive = std::string(argv[i + 1]) == "receive";
      options.send = !options.receive;
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  std::string scratch = "velmarquin-file-copy-bench.";
  scratch += std::to_string(::getpid());
  const fs::path root = options.folder / scratch;
  fs::create_directories(root / "received");

  // The trees cp copies and the engine sends.
  const Bytes block = pattern(kChunk, 2463534242u);
  {
    std::ofstream out(root / "large.bin", std::ios::binary);
    for (std::uint64_t written = 0; written < options.large_bytes; written += block.size())
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  }
  const Bytes small = pattern(options.small_bytes, 88172645u);
  fs::create_directories(root / "small");
  for (std::size_t i = 0; i < options.small_files; ++i) {
    std::ofstream out(root / "small" / small_name(i), std::ios::binary);
    out.write(reinterpret_cast<const char*>(small.data()), static_cast<std::streamsize>(small.size()));
  }
  ::sync();
  const std::uint64_t small_total = std::uint64_t{options.small_files} * options.small_bytes;

  const auto large_host = [&](asio::ip::tcp::socket& socket, std::uint32_t session) {
    asio::write(socket, asio::buffer(filecopy::session_info_message(session, {options.large_bytes, 1, 1, 0})));
    asio::write(socket, asio::buffer(host_item(session, filecopy::ItemKind::File, "large.bin", options.large_bytes, 0,
                                               kHostDate)));
    const Bytes message = chunk_message(session, block);
    for (std::uint64_t sent = 0; sent < options.large_bytes; sent += block.size()) asio::write(socket, asio::buffer(message));
    asio::write(socket, asio::buffer(host_message(cmd::kSessionEnd, session)));
  };
  const auto small_host = [&](asio::ip::tcp::socket& socket, std::uint32_t session) {
    asio::write(socket, asio::buffer(filecopy::session_info_message(
                            session, {small_total, options.small_files, options.small_files, 1})));
    asio::write(socket, asio::buffer(host_item(session, filecopy::ItemKind::Folder, "small", 0, 0, kHostDate)));
    const Bytes message = chunk_message(session, small);
    for (std::size_t i = 0; i < options.small_files; ++i) {
      asio::write(socket, asio::buffer(host_item(session, filecopy::ItemKind::File, small_name(i),
                                                 options.small_bytes, 1, kHostDate)));
      asio::write(socket, asio::buffer(message));
    }
    asio::write(socket, asio::buffer(host_message(cmd::kSessionEnd, session)));
  };

  std::printf("file copy on loopback: %.0f MiB file, %zu files of %zu bytes; folder %s\n",
              static_cast<double>(options.large_bytes) / 1048576.0, options.small_files, options.small_bytes,
              options.folder.c_str());
  std::printf("%-22s %10s %10s %9s %12s\n", "", "MB/s", "cp MB/s", "ratio", "growth MiB");

  if (options.receive) {
    const auto large = beside_cp(root, root / "large.bin", [&] {
      return receive(root / "received", {host_drag("/Users/a/large.bin", large_host)});
    });
    const auto small_row = beside_cp(root, root / "small", [&] {
      return receive(root / "received", {host_drag("/Users/a/small", small_host)});
    });
    print_row("receive large file", options.large_bytes, large.ours, large.cp);
    print_row("receive small files", small_total, small_row.ours, small_row.cp);
  }
  if (options.send) {
    const auto send_large =
        beside_cp(root, root / "large.bin", [&] { return send_tree(root / "large.bin", options.large_bytes); });
    print_row("send large file", options.large_bytes, send_large.ours, send_large.cp);
    const auto send_small = beside_cp(root, root / "small", [&] { return send_tree(root / "small", small_total); });
    print_row("send small files", small_total, send_small.ours, send_small.cp);
  }

  fs::remove_all(root);
  return 0;
}
