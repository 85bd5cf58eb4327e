// The process's logging pipeline: the filter (from VELMARQUIN_LOG, else SPDLOG_LEVEL, else
// "info"), the console, the daily log file attached once its folder is known, the verbose switch,
// the panic hook, and the bridges that bring the libraries' own logs into it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmarquin::logging {

// The filter text of the verbose setting.
std::string verbose_filter_text();

// Installs the pipeline once; later calls do nothing.
void init_logging();

// Attaches the daily file "velmarquin.YYYY-MM-DD.log" (7 kept) in the folder. Errors:
// "<folder>: <reason>", "the log pipeline is not initialized",
// "the file sink could not be attached: <reason>".
std::expected<void, std::string> attach_file_sink(const std::filesystem::path& directory);

// The verbose filter, or "info"; inert when the filter came from the environment.
void set_log_level(bool verbose);

// Whether the filter came from VELMARQUIN_LOG or SPDLOG_LEVEL (then set_log_level does nothing).
bool filter_is_fixed();

}  // namespace velmarquin::logging
