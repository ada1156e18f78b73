// The client's own class archive: the runtime makes it from what the client
// loads on the first start of a package, written when the client exits, and
// maps it on every later start of that package, so that the client's window
// comes sooner. The JVM options reach the client through the Java launcher's
// own option variable (JDK_JAVA_OPTIONS), never through its argument vector.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/version_file.h"
#include "platform/files.h"

namespace launcher {

/// The Java launcher's option variable, read by every runtime from 9 on
/// before its argument vector.
inline constexpr std::string_view kJavaOptionsVariable = "JDK_JAVA_OPTIONS";

/// How a runtime archives a client's classes.
enum class ClassArchiveKind {
  kNone,     ///< unknown or too old a runtime: no archive
  kDynamic,  ///< 13 on: -XX:ArchiveClassesAtExit, then -XX:SharedArchiveFile
};

/// The feature version ("17" of "17.0.15") in a runtime's release file's
/// JAVA_VERSION line; 0 when there is none.
int RuntimeFeatureVersion(std::string_view releaseFile);

ClassArchiveKind ClassArchiveKindFor(int featureVersion);

/// The file name of a package's archive made by the runtime whose module
/// image has this identity, "PACKAGE.TAG" and kClassArchiveSuffix; nothing
/// when it would be longer than a file name may be. Another runtime (a new
/// bundle, another copy of it) has an archive of its own.
std::optional<std::string> ClassArchiveFileName(std::string_view packageName,
                                                const platform::FileIdentity& runtimeModules);

/// Where the runtime writes, as it maps the archive of that file name, why
/// it refused it: the archive's name with ".log" before its suffix
/// (so that no package's name can be it either). Empty when all went well.
std::string ClassArchiveRefusalLogName(std::string_view archiveName);

/// The JVM options that map the archive at path (use) or make it there when
/// the client exits, with the runtime's own messages about it silenced: an
/// archive it refuses is started without, saying nothing. An archive in use
/// has the runtime write its errors about it to refusalLog (when given, and
/// when its path can be written into the option). Nothing
/// when path cannot be written into the option variable as one word.
std::optional<std::string> ClassArchiveOptions(ClassArchiveKind kind, bool use, const std::string& path,
                                               const std::optional<std::string>& refusalLog = std::nullopt);

/// True when options (a user's JDK_JAVA_OPTIONS or JAVA_TOOL_OPTIONS) say
/// anything about class sharing or archives: then the user decides, and the
/// launcher adds nothing (-Xshare:off beside an archive to make would keep
/// the client from starting at all).
bool MentionsClassSharing(std::string_view options);

/// The variable for the client: the launcher's options, then the user's own
/// (which come later, so they win).
std::string JoinJavaOptions(const std::string& ours, const std::optional<std::string>& users);

/// Whether the archive file found (its identity and first bytes) is one the
/// runtime made for the package as it is now: a complete archive of that
/// kind (the runtime writes the header, with its magic number, last), written
/// after the package last changed.
bool IsCurrentClassArchive(ClassArchiveKind kind, const platform::FileIdentity& archive, std::string_view head,
                           const platform::FileIdentity& package);

/// What a start hands the client for its archive: the variable to set in
/// its environment, or nothing (no archive for this runtime or package, or
/// the user's own options decide). Looks at the archive in folder (the
/// per-user folder) for the package and the runtime in runtimeFolder; one
/// that is not current, not a plain file of the user's, or a link is
/// deleted (the link itself), so that this start makes it again; so is an
/// archive whose refusal log says the runtime refused it on an earlier
/// start. An archive in use gets a new, empty refusal log (the runtime
/// refuses to start at all when it cannot open its log file).
/// javaOptions and toolOptions are the user's JDK_JAVA_OPTIONS and
/// JAVA_TOOL_OPTIONS.
/// Deletes the package's archive made by the runtime in runtimeFolder, and
/// its refusal log, from folder (the per-user folder), so that the next
/// start makes it anew: after a start whose client failed. An archive cut
/// short after its header, which nothing before the start can tell from a
/// whole one, makes a Java 17 runtime crash as it maps it.
void ForgetClientArchive(const std::string& folder, std::string_view packageName, const std::string& runtimeFolder);

std::optional<std::pair<std::string, std::string>> ClientArchiveVariable(
    const std::string& folder, const std::string& packageName, const std::string& runtimeFolder,
    const std::optional<std::string>& javaOptions, const std::optional<std::string>& toolOptions);

}  // namespace launcher
