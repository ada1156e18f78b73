// The record of the client's last start when it ended badly during the
// launcher's wait: which package, how it ended, how long after its start,
// and where its output went. Kept in the per-user folder for support (and
// dezez-check) to read; a later start whose client lives through the wait,
// or ends with status 0, removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os.h"

namespace launcher {

struct ClientFailure {
  std::string package;           ///< the package name the client ran
  /// How it ended; nothing when the runtime could not be started at all.
  std::optional<platform::ChildEnd> end;
  std::string notStarted;        ///< why the runtime could not be started (with no end)
  std::uint32_t afterMs = 0;     ///< from the start to the end seen
  std::string output;            ///< the log file its output went to; empty: the launcher's own streams

  /// "exited with status 1", "was ended by signal 11", "could not be
  /// started: ..." — for the tools and the record.
  std::string EndText() const;
};

/// The record's bytes, and the record read back from them (nothing when they
/// are not one).
std::string FormatClientFailure(const ClientFailure& failure);
std::optional<ClientFailure> ParseClientFailure(const std::string& bytes);

/// Writes the record into the per-user folder (kClientFailureFileName),
/// replacing the one there; a record that cannot be written costs only the
/// record.
void RecordClientFailure(const std::string& userFolder, const ClientFailure& failure);
/// The record in the per-user folder, or nothing.
std::optional<ClientFailure> ReadClientFailure(const std::string& userFolder);
/// Removes the record: the client started well.
void ForgetClientFailure(const std::string& userFolder);

}  // namespace launcher
