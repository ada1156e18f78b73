#include "launcher/client_archive.h"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace launcher {

namespace {

// The first four bytes of a complete archive (the magic numbers of HotSpot's
// archive headers, stored little-endian on both of the Mac's processors and
// on Linux): an archive whose writer was stopped before its end still has
// zeros there, since the header is written last.
constexpr std::string_view kDynamicArchiveMagic = "\xa8\xab\x0b\xf0";

// The release file is a few hundred bytes; a larger one is no runtime's.
constexpr std::size_t kMaxReleaseFileBytes = 64 * 1024;

std::uint64_t Fnv1a(std::uint64_t hash, unsigned long long value) {
  for (int i = 0; i < 8; ++i) {
    hash ^= (value >> (8 * i)) & 0xff;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The Java launcher splits its option variable at white space and takes a
// quoted stretch whole, without escapes: word as one word of it.
std::optional<std::string> OneWord(std::string word) {
  if (word.find_first_of(" \t\n\r\f\v\"'") == std::string::npos) return word;
  if (word.find('"') == std::string::npos) return "\"" + word + "\"";
  if (word.find('\'') == std::string::npos) return "'" + word + "'";
  return std::nullopt;
}

bool Later(long long seconds, long nanoseconds, long long thanSeconds, long thanNanoseconds) {
  return seconds > thanSeconds || (seconds == thanSeconds && nanoseconds > thanNanoseconds);
}

}  // namespace

int RuntimeFeatureVersion(std::string_view releaseFile) {
  constexpr std::string_view kKey = "JAVA_VERSION=\"";
  for (std::size_t at = 0; at < releaseFile.size();) {
    std::size_t end = releaseFile.find('\n', at);
    if (end == std::string_view::npos) end = releaseFile.size();
    const std::string_view line = releaseFile.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    int version = 0;
    for (const char c : line.substr(kKey.size())) {
      if (c < '0' || c > '9') break;
      version = version * 10 + (c - '0');
      if (version > 10000) return 0;
    }
    return version;
  }
  return 0;
}

ClassArchiveKind ClassArchiveKindFor(int featureVersion) {
  // -XX:ArchiveClassesAtExit came with 13. Java 25's ahead-of-time cache
  // (-XX:AOTCacheOutput) is not used: its recording run maps no archive at
  // all, not even the runtime's own, so the first start of every package
  // came 1.2 to 1.4 times as late as the JDK's plain java, for later starts
  // only about 5% sooner than with the dynamic archive, whose recording run
  // keeps the runtime's archive (bench/client_window --jdk25).
  if (featureVersion >= 13) return ClassArchiveKind::kDynamic;
  return ClassArchiveKind::kNone;
}

std::optional<std::string> ClassArchiveFileName(std::string_view packageName,
                                                const platform::FileIdentity& runtimeModules) {
  std::uint64_t tag = 0xcbf29ce484222325ULL;
  for (const unsigned long long field :
       {runtimeModules.device, runtimeModules.inode, static_cast<unsigned long long>(runtimeModules.size),
        static_cast<unsigned long long>(runtimeModules.modifiedSeconds),
        static_cast<unsigned long long>(runtimeModules.modifiedNanoseconds),
        static_cast<unsigned long long>(runtimeModules.changedSeconds),
        static_cast<unsigned long long>(runtimeModules.changedNanoseconds)})
    tag = Fnv1a(tag, field);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tag));
  std::string name = std::string(packageName) + "." + hex + std::string(kClassArchiveSuffix);
  if (name.size() > NAME_MAX) return std::nullopt;
  return name;
}

std::string ClassArchiveRefusalLogName(std::string_view archiveName) {
  std::string_view stem = archiveName;
  if (stem.ends_with(kClassArchiveSuffix)) stem.remove_suffix(kClassArchiveSuffix.size());
  return std::string(stem) + ".log" + std::string(kClassArchiveSuffix);
}

std::optional<std::string> ClassArchiveOptions(ClassArchiveKind kind, bool use, const std::string& path,
                                               const std::optional<std::string>& refusalLog) {
  if (kind == ClassArchiveKind::kNone) return std::nullopt;
  std::optional<std::string> words = OneWord((use ? "-XX:SharedArchiveFile=" : "-XX:ArchiveClassesAtExit=") + path);
  if (!words) return std::nullopt;
  *words += " -Xlog:cds*=off";
  // An archive the runtime refuses (another runtime's, one cut short) leaves
  // the client without it on every start, and the runtime says so only in
  // its log: its errors about the archive go to a file that the next start
  // reads. The name is in double quotes for the log option's own parser (a
  // colon would end it), the word in single quotes so that the Java launcher
  // keeps them; a name with either quote goes without.
  if (use && refusalLog && refusalLog->find_first_of("\"'") == std::string::npos)
    *words += " '-Xlog:cds=error:file=\"" + *refusalLog + "\":none:filecount=0'";
  return words;
}

