/*
 * Turns a ClientFailure into a small text record and back, and keeps that record as one file in
 * the per-user folder. FormatClientFailure writes a fixed header line, then "NAME VALUE" lines:
 * package, one of status, signal or not-started, after-ms, an optional output, and said.
 * ParseClientFailure needs the header, package and after-ms. RecordClientFailure,
 * ReadClientFailure and ForgetClientFailure each do nothing when the folder name is empty.
 */
#include "launcher/client_failure.h"

#include <charconv>
#include <string_view>

#include "launcher/version_file.h"
#include "platform/files.h"

namespace launcher {

namespace {

// Bytes that do not begin with exactly this line are not read as a record at all.
constexpr std::string_view kHeader = "dezez client failure 1\n";
// The record is a few short lines.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

// The value of the line "NAME VALUE", or nothing.
std::optional<std::string_view> Field(std::string_view bytes, std::string_view name) {
  // The first line whose text is the name followed by a space wins: "package x" matches "package",
  // "packages x" does not. A last line without "\n" still counts.
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    const std::string_view line = bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ' ')
      return line.substr(name.size() + 1);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

template <typename T>
std::optional<T> Number(std::optional<std::string_view> text) {
  // The whole text must be the number: "12" gives 12, while "12 ", "" or a value outside T's range
  // gives nothing.
  T value{};
  if (!text) return std::nullopt;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// One line per field, so no value may hold a line end.
std::string OneLine(std::string text) {
  // Each CR or LF becomes a space, so "a\nb" is stored as "a b" and cannot start a field line of
  // its own.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string ClientFailure::EndText() const {
  if (!end) return "could not be started" + (notStarted.empty() ? std::string() : ": " + notStarted);
  if (end->bySignal) return "was ended by signal " + std::to_string(end->code);
  return "exited with status " + std::to_string(end->code);
}

std::string FormatClientFailure(const ClientFailure& failure) {
  std::string out(kHeader);
  out += "package " + OneLine(failure.package) + "\n";
  if (failure.end) {
    out += std::string(failure.end->bySignal ? "signal " : "status ") + std::to_string(failure.end->code) + "\n";
  } else {
    out += "not-started " + OneLine(failure.notStarted) + "\n";
  }
  out += "after-ms " + std::to_string(failure.afterMs) + "\n";
  if (!failure.output.empty()) out += "output " + OneLine(failure.output) + "\n";
  // Only for people reading the file: ParseClientFailure ignores this line, and EndText rebuilds
  // it from the other fields.
  out += "said " + OneLine(failure.EndText()) + "\n";
  return out;
}

std::optional<ClientFailure> ParseClientFailure(const std::string& bytes) {
  if (!bytes.starts_with(kHeader)) return std::nullopt;
  ClientFailure failure;
  const std::optional<std::string_view> package = Field(bytes, "package");
  const std::optional<std::uint32_t> afterMs = Number<std::uint32_t>(Field(bytes, "after-ms"));
  if (!package || !afterMs) return std::nullopt;
  failure.package = *package;
  failure.afterMs = *afterMs;
  // Status is tried before signal, and signal before not-started, so the first of them that is
  // present decides. A record with none of them is refused.
  if (const std::optional<int> status = Number<int>(Field(bytes, "status"))) {
    failure.end = platform::ChildEnd{.bySignal = false, .code = *status};
  } else if (const std::optional<int> signal = Number<int>(Field(bytes, "signal"))) {
    failure.end = platform::ChildEnd{.bySignal = true, .code = *signal};
  } else if (const std::optional<std::string_view> why = Field(bytes, "not-started")) {
    failure.notStarted = *why;
  } else {
    return std::nullopt;
  }
  if (const std::optional<std::string_view> output = Field(bytes, "output")) failure.output = *output;
  return failure;
}

void RecordClientFailure(const std::string& userFolder, const ClientFailure& failure) {
  if (userFolder.empty()) return;  // never into the bundle
  (void)platform::ReplaceFileContents(userFolder + std::string(kClientFailureFileName), FormatClientFailure(failure));
}

std::optional<ClientFailure> ReadClientFailure(const std::string& userFolder) {
  if (userFolder.empty()) return std::nullopt;
  const platform::Result<std::string> bytes =
      platform::ReadSmallFile(userFolder + std::string(kClientFailureFileName), kMaxRecordBytes);
  if (!bytes) return std::nullopt;
  return ParseClientFailure(*bytes);
}

void ForgetClientFailure(const std::string& userFolder) {
  if (userFolder.empty()) return;
  (void)platform::RemoveFileOrLink(userFolder + std::string(kClientFailureFileName));
}

}  // namespace launcher
