// Whether the bundle's runtime can start a package: jars written here (stored
// and deflated entries, data before the archive), each case one change from
// a package the runtime starts.
#include "client_package.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace {

// Zip fields are little-endian, so the low byte goes first.
void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
// Low 16 bits first, then the high 16 bits, which makes four bytes little-endian.
void Put32(std::string& out, unsigned long value) {
  Put16(out, static_cast<unsigned>(value & 0xFFFF));
  Put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

// Negative window bits give a raw deflate stream without zlib header or trailer, as zip method 8
// stores it; deflateBound makes the buffer large enough for one Z_FINISH call, and the string is
// then cut to total_out.
std::string Deflate(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct ZipEntry {
  std::string name, data;
  bool deflated = false;
};

// A zip archive as jar tools write it, after `prefix` (a script in front).
std::string Zip(const std::vector<ZipEntry>& entries, const std::string& prefix = "") {
  // Each entry writes a local header, name and body into out while its central record builds up in
  // directory; the central directory and end record follow all bodies, and every offset counts
  // from the end of prefix, not from the file's first byte.
  std::string out = prefix, directory;
  for (const ZipEntry& entry : entries) {
    const std::string body = entry.deflated ? Deflate(entry.data) : entry.data;
    // The CRC and the uncompressed size come from the original data, while the compressed size is
    // that of body.
    const unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
    const unsigned long offset = out.size() - prefix.size();
    // The local header and the central record share this run of fields, from version needed
    // through extra length, so one lambda writes both.
    const auto header = [&](std::string& to) {
      Put16(to, 20);  // version needed
      Put16(to, 0);   // flags
      Put16(to, entry.deflated ? 8 : 0);
      Put32(to, 0);   // time, date
      Put32(to, crc);
      Put32(to, body.size());
      Put32(to, entry.data.size());
      Put16(to, static_cast<unsigned>(entry.name.size()));
      Put16(to, 0);   // extra
    };
    Put32(out, 0x04034b50);
    header(out);
    out += entry.name + body;
    // The central record adds made by before the shared fields, and comment length, disk,
    // attributes and the local header's offset after them.
    Put32(directory, 0x02014b50);
    Put16(directory, 20);  // made by
    header(directory);
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += entry.name;
  }
  const unsigned long directoryAt = out.size() - prefix.size();
  out += directory;
  // End of central directory: disk numbers 0, entry counts for this disk and in total, the
  // directory's size and offset, and an empty comment.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(entries.size()));
  Put16(out, static_cast<unsigned>(entries.size()));
  Put32(out, directory.size());
  Put32(out, directoryAt);
  Put16(out, 0);
  return out;
}

// The first bytes of a class file of this version.
std::string ClassFile(int major, int minor = 0) {
  // After the magic, minor and major are each written as two big-endian bytes, then 32 zero bytes
  // follow.
  std::string out = "\xCA\xFE\xBA\xBE";
  out += static_cast<char>(minor >> 8);
  out += static_cast<char>(minor & 0xFF);
  out += static_cast<char>(major >> 8);
  out += static_cast<char>(major & 0xFF);
  return out + std::string(32, '\0');
}

// CRLF lines with a blank line closing the main section; Main-Class hr.dezez.Main corresponds to
// the entry hr/dezez/Main.class.
const std::string kManifest = "Manifest-Version: 1.0\r\nMain-Class: hr.dezez.Main\r\n\r\n";

struct Case {
  const char* name;
  std::string bytes;
  const char* refusal;  // a part of the sentence, or nullptr: the runtime starts it
};

}  // namespace

// Every case overwrites client.jar and is checked against a Java 17 runtime; the cases show major
// 61 accepted and 65 refused for it, except under META-INF/versions/21 or in module-info, while a
// versions/11 entry and a minor of 0xFFFF are refused.
TEST(ClientPackage, RefusesWhatTheRuntimeCannotStartAndSaysWhy) {
  const std::string main = "hr/dezez/Main.class";
  const std::vector<Case> cases = {
      {"a jar Java 17 starts", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61)}}), nullptr},
      {"deflated entries", Zip({{"META-INF/MANIFEST.MF", kManifest, true}, {main, ClassFile(61), true}}), nullptr},
      {"a script before the archive", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(52)}}, "#!/bin/sh\n"),
       nullptr},
      {"the manifest's name in another case",
       Zip({{"meta-inf/manifest.mf", kManifest}, {main, ClassFile(61)}}), nullptr},
      {"newer classes for newer runtimes only",
       Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61)}, {"META-INF/versions/21/hr/X.class", ClassFile(65)},
            {"module-info.class", ClassFile(65)}}),
       nullptr},
      {"an HTML page", "<html><body>404 Not Found</body></html>\n", "is not a jar: it has no zip directory at its end"},
      {"an empty file", "", "is not a jar: it is too short"},
      {"a zip cut short", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61)}}).substr(0, 60),
       "is not a jar"},
      {"no manifest", Zip({{main, ClassFile(61)}}), "without META-INF/MANIFEST.MF"},
      {"no Main-Class", Zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {main, ClassFile(61)}}),
       "names no Main-Class"},
      {"the main class missing", Zip({{"META-INF/MANIFEST.MF", kManifest}, {"hr/dezez/Other.class", ClassFile(61)}}),
       "Main-Class hr.dezez.Main is not in it (there is no hr/dezez/Main.class)"},
      {"the main class is no class file", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, "<html>"}}),
       "main class hr/dezez/Main.class is not a class file"},
      {"the main class built for Java 21", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(65)}}),
       "main class hr/dezez/Main.class is built for Java 21 (class-file version 65), but the bundle's runtime is "
       "Java 17 and runs class files up to version 61; compile it for Java 17 (javac --release 17)"},
      {"another class built for Java 21",
       Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61)}, {"hr/dezez/A.class", ClassFile(65), true},
            {"hr/dezez/B.class", ClassFile(66)}}),
       "holds hr/dezez/A.class built for Java 21 (class-file version 65) and 1 more class file(s) like it"},
      {"a newer class for a runtime as old as this one",
       Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61)}, {"META-INF/versions/11/hr/X.class", ClassFile(65)}}),
       "holds META-INF/versions/11/hr/X.class built for Java 21"},
      {"preview features", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(61, 0xFFFF)}}),
       "compiled with Java's preview features"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / "client.jar";
    testsupport::WriteFile(path, c.bytes);
    // A refusal must begin with the file's name and hold the case's fragment; nullopt means the
    // runtime would start it.
    const std::optional<std::string> refusal = clientpackage::StartRefusal(path, 17);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(refusal) << c.name;
      EXPECT_TRUE(refusal->starts_with("client.jar")) << c.name << ": " << *refusal;
      EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
    }
  }
  // A runtime of Java 21 starts the package built for it.
  testsupport::WriteFile(dir / "new.jar", Zip({{"META-INF/MANIFEST.MF", kManifest}, {main, ClassFile(65)}}));
  // A file that does not exist is refused as well.
  EXPECT_EQ(clientpackage::StartRefusal(dir / "new.jar", 21), std::nullopt);
  EXPECT_NE(clientpackage::StartRefusal(dir / "missing.jar", 17), std::nullopt);
}

