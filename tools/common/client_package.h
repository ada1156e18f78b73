// Whether the bundle's runtime can start a client package the way the
// launcher starts it ("java -jar PACKAGE"): a jar, a Main-Class in its
// manifest, that class in it, and no class file built for a newer Java than
// the runtime's. What the publishing tool refuses and the support tool
// reports, in sentences a publisher understands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace clientpackage {

/// The newest class-file major version a runtime of this Java feature
/// release runs (Java 17: 61).
int MaxClassFileMajor(int javaFeature);

/// The Java feature release a class-file major version was built for (61:
/// 17); 0 for the versions before Java 1.2.
int JavaFeatureOfClassFile(int major);

/// The Java feature release of the runtime this build puts into the bundle
/// (the JDK it is linked from), or nothing when the build has none.
std::optional<int> BuildRuntimeJavaFeature();

/// The feature release in a runtime's "release" file (the line
/// JAVA_VERSION="17.0.13", or "1.8.0_392" for Java 8), or nothing.
std::optional<int> JavaFeatureFromRelease(std::string_view releaseFile);

/// The feature release of the runtime at `path`: a runtime folder (with its
/// "release" file), an application bundle, or its Contents folder (whose
/// "jre/" is the runtime). An error in words when none is found there.
platform::Expected<int, std::string> RuntimeJavaFeatureAt(const std::string& path);

/// The main class's name in a manifest's main section (Main-Class, any case
/// of the name, continuation lines joined, blanks around it trimmed), or
/// nothing.
std::optional<std::string> MainClassOfManifest(std::string_view manifest);

/// Why a runtime of this Java feature release cannot start the package at
/// `path` with "-jar", as one sentence about the package; nothing when it
/// can.
std::optional<std::string> StartRefusal(const std::string& path, int javaFeature);

}  // namespace clientpackage
