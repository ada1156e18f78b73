/*
 * Decides whether a runtime of a given Java feature release could start a package with "java
 * -jar". StartRefusal opens the file and hands zip::Archive::Open a pread-based reader.
 * RefusalOfArchive then checks the manifest, its Main-Class, that the class is present, and the
 * class-file versions of the entries the runtime would load, answering in a sentence naming the
 * package. Other helpers read a runtime's feature release from its "release" file and convert
 * between feature releases and class-file majors by a fixed offset of 44.
 */
#include "client_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

#include "platform/files.h"
#include "zip_archive.h"

namespace clientpackage {

namespace {

// Class files carry their version in bytes 4 to 7, after the magic number.
constexpr std::size_t kClassHeaderBytes = 8;
constexpr std::uint32_t kClassMagic = 0xCAFEBABE;
// A class compiled with preview features carries this minor version; the
// runtime loads it only with --enable-preview, which the launcher never gives.
constexpr int kPreviewMinor = 0xFFFF;
// A manifest is a few lines; a larger one is read this far.
constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
// A release file is a few hundred bytes.
constexpr std::size_t kMaxReleaseFileBytes = 64 * 1024;
constexpr std::string_view kManifestName = "META-INF/MANIFEST.MF";
constexpr std::string_view kVersionsFolder = "META-INF/versions/";

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Example: major 61 gives "Java 17 (class-file version 61)"; major 45, below 46, gives "an old
// Java (class-file version 45)".
std::string JavaText(int major) {
  const int feature = JavaFeatureOfClassFile(major);
  return (feature > 0 ? "Java " + std::to_string(feature) : std::string("an old Java")) + " (class-file version " +
         std::to_string(major) + ")";
}

// Which runtime an entry is for: the base entries are for every runtime, a
// multi-release jar's META-INF/versions/N/ entries only for Java N and later.
std::optional<int> EntryReleaseFloor(std::string_view name) {
  // Example: "META-INF/versions/11/a/B.class" gives 11, "a/B.class" gives 0, and
  // "META-INF/versions/x/B.class" gives nothing, so the caller skips it.
  if (!name.starts_with(kVersionsFolder)) return 0;
  name.remove_prefix(kVersionsFolder.size());
  int release = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), release);
  if (error != std::errc() || end == name.data() || *end != '/') return std::nullopt;
  return release;
}

struct ClassVersion {
  int major = 0;
  int minor = 0;
};

std::optional<ClassVersion> ClassVersionOf(const std::string& header) {
  if (header.size() < kClassHeaderBytes) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
  if ((byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) != kClassMagic) return std::nullopt;
  // The header stores the minor version before the major, big-endian, so bytes 6 and 7 form the
  // major and bytes 4 and 5 the minor.
  return ClassVersion{static_cast<int>(byte(6) << 8 | byte(7)), static_cast<int>(byte(4) << 8 | byte(5))};
}

bool TooNew(const ClassVersion& version, int javaFeature) {
  const int newest = MaxClassFileMajor(javaFeature);
  // Example for Java 17 (newest major 61): major 62 is too new. Major 61 with the preview minor is
  // also refused, while major 61 with minor 0 runs.
  return version.major > newest || (version.major == newest && version.minor == kPreviewMinor);
}

