// dezez-publish's command line, shared by the tool and its test builds, which
// hand in another clock or watch the steps.
#pragma once

#include <string>
#include <vector>

#include "publish.h"
#include "publish_clock.h"
#include "release_folder.h"

namespace publish {

inline constexpr const char kUsage[] =
    "usage: dezez-publish [--ahead-of-clock] --key SECRET_KEY --public DIR [--runtime BUNDLE_OR_JRE] PACKAGE_FILE\n";

/// Runs a publish from the arguments after the program's name, with this
/// clock, the password asked on the terminal (or read as one line from
/// standard input), and beforeStep told of each change. The exit status:
/// 0 published, 1 refused or failed, 2 wrong usage.
int RunPublishCommand(const std::vector<std::string>& args, const Clock& clock, const StepObserver& beforeStep);

}  // namespace publish