bool MentionsClassSharing(std::string_view options) {
  for (const std::string_view word : {"-Xshare", "SharedArchiveFile", "ArchiveClassesAtExit", "AutoCreateSharedArchive",
                                      "SharedClassListFile", "DumpLoadedClassList", "-XX:AOT"})
    if (options.find(word) != std::string_view::npos) return true;
  return false;
}

std::string JoinJavaOptions(const std::string& ours, const std::optional<std::string>& users) {
  if (!users || users->find_first_not_of(" \t\n\r\f\v") == std::string::npos) return ours;
  return ours + " " + *users;
}

bool IsCurrentClassArchive(ClassArchiveKind kind, const platform::FileIdentity& archive, std::string_view head,
                           const platform::FileIdentity& package) {
  return kind == ClassArchiveKind::kDynamic && head.starts_with(kDynamicArchiveMagic) &&
         Later(archive.modifiedSeconds, archive.modifiedNanoseconds, package.modifiedSeconds,
               package.modifiedNanoseconds);
}

void ForgetClientArchive(const std::string& folder, std::string_view packageName, const std::string& runtimeFolder) {
  const platform::Result<platform::FileIdentity> modules =
      platform::IdentifyRegularFile(runtimeFolder + "lib/modules");
  if (!modules) return;
  const std::optional<std::string> name = ClassArchiveFileName(packageName, *modules);
  if (!name) return;
  (void)platform::RemoveFileOrLink(folder + *name);
  (void)platform::RemoveFileOrLink(folder + ClassArchiveRefusalLogName(*name));
}

std::optional<std::pair<std::string, std::string>> ClientArchiveVariable(
    const std::string& folder, const std::string& packageName, const std::string& runtimeFolder,
    const std::optional<std::string>& javaOptions, const std::optional<std::string>& toolOptions) {
  if ((javaOptions && MentionsClassSharing(*javaOptions)) || (toolOptions && MentionsClassSharing(*toolOptions)))
    return std::nullopt;
  const platform::Result<std::string> release = platform::ReadSmallFile(runtimeFolder + "release", kMaxReleaseFileBytes);
  if (!release) return std::nullopt;
  const ClassArchiveKind kind = ClassArchiveKindFor(RuntimeFeatureVersion(*release));
  if (kind == ClassArchiveKind::kNone) return std::nullopt;
  const platform::Result<platform::FileIdentity> modules =
      platform::IdentifyRegularFile(runtimeFolder + "lib/modules");
  const platform::Result<platform::FileIdentity> package = platform::IdentifyRegularFile(folder + packageName);
  if (!modules || !package) return std::nullopt;
  const std::optional<std::string> name = ClassArchiveFileName(packageName, *modules);
  if (!name) return std::nullopt;
  const std::string path = folder + *name;
  const std::string logName = ClassArchiveRefusalLogName(*name);
  if (logName.size() > NAME_MAX) return std::nullopt;
  const std::string log = folder + logName;

  // Never through a link, never another user's file: what is there is looked
  // at by its own name, made the user's alone (the runtime writes it
  // read-only for everyone), and used only when it is current.
  const platform::Result<platform::OwnFileHead> found =
      platform::ReadOwnFileHead(path, kDynamicArchiveMagic.size());
  bool use = found && IsCurrentClassArchive(kind, found->identity, found->head, *package);
  bool logReady = false;
  if (use) {
    // The runtime wrote something into the log when it last mapped the
    // archive: it refused it. An empty log of the user's serves again as it
    // is, so that only the first start that maps the archive writes one.
    const platform::Result<platform::OwnFileHead> refusal = platform::ReadOwnFileHead(log, 1);
    use = !refusal || refusal->head.empty();
    logReady = refusal && refusal->head.empty();
  }
  if (!use && !(!found && found.error().kind == platform::Error::Kind::kMissing)) {
    // A stale, partial, refused or foreign file: this start makes the archive
    // anew, and the runtime writes a new file, never into what was there.
    if (!platform::RemoveFileOrLink(path)) return std::nullopt;
  }
  // A fresh log for a start that maps the archive; none for one that makes it.
  std::optional<std::string> refusalLog;
  if (use && (logReady || platform::ReplaceFileContents(log, "")))
    refusalLog = log;
  else if (!platform::RemoveFileOrLink(log))
    return std::nullopt;
  const std::optional<std::string> options = ClassArchiveOptions(kind, use, path, refusalLog);
  if (!options) return std::nullopt;
  return std::make_pair(std::string(kJavaOptionsVariable), JoinJavaOptions(*options, javaOptions));
}

}  // namespace launcher
