/*
 * Maps each start step to the name support staff read, and an outcome's end to the user's message,
 * both through switches over the enums.
 */
#include "launcher/start_outcome.h"

#include "launcher/messages.h"

namespace launcher {

const char* StartStepName(StartStep step) {
  switch (step) {
    case StartStep::kUserFolder: return "per-user folder";
    case StartStep::kStartLock: return "start lock";
    case StartStep::kVersionFile: return "version file";
    case StartStep::kVersionSignature: return "version file signature";
    case StartStep::kVersionCheck: return "version file check";
    case StartStep::kPackageName: return "package name";
    case StartStep::kPackage: return "package";
    case StartStep::kPackageSignature: return "package signature";
    case StartStep::kLaunchName: return "package name at launch";
    case StartStep::kPackageCheck: return "package check";
    case StartStep::kRuntime: return "runtime";
    case StartStep::kClientStart: return "client start";
  }
  // Reached only for a value outside the named steps, which then reads as "?".
  return "?";
}

const char* StartOutcome::Message() const {
  switch (end) {
    // A started client means no message; the launcher shows one only for the two other ends.
    case StartEnd::kClientStarts: return nullptr;
    case StartEnd::kNetworkMessage: return kNetworkMessage;
    case StartEnd::kLaunchFailure: return kLaunchFailureMessage;
  }
  return nullptr;
}

}  // namespace launcher