std::optional<std::string> RefusalOfArchive(const zip::Archive& archive, const std::string& name, int javaFeature) {
  // The manifest is found ignoring case; the main class below must match its entry name exactly.
  const zip::Entry* manifestEntry = archive.Find(kManifestName, true);
  if (!manifestEntry)
    return name + " is a zip archive without META-INF/MANIFEST.MF, so \"java -jar\" finds no main class in it";
  const platform::Expected<std::string, std::string> manifest = archive.Read(*manifestEntry, kMaxManifestBytes);
  if (!manifest) return name + "'s manifest cannot be read: " + manifest.error();
  const std::optional<std::string> mainClass = MainClassOfManifest(*manifest);
  if (!mainClass)
    return name + "'s META-INF/MANIFEST.MF names no Main-Class, so \"java -jar\" does not know which class to start";
  // Example: Main-Class com.ex.App becomes the entry name com/ex/App.class.
  std::string mainPath = *mainClass;
  for (char& c : mainPath)
    if (c == '.') c = '/';
  mainPath += ".class";
  const zip::Entry* mainEntry = archive.Find(mainPath);
  if (!mainEntry) return name + "'s Main-Class " + *mainClass + " is not in it (there is no " + mainPath + ")";

  // Every class the runtime would load from the jar, the main class first.
  std::optional<ClassVersion> mainVersion;
  std::optional<std::pair<std::string, ClassVersion>> firstTooNew;
  std::size_t tooNew = 0;
  // Entries are visited in directory order, and only their first eight bytes are read. The main
  // class is always read and must be a readable class file. Any other entry counts only if it ends
  // in ".class", is not module-info.class, and lies in the base or in a versions folder no newer
  // than the runtime; unreadable ones are skipped silently.
  for (const zip::Entry& entry : archive.Entries()) {
    const bool isMain = &entry == mainEntry;
    const std::optional<int> floor = EntryReleaseFloor(entry.name);
    if (!isMain && (!entry.name.ends_with(".class") || entry.name.ends_with("module-info.class") || !floor ||
                    *floor > javaFeature))
      continue;
    const platform::Expected<std::string, std::string> header = archive.Read(entry, kClassHeaderBytes);
    if (!header) {
      if (isMain) return name + "'s main class " + mainPath + " cannot be read: " + header.error();
      continue;
    }
    const std::optional<ClassVersion> version = ClassVersionOf(*header);
    if (isMain && !version) return name + "'s main class " + mainPath + " is not a class file";
    if (isMain) mainVersion = version;
    if (!version || !TooNew(*version, javaFeature)) continue;
    ++tooNew;
    // Keeps the earliest too-new class in directory order; its name appears in the sentence only
    // when the main class itself would run.
    if (!firstTooNew) firstTooNew.emplace(entry.name, *version);
  }
  if (!firstTooNew) return std::nullopt;
  const std::string runtime = "the bundle's runtime is Java " + std::to_string(javaFeature) +
                              " and runs class files up to version " + std::to_string(MaxClassFileMajor(javaFeature));
  const std::string fix = "; compile it for Java " + std::to_string(javaFeature) + " (javac --release " +
                          std::to_string(javaFeature) + ") or ship a bundle with a newer runtime first";
  // tooNew includes the class being named, so three too-new classes read "and 2 more".
  std::string more = tooNew > 1 ? " and " + std::to_string(tooNew - 1) + " more class file(s) like it" : "";
  // A too-new main class takes precedence in the sentence. A preview build at exactly the
  // runtime's newest major gets its own sentence, without the count of others.
  if (mainVersion && TooNew(*mainVersion, javaFeature)) {
    if (mainVersion->minor == kPreviewMinor && mainVersion->major == MaxClassFileMajor(javaFeature))
      return name + "'s main class " + mainPath + " was compiled with Java's preview features, which the launcher " +
             "does not switch on" + fix;
    return name + "'s main class " + mainPath + " is built for " + JavaText(mainVersion->major) + more + ", but " +
           runtime + fix;
  }
  return name + " holds " + firstTooNew->first + " built for " + JavaText(firstTooNew->second.major) + more +
         ", but " + runtime + fix;
}

}  // namespace

std::optional<int> BuildRuntimeJavaFeature() {
  // The value comes from the build as a macro; zero or less means no runtime goes into the bundle.
  constexpr int kFeature = DEZEZ_BUILD_RUNTIME_JAVA_FEATURE;
  if (kFeature <= 0) return std::nullopt;
  return kFeature;
}

// Example: Java 17 runs up to 61, Java 8 up to 52; the inverse below maps 52 to 8, 46 to 2, and 45
// or less to 0.
int MaxClassFileMajor(int javaFeature) { return javaFeature + 44; }

int JavaFeatureOfClassFile(int major) { return major >= 46 ? major - 44 : 0; }