// The cases show LF, lone CR or no line end at all accepted, the name matched in any case, the
// value trimmed, a line starting with a space joined to the one before, and only the main section
// before the first blank line searched.
TEST(ClientPackage, FindsTheMainClassAsTheRuntimeReadsTheManifest) {
  const struct {
    const char* manifest;
    std::optional<std::string> mainClass;
  } cases[] = {
      {"Manifest-Version: 1.0\nMain-Class: a.B\n", "a.B"},
      {"Manifest-Version: 1.0\rmain-class:   a.B  \r", "a.B"},
      {"Main-Class: org.example.very.long.pack\r\n age.Main\r\n\r\n", "org.example.very.long.package.Main"},
      {"Main-Class: a.B", "a.B"},
      {"Manifest-Version: 1.0\r\n\r\nName: x\r\nMain-Class: a.B\r\n", std::nullopt},  // another section's
      {"Main-Class:\r\n", std::nullopt},
      {"Main-Classes: a.B\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clientpackage::MainClassOfManifest(c.manifest), c.mainClass) << c.manifest;
}

TEST(ClientPackage, TakesTheRuntimesJavaReleaseFromItsReleaseFile) {
  // The number before the first dot is the feature release, except for the 1.x scheme, where 1.8
  // gives 8; JAVA_VERSION_DATE does not count as JAVA_VERSION.
  EXPECT_EQ(clientpackage::JavaFeatureFromRelease("IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"17.0.15\"\n"), 17);
  EXPECT_EQ(clientpackage::JavaFeatureFromRelease("JAVA_VERSION=\"21\"\r\n"), 21);
  EXPECT_EQ(clientpackage::JavaFeatureFromRelease("JAVA_VERSION=\"1.8.0_392\""), 8);
  EXPECT_EQ(clientpackage::JavaFeatureFromRelease("JAVA_VERSION_DATE=\"2025-04-15\"\n"), std::nullopt);
  EXPECT_EQ(clientpackage::JavaFeatureFromRelease("JAVA_VERSION=\"x\"\n"), std::nullopt);
  // These two pairs tie Java 17 to class-file version 61 and version 65 to Java 21.
  EXPECT_EQ(clientpackage::MaxClassFileMajor(17), 61);
  EXPECT_EQ(clientpackage::JavaFeatureOfClassFile(65), 21);

  // A runtime folder, a bundle and its Contents all name the same runtime.
  testsupport::TempDir dir;
  // The bundle, its Contents with a trailing slash and the jre folder must all resolve to the same
  // release file, while a folder without a runtime gives an error containing found none.
  testsupport::MakeDirs(dir / "Duvudader.app/Contents/jre");
  testsupport::WriteFile(dir / "Duvudader.app/Contents/jre/release", "JAVA_VERSION=\"17.0.15\"\n");
  for (const std::string& path : {dir / "Duvudader.app", dir / "Duvudader.app/Contents/", dir / "Duvudader.app/Contents/jre"})
    EXPECT_EQ(clientpackage::RuntimeJavaFeatureAt(path).value_or(0), 17) << path;
  const auto none = clientpackage::RuntimeJavaFeatureAt(dir.Path());
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().find("found none"), std::string::npos) << none.error();
}
