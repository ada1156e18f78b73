// Who may have changed a tree of files: one walk by descriptors, from a
// folder down a few names to the tree's top, then through every entry below
// it, each entry looked at by its own owner and mode and a link by its own
// owner as well as by what it leads to.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

/// What a walk tells of each entry it looks at: its owner, and whether
/// anybody else (its group or others) may write it. A symbolic link is told
/// twice: the link itself (link set; nobody can rewrite a link in place, so
/// only its owner counts), then what it leads to.
struct EntryOwner {
  unsigned owner = 0;
  bool othersMayWrite = false;
  bool link = false;
};

/// Whether an entry may be in the tree; false refuses it.
using OwnerRule = std::function<bool(const EntryOwner&)>;

/// How a walk ended: every entry passed, or the first one refused and why.
struct OwnedTreeWalk {
  bool trusted = false;
  std::string refused;  ///< the path of the entry refused, holder first
  std::string why;      ///< what was wrong with it
};

/// Walks from the folder `holder` ("" is the working directory) down the
/// names in `way`, each a folder or a link to
/// one, and then through every entry of the tree below the last of them:
/// folders, files and links alike are handed to `rule`, links into folders
/// are walked into, and a link that leads nowhere, a loop of links, or an
/// entry that cannot be looked at is refused. A name of `way` that is not
/// there passes when the folder that would hold it passed (nobody else could
/// make it appear); for the first name, that is the holder, judged then.
/// Every step goes through the descriptor of the folder before it, so a name
/// is looked up once and no path is looked up again.
OwnedTreeWalk WalkOwnedTree(const std::string& holder, const std::vector<std::string>& way, const OwnerRule& rule);

}  // namespace platform
