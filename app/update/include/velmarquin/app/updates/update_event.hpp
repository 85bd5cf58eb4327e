// What the update threads find and report: the release on offer, the verified package, and the
// events that carry them to the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace velmarquin::app::updates {

// A newer release as the manifest describes it. The application reads the version and notes;
// the rest goes back unchanged to the download and the installer.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
  std::string format;

  friend bool operator==(const Release&, const Release&) = default;
};

Release clone_release(const Release& release);

enum class UpdateStep : std::uint8_t { Check = 0, Download = 1, Install = 2 };
std::string_view to_string(UpdateStep step);  // "Check", "Download", "Install"

// A downloaded package whose signature verified, in a folder only we can write to. Dropping it
// deletes the file and its folder, so that a package nobody installs does not stay behind.
class VerifiedPackage {
 public:
  VerifiedPackage(std::filesystem::path folder, std::filesystem::path file);
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&& other) noexcept;
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;
  ~VerifiedPackage();

  const std::filesystem::path& file() const { return file_; }

 private:
  void discard() noexcept;
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

struct Checked {
  std::optional<Release> release;  // none: no newer release
};
struct Progress {
  std::uint8_t percent;
};
struct Downloaded {};
// The package and the release it was downloaded for travel together, so that the installer
// never starts with the record of a different release.
struct Ready {
  Release release;
  VerifiedPackage package;
};
struct Failed {
  std::string text;
  UpdateStep step;
};

using UpdateEvent = std::variant<Checked, Progress, Downloaded, Ready, Failed>;
// The report function of both threads; each event is moved to it.
using Report = std::function<void(UpdateEvent)>;

}  // namespace velmarquin::app::updates

template <>
struct fmt::formatter<velmarquin::app::updates::UpdateStep> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(velmarquin::app::updates::UpdateStep step, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(velmarquin::app::updates::to_string(step), ctx);
  }
};