// Only the first JAVA_VERSION line decides: if its value does not open with a positive number the
// answer is nothing, even when a later line would parse.
std::optional<int> JavaFeatureFromRelease(std::string_view releaseFile) {
  while (!releaseFile.empty()) {
    const std::size_t end = releaseFile.find('\n');
    std::string_view line = Trim(releaseFile.substr(0, end));
    releaseFile = end == std::string_view::npos ? std::string_view() : releaseFile.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kKey = "JAVA_VERSION=";
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    if (line.starts_with("1.")) line.remove_prefix(2);  // 1.8.0_392: Java 8
    int feature = 0;
    // from_chars stops at the first non-digit, so "17.0.13" gives 17, and "1.8.0_392", once "1."
    // is dropped, gives 8.
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), feature);
    if (error != std::errc() || next == line.data() || feature <= 0) return std::nullopt;
    return feature;
  }
  return std::nullopt;
}

platform::Expected<int, std::string> RuntimeJavaFeatureAt(const std::string& path) {
  // A slash is appended so the candidates join as paths; an empty path stays empty, so the
  // candidates are then looked up relative to the working folder.
  const std::string folder = path.empty() || path.back() == '/' ? path : path + "/";
  // The first readable candidate decides: a readable release file without a usable JAVA_VERSION is
  // an error, and later candidates are not tried.
  for (const char* release : {"release", "jre/release", "Contents/jre/release"}) {
    const platform::Result<std::string> text = platform::ReadSmallFile(folder + release, kMaxReleaseFileBytes);
    if (!text) continue;
    if (const std::optional<int> feature = JavaFeatureFromRelease(*text)) return *feature;
    return platform::Unexpected<std::string>{folder + release + " names no JAVA_VERSION"};
  }
  return platform::Unexpected<std::string>{"expected a runtime (a folder with a \"release\" file), or a bundle with "
                                           "one in Contents/jre/, at " + path + ", found none"};
}

std::optional<std::string> MainClassOfManifest(std::string_view manifest) {
  // Lines end at "\n", "\r\n" or "\r"; a line that starts with one blank
  // continues the one before; the main section ends at the first empty line.
  std::string line;
  std::optional<std::string> found;
  // take judges the logical line gathered so far, so it runs when the next physical line begins
  // and once more after the loop. A later Main-Class line overrides an earlier one, and one with
  // an empty value clears it.
  const auto take = [&] {
    constexpr std::string_view kName = "Main-Class:";
    if (StartsWithIgnoringCase(line, kName)) {
      const std::string_view value = Trim(std::string_view(line).substr(kName.size()));
      found = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
  };
  std::size_t i = 0;
  while (i < manifest.size()) {
    std::size_t end = manifest.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = manifest.size();
    const std::string_view text = manifest.substr(i, end - i);
    // "\r\n" is consumed as one line end, and a lone "\r" or "\n" as one byte.
    i = end + (end < manifest.size() && manifest[end] == '\r' && end + 1 < manifest.size() && manifest[end + 1] == '\n'
                   ? 2
                   : 1);
    if (text.empty()) break;
    // Exactly one leading blank is dropped, so "Main-Class: com.ex" followed by " ample.App" joins
    // to "com.example.App".
    if (text.front() == ' ') {
      line.append(text.substr(1));
      continue;
    }
    take();
    line.assign(text);
  }
  take();
  return found;
}

std::optional<std::string> StartRefusal(const std::string& path, int javaFeature) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  platform::Result<platform::FileDescriptor> file = platform::OpenRegularFile(path);
  if (!file) return name + " cannot be read";
  struct stat info {};
  if (fstat(file->get(), &info) != 0) return name + " cannot be read";
  const int fd = file->get();
  // The reader captures the descriptor number while `file` holds the descriptor; the archive and
  // its reader are used only within this call, while `file` is still in scope.
  const platform::Expected<zip::Archive, std::string> archive = zip::Archive::Open(
      static_cast<std::uint64_t>(info.st_size),
      [fd](std::uint64_t offset, char* into, std::size_t size) -> std::optional<std::size_t> {
        std::size_t done = 0;
        // pread may return fewer bytes than asked, so it is repeated. End of file stops the loop
        // and hands back the shorter count for the archive to judge, and a read error returns
        // nothing.
        while (done < size) {
          const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(offset + done));
          if (got < 0) return std::nullopt;
          if (got == 0) break;
          done += static_cast<std::size_t>(got);
        }
        return done;
      });
  if (!archive) return name + " is not a jar: " + archive.error() + "; the runtime cannot start it";
  return RefusalOfArchive(*archive, name, javaFeature);
}

}  // namespace clientpackage
