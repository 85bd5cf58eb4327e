/*
 * Builds the logging pipeline in two stages. init_logging sets the filter, adds an empty file slot
 * and installs the bridges; attach_file_sink later puts the real file into that slot. Both stages
 * and set_log_level share one process-wide Pipeline, whose flags tell whether it is installed and
 * whether the filter may still change.
 */
#include "log_setup.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "log_bridges.hpp"
#include "logging/daily_file.hpp"
#include "logging/filter_text.hpp"
#include "logging/log.hpp"
#include "logging/panic_hook.hpp"

namespace velmarquin::logging {
namespace {

constexpr std::string_view kTarget = "velmarquin::logging";

// The file slot: the pipeline's one place for a file sink, filled once its folder is known.
class FileSlot final : public ::logging::Sink {
 public:
  void replace(std::shared_ptr<::logging::Sink> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  void write(const ::logging::Record& record) override {
    std::shared_ptr<::logging::Sink> sink;
    {
      // Only the pointer is copied under the lock. The write itself runs outside it, so it does
      // not hold up replace, and the copy keeps a sink alive that is replaced meanwhile.
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    // Until a file is attached, records pass through this slot without being kept for later.
    if (sink) sink->write(record);
  }
  void flush() override {
    std::shared_ptr<::logging::Sink> sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) sink->flush();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<::logging::Sink> sink_;
};

// Set once by init_logging and never cleared.
struct Pipeline {
  std::once_flag once;
  // Weak, because the sink list owns the slot.
  std::weak_ptr<FileSlot> file_slot;  // log_file_slot
  bool filter_reloadable = false;     // log_filter_handle holds the filter
  bool installed = false;
};

Pipeline& pipeline() {
  static Pipeline* p = new Pipeline();  // threads may log during exit
  return *p;
}

std::optional<::logging::Filter> filter_from(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  return ::logging::parse_filter_strict(value);
}

}  // namespace

// The last entry is kRdpConnectionTag in the form the WLog bridge gives it, with "::" for each
// dot; the two must change together.
std::string verbose_filter_text() {
  return fmt::format(
      "info,velmarquin=debug,vnc_engine=debug,media_mac=debug,media_native=debug,rdp_engine=debug,"
      "lan_discovery=debug,bonjour_discovery=debug,connection_store=debug,{}=debug",
      "com::freerdp::core::connection");
}

void init_logging() {
  auto& p = pipeline();
  std::call_once(p.once, [&p] {
    std::optional<::logging::Filter> filter = filter_from("VELMARQUIN_LOG");
    // Also reached when VELMARQUIN_LOG is set but does not parse; if this one fails as well,
    // "info" applies and stays changeable.
    if (!filter) filter = filter_from("SPDLOG_LEVEL");
    bool fixed = filter.has_value();
    ::logging::set_filter(fixed ? *filter : ::logging::Filter::parse("info"));
    auto slot = std::make_shared<FileSlot>();
    ::logging::add_sink(slot);
    p.file_slot = slot;
    p.filter_reloadable = !fixed;
    p.installed = true;
    log_bridges::install_library_bridges();
    ::logging::install_panic_hook();
  });
}

// Also true before init_logging has run, since the flag starts as false.
bool filter_is_fixed() { return !pipeline().filter_reloadable; }

std::expected<void, std::string> attach_file_sink(const std::filesystem::path& directory) {
  // The file is opened first, so an unusable folder is reported ahead of a missing pipeline.
  auto sink = ::logging::DailyFileSink::open(directory);
  if (!sink) return std::unexpected(fmt::format("{}: {}", directory.string(), sink.error()));
  auto& p = pipeline();
  if (!p.installed) return std::unexpected(std::string("the log pipeline is not initialized"));
  auto slot = p.file_slot.lock();
  if (!slot) return std::unexpected(std::string("the file sink could not be attached: subscriber no longer exists"));
  slot->replace(std::move(*sink));
  return {};
}

void set_log_level(bool verbose) {
  auto& p = pipeline();
  if (!p.installed || !p.filter_reloadable) return;
  auto filter = ::logging::parse_filter_strict(verbose ? verbose_filter_text() : "info");
  if (!filter) {
    ::logging::warn(kTarget, "the log level could not be changed: the filter text does not parse");
    return;
  }
  ::logging::set_filter(*filter);
  // FreeRDP drops messages below its own level before they reach our filter, so both have to be
  // switched.
  log_bridges::set_rdp_connection_debug(verbose);
  ::logging::info(kTarget, "log level set", {{"verbose", verbose}});
}

}  // namespace velmarquin::logging
